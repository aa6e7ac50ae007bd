/*
 * Checks that calls which bring a window forward reach the activation observer, and that a quiet
 * scope stops their effect but not the report. The observer stays installed until replaced and
 * refers to the test's locals, so each test clears it before it ends.
 */
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/window/ActivationHooks.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform::gtk;
using platform::activation::Call;

TEST(ActivationHook, BringingWindowsForwardPassesTheHookFirst) {
    QM_REQUIRE_DISPLAY();
    std::vector<Call> seen;
    // Starts true, so the check below also fails when the hook never ran.
    bool presentedYet = true;
    GtkWindow* w = GTK_WINDOW(gtk_window_new());
    platform::activation::setObserver([&](const platform::activation::Event& e) {
        seen.push_back(e.call);
        if (e.call == Call::MakeKeyAndOrderFront) presentedYet = gtk_widget_get_visible(GTK_WIDGET(w));
    });
    makeKey(w);
    raise(w);
    // A null window reports nothing: the expected list has no third entry.
    makeKey(nullptr);
    platform::activation::setObserver(nullptr);
    EXPECT_EQ(seen, (std::vector<Call>{Call::MakeKeyAndOrderFront, Call::OrderFrontRegardless}));
    EXPECT_FALSE(presentedYet) << "the hook runs before the window is shown";
    qmtest::gtk::destroy(w);
}

TEST(ActivationHook, AQuietScopeSkipsBringingForwardWhileTheObserverStillSeesIt) {
    QM_REQUIRE_DISPLAY();
    std::vector<Call> seen;
    GtkWindow* w = GTK_WINDOW(gtk_window_new());
    platform::activation::setObserver([&](const platform::activation::Event& e) { seen.push_back(e.call); });
    {
        platform::activation::QuietScope quiet;
        makeKey(w);
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w))) << "not shown, so not in front";
        // This direct call adds the WindowBecameKey entry expected below.
        EXPECT_TRUE(platform::activation::willRun({Call::WindowBecameKey})) << "reports still pass";
    }
    makeKey(w);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w))) << "after the scope the window comes forward";
    platform::activation::setObserver(nullptr);
    ASSERT_GE(seen.size(), 3u);
    // Only the first three are compared; reports that follow the real showing may vary.
    EXPECT_EQ(std::vector<Call>(seen.begin(), seen.begin() + 3),
              (std::vector<Call>{Call::MakeKeyAndOrderFront, Call::WindowBecameKey, Call::MakeKeyAndOrderFront}));
    qmtest::gtk::destroy(w);
}
