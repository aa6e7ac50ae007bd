// The menus' commands where the delegate carries them on: validation of a
// page that lacks a command's function (the delegate's menu state), the
// status bar switch (its setting reaches every reader), the Open Folder As
// choosers (the delegate's folder chooser starts the review run) and Open…
// (the file chooser, each chosen file in a tab of its own).
#include "app/menus/commands/WindowCommands.h"
#include "app/menus/menubar/MenuValidation.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/notices/QuillmarNotice.h"
#include "app/notices/VKNotice.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/support/ConfigDocument.h"
#include "app/support/ProcessValues.h"
#include "app/support/Stats.h"
#include "platform/ThreadDispatcher.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

namespace {

// Stands in for the desktop's services and records what the delegate hands over. The engine run
// stops at the record, while opened paths still travel on, either through a route the test sets or
// through the base class.
struct Services : ShellServices {
    std::vector<std::string> runs; // "<first path> mode=<mode or none>"
    // Records a run instead of starting one. Just the first path is kept, read with front(), so
    // the list must hold at least one path; a missing mode is written as "none".
    void runEngine(const std::vector<std::string> &paths,
                   const std::optional<std::string> &mode) override {
        runs.push_back(paths.front() + " mode=" + mode.value_or("none"));
    }
    // Where handed files go; the defaults' routes when unset.
    std::function<bool(const std::vector<std::string> &)> route;
    // One entry per routing call, not per path, so a test can tell two calls with one file from
    // one call with two files.
    std::vector<std::vector<std::string>> routed;
    // The paths are recorded before they are routed, so a call shows up in `routed` even when the
    // route refuses them.
    bool routeOpenPaths(const std::vector<std::string> &paths) override {
        routed.push_back(paths);
        return route ? route(paths) : ShellServices::routeOpenPaths(paths);
    }
};

// The functions and page elements a fully loaded reader page reports. Validation looks names up in
// such a set, so the reader commands tested here are enabled by it while the grid's sorting is
// not.
const std::set<std::string> kReaderPage = {"pdfViewer", "qmrNav", "#pagebox", "#toctgl",
                                           "#thumbtgl"};
// What a grid page reports. It shares no name with kReaderPage, so a command enabled for one kind
// of page cannot pass by accident on the other.
const std::set<std::string> kGridPage = {"setTW",           "masonry", "setSort",
                                         "toggleSlideshow", "rotate",  "editFocused"};

// Runs menu commands through a real AppDelegate whose windows, tabs and web views are fakes. A
// test adds windows with window(), sends a command with run() and reads the scripts a page
// received with sent().
class DelegateMenuCommands : public ::testing::Test {
protected:
    // Declared first, so the fixture releases it last: members are destroyed in reverse order, and
    // the delegate and its windows let go of their parts while the queue is still held here.
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher = qmtest::ManualDispatcher::install();
    qmtest::FakeApplication app;
    std::shared_ptr<Services> services = std::make_shared<Services>();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::shared_ptr<AppDelegate> delegate;

    // The home, the process values and the notices are reset before the delegate exists, so it
    // starts from no stored settings. The host with the fake factories must be in place before a
    // window is created, since page() relies on the web view being a fake.
    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        VKNotice::resetForTesting();
        QuillmarNotice::resetForTesting();
        ReviewWCHost host;
        host.webViews = std::make_shared<qmtest::FakeWebViewFactory>();
        host.tabs = tabs;
        setReviewWCHost(host);
        delegate = std::make_shared<AppDelegate>(app, services);
    }
    // The host and the notices are put back first. Work still queued is then run out here, so that
    // nothing is left waiting on this test's dispatcher.
    void TearDown() override {
        setReviewWCHost({});
        QuillmarNotice::resetForTesting();
        VKNotice::resetForTesting();
        dispatcher->runUntilIdle();
    }

    // A window whose page has answered which functions it defines.
    std::shared_ptr<ReviewWC> window(bool reader, std::optional<std::set<std::string>> functions,
                                     std::vector<std::string> sources = {"/tmp/qm-view/a.pdf"}) {
        auto wc = ReviewWC::create("about:blank");
        wc->isReader = reader;
        wc->hasContent = true;
        wc->sourcePaths = std::move(sources);
        // No value means the page has not answered yet; an empty set means it answered and defines
        // none of the functions. Both are used as separate cases below.
        wc->pageFunctions = std::move(functions);
        delegate->windows.push_back(wc);
        // Whatever the page was sent while it was being set up is dropped, so sent() returns just
        // the scripts of the commands that follow.
        page(*wc).evaluations.clear();
        return wc;
    }
    // The unchecked cast holds because SetUp installs FakeWebViewFactory before any window is
    // made. A test that replaces the host must keep that factory.
    static qmtest::FakeWebView &page(ReviewWC &wc) {
        return static_cast<qmtest::FakeWebView &>(*wc.web);
    }
    static std::vector<std::string> sent(ReviewWC &wc) { return page(wc).evaluatedScripts(); }
    // An empty payload is passed on as no payload at all, so this helper cannot send an empty
    // string as a command's argument.
    bool run(const std::string &action, const std::string &payload = "") {
        return delegate->runMenuCommand(action,
                                        payload.empty() ? std::nullopt : std::optional(payload));
    }
};

} // namespace

