// The window commands on the application's review windows, over fake tab
// groups: what closes, what floats, what is gathered, and what stops
// watching. The Open Folder As choosers run in the delegate and are tested
// with it in app/shell/tests/AppDelegateMenuCommandsTests.cpp.
#include "app/menus/commands/WindowCommands.h"
#include "app/menus/commands/tests/FakeAppServices.h"
#include "app/menus/menubar/MenuValidation.h"
#include "app/review/core/FolderWatcher.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"
#include "app/support/ConfigDocument.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Runs the window actions over fake tab groups and checks which windows close, float, are gathered
// or stop watching. window() adds each window to the fake services in order of creation; new ones
// share a tab group until ownWindow() moves one out, and focus() picks the host window that has
// the keyboard. Groups and focus must be arranged before a command runs, since they decide what it
// acts on. Settings are read back from the saved configuration, and time moves only through the
// manual dispatcher.
class WindowCommandsTest : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher = qmtest::ManualDispatcher::install();
    std::shared_ptr<qmtest::FakeAppServices> services = std::make_shared<qmtest::FakeAppServices>();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    // Pairs of tab id and the state asked for, in the order of the calls.
    std::vector<std::pair<std::uint64_t, bool>> keptAbove; // the fake window layer

    // Leaves setKeepAbove unset, so each test starts on a desktop that cannot keep windows on top
    // until installWindowLayer() is called.
    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        ReviewWCHost host;
        host.webViews = std::make_shared<qmtest::FakeWebViewFactory>();
        host.tabs = tabs;
        setReviewWCHost(host);
    }
    void TearDown() override {
        FolderWatcher::setStreamOpener({});
        setReviewWCHost({});
    }
    void installWindowLayer() {
        // Starts from the current host, so the fake web views and tab groups from SetUp stay in
        // place.
        ReviewWCHost host = reviewWCHost();
        host.setKeepAbove = [this](platform::TabWindow& tab, bool above) { keptAbove.push_back({tab.tabId(), above}); };
        setReviewWCHost(host);
    }
    std::shared_ptr<ReviewWC> window(std::vector<std::string> sources) {
        auto wc = ReviewWC::create("about:blank");
        wc->hasContent = true;
        wc->sourcePaths = std::move(sources);
        services->windows.push_back(wc);
        return wc;
    }
    // Moves a window's tab into a window of its own.
    void ownWindow(const std::shared_ptr<ReviewWC>& wc) { wc->window()->group()->moveToNewWindow(*wc->window()); }
    void focus(const std::shared_ptr<ReviewWC>& wc) { tabs->focusWindow(wc->window()->hostWindow()); }
    // A closed window may have lost its tab object, or still have one that belongs to no group;
    // both count, and the order of the tests avoids a null access.
    static bool closed(const std::shared_ptr<ReviewWC>& wc) { return !wc->window() || !wc->window()->group(); }
};

TEST_F(WindowCommandsTest, CloseWindowClosesEveryTabOfTheKeyGroupOnly) {
    auto a = window({"/d/a.pdf"}), b = window({"/d/b.pdf"}), other = window({"/d/c.pdf"});
    ownWindow(other);
    // The test depends on the two sharing a group; otherwise closing b would prove nothing.
    ASSERT_EQ(a->window()->group(), b->window()->group());
    // No window has the keyboard: nothing closes.
    tabs->focusWindow(0);
    // The command returns true although nothing closes: the action is its own even when it has no
    // target.
    EXPECT_TRUE(WindowCommands::run(*services, "closeWholeWindow", ""));
    EXPECT_FALSE(closed(a) || closed(b) || closed(other));

    focus(a);
    WindowCommands::run(*services, "closeWholeWindow", "");
    EXPECT_TRUE(closed(a));
    EXPECT_TRUE(closed(b));
    EXPECT_FALSE(closed(other));
}

// Puts a and b in separate groups, so the command must go beyond one window. The minimized window
// and the panel, which is not among the services' review windows, must both survive.
TEST_F(WindowCommandsTest, CloseAllWindowsLeavesPanelsAndMinimizedReviewWindows) {
    auto a = window({"/d/a.pdf"}), b = window({"/d/b.pdf"}), tucked = window({"/d/c.pdf"});
    ownWindow(b);
    ownWindow(tucked);
    tucked->window()->miniaturize();
    auto panel = tabs->newWindow("Settings"); // a window that is no review window
    WindowCommands::run(*services, "closeAllWindows", "");
    EXPECT_TRUE(closed(a));
    EXPECT_TRUE(closed(b));
    EXPECT_FALSE(closed(tucked));
    EXPECT_TRUE(panel->group());
}

