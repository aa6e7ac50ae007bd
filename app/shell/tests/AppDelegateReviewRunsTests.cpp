// The application's side of review runs: recent items, the compare intake
// page and its tab, and the welcome tab from the tab bar.
#include "app/ai/QmrNativeAI.h"
#include "app/library/history/HistoryStore.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/ReviewRuns.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AskPage.h"
#include "app/shell/CompareIntakePage.h"
#include "app/support/ProcessValues.h"
#include "app/support/FailureRecords.h"
#include "app/support/GeneratedPages.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/ScriptValue.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Stands in for the services that would rebuild a real menu or start an engine, and keeps a trace
// of both, so a test can tell how often and with which paths the delegate asked.
struct RunMenuServices : ShellServices {
    int menuRebuilds = 0;
    std::vector<std::vector<std::string>> engineRuns;
    void rebuildMenu() override { ++menuRebuilds; }
    void runEngine(const std::vector<std::string>& paths, const std::optional<std::string>&) override {
        engineRuns.push_back(paths);
    }
};

class AppDelegateReviewRunsTest : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    std::shared_ptr<qmtest::FakeWebViewFactory> factory = std::make_shared<qmtest::FakeWebViewFactory>();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::shared_ptr<RunMenuServices> services = std::make_shared<RunMenuServices>();
    qmtest::FakeApplication app;
    std::shared_ptr<AppDelegate> delegate;
    std::vector<std::vector<RecentItem>> stored;

    // The hosts go in before the delegate and any window are made, because windows take their web
    // views and tab groups from them. The history is reset after the test home, so it starts from
    // the emptied folder.
    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        ::unsetenv("QMR_TEST");
        ReviewWCHost host;
        host.webViews = factory;
        host.tabs = tabs;
        setReviewWCHost(host);
        delegate = std::make_shared<AppDelegate>(app, services);
        delegate->attachReviewWindows();
        HistoryStore::resetForTesting();
    }
    void TearDown() override {
        // The windows are dropped while the hosts they were made with are still installed; the
        // hosts are emptied after that, so nothing set up here carries over into the next test.
        delegate->windows.clear();
        setReviewWCHost({});
        setReviewLifecycleHost({});
        setReviewRunsHost({});
    }
    // The cast is unchecked. It holds because the factory installed in SetUp makes fake views, so
    // a window made under another host must not be passed in.
    static qmtest::FakeWebView& page(ReviewWC& wc) { return static_cast<qmtest::FakeWebView&>(*wc.web); }
};

TEST_F(AppDelegateReviewRunsTest, RecordableRecentsLeaveOutTemporaryAndWorkingFolders) {
    struct Case {
        std::string path;
        bool recordable;
    } cases[] = {
        {"/home/me/Contract.pdf", true},
        {"/tmp/x.pdf", false},
        {"/tmp/../home/me/x.pdf", true},
        {"/var/tmp/x.pdf", false},
        {(platform::Paths::tempDir() / "run.pdf").string(), false},
        {"/var/tmpfile.pdf", true},
        {kArchive, false},
        {kArchive + "/", false},
        {kArchive + "/.loading-1.html", false},
    };
    // Paths are compared after "." and ".." are resolved and by whole folder names:
    // "/tmp/../home/me/x.pdf" is under /home and counts, while "/var/tmpfile.pdf" merely begins
    // with the same letters as /var/tmp and counts too.
    for (const auto& c : cases) EXPECT_EQ(AppDelegate::isRecordableRecent(c.path), c.recordable) << c.path;
    ::setenv("QMR_TEST", "1", 1);
    // The same path was accepted in the table above, so the variable alone makes the difference.
    // SetUp clears it for that reason, since a value inherited from the shell would stop recording
    // in the other tests.
    EXPECT_FALSE(AppDelegate::isRecordableRecent("/home/me/Contract.pdf")) << "a test launch records nothing";
    ::unsetenv("QMR_TEST");
}

