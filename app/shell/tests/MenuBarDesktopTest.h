#pragma once
// The real menu bar over review windows of a real delegate under the virtual
// display: documents open through the test's own routes into the delegate's
// windows, and every command the bar sends runs on the delegate (and is noted
// in `ran`). Keys and pointer moves are real input of the X server (xdotool);
// without xdotool the test is skipped.
#include "app/feedback/FeedbackWindow.h"
#include "app/menus/menubar/ui/DelegateMenus.h"
#include "app/menus/menubar/ui/MenuBarUi.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/tools/ReviewRuns.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/SystemAppearance.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/gtk/web/AdwAppearance.h"
#include "platform/testing/FakeApplication.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

// Opening goes through the test's routes; the menu is rebuilt as the
// application rebuilds it.
struct MenuBarTestServices : ShellServices {
    std::function<void(const std::vector<std::string> &)> open;
    int beeps = 0;
    void runEngine(const std::vector<std::string> &paths, const std::optional<std::string> &) override {
        if (open) open(paths);
    }
    void beep() override { ++beeps; }
    // A document opened in a reader tab, as a test wires it; by default nothing.
    std::function<void(const std::string &)> reader;
    void openReader(const std::string &path, const ReaderOpening &) override {
        if (reader) reader(path);
    }
    // As the application wires it.
    void presentFeedbackWindow(FeedbackIntent intent) override { FeedbackWindow::present(intent); }
    void rebuildMenu() override { menubar_ui::rebuild(); }
    // Light and dark as the application carries them: the native look, and
    // every page of `windows` with the review background.
    std::function<SystemAppearance::Windows()> windows;
    void applyAppearance() override { SystemAppearance::applyAppearance(); }
    // The launch's permission and reconnect steps, as a test wires them.
    int quietPermissionChecks = 0;
    std::function<void()> onReconnectConfigure;
    std::function<bool()> onReconnectPresentIfMoved;
    std::function<void()> onCheckConnections;
    void permissionCheckQuietly(double) override { ++quietPermissionChecks; }
    void reconnectConfigure() override {
        if (onReconnectConfigure) onReconnectConfigure();
    }
    bool reconnectPresentIfMoved() override { return onReconnectPresentIfMoved && onReconnectPresentIfMoved(); }
    void checkConnections() override {
        if (onCheckConnections) onCheckConnections();
    }
    void syncWebSurfacesToSystem() override {
        if (windows) SystemAppearance::syncWebSurfacesToSystem(windows());
    }
};

class MenuBarDesktopTest : public ReaderDesktopTest {
protected:
    // One application object for the process, as the real launch has.
    static GtkApplication *application() {
        static GtkApplication *app = [] {
            GtkApplication *a = gtk_application_new("com.lumevaro.quillmar.menubartests", G_APPLICATION_NON_UNIQUE);
            g_application_register(G_APPLICATION(a), nullptr, nullptr);
            return a;
        }();
        return app;
    }

    void SetUp() override {
        qmtest::gtk::useDesktopSettingsInMemory();
        ReaderDesktopTest::SetUp();
        if (IsSkipped()) return;
        platform::gtk::installAdwAppearance();
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
        services = std::make_shared<MenuBarTestServices>();
        delegate = std::make_shared<AppDelegate>(fakeApp, services);
        delegate->attachReviewWindows();
        services->windows = [this] { return delegate->windows; };
        routes = std::make_unique<ShellOpenRoutesHost>(delegate->windows);
        services->open = [this](const std::vector<std::string> &paths) {
            OpeningRoutes(*routes, destinations).applicationOpen(paths);
        };
        menubar_ui::Hooks hooks = menubar_ui::delegateHooks(delegate, [this] { ++quits; });
        auto run = hooks.run;
        hooks.run = [this, run](const std::string &action, const std::optional<std::string> &payload) {
            ran.push_back(action);
            return run(action, payload);
        };
        menubar_ui::install(application(), reviewWCHost().tabs, std::move(hooks));
        dir = qmtest::makeScratchDir("menubar-desktop");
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

    // Opens a document in a review window with the bar and waits until its
    // reader shows it; that window becomes `wc`. None when it does not show.
    std::shared_ptr<ReviewWC> openDoc(const std::filesystem::path &file) {
        services->open({file.string()});
        if (delegate->windows.empty()) return nullptr;
        wc = delegate->windows.back();
        return qmtest::gtk::pumpUntil([&] { return qmtest::readerDisplayed(*wc); }, 60) ? wc : nullptr;
    }
    static GtkWindow *windowOf(const std::shared_ptr<ReviewWC> &w) {
        return reinterpret_cast<GtkWindow *>(w->window()->hostWindow());
    }
    // `w`'s window as it is on the screen, as PNG bytes; empty when it is not
    // on the screen.
    static std::string windowPNG(const std::shared_ptr<ReviewWC> &w) {
        GtkWidget *window = GTK_WIDGET(windowOf(w));
        double x = 0, y = 0;
        if (!qmtest::gtk::rootPoint(window, 0, 0, &x, &y))
            return {};
        return qmtest::gtk::screenPNG(int(x), int(y), gtk_widget_get_width(window), gtk_widget_get_height(window));
    }
    // Clicks the shown label `text` of `wc`'s window (its popovers included),
    // once it is on the screen.
    bool clickLabel(const std::string &text) {
        GtkWidget *label = nullptr;
        if (!qmtest::gtk::pumpUntil(
                [&] { return (label = qmtest::gtk::findShownLabel(GTK_WIDGET(windowOf(wc)), text)); }, 5))
            return false;
        double x = 0, y = 0;
        return qmtest::gtk::screenCenter(label, &x, &y) && qmtest::gtk::clickAt(x, y);
    }
    // An xdotool command line, such as "mousemove 10 20".
    bool xdotool(const std::string &args) {
        qmtest::gtk::pump();
        bool ok = std::system(("xdotool " + args).c_str()) == 0;
        qmtest::gtk::pump();
        return ok;
    }
    // Keys as a person presses them, to the focused window.
    bool keys(const std::string &combo) { return xdotool("key --clearmodifiers " + combo); }
    bool focus(GtkWindow *w) {
        gtk_window_present(w);
        return qmtest::gtk::pumpUntil([&] { return gtk_window_is_active(w); }, 5);
    }
    bool ranCommand(const std::string &action) const {
        return std::find(ran.begin(), ran.end(), action) != ran.end();
    }
    bool actionEnabled(const char *name) {
        return g_action_group_get_action_enabled(G_ACTION_GROUP(application()), name);
    }

    qmtest::FakeApplication fakeApp;
    std::shared_ptr<MenuBarTestServices> services;
    std::shared_ptr<AppDelegate> delegate;
    std::vector<std::string> ran;
    int quits = 0;
    std::filesystem::path dir;
};
