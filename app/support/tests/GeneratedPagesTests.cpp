/*
 * Checks the small HTML pages the application writes for itself, the text helpers for escaping and
 * for reading link parameters, and the test that recognises such a page by its path. The page text
 * is built from a brand name, written to a newly named hidden file in the work folder kArchive,
 * and later recognised there by isGeneratedPage. Page content is compared as ordered fragments, so
 * text between them may change freely. The file tests share kArchive, and newLoadingFile creates
 * that folder when it is missing.
 */
#include "SupportTestUtil.h"
#include "app/support/GeneratedPages.h"

#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Each fragment must appear, in this order.
void expectInOrder(const std::string &page, const std::vector<std::string> &fragments) {
    // The search resumes after the end of the previous match, so fragments cannot overlap and a
    // repeated one needs a second occurrence. The ASSERT stops this helper at the first gap, but
    // the calling test continues.
    size_t at = 0;
    for (const auto &f : fragments) {
        size_t found = page.find(f, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << f;
        at = found + f.size();
    }
}

// Text that already looks escaped is escaped again: "&lt;" becomes "&amp;lt;", so a browser shows
// exactly the original characters. Replacing the ampersand after the other characters would
// instead damage the entities just written. Apostrophes stay as they are.
TEST(TextEscaping, HtmlEscape) {
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"&lt;", "&amp;lt;"},
        {"<a href=\"x\">Tom & Jerry's</a>",
         "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry's&lt;/a&gt;"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(htmlEscape(c.in), c.out) << c.in;
}

// The first parameter with the exact name decides, even when it has no "=" and a later one has a
// value. "p=" gives empty text, which differs from no value. Names and values are percent-decoded,
// but "+" stays a plus. Whatever follows "#" is not part of the query, and a bad escape such as
// %zz or a raw space gives no value.
TEST(TextEscaping, UrlQuery) {
    struct {
        const char *url;
        const char *name;
        std::optional<std::string> value;
    } cases[] = {
        {"qeliz://open?p=a&p=b", "p", "a"},
        {"qeliz://open?p=a&p=b", "P", std::nullopt},
        {"qeliz://open?p&p=b", "p", std::nullopt},
        {"qeliz://open?q=1&p=", "p", ""},
        {"qeliz://open?path=%2Fdocs%2Fa%20b.pdf&x=1", "path", "/docs/a b.pdf"},
        {"qeliz://open?t=a+b", "t", "a+b"},
        {"qeliz://open?a%20b=1", "a b", "1"},
        {"qeliz://open?p=1#p=2", "p", "1"},
        {"qeliz://open#x?p=1", "p", std::nullopt},
        {"qeliz://open", "p", std::nullopt},
        {"qeliz://open?p=%zz", "p", std::nullopt},
        {"qeliz://open?p=a b", "p", std::nullopt},
        {"qeliz://open?p=%E2%9C%93", "p", "\xE2\x9C\x93"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(urlQuery(c.url, c.name), c.value) << c.url << " " << c.name;
}

class PagesTest : public SupportTest {};

TEST_F(PagesTest, LoadingPageHasItsPartsInOrder) {
    // The policy allows inline script because the page changes its own status line. The phrase
    // index is the time divided by 1500 ms, modulo 5: at 9000 ms that is 6 modulo 5, so the second
    // phrase shows, and the cycle repeats every 7.5 s.
    const std::string page = loadingHTML("Quillmar");
    EXPECT_EQ(kLoadingHTML, page) << "the program entry composes it from the brand name";
    expectInOrder(
        page,
        {
            "<meta charset=\"utf-8\">",
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "style-src 'unsafe-inline'; script-src 'unsafe-inline'; base-uri 'none'; "
            "form-action 'none'; frame-src 'none'; child-src 'none'; object-src 'none'\">",
            "<title>Quillmar · preparing…</title>",
            "background:#F4EFE4;color:#3A3F45;font-family:Cambria,'Big Caslon','Hoefler "
            "Text',Georgia,serif",
            ".o{width:88px;height:88px;border:5px solid rgba(120,96,48,.22);animation:apf 2.6s "
            "ease-in-out infinite}",
            ".m{width:58px;height:58px;border:5px solid rgba(120,96,48,.4);animation:apf 2.6s "
            "ease-in-out .2s infinite}",
            ".i{width:30px;height:30px;border:6px solid #C8A872;animation:apf 2.6s ease-in-out .4s "
            "infinite}",
            ".cr{width:12px;height:12px;background:#C8A872;animation:apc 2.6s ease-in-out "
            "infinite}",
            "@keyframes "
            "apf{0%,100%{opacity:.42;transform:scale(1.12)}50%{opacity:1;transform:scale(.9)}}",
            "@keyframes apc{0%,100%{box-shadow:0 0 0 0 rgba(200,168,114,0);opacity:.75}"
            "50%{box-shadow:0 0 14px 2px rgba(200,168,114,.55);opacity:1}}",
            ".b{font-size:31px;color:#2A2D30;letter-spacing:.01em}",
            "@media (prefers-color-scheme:dark){body{background:#1b1b1d;color:#C9C4BB}",
            "@media (prefers-reduced-motion:reduce){.apl>div{animation:none}}",
            "<div class=\"c\"><div class=\"apl\"><div class=\"o\"></div><div "
            "class=\"m\"></div><div class=\"i\"></div>"
            "<div class=\"cr\"></div></div>",
            "<div class=\"b\">Quillmar</div>",
            "<div class=\"s\" id=\"s\">Taking a gander…</div>",
            "<a class=\"cx\" href=\"qeliz://cancel\">Cancel</a>",
            "[\"Taking a gander…\",\"Gathering your files…\",\"Looking everything over…\",\"Lining "
            "up your review…\","
            "\"Bringing the best forward…\"]",
            "L[Math.floor(Date.now()/1500)%5]",
            "+\"?_=\"+Date.now())},1400)",
        });
    // Swapping the brand in the finished page must give the same result as building it with the
    // other name, so the name is escaped in every place it appears and nothing else depends on it.
    // In the replacement text only "$" is special to regex_replace, so the ampersands are literal.
    EXPECT_EQ(loadingHTML("A<b>&\"c"),
              std::regex_replace(page, std::regex("Quillmar"), "A&lt;b&gt;&amp;&quot;c"));
}

TEST_F(PagesTest, CancelledPageHasItsPartsInOrder) {
    // This policy names no script-src, so default-src 'none' applies and no script runs; the
    // choices are therefore plain links with the qeliz scheme.
    const std::string page = cancelledHTML();
    expectInOrder(
        page, {
                  "<meta charset=\"utf-8\">",
                  "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                  "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
                  "frame-src 'none'; child-src 'none'; object-src 'none'\">",
                  "<title>Quillmar</title>",
                  ".c{width:420px;text-align:center}",
                  ".b{font-size:30px;color:#2A2D30;letter-spacing:.01em}",
                  ".s{font-size:14px;color:#6A6F75;margin:14px 0 26px}",
                  ".col{display:flex;flex-direction:column;gap:10px}",
                  ".btn{display:block;font-size:14px;text-decoration:none;color:#4A4034;border:1."
                  "5px solid #DCD2BB;"
                  "background:#fff;padding:11px 18px;border-radius:10px}",
                  ".btn.p{background:#C8A872;border-color:#C8A872;color:#23262A;font-weight:bold}",
                  ".n{margin-top:18px;font-size:12px;color:#9A9088}",
                  "<div class=\"b\">Quillmar</div>",
                  "<div class=\"s\">Review canceled. What next?</div>",
                  "<a class=\"btn p\" href=\"qeliz://retry\">Try this folder again</a>",
                  "<a class=\"btn\" href=\"qeliz://adjust\">Change what's included…</a>",
                  "<a class=\"btn\" href=\"qeliz://open\">Open a different folder…</a>",
                  "<a class=\"btn\" href=\"qeliz://prefs\">Preferences…</a>",
                  "<div class=\"n\">or just close this window (⌘W)</div>",
              });
    EXPECT_EQ(page, cancelledHTML()) << "nothing varies between calls";
}

TEST_F(PagesTest, LoadingFilesAreNewHiddenFilesInTheWorkFolder) {
    // The work folder is absent at first, so the first call has to create it.
    EXPECT_FALSE(fs::exists(kArchive));
    std::string first = newLoadingFile();
    std::string second = newLoadingFile();
    EXPECT_NE(first, second);
    // The inner replace puts a backslash before each regex special character in the folder path,
    // so a dot matches only a dot. The rest is a random UUID in upper case: the third group starts
    // with 4 and the fourth with 8, 9, A or B.
    std::regex shape(
        std::regex_replace(kArchive, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
        R"(/\.loading-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\.html)");
    EXPECT_TRUE(std::regex_match(first, shape)) << first;
    EXPECT_EQ(platform::FileIO::read(first), kLoadingHTML);
    EXPECT_EQ(platform::FileIO::read(second), kLoadingHTML);
    size_t files = 0;
    // directory_iterator lists hidden files too, so a leftover temporary file would raise the
    // count.
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(kArchive))
        ++files;
    EXPECT_EQ(files, 2u) << "no temporary files left behind";

    // A work folder that cannot be made still gives a path.
    fs::remove_all(kArchive);
    // A plain file now has the folder's name, so nothing can be written below it. The caller still
    // gets a well-formed path and has to expect that no file is there.
    platform::FileIO::writeAtomic(kArchive, "a file where the folder should be");
    std::string path = newLoadingFile();
    EXPECT_EQ(path.rfind(kArchive + "/.loading-", 0), 0u);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(PagesTest, GeneratedPagesAreHiddenPagesDirectlyInTheWorkFolder) {
    // Must come first: it creates the work folder that the writes below rely on.
    const std::string loading = newLoadingFile();
    const fs::path work = kArchive;
    // Its name has the right form, so only its location rules it out. The link made below points
    // at it to show that the target counts, not where the link lies.
    const fs::path outside = qmtest::makeScratchDir("elsewhere") / ".page.html";
    platform::FileIO::writeAtomic(outside, "<p>not ours</p>");
    fs::create_directories(work / "sub");
    fs::create_directories(work / ".folder.html");
    for (const char *name : {"page.html", ".page.htm", ".html", ".page.HTML", "sub/.page.html"})
        platform::FileIO::writeAtomic(work / name, "<p>x</p>");
    fs::create_symlink(outside, work / ".link.html");
    // The row through sub/.. names the same file once the path is resolved, so it is accepted. The
    // row with a zero byte gives its length of 5 explicitly, because a plain C string would end at
    // that byte. System calls stop there and would open the real loading page, although the full
    // text ends in .pdf.
    struct {
        fs::path path;
        bool generated;
    } cases[] = {
        {loading, true},
        {work / "sub" / ".." / fs::path(loading).filename(), true},
        {work / "page.html", false},      // not hidden
        {work / ".page.htm", false},      // another extension
        {work / ".page.HTML", false},     // the application writes ".html"
        {work / ".html", false},          // no name
        {work / "sub" / ".page.html", false}, // not directly in the folder
        {work / ".folder.html", false},   // not a file
        {work / ".link.html", false},     // leads out of the folder
        {work / ".missing.html", false},
        {loading + std::string("\0.pdf", 5), false}, // names another file than it reads
        {outside, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isGeneratedPage(c.path.string()), c.generated) << c.path;
}

} // namespace