TEST_F(AppDelegateReviewRunsTest, RecordRecentPutsEachPathFirstOnceWithDistinctTimes) {
    // Recents leave out temporary folders, so files made in the usual scratch place would never be
    // recorded. An empty path means no suitable folder exists and the test is skipped.
    const fs::path dir = qmtest::makeScratchDirOutsideTemp("recents");
    if (dir.empty()) GTEST_SKIP() << "the build folder is under a temporary folder";
    const std::string a = (dir / "a.pdf").string();
    const std::string folder = (dir / "Folder").string();
    std::ofstream(a) << "x";
    fs::create_directories(folder);

    // Five entries leave two items: the temporary path and the missing file are dropped, the
    // folder loses its trailing slash, and the repeated file is listed once, at the place of its
    // last mention.
    delegate->recordRecent({a, folder + "/", "/tmp/x.pdf", (dir / "missing.pdf").string(), a});
    auto items = recentItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].path, a) << "the last of a call is the newest";
    EXPECT_FALSE(items[0].isDir);
    EXPECT_EQ(items[1].path, folder) << "standardised";
    EXPECT_TRUE(items[1].isDir);
    // Items recorded in one call still get different times, so sorting by time gives the same
    // order again.
    EXPECT_GT(items[0].ts, items[1].ts);
    // Recent items can be read at once, but the history is written through the dispatcher and
    // needs it to run first.
    d->runUntilIdle();
    auto history = HistoryStore::all();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].path, a);
    // The history counts mentions, not calls: the file was named twice in a single call.
    EXPECT_EQ(history[0].count, 2);
    EXPECT_EQ(history[0].mode, "open");
    EXPECT_EQ(history[1].path, folder);
    EXPECT_TRUE(history[1].isDir);
    // The menu is rebuilt once for the call, however many paths it was given.
    EXPECT_EQ(services->menuRebuilds, 1);

    // Only temporary paths: nothing recorded, the menu still rebuilt.
    delegate->recordRecent({"/tmp/y.pdf"});
    EXPECT_EQ(recentItems().size(), 2u);
    EXPECT_EQ(services->menuRebuilds, 2);

    // Fifty at most.
    std::vector<std::string> many;
    // The files are really created, since missing ones are dropped. With the two items from
    // before, 57 are offered and 50 stay; n54.txt, the last of the list, comes first and the
    // oldest fall off the end.
    for (int i = 0; i < 55; ++i) {
        many.push_back((dir / ("n" + std::to_string(i) + ".txt")).string());
        std::ofstream(many.back()) << "x";
    }
    delegate->recordRecent(many);
    items = recentItems();
    ASSERT_EQ(items.size(), 50u);
    EXPECT_EQ(items.front().path, many.back());
}

TEST_F(AppDelegateReviewRunsTest, ThePrefillCannotEndThePageScript) {
    EXPECT_EQ(compareIntakePage(std::nullopt), kCompareIntakeHTML);
    EXPECT_NE(kCompareIntakeHTML.find("var S={a:null,b:null};"), std::string::npos);
    EXPECT_NE(kCompareIntakeHTML.find("Content-Security-Policy"), std::string::npos);
    // The paths try what could break out of a script string: a closing script tag, then quotes and
    // a line break, and a plain path for comparison.
    struct Case {
        std::string path;
    } cases[] = {{"/d/</script><script>alert(1)</script>.pdf"}, {"/d/a \"q\"\nb.pdf"}, {"/d/plain.pdf"}};
    for (const auto& c : cases) {
        std::string page = compareIntakePage(c.path);
        const size_t state = page.find("var S={a:");
        ASSERT_NE(state, std::string::npos) << c.path;
        EXPECT_EQ(page.find("var S={a:null"), std::string::npos) << c.path;
        EXPECT_NE(page.find("render();window.__intakeReady=true;"), std::string::npos) << c.path;
        // Only the page's own closing tag ends its script.
        const size_t end = page.find("</script>", state);
        // The search starts at the state line, so a closing tag carried in by the path would be
        // found before the page's last one and the two positions would differ.
        EXPECT_EQ(end, page.rfind("</script>")) << c.path;
        // The state must fit on one line. A raw line break from the path would cut this text
        // short, and the parse below would fail.
        const std::string line = page.substr(state, page.find('\n', state) - state);
        EXPECT_EQ(line.find("</"), std::string::npos) << line;
        // "var S={a:" is 9 characters and ",b:null};" is another 9, so what lies between them is
        // the record, as JSON. Parsing it gives back the exact path, which shows the escaping
        // loses nothing.
        auto record = nlohmann::json::parse(line.substr(9, line.size() - 9 - std::string(",b:null};").size()));
        EXPECT_EQ(record["path"], c.path);
        EXPECT_EQ(record["name"], fs::path(c.path).filename().string());
    }
}

