// The Dropbox link and version history of the shown document (a fake rclone
// on PATH), and the page pictures of listed files (a stand-in review script):
// what reaches rclone, what reaches the clipboard and the page, and that
// renders run in order and leave nothing behind.
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/tools/DropboxAndPagesVerbs.h"
#include "app/review/tools/DropboxFolder.h"
#include "app/review/tools/DropboxLink.h"
#include "app/review/tools/PageRenders.h"
#include "app/review/tools/tests/StandInEngineTest.h"
#include "platform/Paths.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

// Parent folders are made first because a stream cannot create them. An existing file is replaced
// whole, which lets a test change the record or the fake's output between two runs.
void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The default folder is checked before any record is written, then each case overwrites the same
// record. Entries whose path is relative or not a string are skipped one by one, whatever their
// key; the default returns only when no usable path is left. With both accounts present, business
// is expected ahead of personal although the record lists them the other way round.
TEST(DropboxFolder, RootsComeFromTheClientsRecordElseTheDefaultFolder) {
    fs::path home = qmtest::makeScratchDir("dropbox-home");
    EXPECT_EQ(DropboxFolder::roots(home), std::vector<fs::path>{home / "Dropbox"}) << "no record";
    struct {
        const char* what;
        std::string info;
        std::vector<fs::path> roots;
    } cases[] = {
        {"personal and business",
         R"J({"personal":{"path":"/srv/a/Dropbox","host":1},"business":{"path":"/srv/a/Dropbox (Firm)"}})J",
         {"/srv/a/Dropbox (Firm)", "/srv/a/Dropbox"}},
        {"a relative path and a number are passed over",
         R"({"personal":{"path":"Dropbox"},"business":{"path":7},"x":{"path":"/d"}})", {"/d"}},
        {"not JSON", "personal=/d", {home / "Dropbox"}},
        {"not an object", R"(["/d"])", {home / "Dropbox"}},
        {"no paths", R"({"personal":{}})", {home / "Dropbox"}},
    };
    for (const auto& c : cases) {
        writeText(home / ".dropbox" / "info.json", c.info);
        EXPECT_EQ(DropboxFolder::roots(home), c.roots) << c.what;
    }
}

