/*
 * Checks the addresses built for the reader page by splitting their query back into name=value
 * items and comparing them in order. The configuration is saved first and the address is then
 * built from it, from the environment object and from the call's arguments, so a test changes one
 * of these and looks at the items that result. A second builder makes the address of a spare
 * without a document. The last tests cover the plain URL helpers: stamping a generation and
 * converting between paths and file URLs.
 */
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReaderEnvironment.h"
#include "ReviewCoreTestUtil.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>

namespace fs = std::filesystem;
using platform::QueryItem;

namespace {

class ReaderAddressTest : public ReviewCoreTest {
public:
    void SetUp() override {
        ReviewCoreTest::SetUp();
        dir = qmtest::makeScratchDir("addr");
        doc = (dir / "Doc one.pdf").string();
        // The stream is a temporary that closes at the end of this statement. The file is
        // therefore complete before its time is set below; a later write would move the time
        // again.
        std::ofstream(doc) << "%PDF-1.4";
        // 2026-01-02 03:04:05.678901 UTC
        struct timeval times[2] = {{1767323045, 678901}, {1767323045, 678901}};
        // The address carries milliseconds: 1767323045 s and 678901 µs become 1767323045678, with
        // the last 901 µs cut off.
        ASSERT_EQ(::utimes(doc.c_str(), times), 0);
    }

    // name=value pairs of the address, in order ("name" alone for an item without "=").
    std::vector<std::string> items(const std::optional<std::string>& url) {
        // A missing address and one that can't be parsed both give an empty list, so a comparison
        // with the wanted items fails instead of the helper crashing.
        std::vector<std::string> out;
        if (!url) return out;
        auto parsed = queryItemsOf(*url);
        if (!parsed) return out;
        for (const auto& i : *parsed) out.push_back(i.value ? i.name + "=" + *i.value : i.name);
        return out;
    }