TEST_F(AppDelegateReviewRunsTest, AskPagePlaceholdersBecomeScriptValues) {
    AskPageFill fill;
    fill.doc = "/d/</script><script>alert(1)</script>/";
    // The name contains its own placeholder, so filling in values one after another over text
    // already filled would change it. The list of leftovers below omits "__NAME__" because it
    // rightly remains inside this value.
    fill.name = "__NAME__ \"x\"";
    fill.isFolder = true;
    // U+2028 is a line separator that older script engines treat as the end of a line inside a
    // string, so it must reach the page as an escape.
    fill.files = {{"a\u2028b.pdf", "PDF"}};
    // The count differs from the single file listed, which shows that it is passed on as given and
    // not taken from the list.
    fill.count = 3;
    fill.autoQuestion = "What is due?";
    const std::string page = askPage(fill);
    for (const char* name : {"__DOC__", "__ISFOLDER__", "__FILES__", "__COUNT__", "__AUTOQ__", "__BRAND__"})
        EXPECT_EQ(page.find(name), std::string::npos) << name;
    EXPECT_NE(page.find("var DOC=" + platform::scriptValue(fill.doc) + ",NAME=" + platform::scriptValue(fill.name) +
                        ",ISFOLDER=true,FILES=[{\"n\":\"a\\u2028b.pdf\",\"t\":\"PDF\"}],COUNT=3,AUTOQ=\"What is due?\";"),
              std::string::npos);
    const size_t script = page.find("<script>");
    EXPECT_EQ(page.find("</script>", script), page.rfind("</script>")) << "only the page's own end tag";
    EXPECT_NE(page.find("b.textContent=" + platform::scriptValue(QmrNativeAI::kNoLocalModel) + ";"), std::string::npos);
    // Without a question the page must get the bare word null; the text "null" in quotes would be
    // a question to the script.
    fill.autoQuestion.reset();
    EXPECT_NE(askPage(fill).find("AUTOQ=null;"), std::string::npos);
}

TEST_F(AppDelegateReviewRunsTest, EachIntakeOpeningWritesItsOwnPageInAnIntakeTab) {
    // A tab without content that is also the key tab is what the first opening looks for; it is
    // reused in place of adding a second one.
    auto first = ReviewWC::create("about:blank");
    delegate->windows.push_back(first);
    first->window()->makeKeyAndOrderFront();
    delegate->openCompareIntake(std::nullopt);
    ASSERT_EQ(delegate->windows.size(), 1u) << "the empty key tab takes the page";
    EXPECT_TRUE(first->isCompareIntake);
    EXPECT_TRUE(first->hasContent);
    EXPECT_EQ(first->window()->title(), "Compare Documents");

    // The first tab has content by now, so this opening has to add a tab and leave the earlier
    // page where it is.
    delegate->openCompareIntake(std::string("/d/Contract v1.pdf"));
    ASSERT_EQ(delegate->windows.size(), 2u) << "a tab with content gets a new tab beside it";
    auto second = delegate->windows[1];
    EXPECT_TRUE(second->isCompareIntake);
    EXPECT_EQ(second->window()->group(), first->window()->group());

    std::vector<std::string> pages;
    // rfind with position 0 matches only at the start of the name, so other generated pages in the
    // same folder are passed over.
    for (const auto& e : fs::directory_iterator(kArchive))
        if (e.path().filename().string().rfind(".cmpintake-", 0) == 0) pages.push_back(e.path().string());
    ASSERT_EQ(pages.size(), 2u) << "earlier pages stay";
    for (const auto& p : pages) {
        // A directory listing has no fixed order, so the page's own text decides which of the two
        // tabs should have loaded it.
        const bool prefilled = platform::FileIO::read(p)->find("Contract v1.pdf") != std::string::npos;
        EXPECT_EQ(page(prefilled ? *second : *first).loads.back(), platform::fileURLForPath(p));
        EXPECT_TRUE(isGeneratedPage(p)) << "loaded like every generated page";
    }
}