// The root is removed once, and only at a folder boundary. "/srv/Dropbox (Firm)//x/./y.pdf" is
// first reduced to "/srv/Dropbox (Firm)/x/y.pdf" and then gives "x/y.pdf". The first root ends in
// a slash and does not need to exist, while the second is a symbolic link, so a file must match by
// its written path or by its resolved one.
TEST(DropboxFolder, TheCloudPathIsTheTextBelowTheFirstRootThatHoldsTheFile) {
    fs::path dir = qmtest::makeScratchDir("dropbox-paths");
    fs::create_directories(dir / "real" / "Clients");
    fs::create_symlink(dir / "real", dir / "Dropbox");
    std::vector<fs::path> roots = {"/srv/Dropbox (Firm)/", dir / "Dropbox"};
    struct {
        std::string file;
        std::optional<std::string> inside;
    } cases[] = {
        {"/srv/Dropbox (Firm)/a.pdf", "a.pdf"},
        {"/srv/Dropbox (Firm)/Dropbox (Firm)/b/c.pdf", "Dropbox (Firm)/b/c.pdf"}, // root named twice
        {"/srv/Dropbox (Firm)//x/./y.pdf", "x/y.pdf"},
        {"/srv/Dropbox (Firm)", std::nullopt},  // the folder itself
        {"/srv/Dropbox (Firm)/", std::nullopt},
        {"/srv/Dropbox (Firm)2/a.pdf", std::nullopt}, // a neighbour with the same start
        {"/srv/a.pdf", std::nullopt},
        {"", std::nullopt},
        {(dir / "Dropbox" / "Clients" / "r.pdf").string(), "Clients/r.pdf"},
        // The real folder behind the link is the Dropbox too.
        {(dir / "real" / "Clients" / "r.pdf").string(), "Clients/r.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DropboxFolder::cloudRelativePath(c.file, roots), c.inside) << c.file;
}

// The last component becomes the preview value and the rest stays in the address path, with its
// slashes kept. In "Q&A/#1?=x+y.pdf" the "&", "#", "?" and "=" would otherwise split the address,
// and a bare "+" in a query may be read as a space, so it becomes %2B. A file at the top has no
// folder, which leaves "home/?".
TEST(DropboxFolder, TheHistoryAddressEncodesTheFolderAndTheName) {
    struct {
        std::string inside, url;
    } cases[] = {
        {"top.pdf", "https://www.dropbox.com/home/?preview=top.pdf"},
        {"A B/C/r 1.pdf", "https://www.dropbox.com/home/A%20B/C?preview=r%201.pdf"},
        {"Q&A/#1?=x+y.pdf", "https://www.dropbox.com/home/Q%26A?preview=%231%3F%3Dx%2By.pdf"},
        {"Bücher/é.pdf", "https://www.dropbox.com/home/B%C3%BCcher?preview=%C3%A9.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(DropboxFolder::historyURL(c.inside), c.url) << c.inside;
}

// White space around the output is trimmed, and what remains must be the link and nothing else, so
// a log line before a good link refuses the whole output. The last two cases are not valid UTF-8:
// 0xFF never occurs in it, and 0xC3 opens a two-byte character that is cut short.
TEST(DropboxLink, OnlyOutputThatIsALinkCounts) {
    struct {
        std::string output;
        std::optional<std::string> link;
    } cases[] = {
        {"https://www.dropbox.com/s/x/a.pdf?dl=0\n", "https://www.dropbox.com/s/x/a.pdf?dl=0"},
        {" \r\n\thttps://db.tt/x \n\n", "https://db.tt/x"},
        {"2026/12/15 ERROR : a.pdf: not found\nhttps://db.tt/x\n", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"\xFFhttps://db.tt/x", std::nullopt},
        {"https://db.tt/\xC3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DropboxLink::linkIn(c.output), c.link) << c.output;
}

// An rclone on PATH that records its arguments (NUL-separated) and prints
// what the test asks for, or hangs.
class FakeRclone {
public:
    // The order of these members matters: `args` and `out` are built from `dir`, and the old PATH
    // is saved before the constructor body changes it.
    fs::path dir = qmtest::makeScratchDir("fake-rclone");
    fs::path args = dir / "args";
    fs::path out = dir / "out";
    std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";

    // The fake's folder goes in front of the old PATH, so it is found first while the script can
    // still reach cat and sleep. Arguments are recorded before the hang or the output, so they can
    // be read in either case. "exec" turns the shell itself into the sleeper, so ending that one
    // process leaves no child behind.
    FakeRclone() {
        writeText(dir / "bin" / "rclone", "#!/bin/sh\n"
                                          "printf '%s\\0' \"$@\" > \"$QM_TEST_RCLONE_ARGS\"\n"
                                          "if [ -e \"$QM_TEST_RCLONE_OUT.hang\" ]; then exec sleep 30; fi\n"
                                          "cat \"$QM_TEST_RCLONE_OUT\"\n");
        // Without the execute bit a search of PATH cannot run the script.
        fs::permissions(dir / "bin" / "rclone", fs::perms(0755));
        ::setenv("PATH", ((dir / "bin").string() + ":" + savedPath).c_str(), 1);
        ::setenv("QM_TEST_RCLONE_ARGS", args.c_str(), 1);
        ::setenv("QM_TEST_RCLONE_OUT", out.c_str(), 1);
        prints("https://www.dropbox.com/s/abc/x.pdf?dl=0\n");
    }
    ~FakeRclone() {
        ::setenv("PATH", savedPath.c_str(), 1);
        ::unsetenv("QM_TEST_RCLONE_ARGS");
        ::unsetenv("QM_TEST_RCLONE_OUT");
    }
    void prints(const std::string& text) { writeText(out, text); }
    // The marker is only ever added, so every later run of this fake hangs too.
    void hangs() { writeText(fs::path(out.string() + ".hang"), ""); }
    void remove() { fs::remove(dir / "bin" / "rclone"); }
    // Gives the arguments of the latest run only, since the script overwrites its record, and an
    // empty list if there was no run. Each NUL ends one argument: in "link\0dropbox:a.pdf\0" the
    // first is found at 4, "link" is taken and the search goes on from 5.
    Strings given() const {
        Strings list;
        auto text = platform::FileIO::read(args);
        if (!text) return list;
        for (size_t at = 0, end; (end = text->find('\0', at)) != std::string::npos; at = end + 1)
            list.push_back(text->substr(at, end - at));
        return list;
    }
};

TEST(DropboxLink, TheCloudPathReachesRcloneUnchangedAndAHangTimesOut) {
    FakeRclone rclone;
    // Each name holds something a shell would expand, unquote or split, so an exact match shows
    // that the path travels as one plain argument. The name starting with "-v" cannot be taken for
    // an option because "dropbox:" stands before it.
    for (std::string inside : {std::string("plain.pdf"), std::string("Q \"quoted\" $HOME `id` \\n\\.pdf"),
                               std::string("-v/$(touch x)/'single'.pdf"), std::string("Bücher/ü ä.pdf")}) {
        EXPECT_EQ(DropboxLink::run(inside), "https://www.dropbox.com/s/abc/x.pdf?dl=0\n") << inside;
        EXPECT_EQ(rclone.given(), (Strings{"link", "dropbox:" + inside}));
    }
    rclone.hangs();
    // The limit of 300 ms is far below the script's 30 seconds. A timeout gives the same empty
    // text as a missing rclone, and linkIn turns that into no link.
    EXPECT_EQ(DropboxLink::run("a.pdf", std::chrono::milliseconds(300)), "");
    rclone.remove();
    EXPECT_EQ(DropboxLink::run("a.pdf"), "") << "no rclone on PATH";
}

class DropboxCommandsTest : public ReaderRoadTest {
protected:
    // Made after the test home is reset, which would remove its folder.
    std::unique_ptr<FakeRclone> fake;
    Strings clipboard;
    bool clipboardWorks = true;
    fs::path dropbox;
    std::shared_ptr<ReviewWC> wc;

    // The bridge is copied, given a recording clipboard and put back, so its other functions stay
    // as the base set them. No client record is written in the test home, so the default "Dropbox"
    // folder there is the root. The document itself is never created; its path is enough.
    void SetUp() override {
        ReaderRoadTest::SetUp();
        fake = std::make_unique<FakeRclone>();
        ReviewBridgeHost bridge = reviewBridgeHost();
        bridge.copyToClipboard = [this](const std::string& text) {
            if (!clipboardWorks) return false;
            clipboard.push_back(text);
            return true;
        };
        setReviewBridgeHost(bridge);
        DropboxAndPagesVerbs::install();
        dropbox = platform::Paths::home() / "Dropbox";
        wc = readerTab((dropbox / "Cases" / "Brief $1.pdf").string());
    }
    // The path is encoded as a query value because the test names hold spaces and "$". The queue
    // is run until idle before returning, so a test can look at the clipboard and the toasts
    // straight away.
    void send(const std::string& verb, const std::string& path) {
        std::string url = "qeliz://" + verb + "?path=" + platform::percentEncodeQueryPart(path);
        ReviewVerbs::dispatch(ReviewCommand{url, verb, wc.get(), wc->web.get()}, {});
        d->runUntilIdle();
    }
    // The fake goes first so that PATH and its variables are restored before the base is torn
    // down.
    void TearDown() override {
        fake.reset();
        ReaderRoadTest::TearDown();
    }
    // What lies between the head and the closing parenthesis is a JSON string, so parsing it gives
    // the text the user would read. Toasts come back in the order they were sent, and text that is
    // not JSON throws and fails the test.
    Strings toasts() const {
        Strings list;
        const std::string head = "window.__qmrToast && __qmrToast(";
        for (const auto& script : page(*wc).evaluatedScripts())
            if (script.rfind(head, 0) == 0)
                list.push_back(json::parse(script.substr(head.size(), script.size() - head.size() - 1)));
        return list;
    }
};

TEST_F(DropboxCommandsTest, TheLinkGoesToTheClipboardOnlyWhenRcloneGaveOne) {
    const std::string doc = (dropbox / "Cases" / "Brief $1.pdf").string();
    send("dropboxlink", doc);
    EXPECT_EQ(fake->given(), (Strings{"link", "dropbox:Cases/Brief $1.pdf"}));
    EXPECT_EQ(clipboard, Strings{"https://www.dropbox.com/s/abc/x.pdf?dl=0"});
    EXPECT_EQ(toasts(), (Strings{"Getting Dropbox link\u2026", "Dropbox link copied"}));

    // rclone did run and print something here, but not a link, so the output must reach neither
    // the clipboard nor the page.
    fake->prints("ERROR : Cases/Brief $1.pdf: couldn't create link\n");
    send("dropboxlink", doc);
    EXPECT_EQ(clipboard.size(), 1u) << "the clipboard keeps what it had";
    EXPECT_EQ(toasts().back(), "Couldn\u2019t get a Dropbox link for this file");

    fake->prints("https://db.tt/y\n");
    clipboardWorks = false;
    send("dropboxlink", doc);
    EXPECT_EQ(toasts().back(), "The Dropbox link couldn\u2019t be put on the clipboard");

    fake->prints("should not run");
    // The record of the earlier runs has to go first; only then does its absence below prove that
    // rclone was not started for a file outside the folder.
    fs::remove(fake->args);
    send("dropboxlink", (platform::Paths::home() / "Documents" / "a.pdf").string());
    EXPECT_EQ(toasts().back(), "This file isn\u2019t in your Dropbox");
    EXPECT_FALSE(fs::exists(fake->args));
}

TEST_F(DropboxCommandsTest, TheHistoryOpensTheFilesPageInTheBrowser) {
    send("dropboxhistory", (dropbox / "Cases" / "Brief $1.pdf").string());
    EXPECT_EQ(opened, Strings{"https://www.dropbox.com/home/Cases?preview=Brief%20%241.pdf"});
    EXPECT_EQ(toasts(), Strings{"Opening in Dropbox. Click \u22EF \u2192 Version history"});
    // A path outside the folder leaves the count of opened pages at one: the user gets the toast
    // and no browser page.
    send("dropboxhistory", "/srv/elsewhere/a.pdf");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(toasts().back(), "This file isn\u2019t in your Dropbox");
}

TEST_F(DropboxCommandsTest, OnlyAReaderOfADropboxDocumentIsToldToShowTheRows) {
    wc->pushDropboxRows();
    // The second reader shows a file outside the folder. It is expected to get no call at all, not
    // a call with false.
    auto other = readerTab("/srv/elsewhere/a.pdf");
    other->pushDropboxRows();
    EXPECT_TRUE(page(*wc).evaluatedContaining("qmrDropboxState(true)"));
    EXPECT_FALSE(page(*other).evaluatedContaining("qmrDropboxState"));
}

// One wrong element empties the whole list: the last query decodes to ["/a.pdf",3] and yields
// nothing, not the one good path. A bare path and an object are refused in the same way, and a
// missing parameter counts as an empty list.
TEST(PageRenders, PrefetchIsAListOfTextsOrNothing) {
    struct {
        std::string query;
        Strings files;
    } cases[] = {
        {"prefetch=%5B%22%2Fa.pdf%22%2C%22%2Fb%20c.pdf%22%5D", {"/a.pdf", "/b c.pdf"}},
        {"prefetch=%5B%5D", {}},
        {"", {}},
        {"prefetch=%2Fa.pdf", {}},
        {"prefetch=%7B%22a%22%3A1%7D", {}},
        {"prefetch=%5B%22%2Fa.pdf%22%2C3%5D", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PageRenders::prefetchList("qeliz://pages?path=%2Fx.pdf&" + c.query), c.files) << c.query;
}

// Writes, per file name, what the real script would, and logs each run.
const char* const kStandInRenderer = R"PY(import json, os, sys
args = sys.argv[1:]
with open(os.environ["QM_TEST_RUN_LOG"], "a") as log:
    log.write(json.dumps(args) + "\n")
path, out = args[1], args[2]
name = os.path.basename(path)
if name.startswith("good"):
    with open(out, "w") as f:
        json.dump({"path": path, "pages": [{"page": 1, "src": "data:image/png;base64,AA=="}],
                   "note": "</script><script>alert(1)</script>\u2028", "needs_converter": False}, f)
elif name.startswith("text"):
    with open(out, "w") as f:
        f.write("Traceback (most recent call last): no JSON here")
elif name.startswith("list"):
    with open(out, "w") as f:
        f.write("[1, 2]")
print(json.dumps({"path": path}))
)PY";

class PageRendersTest : public StandInEngineTest {
protected:
    std::shared_ptr<ReviewWC> wc;

    void SetUp() override {
        StandInEngineTest::SetUp();
        DropboxAndPagesVerbs::install();
        standIn("ostrel_gen.py", kStandInRenderer);
        wc = readerTab(dir.string());
        wc->isReader = false;
    }
    // Waits until the work has settled, so the run log and the page's scripts are complete when it
    // returns.
    void send(const std::string& query) {
        std::string url = "qeliz://pages?" + query;
        ReviewVerbs::dispatch(ReviewCommand{url, "pages", wc.get(), wc->web.get()}, {});
        settle();
    }
    // The argument of each pagesReady call, as JSON.
    std::vector<json> answers() const {
        std::vector<json> list;
        const std::string head = "if(window.pagesReady){try{pagesReady(", tail = ")}catch(e){}}";
        for (const auto& script : page(*wc).evaluatedScripts())
            if (script.rfind(head, 0) == 0)
                list.push_back(json::parse(script.substr(head.size(), script.size() - head.size() - tail.size())));
        return list;
    }
    // Gives the scripts unparsed. answers() decodes the escapes, so only the raw text can show how
    // dangerous characters were written.
    std::vector<std::string> answerTexts() const {
        std::vector<std::string> list;
        for (const auto& script : page(*wc).evaluatedScripts())
            if (script.find("pagesReady(") != std::string::npos) list.push_back(script);
        return list;
    }
    // The answer for a run that left no usable object. It still carries the path, so the page can
    // tell which file has no pages.
    static json fallback(const std::string& path) {
        return {{"path", path}, {"pages", json::array()}, {"needs_converter", false}};
    }
};

TEST_F(PageRendersTest, PrefetchedFilesAnswerOneAfterAnotherInOrder) {
    const std::string good = (dir / "good.pdf").string(), text = (dir / "text \"q\".pdf").string(),
                      none = (dir / "none.pdf").string(), list = (dir / "list.pdf").string();
    // The first file comes from "path" and the other three from "prefetch". The quotes in the
    // second name have to survive JSON encoding and then percent encoding.
    send("path=" + platform::percentEncodeQueryPart(good) + "&prefetch=" +
         platform::percentEncodeQueryPart(json{text, none, list}.dump()));

    auto runs = this->runs();
    ASSERT_EQ(runs.size(), 4u);
    Strings rendered;
    for (const auto& run : runs) {
        ASSERT_EQ(run.size(), 3u);
        EXPECT_EQ(run[0], "--render-pages");
        rendered.push_back(run[1]);
        fs::path out = run[2].get<std::string>();
        EXPECT_EQ(out.parent_path(), fs::path(kArchive));
        EXPECT_EQ(out.filename().string().rfind(".pages-", 0), 0u) << out;
        EXPECT_EQ(out.extension(), ".json");
    }
    EXPECT_EQ(rendered, (Strings{good, text, none, list}));
    // With a shared answer file, a run that writes nothing, such as the one for "none.pdf", could
    // pick up what the run before it left.
    EXPECT_NE(runs[0][2], runs[1][2]) << "every run has its own answer file";

    auto got = answers();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0]["path"], good);
    EXPECT_EQ(got[0]["note"], "</script><script>alert(1)</script>\u2028");
    EXPECT_EQ(got[1], fallback(text)) << "output that is not JSON";
    EXPECT_EQ(got[2], fallback(none)) << "no output at all";
    EXPECT_EQ(got[3], fallback(list)) << "JSON that is not an object";
    // The script's text went through the encoder: nothing in it can end the script.
    for (const auto& script : answerTexts()) {
        // "</" could close the surrounding script element, and U+2028 ends a line in older
        // JavaScript, which would break a string literal. The parsed note above still equals the
        // original, so the characters were escaped and not removed.
        EXPECT_EQ(script.find("</"), std::string::npos) << script;
        EXPECT_EQ(script.find("\u2028"), std::string::npos) << script;
    }

    // rfind with position 0 tests only the start of the name, so npos means the entry is not an
    // answer file. The failed renders must have cleaned up too.
    for (const auto& entry : fs::directory_iterator(kArchive))
        EXPECT_EQ(entry.path().filename().string().rfind(".pages-", 0), std::string::npos) << entry.path();
}

TEST_F(PageRendersTest, WithoutAPathNothingRunsAndAClosedWindowIsNotAnswered) {
    send("prefetch=%5B%5D");
    // An empty path counts as no path.
    send("path=");
    EXPECT_TRUE(runs().empty());

    const std::string good = (dir / "good.pdf").string();
    std::string url = "qeliz://pages?path=" + platform::percentEncodeQueryPart(good) + "&prefetch=" +
                      platform::percentEncodeQueryPart(json{good}.dump());
    // Holding the view separately keeps it alive after the window is gone, so its scripts can
    // still be examined.
    auto view = wc->web;
    // Dispatched directly because send() would wait for the renders, and the window has to close
    // while they are still pending. The prefetch list names the same file again, so a second
    // render would show up as a second line in the run log.
    ReviewVerbs::dispatch(ReviewCommand{url, "pages", wc.get(), view.get()}, {});
    wc.reset();
    settle();
    EXPECT_EQ(runs().size(), 1u) << "the prefetch list ends with the window";
    EXPECT_FALSE(static_cast<qmtest::FakeWebView&>(*view).evaluatedContaining("pagesReady("));
    // The one render that ran must remove its answer file even though no window is left to receive
    // the answer.
    for (const auto& entry : fs::directory_iterator(kArchive))
        EXPECT_EQ(entry.path().filename().string().rfind(".pages-", 0), std::string::npos) << entry.path();
}

} // namespace
