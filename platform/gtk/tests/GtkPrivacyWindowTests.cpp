// Reading another application's window through the accessibility interface:
// a small GTK program (PrivacyWindowFixture) shows a window on the virtual
// display while the accessibility bus launcher runs on a session bus of the
// test's own.
#include "platform/gtk/GtkPrivacySystem.h"

#include "platform/testing/PrivateDbus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

bool windowTestCall(GDBusConnection *bus, const char *method, GVariant *parameters,
                    const char *interface, const char *name, const char *path) {
    GVariant *reply =
        g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

TEST(GtkPrivacyWindows, AnotherApplicationsWindowReadsOnceAccessibilityIsOn) {
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    qmtest::PrivateDbus bus;
    if (!bus.start())
        GTEST_SKIP() << bus.skipReason;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
    ASSERT_TRUE(
        bus.startService({"/usr/libexec/at-spi-bus-launcher"}, {"GSETTINGS_BACKEND=memory"}));
    GDBusConnection *control = g_dbus_connection_new_for_address_sync(
        bus.address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(control, nullptr);

    platform::gtk::GtkPrivacyOptions options;
    options.sessionBus = bus.address;
    auto privacy = platform::gtk::makeGtkPrivacySystem(options);
    bool launcherUp = false;
    for (int i = 0; i < 300 && !launcherUp; ++i) {
        launcherUp = windowTestCall(
            control, "Set",
            g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
            "org.freedesktop.DBus.Properties", "org.a11y.Bus", "/org/a11y/bus");
        if (!launcherUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(launcherUp) << "the accessibility bus launcher did not come up";
    ASSERT_TRUE(privacy->accessibilityEnabled());

    ASSERT_TRUE(bus.startService({QM_PRIVACY_WINDOW_FIXTURE},
                                 {"GTK_A11Y=atspi", "GSETTINGS_BACKEND=memory"}));
    // The window reaches the accessibility registry a moment after it shows.
    bool readable = false;
    for (int i = 0; i < 200 && !readable; ++i) {
        readable = privacy->canReadOtherWindows();
        if (!readable) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(readable);

    // Switched off, nothing is read even with the window still there.
    ASSERT_TRUE(windowTestCall(
        control, "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(FALSE)),
        "org.freedesktop.DBus.Properties", "org.a11y.Bus", "/org/a11y/bus"));
    EXPECT_FALSE(privacy->canReadOtherWindows());
    g_object_unref(control);
    bus.stop();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
