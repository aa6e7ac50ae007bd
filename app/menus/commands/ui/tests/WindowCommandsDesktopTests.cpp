// The window commands in real review windows under the virtual display:
// Ctrl+Shift+W, pressed as keys of the X server, closes every tab of the key
// window and leaves the other window; Float on Top sets the window
// manager's "above" state on every review window's real X window.
#include "app/menus/commands/ui/KeepAboveHook.h"
#include "app/menus/menubar/ui/DelegateMenus.h"
#include "app/menus/menubar/ui/MenuBarUi.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/tools/ReviewRuns.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "app/support/ConfigDocument.h"
#include "platform/gtk/X11KeepAbove.h"
#include "platform/gtk/web/AdwAppearance.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using qmtest::PdfFixture;
using qmtest::gtk::pumpUntil;

namespace {

struct Services : ShellServices {
    std::function<void(const std::vector<std::string>&)> open;
    void runEngine(const std::vector<std::string>& paths, const std::optional<std::string>&) override {
        if (open) open(paths);
    }
    void rebuildMenu() override { menubar_ui::rebuild(); }
};

GtkApplication* application() {
    static GtkApplication* app = [] {
        GtkApplication* a =
            gtk_application_new("com.lumevaro.quillmar.windowcommandtests", G_APPLICATION_NON_UNIQUE);
        g_application_register(G_APPLICATION(a), nullptr, nullptr);
        return a;
    }();
    return app;
}

class WindowCommandsDesktop : public ReaderDesktopTest {
protected:
    void SetUp() override {
        qmtest::gtk::useDesktopSettingsInMemory();
        ReaderDesktopTest::SetUp();
        if (IsSkipped()) return;
        platform::gtk::installAdwAppearance();
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
        services = std::make_shared<Services>();
        delegate = std::make_shared<AppDelegate>(fakeApp, services);
        delegate->attachReviewWindows();
        commands_ui::installKeepAbove();
        routes = std::make_unique<ShellOpenRoutesHost>(delegate->windows);
        services->open = [this](const std::vector<std::string>& paths) {
            OpeningRoutes(*routes, destinations).applicationOpen(paths);
        };
        menubar_ui::install(application(), reviewWCHost().tabs, menubar_ui::delegateHooks(delegate, [] {}));
        dir = qmtest::makeScratchDir("window-commands-desktop");
    }
    void TearDown() override {
        if (delegate) {
            qmtest::closeAll(delegate->windows);
            setReviewLifecycleHost({});
            setReviewRunsHost({});
        }
        ReviewVerbs::resetForTests();
        ReaderDesktopTest::TearDown();
    }

    std::shared_ptr<ReviewWC> openDoc(const fs::path& file) {
        services->open({file.string()});
        if (delegate->windows.empty()) return nullptr;
        auto opened = delegate->windows.back();
        return pumpUntil([&] { return qmtest::readerDisplayed(*opened); }, 60) ? opened : nullptr;
    }
    static GtkWindow* windowOf(const std::shared_ptr<ReviewWC>& w) {
        return reinterpret_cast<GtkWindow*>(w->window()->hostWindow());
    }
    static bool closed(const std::shared_ptr<ReviewWC>& w) { return !w->window() || !w->window()->group(); }
    bool focus(GtkWindow* w) {
        gtk_window_present(w);
        return pumpUntil([&] { return gtk_window_is_active(w); }, 5);
    }
    bool keys(const std::string& combo) {
        qmtest::gtk::pump();
        bool ok = std::system(("xdotool key --clearmodifiers " + combo).c_str()) == 0;
        qmtest::gtk::pump();
        return ok;
    }

    qmtest::FakeApplication fakeApp;
    std::shared_ptr<Services> services;
    std::shared_ptr<AppDelegate> delegate;
    fs::path dir;
};

TEST_F(WindowCommandsDesktop, CloseWindowFromItsKeysClosesTheWholeGroupAndLeavesTheOtherWindow) {
    auto report = openDoc(PdfFixture::pages(3).write(dir / "Report.pdf"));
    ASSERT_TRUE(report);
    auto notes = openDoc(PdfFixture::pages(1).write(dir / "Notes.pdf"));
    auto other = openDoc(PdfFixture::pages(1).write(dir / "Other.pdf"));
    ASSERT_TRUE(notes && other);
    other->window()->group()->moveToNewWindow(*other->window());
    ASSERT_TRUE(pumpUntil([&] { return report->window()->group() == notes->window()->group(); }, 5));
    ASSERT_NE(report->window()->group(), other->window()->group());

    ASSERT_TRUE(focus(windowOf(report)));
    menubar_ui::validate();
    ASSERT_TRUE(g_action_group_get_action_enabled(G_ACTION_GROUP(application()), "closeWholeWindow"));
    ASSERT_TRUE(keys("ctrl+shift+w"));
    EXPECT_TRUE(pumpUntil([&] { return closed(report) && closed(notes); }, 20)) << "the group stayed open";
    EXPECT_FALSE(closed(other));
    // Each tab went through its own close path, which records it.
    EXPECT_TRUE(pumpUntil([&] { return delegate->closedTabs.size() >= 2; }, 5));
}

TEST_F(WindowCommandsDesktop, FloatOnTopKeepsEveryReviewWindowAboveOnX11) {
    if (!platform::gtk::keepAboveAvailable()) GTEST_SKIP() << "not an X11 display";
    auto a = openDoc(PdfFixture::pages(1).write(dir / "A.pdf"));
    auto b = openDoc(PdfFixture::pages(1).write(dir / "B.pdf"));
    ASSERT_TRUE(a && b);
    b->window()->group()->moveToNewWindow(*b->window());
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(windowOf(b))); }, 5));
    menubar_ui::validate();
    ASSERT_TRUE(g_action_group_get_action_enabled(G_ACTION_GROUP(application()), "toggleAlwaysOnTop"));

    g_action_group_activate_action(G_ACTION_GROUP(application()), "toggleAlwaysOnTop", nullptr);
    EXPECT_TRUE(pumpUntil([&] {
        return platform::gtk::keptAbove(a->window()->hostWindow()) && platform::gtk::keptAbove(b->window()->hostWindow());
    }, 5));
    EXPECT_TRUE(cfgBool("always_on_top", false));
    // The menu's check mark follows.
    ASSERT_TRUE(menubar_ui::model().find("toggleAlwaysOnTop"));
    EXPECT_TRUE(menubar_ui::model().find("toggleAlwaysOnTop")->checked);

    g_action_group_activate_action(G_ACTION_GROUP(application()), "toggleAlwaysOnTop", nullptr);
    EXPECT_TRUE(pumpUntil([&] {
        return !platform::gtk::keptAbove(a->window()->hostWindow()) &&
               !platform::gtk::keptAbove(b->window()->hostWindow());
    }, 5));
}

} // namespace