TEST_F(WindowCommandsTest, FloatOnTopSetsEveryWindowAndFollowsTheSetting) {
    auto a = window({"/d/a.pdf"}), b = window({"/d/b.pdf"});
    ownWindow(b);
    // Without the desktop's keep-above (Wayland) the item is disabled.
    menubar::MenuState state;
    // The state holds a copied value, so it is read again below once the window layer is
    // installed.
    state.floatOnTopAvailable = WindowCommands::floatOnTopAvailable();
    EXPECT_FALSE(menubar::decide({.title = "Float on Top", .action = "toggleAlwaysOnTop"}, state).enabled);

    installWindowLayer();
    state.floatOnTopAvailable = WindowCommands::floatOnTopAvailable();
    EXPECT_TRUE(menubar::decide({.title = "Float on Top", .action = "toggleAlwaysOnTop"}, state).enabled);
    // The key is absent: the first use turns floating on, for every window.
    ASSERT_FALSE(loadConfig().contains("always_on_top"));
    WindowCommands::run(*services, "toggleAlwaysOnTop", "");
    using Calls = std::vector<std::pair<std::uint64_t, bool>>;
    // Both tabs are set although they are in different windows, in the order in which the services
    // list them.
    EXPECT_EQ(keptAbove, (Calls{{a->window()->tabId(), true}, {b->window()->tabId(), true}}));
    EXPECT_EQ(loadConfig()["always_on_top"], true);
    EXPECT_EQ(services->menuRebuilds, 1);
    // A window opened now floats too.
    auto c = window({"/d/c.pdf"});
    // No command runs between the opening of c and this check: creating the window applies the
    // saved setting.
    EXPECT_EQ(keptAbove.back(), (std::pair{c->window()->tabId(), true}));

    // Forgets the calls that turned floating on, so the three counted next, for a, b and c, all
    // come from switching it off.
    keptAbove.clear();
    WindowCommands::run(*services, "toggleAlwaysOnTop", "");
    EXPECT_EQ(keptAbove.size(), 3u);
    for (const auto& [tab, above] : keptAbove) EXPECT_FALSE(above) << tab;
    EXPECT_EQ(loadConfig()["always_on_top"], false);
}

TEST_F(WindowCommandsTest, ShowOpenTabsInLibraryGathersTheKeyGroupOnceEach) {
    auto a = window({"/d/a.pdf", "/d/shared.pdf"}), b = window({"/d/shared.pdf", "", "/d/b.pdf"});
    auto other = window({"/d/elsewhere.pdf"});
    ownWindow(other);
    focus(a);
    WindowCommands::run(*services, "showTabsInLibrary", "");
    ASSERT_EQ(services->reviews.size(), 1u);
    EXPECT_EQ(services->reviews[0], (std::vector<std::string>{"/d/a.pdf", "/d/shared.pdf", "/d/b.pdf"}));
    EXPECT_TRUE(services->notices.empty());

    // The key window is a panel: it has no documents, so the notice says so.
    auto panel = tabs->newWindow("Settings");
    tabs->focusWindow(panel->hostWindow());
    WindowCommands::run(*services, "showTabsInLibrary", "");
    // The count from the first run is unchanged, so the panel did not open an empty review.
    EXPECT_EQ(services->reviews.size(), 1u);
    ASSERT_EQ(services->notices.size(), 1u);
    EXPECT_EQ(services->notices[0], "No open documents to show|Open some documents in tabs first, then this gathers "
                                    "them into the Library.|library");
}

TEST_F(WindowCommandsTest, AutoRefreshOffCancelsAPendingRefreshAndReleasesTheStream) {
    const fs::path dir = qmtest::makeScratchDir("window-commands");
    std::function<void()> fire;
    std::weak_ptr<void> stream;
    FolderWatcher::setStreamOpener([&](const std::vector<std::string>&, std::function<void()> fired) {
        fire = std::move(fired);
        auto handle = std::shared_ptr<void>(std::make_shared<int>(0));
        stream = handle;
        return handle;
    });
    auto wc = window({(dir / "a.pdf").string()});
    // A checked cast, so a view of another type ends the test at the ASSERT and not in a bad
    // access.
    auto* page = dynamic_cast<qmtest::FakeWebView*>(wc->web.get());
    ASSERT_TRUE(page);
    // Reads the page's scripts anew on each call, so the counts before and after the switch can be
    // compared.
    auto refreshNotes = [&] {
        const auto scripts = page->evaluatedScripts();
        return std::count_if(scripts.begin(), scripts.end(),
                             [](const std::string& s) { return s.find("'__upd'") != std::string::npos; });
    };
    wc->startWatching();
    ASSERT_TRUE(wc->watcher);
    ASSERT_TRUE(fire);
    // While watching, a change refreshes once the folder is quiet.
    fire();
    // Waits past the longest delay the watcher allows, so the refresh is due however the quiet
    // time is counted.
    dispatcher->advance(FolderWatcher::longestWait + platform::seconds(10));
    ASSERT_EQ(refreshNotes(), 1);

    fire(); // another change, its refresh pending
    WindowCommands::run(*services, "toggleAutoRefresh", "");
    EXPECT_EQ(loadConfig()["auto_refresh"], false);
    EXPECT_FALSE(wc->watcher);
    EXPECT_TRUE(stream.expired());
    // The same wait let the first refresh through, so one that was not cancelled would raise the
    // count to 2.
    dispatcher->advance(FolderWatcher::longestWait + platform::seconds(10));
    EXPECT_EQ(refreshNotes(), 1) << "a cancelled refresh ran";

    // On again: every window watches again.
    WindowCommands::run(*services, "toggleAutoRefresh", "");
    EXPECT_EQ(loadConfig()["auto_refresh"], true);
    EXPECT_TRUE(wc->watcher);
    // One rebuild for each of the two switches.
    EXPECT_EQ(services->menuRebuilds, 2);
}

// Returning false tells the caller that the action is not handled here and may be offered
// elsewhere; returning true would swallow it.
TEST_F(WindowCommandsTest, OtherCommandsAreLeftToTheDelegate) {
    EXPECT_FALSE(WindowCommands::run(*services, "newTab", ""));
    EXPECT_FALSE(WindowCommands::run(*services, "showAbout", ""));
}

} // namespace
