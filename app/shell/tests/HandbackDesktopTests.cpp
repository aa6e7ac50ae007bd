// The hand-back on a real X display: another process's window has the focus
// when a background launch is armed; when the application's own window then
// takes the focus, it goes back to the other window.
// gtest before the X11 headers, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "app/shell/AppDelegate.h"
#include "app/shell/ProcessValues.h"
#include "platform/gtk/X11FrontApps.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/FakeApplication.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

Window focusedWindow(Display* dpy) {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(dpy, &w, &revert);
    return w;
}

} // namespace

TEST(HandbackOnTheDisplay, AnArmedLaunchHandsTheFocusBackToTheHelpersWindow) {
    if (!qmtest::gtk::ensureGtk()) GTEST_SKIP() << "no display";
    GdkDisplay* gdk = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(gdk)) GTEST_SKIP() << "not an X11 display";
    Display* dpy = gdk_x11_display_get_xdisplay(gdk);
    setProcessValues();

    FILE* helper = popen(QM_FOCUS_HELPER, "r");
    ASSERT_TRUE(helper);
    unsigned long helperWindow = 0;
    ASSERT_EQ(std::fscanf(helper, "%lu", &helperWindow), 1);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return focusedWindow(dpy) == helperWindow; }, 5));

    auto frontApps = platform::gtk::makeX11FrontApps();
    auto front = frontApps->frontmost();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->window, helperWindow);
    EXPECT_NE(front->pid, static_cast<long>(::getpid()));

    qmtest::FakeApplication app; // inactive: launched behind the helper
    auto delegate = std::make_shared<AppDelegate>(app, nullptr);
    delegate->frontApps = frontApps;
    setenv("VK_BACKGROUND_LAUNCH", "1", 1);
    delegate->armBackgroundLaunchHandback();
    unsetenv("VK_BACKGROUND_LAUNCH");
    ASSERT_TRUE(delegate->backgroundRestoreAt);

    // Our window comes up and takes the focus, as a restore would.
    GtkWidget* ours = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(ours), 200, 150);
    gtk_window_present(GTK_WINDOW(ours));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return gtk_widget_get_mapped(ours); }, 5));
    Window ourWindow = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(ours)));
    XSetInputFocus(dpy, ourWindow, RevertToParent, CurrentTime);
    XSync(dpy, False);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return focusedWindow(dpy) == ourWindow; }, 5));

    delegate->applicationDidBecomeActive();
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return focusedWindow(dpy) == helperWindow; }, 5));
    EXPECT_EQ(delegate->focusHandbacks, 1);

    gtk_window_destroy(GTK_WINDOW(ours));
    ::kill(static_cast<pid_t>(front->pid), SIGTERM);
    pclose(helper);
}
