// The hand-back on a real X display: another process's window has the focus
// when a background launch is armed; when the application's own window then
// takes the focus, it goes back to the other window.
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "platform/gtk/X11FrontApps.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/FakeApplication.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using qmtest::gtk::x11InputFocus;

TEST(HandbackOnTheDisplay, AnArmedLaunchHandsTheFocusBackToTheHelpersWindow) {
    if (!qmtest::gtk::ensureGtk()) GTEST_SKIP() << "no display";
    if (!qmtest::gtk::isX11Display()) GTEST_SKIP() << "not an X11 display";
    setProcessValues();

    FILE* helper = popen(qmtest::builtProgram("qm_focus_helper").c_str(), "r");
    ASSERT_TRUE(helper);
    unsigned long helperWindow = 0;
    ASSERT_EQ(std::fscanf(helper, "%lu", &helperWindow), 1);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return x11InputFocus() == helperWindow; }, 5));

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
    unsigned long ourWindow = qmtest::gtk::x11WindowId(GTK_WINDOW(ours));
    ASSERT_TRUE(qmtest::gtk::x11SetInputFocus(ourWindow));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return x11InputFocus() == ourWindow; }, 5));

    delegate->applicationDidBecomeActive();
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return x11InputFocus() == helperWindow; }, 5));
    EXPECT_EQ(delegate->focusHandbacks, 1);

    gtk_window_destroy(GTK_WINDOW(ours));
    ::kill(static_cast<pid_t>(front->pid), SIGTERM);
    pclose(helper);
}