// Validation and execution must agree: what the menu shows as disabled must also reach no page
// when the command is run anyway.
TEST_F(DelegateMenuCommands, APageWithoutTheFunctionIsSentNothingAndItsItemIsDisabled) {
    struct Case {
        const char *what;
        bool reader;
        std::optional<std::set<std::string>> functions;
        const char *action;
    } cases[] = {
        {"not answered yet", true, std::nullopt, "nextPageMenu"},
        {"a reader without its viewer", true, std::set<std::string>{"qmrNav"}, "zoomIn"},
        {"a reader without a page box", true, std::set<std::string>{"pdfViewer"}, "gotoPageMenu"},
        {"a welcome page", false, std::set<std::string>{}, "zoomIn"},
        {"a grid page without sorting", false, std::set<std::string>{"setTW"}, "sortBy"},
        // Go commands address readers only, whatever the page defines.
        {"a grid page", false, kGridPage, "nextPageMenu"},
        {"a grid page with a viewer", false, std::set<std::string>{"pdfViewer", "qmrNav"},
         "goBackJS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The delegate keeps its windows between cases, so the previous one is dropped; otherwise
        // the state could be read from a window of another kind.
        delegate->windows.clear();
        auto wc = window(c.reader, c.functions);
        wc->window()->makeKeyAndOrderFront();
        EXPECT_FALSE(menubar::validate(c.action, delegate->menuState()).enabled);
        // The command still returns true, because the delegate knows it and has dealt with it. The
        // missing function shows in the empty script list, not in the result.
        EXPECT_TRUE(run(c.action));
        EXPECT_TRUE(sent(*wc).empty());
    }
    // The same window once its page has the function: enabled, and it gets the script.
    delegate->windows.clear();
    auto reader = window(true, kReaderPage);
    reader->window()->makeKeyAndOrderFront();
    EXPECT_TRUE(menubar::validate("gotoPageMenu", delegate->menuState()).enabled);
    EXPECT_TRUE(menubar::validate("zoomIn", delegate->menuState()).enabled);
    // Sorting stays disabled because a reader page does not report setSort, which shows that
    // validation follows the command's own function rather than enabling everything once a page
    // has answered.
    EXPECT_FALSE(menubar::validate("sortBy", delegate->menuState()).enabled);
}

TEST_F(DelegateMenuCommands, TheStatusBarSwitchTurnsOffFirstAndReachesEveryReader) {
    auto reader = window(true, kReaderPage);
    auto grid = window(false, kGridPage);
    // The test needs the key to be absent. A missing value counts as on, so the first switch has
    // to store false; starting from a stored false would give the opposite result.
    ASSERT_FALSE(loadConfig().contains("reader_statusbar"));
    ASSERT_TRUE(run("toggleStatusBarMenu"));
    EXPECT_EQ(loadConfig()["reader_statusbar"], false);
    EXPECT_TRUE(page(*reader).evaluatedContaining("qmrStatusBar(false)"));
    // The grid is no reader, so the switch passes it by although it is in the same list of
    // windows.
    EXPECT_TRUE(sent(*grid).empty());
    ASSERT_TRUE(run("toggleStatusBarMenu"));
    EXPECT_EQ(loadConfig()["reader_statusbar"], true);
    EXPECT_TRUE(page(*reader).evaluatedContaining("qmrStatusBar(true)"));
    // A value that is not a Bool counts as on.
    updateConfig([](ConfigDict &c) { c["reader_statusbar"] = "no"; });
    // The stored text "no" is not read as off. It counts as on like any other non-Boolean value,
    // so switching it stores false.
    ASSERT_TRUE(run("toggleStatusBarMenu"));
    EXPECT_EQ(loadConfig()["reader_statusbar"], false);
}

TEST_F(DelegateMenuCommands, OpenFolderAsStartsTheReviewOfTheChosenFoldersInItsMode) {
    auto panels = std::make_shared<qmtest::FakeFilePanels>();
    // The current host is copied and extended rather than built anew, which keeps the fake web
    // views and tabs from SetUp.
    ReviewWCHost host = reviewWCHost();
    host.filePanels = panels;
    setReviewWCHost(host);
    const std::pair<const char *, const char *> rows[] = {{"openBrowse", "flip"},
                                                          {"openVersions", "doc"},
                                                          {"openSort", "single"},
                                                          {"openRank", "rank"}};
    for (const auto &[action, mode] : rows) {
        // One answer is queued per command. When none is left the chooser behaves as cancelled,
        // which the run after the loop depends on.
        panels->openAnswers.push_back({"/work/pile"});
        EXPECT_TRUE(WindowCommands::run(*delegate, action, ""));
        ASSERT_FALSE(services->runs.empty());
        EXPECT_EQ(services->runs.back(), std::string("/work/pile mode=") + mode) << action;
        EXPECT_TRUE(panels->openRequests.back().chooseFolders) << action;
    }
    // Cancelled: nothing starts.
    WindowCommands::run(*delegate, "openRank", "");
    // Still the four runs of the rows above: the cancelled chooser added none.
    EXPECT_EQ(services->runs.size(), 4u);
}

TEST_F(DelegateMenuCommands, OpenAsksTheFileChooserAndOpensEachChosenFileInATab) {
    // The usage counts keep the queue they first meet: a real one, so that it
    // outlives this test's manual dispatcher.
    platform::Dispatch::install(std::make_shared<platform::ThreadDispatcher>());
    // The reset has to happen between the two installs, while the threaded dispatcher is the
    // current one. The manual dispatcher then comes back for the rest of the test.
    Stats::_resetForTests(qmtest::makeScratchDir("stats").string());
    platform::Dispatch::install(dispatcher);
    auto panels = std::make_shared<qmtest::FakeFilePanels>();
    ReviewWCHost host = reviewWCHost();
    host.filePanels = panels;
    setReviewWCHost(host);
    delegate->attachReviewWindows();
    // Cleans up from a destructor because a failing ASSERT returns from the test early. The
    // windows are dropped before the lifecycle host is cleared, so they close while it is still
    // set.
    struct Detach {
        AppDelegate &delegate;
        ~Detach() {
            delegate.windows.clear();
            setReviewLifecycleHost({});
        }
    } detach{*delegate};
    ShellOpenRoutesHost routesHost(delegate->windows, [] { return false; });
    OpenDestinations destinations;
    // Sends the delegate's paths through the real opening routes, built afresh for each call over
    // the same host and destinations.
    services->route = [&](const std::vector<std::string> &paths) {
        return OpeningRoutes(routesHost, destinations).applicationOpen(paths);
    };
    const auto dir = qmtest::makeScratchDir("open");
    const std::string a = qmtest::PdfFixture::pages(1).write(dir / "a.pdf").string();
    const std::string b = qmtest::PdfFixture::pages(2).write(dir / "b.pdf").string();

    // Cancelled: the chooser was asked for, nothing opens.
    EXPECT_TRUE(run("openConsolidated"));
    ASSERT_EQ(panels->openRequests.size(), 1u);
    EXPECT_TRUE(panels->openRequests[0].multiple);
    EXPECT_FALSE(panels->openRequests[0].chooseFolders) << "folders go through Review a Folder";
    EXPECT_TRUE(panels->openRequests[0].extensions.empty()) << "any file";
    // A cancelled chooser ends before the routes are asked, so not even an empty list is handed
    // on.
    EXPECT_TRUE(services->routed.empty());
    EXPECT_TRUE(delegate->windows.empty());
    EXPECT_FALSE(delegate->didOpen);

    // Two documents: a reader tab each, side by side in one window, and not
    // one review of both (what the routes make of several files at once).
    panels->openAnswers.push_back({a, b});
    EXPECT_TRUE(run("openConsolidated"));
    ASSERT_EQ(panels->openRequests.size(), 2u);
    // Two calls with one path each, in the chosen order. A single call with {a, b} would count as
    // several files at once and become one review.
    EXPECT_EQ(services->routed, (std::vector<std::vector<std::string>>{{a}, {b}}));
    EXPECT_TRUE(services->runs.empty());
    ASSERT_EQ(delegate->windows.size(), 2u);
    for (const auto &[wc, path] :
         {std::pair{delegate->windows[0], a}, std::pair{delegate->windows[1], b}}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(wc->isReader);
        // An ASSERT, because the next line reads through the stamp and must not run when nothing
        // was loaded.
        ASSERT_TRUE(wc->loadedStamp);
        EXPECT_EQ(wc->loadedStamp->path, path);
        EXPECT_EQ(wc->window()->representedPath(), path);
    }
    EXPECT_EQ(delegate->windows[0]->window()->group(), delegate->windows[1]->window()->group());
    EXPECT_TRUE(delegate->didOpen);

    // The same file again goes to its tab.
    panels->openAnswers.push_back({b});
    EXPECT_TRUE(run("openConsolidated"));
    // b.pdf is already open in the second tab, so the count stays at two instead of growing to
    // three.
    EXPECT_EQ(delegate->windows.size(), 2u);
}
