// The View, Go and history commands on fake windows and pages: which script
// each sends and to which page, the undo fallback, and automatic refresh
// switched off while a refresh waits. What the delegate adds (validation of
// a page without the function, the status bar switch) is tested with it in
// app/shell/tests/AppDelegateMenuCommandsTests.cpp.
#include "app/review/core/PageFunctions.h"
#include "app/menus/commands/ViewCommands.h"
#include "app/menus/commands/WindowCommands.h"
#include "app/menus/commands/tests/FakeAppServices.h"
#include "app/notices/QuillmarNotice.h"
#include "app/notices/VKNotice.h"
#include "app/review/core/FolderWatcher.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"
#include "app/support/ConfigDocument.h"
#include "platform/FileIO.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using platform::ScriptResult;

namespace {

// Runs menu actions on fake windows and checks the scripts that reach the page, the steps handed
// to the focused widget, and what stops when automatic refresh is switched off. window() builds a
// review window, gives it a set of page functions and adds it to the fake services, which find it
// as the key window after makeKeyAndOrderFront. Script answers are mostly given by hand through
// the recorded done callbacks, and timers move only with the manual dispatcher. The sets below are
// the names each kind of page reports; those with # match element ids, as "#pagebox" does in the
// gotoPageMenu script.
const std::set<std::string> kReaderPage = {"pdfViewer", "qmrNav", "#pagebox", "#toctgl", "#thumbtgl"};
// Shares no name with the reader's set, so a window given the wrong one would lack what its
// commands look for.
const std::set<std::string> kGridPage = {"setTW", "masonry", "setSort", "toggleSlideshow", "rotate", "editFocused"};

class ViewCommandsTest : public ::testing::Test {
protected:
    // Declared first, so it is in place before the other members are made and is destroyed after
    // them.
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher = qmtest::ManualDispatcher::install();
    std::shared_ptr<qmtest::FakeAppServices> services = std::make_shared<qmtest::FakeAppServices>();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::vector<bool> passedOn; // undo/redo steps handed to the focused widget (true: redo)
    fs::path dir;

    // The home folder, the notices, the host and the history handler are process-wide, so each
    // test sets them afresh before it makes a window.
    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        VKNotice::resetForTesting();
        QuillmarNotice::resetForTesting();
        ReviewWCHost host;
        host.webViews = std::make_shared<qmtest::FakeWebViewFactory>();
        host.tabs = tabs;
        setReviewWCHost(host);
        // The handler captures this fixture, so TearDown must replace it. It receives true for
        // redo and false for undo.
        ViewCommands::setFocusedHistory([this](bool redo) { passedOn.push_back(redo); });
        dir = qmtest::makeScratchDir("view-commands");
    }
    // The shared handlers are cleared first and the queue is run out last, so work still waiting
    // runs while the fixture's members are alive.
    void TearDown() override {
        ViewCommands::setFocusedHistory({});
        FolderWatcher::setStreamOpener({});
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
        // Set directly, without the probe a real load would send; std::nullopt means that the page
        // has not answered.
        wc->pageFunctions = std::move(functions);
        services->windows.push_back(wc);
        // Drops what was sent while the window was made, so sent() holds only what the test
        // causes.
        page(*wc).evaluations.clear();
        return wc;
    }
    // The unchecked cast holds because SetUp installs a factory that makes fake web views; a
    // window made under another host would break it.
    static qmtest::FakeWebView& page(ReviewWC& wc) { return static_cast<qmtest::FakeWebView&>(*wc.web); }
    static std::vector<std::string> sent(ReviewWC& wc) { return page(wc).evaluatedScripts(); }
    // The menus' own commands, as the delegate's dispatch reaches them.
    bool run(const std::string& action, const std::string& payload = "") {
        // The view commands are tried only when the window commands return false, so an action
        // must be refused by the first to reach the second.
        return WindowCommands::run(*services, action, payload) ||
               ViewCommands::run(*services, action, payload);
    }
};

} // namespace

