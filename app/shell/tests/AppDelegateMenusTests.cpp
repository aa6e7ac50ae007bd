// The delegate's side of the menus: what a build and validation read from
// its windows and stores, and the commands that change settings.
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "app/support/ConfigDocument.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Logs both services into one list, so a test can check their order as well as that they were
// called.
struct MenuServices : ShellServices {
    std::vector<std::string> calls;
    void rebuildMenu() override { calls.push_back("menu"); }
    void applyAppearance() override { calls.push_back("appearance"); }
};

// Drives a real AppDelegate over fake windows, with the settings in a reset test home. Results are
// read back through loadConfig(), menuState() and menuInputs().
class DelegateMenus : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher = qmtest::ManualDispatcher::install();
    qmtest::FakeApplication app;
    std::shared_ptr<MenuServices> services = std::make_shared<MenuServices>();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::shared_ptr<AppDelegate> delegate;
    fs::path dir;

    // The host with the fake web views and tabs is set before the delegate is made, so that
    // windows created later by window() use the fakes.
    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        ReviewWCHost host;
        host.webViews = std::make_shared<qmtest::FakeWebViewFactory>();
        host.tabs = tabs;
        setReviewWCHost(host);
        delegate = std::make_shared<AppDelegate>(app, services);
        dir = qmtest::makeScratchDir("delegate-menus");
    }
    void TearDown() override { setReviewWCHost({}); }

    // Adds a window to the delegate's list but does not bring it to the front. A test picks the
    // key window itself with makeKeyAndOrderFront().
    std::shared_ptr<ReviewWC> window(const fs::path& source, bool reader) {
        auto wc = ReviewWC::create("about:blank");
        wc->isReader = reader;
        wc->hasContent = true;
        wc->sourcePaths = {source.string()};
        delegate->windows.push_back(wc);
        return wc;
    }
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // on disk before its path is returned. One byte is enough, as just its existence and name
    // matter here.
    fs::path file(const std::string& name) {
        std::ofstream(dir / name) << "x";
        return dir / name;
    }
};

} // namespace

TEST_F(DelegateMenus, SetShortcutStoresTheCombinationAndRebuildsTheMenu) {
    delegate->setShortcut("newtab", "cmd+alt+y");
    EXPECT_EQ(loadConfig()["shortcuts"]["newtab"], "cmd+alt+y");
    // An empty combination removes the stored key, which returns the command to its default. That
    // differs from "none" below, which is stored and leaves the command without a key.
    delegate->setShortcut("newtab", "");
    EXPECT_FALSE(loadConfig()["shortcuts"].contains("newtab"));
    // Storing and removing each rebuild the menu once, hence two entries.
    EXPECT_EQ(services->calls, (std::vector<std::string>{"menu", "menu"}));
    // The build reads it back.
    delegate->setShortcut("library", "none");
    auto bar = menubar::rebuildMenu(delegate->menuInputs());
    EXPECT_EQ(bar.find("toggleLibrary")->key, "");
}

TEST_F(DelegateMenus, AppearanceAndAutoRefreshCommandsSetTheirKeysAndApplyThem) {
    ASSERT_TRUE(delegate->runMenuCommand("setAppearanceDark", std::nullopt));
    EXPECT_EQ(loadConfig()["appearance"], "dark");
    // An explicit choice: applied, then the menu's check marks follow.
    EXPECT_EQ(services->calls, (std::vector<std::string>{"appearance", "menu"}));
    ASSERT_TRUE(delegate->runMenuCommand("setAppearanceAuto", std::nullopt));
    EXPECT_EQ(loadConfig()["appearance"], "auto");
    // Auto-refresh is on until switched off, then back on.
    ASSERT_TRUE(delegate->runMenuCommand("toggleAutoRefresh", std::nullopt));
    // The key was missing, which counts as on, so the first switch stores false and the second
    // true.
    EXPECT_EQ(loadConfig()["auto_refresh"], false);
    ASSERT_TRUE(delegate->runMenuCommand("toggleAutoRefresh", std::nullopt));
    EXPECT_EQ(loadConfig()["auto_refresh"], true);
    // A command the delegate does not run is refused, not dropped silently.
    EXPECT_FALSE(delegate->runMenuCommand("noSuchCommand", std::nullopt));
}

TEST_F(DelegateMenus, StateFollowsTheKeyWindowAndItsDocument) {
    menubar::MenuState none = delegate->menuState();
    EXPECT_FALSE(none.hasKeyWindow);
    EXPECT_FALSE(none.currentDocPath);
    EXPECT_FALSE(none.anyReviewWindow);

    // The extension is in capitals on purpose: the file must still count as a PDF for the shrink
    // command to be enabled.
    const fs::path pdf = file("Scan.PDF");
    auto reader = window(pdf, true);
    auto folder = window(dir, false);
    // Both windows are open, so the state below depends on which one is key and not on their order
    // in the list.
    reader->window()->makeKeyAndOrderFront();
    menubar::MenuState s = delegate->menuState();
    EXPECT_TRUE(s.hasKeyWindow);
    EXPECT_TRUE(s.isReader);
    EXPECT_EQ(s.currentDocPath, pdf.string());
    EXPECT_EQ(s.libraryRoot, dir.string());
    EXPECT_TRUE(menubar::validate("shrinkCurrentDoc", s).enabled);

    // A folder review in front: no current document, the folder is the root.
    folder->window()->makeKeyAndOrderFront();
    s = delegate->menuState();
    EXPECT_FALSE(s.currentDocPath);
    EXPECT_EQ(s.libraryRoot, dir.string());
    EXPECT_FALSE(delegate->frontDocPath());

    // The document gone: nothing to name.
    reader->window()->makeKeyAndOrderFront();
    // The file is removed while its reader stays open and in front. The path disappears from the
    // state all the same, because each call looks at the disk again instead of trusting the
    // window's source.
    fs::remove(pdf);
    EXPECT_FALSE(delegate->menuState().currentDocPath);

    // The reopen item takes its title from the closed tab's stored name, so it works here although
    // the file itself has just been removed.
    delegate->closedTabs.push_back(ClosedTab{"reader", {pdf.string()}, std::nullopt, std::nullopt, "Scan.PDF"});
    EXPECT_EQ(menubar::validate("reopenClosedTab", delegate->menuState()).title, "Reopen \u201CScan.PDF\u201D");
    // The menu lists both windows, including the reader whose document no longer exists.
    EXPECT_EQ(delegate->menuInputs().openWindows.size(), 2u);
}