    fs::path dir;
    std::string doc;
    TestReaderEnvironment env;
};

TEST_F(ReaderAddressTest, ItemsPerCase) {
    const std::string base = "theme=light";
    struct Case {
        const char* name;
        // Runs after the configuration and environment are reset, and may be null when the
        // defaults will do.
        std::function<void(ReaderAddressTest&)> setup;
        std::optional<int64_t> page;
        std::optional<std::string> verb;
        std::optional<ReaderRunContext> run;
        bool justSigned;
        std::vector<std::string> tail; // items after "ptmode"
    };
    // The run's first number counts from zero, so {2, 5} reads run=3/5. A run of one adds no item,
    // nor do a count of zero same copies, a page of 0 or below, or an empty verb.
    const std::vector<Case> cases = {
        {"plain", nullptr, {}, {}, {}, false, {}},
        {"page 0 and an empty verb", nullptr, 0, std::string(), {}, false, {}},
        {"negative page", nullptr, -3, {}, {}, false, {}},
        {"page 1, verb, just signed", nullptr, 1, std::string("fill"), {}, true,
         {"page=1", "verb=fill", "justsigned=1"}},
        {"run of one adds nothing", nullptr, {}, {}, ReaderRunContext{0, 1, "Solo", 3, true}, false, {}},
        {"run 3/5 with replay, no same copies", nullptr, {}, {},
         ReaderRunContext{2, 5, "Batch", 0, true}, false, {"run=3/5", "runname=Batch", "replay=1"}},
        {"run with same copies", nullptr, {}, {}, ReaderRunContext{0, 2, "Pair", 4, false}, false,
         {"run=1/2", "runname=Pair", "samecopies=4"}},
        {"library sync off says nosync even with a pair code",
         [](ReaderAddressTest& t) {
             // The pair code is set on purpose: without it, nosync=1 could not be put down to the
             // library_sync setting alone.
             t.env.pair = "ABCD-EFGH";
             saveConfig({{"library_sync", false}});
         },
         {}, {}, {}, false, {"nosync=1"}},
        {"sync on, no code, test launch", [](ReaderAddressTest& t) { t.env.test = true; }, {}, {}, {},
         false, {"nosync=1"}},
        {"sync on with a code: the code stays out of the address",
         [](ReaderAddressTest& t) {
             t.env.pair = "ABCD-EFGH";
             t.env.test = true;
         },
         {}, {}, {}, false, {}},
        {"follows system and dark: night pages whatever the schedule",
         [](ReaderAddressTest&) { saveConfig({{"appearance", "dark"}, {"night_mode", "off"}}); }, {}, {},
         {}, false, {"ptheme=night"}},
    };
    for (const auto& c : cases) {
        // Saved settings outlive a case, so both the configuration and the environment start
        // afresh; otherwise the pair code of one case would decide the next.
        saveConfig(ConfigDict::object());
        env = TestReaderEnvironment();
        if (c.setup) c.setup(*this);
        auto got = items(readerURL(env, doc, doc, c.page, c.verb, c.run, c.justSigned));
        // Eight items are present in each case: pdf, orig, theme, docmtime, sb, z, zw and ptmode.
        // Stopping here gives a clearer failure than a long comparison.
        ASSERT_GE(got.size(), 8u) << c.name;
        // The dark case is recognised by the first item of its tail, because a dark appearance
        // changes theme= near the front as well as adding ptheme= at the end.
        bool dark = !c.tail.empty() && c.tail[0] == "ptheme=night";
        std::vector<std::string> want = {"pdf=" + doc, "orig=" + doc, dark ? "theme=dark" : base,
                                         "docmtime=1767323045678", "sb=1", "z=page-width", "zw=1",
                                         "ptmode=system"};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST_F(ReaderAddressTest, ConfigurationValuesAndTheirFallbacks) {
    struct Case {
        ConfigDict cfg;
        std::vector<std::string> want; // sb, z, zw, ptmode[, ptheme]
    };
    const Case cases[] = {
        {{{"reader_statusbar", false}, {"reader_default_zoom", "150"}, {"reader_zoom_with_window", false}},
         {"sb=0", "z=150", "zw=0", "ptmode=system"}},
        // Values of another type fall back: a number is no zoom, "false" is no Boolean.
        {{{"reader_statusbar", "false"}, {"reader_default_zoom", 2}, {"reader_zoom_with_window", 0}},
         {"sb=1", "z=page-width", "zw=1", "ptmode=system"}},
        // Per-file reading: night on with pages off leaves ptheme out ...
        {{{"reading_theme_files", "perfile"}, {"night_mode", "on"}, {"night_pages", false}},
         {"sb=1", "z=page-width", "zw=1", "ptmode=perfile"}},
        // ... and with pages on, night darkens them.
        {{{"reading_theme_files", "perfile"}, {"night_mode", "on"}},
         {"sb=1", "z=page-width", "zw=1", "ptmode=perfile", "ptheme=night"}},
        // A reading theme that is not a string counts as following the system.
        {{{"reading_theme_files", 1}}, {"sb=1", "z=page-width", "zw=1", "ptmode=system"}},
    };
    for (const auto& c : cases) {
        // The save must replace the whole configuration: the fourth case leaves out night_pages,
        // which the third set to false, and still expects night pages.
        saveConfig(c.cfg);
        auto got = items(readerURL(env, doc, "", {}, {}, {}, false));
        // Skips pdf, orig, theme and docmtime. No docid stands among them, since the environment
        // knows no id for the file here.
        std::vector<std::string> middle(got.begin() + 4, got.end());
        EXPECT_EQ(middle, c.want) << c.cfg.dump();
    }
}

TEST_F(ReaderAddressTest, IdentityItemsComeFromOrigElsePdf) {
    // The id is filed under the original's path alone, and the converted path is not created on
    // disk, so an id or time in the address can't have come from it.
    env.ids[doc] = "doc:sha256:abc";
    std::string converted = (dir / "converted.pdf").string();
    // orig given: id and time from orig, even though pdf does not exist.
    auto got = items(readerURL(env, converted, doc, {}, {}, {}, false));
    EXPECT_EQ(got[2], "theme=light");
    // With an id known, docid is placed between theme and docmtime and moves the later items back
    // by one.
    EXPECT_EQ(got[3], "docid=doc:sha256:abc");
    EXPECT_EQ(got[4], "docmtime=1767323045678");
    // orig empty: both from pdf.
    got = items(readerURL(env, doc, "", {}, {}, {}, false));
    // An empty orig still appears, with its equals sign, so the positions of the items after it do
    // not change.
    EXPECT_EQ(got[1], "orig=");
    EXPECT_EQ(got[3], "docid=doc:sha256:abc");
    // A missing file: no id, no time, the address is still built.
    got = items(readerURL(env, converted, "", {}, {}, {}, false));
    // With docid and docmtime both left out, sb follows straight after pdf, orig and theme.
    EXPECT_EQ(got[3], "sb=1");
}

TEST_F(ReaderAddressTest, PathsRoundTripWithPlusAmpersandAndNonAscii) {
    // The name holds the characters that have a meaning in a query or an escape, along with a
    // non-ASCII letter. The file is not created; the address is built all the same.
    std::string odd = (dir / "a+b & c=d #1 ü%.pdf").string();
    auto url = readerURL(env, odd, odd, {}, {}, {}, false);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->rfind("file:///", 0), 0u);
    EXPECT_EQ(url->find('+'), std::string::npos) << *url; // never read back as a space
    auto parsed = queryItemsOf(*url);
    ASSERT_TRUE(parsed);
    // Parsing must give back the exact path; an unescaped & or # would have cut it short.
    EXPECT_EQ((*parsed)[0], (QueryItem{"pdf", odd}));
    EXPECT_EQ(platform::pathOfFileURL(*url), env.page);
}

TEST_F(ReaderAddressTest, NoAddressWithoutAPagePath) {
    // Without the page's own path there is nothing to point the address at, so both builders
    // return no value instead of a partial address.
    env.page = "";
    EXPECT_FALSE(readerURL(env, doc, doc, {}, {}, {}, false));
    EXPECT_FALSE(spareReaderURL(env));
}

TEST_F(ReaderAddressTest, TheSparesAddressCarriesTheChromeAndNoDocument) {
    struct Case {
        ConfigDict cfg;
        std::vector<std::string> want;
    } cases[] = {
        {ConfigDict::object(),
         {"spare=1", "theme=light", "sb=1", "z=page-width", "zw=1", "ptmode=system"}},
        {{{"appearance", "dark"}, {"reader_statusbar", false}, {"reader_default_zoom", "page-fit"}},
         {"spare=1", "theme=dark", "sb=0", "z=page-fit", "zw=1", "ptmode=system", "ptheme=night"}},
        {{{"reading_theme_files", "perfile"},
          {"night_mode", "on"},
          {"reader_zoom_with_window", false}},
         {"spare=1", "theme=dark", "sb=1", "z=page-width", "zw=0", "ptmode=perfile",
          "ptheme=night"}},
    };
    // The list is compared whole, so a pdf, orig or docmtime item slipping into the spare's
    // address would fail here.
    for (const auto &c : cases) {
        saveConfig(c.cfg);
        auto url = spareReaderURL(env);
        ASSERT_TRUE(url) << c.cfg.dump();
        EXPECT_EQ(platform::pathOfFileURL(*url), env.page);
        EXPECT_EQ(items(url), c.want) << c.cfg.dump();
    }
}

// Existing gen items are removed wherever they stand and one new one goes first. The query is
// written anew, which is why %2F comes out as a plain slash, while the path's %20 and the fragment
// stay as they were. Text that is no URL is returned unchanged.
TEST(ReaderAddressGen, StampPutsOneGenFirstAndKeepsTheOrder) {
    struct {
        std::string in, out;
    } cases[] = {
        {"file:///r.html?pdf=%2Fa.pdf&gen=3&orig=&gen=4", "file:///r.html?gen=7&pdf=/a.pdf&orig="},
        {"file:///r.html", "file:///r.html?gen=7"},
        {"file:///r%20x.html?a=1#frag", "file:///r%20x.html?gen=7&a=1#frag"},
        {"not a url", "not a url"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stampGeneration(c.in, 7), c.out) << c.in;
}

TEST(ReaderAddressFileURL, PathOfFileURL) {
    // The scheme is matched without regard to case and localhost counts as this machine. Another
    // host, another scheme or a broken escape such as %zz gives no path.
    EXPECT_EQ(platform::pathOfFileURL("file:///tmp/a%20b.pdf"), "/tmp/a b.pdf");
    EXPECT_EQ(platform::pathOfFileURL("FILE://localhost/tmp/x"), "/tmp/x");
    EXPECT_FALSE(platform::pathOfFileURL("file://elsewhere/tmp/x"));
    EXPECT_FALSE(platform::pathOfFileURL("https://example.org/x"));
    EXPECT_FALSE(platform::pathOfFileURL("file:///bad%zz"));
    // Slashes stay as separators, while the blank and the plus sign are escaped.
    EXPECT_EQ(platform::fileURLForPath("/a b/c+d.pdf"), "file:///a%20b/c%2Bd.pdf");
}

} // namespace