// Compares whole scripts, so a changed character shows. zoomReset stands twice because the kind of
// window picks the script: a reader goes to page width and a grid to 180. An empty sortBy payload
// falls back to "name", and a hostile one stays inside the quoted string with its slashes escaped.
TEST_F(ViewCommandsTest, EachCommandSendsItsScriptToTheReaderOrTheGridPage) {
    struct Case {
        const char* action;
        bool reader;
        const char* payload;
        const char* script;
    } cases[] = {
        {"zoomIn", true, "", "if(window.pdfViewer){pdfViewer.increaseScale();}"},
        {"zoomOut", true, "", "if(window.pdfViewer){pdfViewer.decreaseScale();}"},
        {"zoomReset", true, "", "if(window.pdfViewer){pdfViewer.currentScaleValue='page-width';}"},
        {"zoomReset", false, "",
         "(function(){if(window.setTW)setTW('180');var s=document.getElementById('tw');if(s)s.value=180;"
         "if(window.masonry)masonry(true);})()"},
        {"sortBy", false, "date", "if(window.setSort)setSort(\"date\")"},
        {"sortBy", false, "", "if(window.setSort)setSort(\"name\")"},
        // Whatever an item carries goes in as a literal, never as code.
        {"sortBy", false, "x');alert(1)//", "if(window.setSort)setSort(\"x');alert(1)\\/\\/\")"},
        {"slideshow", false, "", "if(window.toggleSlideshow)toggleSlideshow()"},
        {"rotateImage", false, "", "if(window.rotate)rotate(90)"},
        {"editFocused", false, "", "if(window.editFocused)editFocused()"},
        {"goBackJS", true, "", "if(window.qmrNav){qmrNav.back()}"},
        {"prevPageMenu", true, "", "if(window.pdfViewer&&pdfViewer.currentPageNumber>1)pdfViewer.currentPageNumber--"},
        {"nextPageMenu", true, "",
         "if(window.pdfViewer&&pdfViewer.currentPageNumber<pdfViewer.pagesCount)pdfViewer.currentPageNumber++"},
        {"firstPageMenu", true, "", "if(window.pdfViewer)pdfViewer.currentPageNumber=1"},
        {"lastPageMenu", true, "", "if(window.pdfViewer)pdfViewer.currentPageNumber=pdfViewer.pagesCount"},
        {"gotoPageMenu", true, "", "(function(){var p=document.getElementById('pagebox');if(p){p.focus();p.select();}})()"},
        {"tocToggleMenu", true, "", "(function(){var b=document.getElementById('toctgl');if(b)b.click();})()"},
        {"thumbsToggleMenu", true, "", "(function(){var b=document.getElementById('thumbtgl');if(b)b.click();})()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + (c.reader ? " in a reader" : " in a grid"));
        // Gives each row a clean home, so that nothing saved by one command can change the script
        // of the next.
        qmtest::resetTestHome();
        // The fake services return the first key window they find, so the windows of earlier rows
        // must go.
        services->windows.clear();
        auto wc = window(c.reader, c.reader ? kReaderPage : kGridPage);
        // Without a key window the services would have no page to send the script to.
        wc->window()->makeKeyAndOrderFront();
        ASSERT_TRUE(run(c.action, c.payload));
        // The list must hold exactly one script, so a second or repeated send fails as well.
        EXPECT_EQ(sent(*wc), (std::vector<std::string>{c.script}));
    }
}

TEST_F(ViewCommandsTest, ZoomOnAGridPageStepsTheThumbnailWidthBy20) {
    auto grid = window(false, kGridPage);
    grid->window()->makeKeyAndOrderFront();
    ASSERT_TRUE(run("zoomIn"));
    ASSERT_TRUE(run("zoomOut"));
    EXPECT_EQ(sent(*grid), (std::vector<std::string>{ViewCommands::sizeStepScript(20), ViewCommands::sizeStepScript(-20)}));
    // The step is added first and the sum is then held between 120 and 380: at 130 a step of -20
    // gives 110, which becomes 120, and at 370 a step of 20 gives 390, which becomes 380.
    EXPECT_NE(ViewCommands::sizeStepScript(-20).find("t+=(-20);if(t<120)t=120;if(t>380)t=380;"), std::string::npos);
}

TEST_F(ViewCommandsTest, APageIsAskedAfterEachLoadAndItsAnswerReplacesTheLastOne) {
    int learned = 0;
    // The handler is process-wide and refers to a local counter, so it has to be removed before
    // this test returns.
    PageFunctions::setLearnedHandler([&] { ++learned; });
    auto wc = window(true, kReaderPage);
    wc->pageFinished();
    EXPECT_FALSE(wc->pageFunctions) << "a new load forgets the old answer";
    auto& evaluations = page(*wc).evaluations;
    // The probe is found by its text, because a finished load may send other scripts too.
    auto probe = std::find_if(evaluations.begin(), evaluations.end(),
                              [](const auto& e) { return e.script == PageFunctions::probeScript(); });
    ASSERT_NE(probe, evaluations.end());
    // The number 7 is no name and must be dropped without spoiling the two strings beside it.
    probe->done(ScriptResult::success(nlohmann::json::array({"pdfViewer", "#pagebox", 7})));
    EXPECT_EQ(wc->pageFunctions, (std::set<std::string>{"pdfViewer", "#pagebox"}));
    EXPECT_EQ(learned, 1);
    // A page that fails to answer defines nothing.
    wc->pageFinished();
    page(*wc).evaluations.back().done(ScriptResult::failure("boom"));
    // A failure leaves std::nullopt, the same state as before an answer, and not an empty set.
    EXPECT_EQ(wc->pageFunctions, std::nullopt);
    PageFunctions::setLearnedHandler({});
}

// The step is the reader's only if the page answers with the boolean true. Any other answer in the
// table, the number 1 and a failed script included, hands it to the focused widget, so an undo is
// not lost.
TEST_F(ViewCommandsTest, UndoGoesToTheFocusedWidgetUnlessTheReaderTakesIt) {
    struct Case {
        const char* what;
        std::optional<ScriptResult> answer; // none: no reader in front
        bool passedOn;
    } cases[] = {
        {"the page took the step", ScriptResult::success(true), false},
        {"the page answered false", ScriptResult::success(false), true},
        {"the page has no __qmrUndo", ScriptResult::success(nullptr), true},
        {"a truthy non-boolean", ScriptResult::success(1), true},
        {"the script failed", ScriptResult::failure("ReferenceError"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        services->windows.clear();
        // Cleared in each row, since the check below compares the whole list.
        passedOn.clear();
        auto reader = window(true, kReaderPage);
        reader->window()->makeKeyAndOrderFront();
        ASSERT_TRUE(run("undoMenu"));
        // An ASSERT, because the callback used below belongs to the last script sent, which must
        // be the undo script.
        ASSERT_EQ(sent(*reader), (std::vector<std::string>{"!!(window.__qmrUndo && __qmrUndo())"}));
        EXPECT_TRUE(passedOn.empty()) << "nothing is passed on before the page answers";
        // Each row carries an answer, which this dereference relies on.
        page(*reader).evaluations.back().done(*c.answer);
        // The single false in the expected list is an undo step, not a failure; an empty list
        // means that nothing was passed on.
        EXPECT_EQ(passedOn, c.passedOn ? std::vector<bool>{false} : std::vector<bool>{});
    }
    // Where the menus run the earlier versions, a reader's page that has
    // nothing to undo offers them instead; Redo has no such fallback.
    services->windows.clear();
    passedOn.clear();
    // Makes the fake application report that it ran the command, which is what keeps the undo from
    // going on to the widget.
    services->runsMenuCommands = true;
    services->menuCommandsRun.clear();
    auto edited = window(true, kReaderPage);
    edited->window()->makeKeyAndOrderFront();
    ASSERT_TRUE(run("undoMenu"));
    page(*edited).evaluations.back().done(ScriptResult::success(false));
    EXPECT_EQ(services->menuCommandsRun, std::vector<std::string>{"restoreVersionMenu"});
    EXPECT_TRUE(passedOn.empty());
    ASSERT_TRUE(run("redoMenu"));
    page(*edited).evaluations.back().done(ScriptResult::success(false));
    // The list still holds the one entry from the undo: redo did not ask for earlier versions and
    // went to the widget.
    EXPECT_EQ(services->menuCommandsRun, std::vector<std::string>{"restoreVersionMenu"});
    EXPECT_EQ(passedOn, std::vector<bool>{true});
    // Put back so that the steps below meet an application that runs no such command.
    services->runsMenuCommands = false;
    services->menuCommandsRun.clear();
    // Redo in a window that is not a reader goes to the focused widget at once.
    services->windows.clear();
    passedOn.clear();
    auto grid = window(false, kGridPage);
    grid->window()->makeKeyAndOrderFront();
    ASSERT_TRUE(run("redoMenu"));
    // No script is sent, so there is no answer to wait for and the step is passed on within the
    // call.
    EXPECT_TRUE(sent(*grid).empty());
    EXPECT_EQ(passedOn, std::vector<bool>{true});
    // And with no window at all.
    services->windows.clear();
    ASSERT_TRUE(run("undoMenu"));
    // The list was not cleared after the redo above, so it holds that step first and then this
    // undo.
    EXPECT_EQ(passedOn, (std::vector<bool>{true, false}));
}

TEST_F(ViewCommandsTest, AutoRefreshOffDropsThePendingRefreshAndEveryStream) {
    // Weak references, so the test can see when a stream is released without keeping it alive.
    std::vector<std::weak_ptr<void>> streams;
    std::function<void()> fire;
    // Stands in for the system's folder stream: the test keeps the callback to report changes
    // itself, while the returned handle is the one strong reference and goes to the watcher.
    FolderWatcher::setStreamOpener([&](const std::vector<std::string>&, std::function<void()> fired) {
        fire = std::move(fired);
        auto stream = std::shared_ptr<void>(std::make_shared<int>(0));
        streams.push_back(stream);
        return stream;
    });
    const fs::path doc = dir / "doc.pdf";
    ASSERT_TRUE(platform::FileIO::writeAtomic(doc.string(), "%PDF-1.7 first\n").ok);
    auto reader = window(true, kReaderPage, {doc.string()});
    // Answers each script at once with null, so a refresh that waits for the page would not stall
    // and hide a failure.
    page(*reader).evaluateResponder = [](const std::string&) { return ScriptResult::success(nullptr); };
    // Stamped while the file has its first bytes, so that the rewrite below differs from what was
    // loaded.
    reader->stampLoadedFile(doc.string());
    reader->startWatching();
    reader->startReaderPoll();
    ASSERT_TRUE(reader->watcher);
    ASSERT_TRUE(fire);

    // A change reported (its refresh waits for quiet), and the document
    // changed so that the poll waits to see its size hold.
    fire();
    // The new text is longer, 24 bytes against 15, so the change shows in the size whatever the
    // file's time stamp says.
    ASSERT_TRUE(platform::FileIO::writeAtomic(doc.string(), "%PDF-1.7 second, longer\n").ok);
    // Time moves just far enough for both refreshes to be waiting; had they already run, the
    // switch would have nothing to drop.
    dispatcher->advance(platform::seconds(2.6));
    // Forgets the scripts sent so far, so the last check sees only what comes after the switch.
    page(*reader).evaluations.clear();

    ASSERT_TRUE(run("toggleAutoRefresh"));
    EXPECT_EQ(loadConfig()["auto_refresh"], false);
    EXPECT_FALSE(reader->watcher);
    EXPECT_FALSE(reader->pollTimer);
    // Checks each stream opened during the test, not just the latest, since one left over would go
    // on reporting changes.
    for (const auto& s : streams) EXPECT_TRUE(s.expired()) << "a stream outlived the switch";
    // Moves far past the waits above, so a refresh that was merely delayed would show up.
    dispatcher->advance(platform::seconds(400));
    EXPECT_FALSE(page(*reader).evaluatedContaining("__qmrCaptureView")) << "a refresh ran after the switch";

    // Switched on again: the window watches again.
    ASSERT_TRUE(run("toggleAutoRefresh"));
    EXPECT_EQ(loadConfig()["auto_refresh"], true);
    EXPECT_TRUE(reader->watcher);
    // Both ways of noticing a change come back: the folder watcher and the reader's poll.
    EXPECT_TRUE(reader->pollTimer);
}