TEST_F(AppDelegateReviewRunsTest, AddedFoldersJoinTheKeyFolderReviewOrStartOne) {
    auto panels = std::make_shared<qmtest::FakeFilePanels>();
    // The installed host is copied, so the new chooser joins the fake web views and tabs already
    // there instead of replacing them.
    ReviewWCHost host = reviewWCHost();
    host.filePanels = panels;
    setReviewWCHost(host);
    const fs::path root = platform::Paths::home() / "add";
    const std::string one = (root / "One").string(), two = (root / "Two").string();
    fs::create_directories(one);
    fs::create_directories(two);
    using Strings = std::vector<std::string>;

    // Each case starts with a tab showing folder One. In the first, One and Two are chosen but One
    // is shown already, so just Two is appended; in the second nothing is left to add and not even
    // the menu is rebuilt.
    struct Case {
        const char* what;
        bool reader;     // the key tab shows a document, not a folder review
        Strings chosen;  // empty: the chooser is cancelled
        Strings sources; // the key tab's afterwards
        size_t engineRuns;
        int recentCalls; // recordRecent rebuilds the menu once per call
    } cases[] = {
        {"a new folder joins the review", false, {two, one}, {one, two}, 0, 1},
        {"only folders already shown: nothing", false, {one}, {one}, 0, 0},
        {"cancelled: nothing", false, {}, {one}, 0, 0},
        {"no folder review: a review of its own", true, {two}, {one}, 1, 0},
    };
    for (const auto& c : cases) {
        auto wc = ReviewWC::create("about:blank");
        // The whole list is replaced, so a tab from the case before can be neither the key tab nor
        // a candidate for the folders.
        delegate->windows = {wc};
        wc->window()->makeKeyAndOrderFront();
        wc->hasContent = true;
        wc->isReader = c.reader;
        wc->sourcePaths = {one};
        wc->loadingFile = newLoadingFile();
        services->engineRuns.clear();
        services->menuRebuilds = 0;
        // One answer for the one chooser that the command opens; an empty list plays a person
        // cancelling it.
        panels->openAnswers = {c.chosen};
        delegate->addFoldersToReview();
        ASSERT_FALSE(panels->openRequests.empty()) << c.what;
        const auto& asked = panels->openRequests.back();
        EXPECT_EQ(asked.prompt, "Add");
        EXPECT_TRUE(asked.chooseFolders && asked.multiple);
        EXPECT_EQ(wc->sourcePaths, c.sources) << c.what;
        EXPECT_EQ(services->engineRuns.size(), c.engineRuns) << c.what;
        if (c.engineRuns) {
            // A reader tab cannot take folders in, so the complete choice goes to a run of its own
            // and the tab's own sources stay as they were.
            EXPECT_EQ(services->engineRuns.back(), c.chosen) << c.what;
        }
        EXPECT_EQ(services->menuRebuilds, c.recentCalls) << c.what;
        // A case may leave an engine process going for its tab. Its whole process group is ended
        // here, so that helpers it started do not outlive the test.
        if (wc->engineRun) wc->engineRun->signalGroup(SIGKILL);
    }
}

TEST_F(AppDelegateReviewRunsTest, TheTabBarsNewTabOpensTheWelcomePageAboveTheCurrentTab) {
    auto a = ReviewWC::create("about:blank");
    auto b = ReviewWC::create("about:blank");
    delegate->windows = {a, b};
    auto* group = a->window()->group();
    ASSERT_EQ(b->window()->group(), group);
    // The request is sent to the first tab, so the new one has to appear between the two.
    // Appending it at the end of the group would also give three tabs but fail the order check.
    a->newWindowForTab();
    ASSERT_EQ(delegate->windows.size(), 3u);
    // The delegate lists windows as they were added, so the newest is last there even though it
    // stands second in the tab bar.
    auto welcome = delegate->windows.back();
    auto order = group->tabs();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[1], welcome->window()) << "right after the tab it came from";
    EXPECT_NE(page(*welcome).loads.back().find(".html"), std::string::npos);
}

} // namespace

namespace {

// The menus' Compress PDF… works on the key tab's document, only in a reader.
TEST_F(AppDelegateReviewRunsTest, CompressPdfOpensTheCompressWindowForTheKeyReadersDocument) {
    // A start is recorded on the records queue: made on this test's dispatcher and dropped after.
    FailureRecords::resetForTests();
    std::vector<std::string> presented;
    ReviewWCHost host = reviewWCHost();
    // Replacing the presenter keeps a real compress window from opening and leaves the chosen path
    // to check. It holds references to locals of this test, so it must not be called once the test
    // has ended.
    host.presentCompress = [&](ReviewWC&, const std::string& path, auto) {
        presented.push_back(path);
        return true;
    };
    setReviewWCHost(host);
    auto reader = [&](const std::string& path, bool isReader) {
        auto wc = ReviewWC::create("about:blank");
        wc->isReader = isReader;
        wc->sourcePaths = {path};
        delegate->windows.push_back(wc);
        return wc;
    };
    auto first = reader("/d/First.pdf", true);
    // The upper-case ending is deliberate: the check for a PDF has to ignore case.
    auto second = reader("/d/Second.PDF", true);
    // This tab has a PDF path but is no reader, so only the reader check can turn it away. Later
    // the first tab stays a reader and gets a text file, which leaves the file type as the sole
    // reason.
    auto tool = reader("/d/Third.pdf", false);

    second->window()->makeKeyAndOrderFront();
    delegate->shrinkCurrentDoc();
    EXPECT_EQ(presented, std::vector<std::string>{"/d/Second.PDF"});
    tool->window()->makeKeyAndOrderFront();
    delegate->shrinkCurrentDoc();
    first->sourcePaths = {"/d/notes.txt"};
    first->window()->makeKeyAndOrderFront();
    delegate->shrinkCurrentDoc();
    // The list still holds the single entry from before, so neither of the last two calls
    // presented anything.
    EXPECT_EQ(presented, std::vector<std::string>{"/d/Second.PDF"}) << "not a reader, not a PDF";
    // Queued record work is finished before the records are dropped; otherwise it would run later,
    // against records that belong to another test.
    d->runUntilIdle();
    FailureRecords::resetForTests();
}

} // namespace
