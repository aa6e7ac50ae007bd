// Reading another application's window through the accessibility interface:
// a small GTK program (PrivacyWindowFixture) shows a window on the virtual
// display while the accessibility bus launcher runs on a session bus of the
// test's own.
#include "platform/gtk/AtspiFocusedField.h"
#include "platform/gtk/GtkPrivacySystem.h"

#include "platform/testing/PrivateDbus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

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

// A session bus of the test's own with the accessibility bus launcher on it,
// accessibility switched on.
class GtkPrivacyWindows : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        if (!bus.start())
            GTEST_SKIP() << bus.skipReason;
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
        ASSERT_TRUE(
            bus.startService({"/usr/libexec/at-spi-bus-launcher"}, {"GSETTINGS_BACKEND=memory"}));
        control = g_dbus_connection_new_for_address_sync(
            bus.address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_NE(control, nullptr);
        bool launcherUp = false;
        for (int i = 0; i < 300 && !launcherUp; ++i) {
            launcherUp = switchAccessibility(true);
            if (!launcherUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(launcherUp) << "the accessibility bus launcher did not come up";
    }
    void TearDown() override {
        if (control)
            g_object_unref(control);
        bus.stop();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    bool switchAccessibility(bool on) {
        return windowTestCall(
            control, "Set",
            g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)),
            "org.freedesktop.DBus.Properties", "org.a11y.Bus", "/org/a11y/bus");
    }

    // Polls `ready` for up to ten seconds, letting the test's own loop run.
    template <typename Ready>
    static bool eventually(Ready &&ready) {
        for (int i = 0; i < 200; ++i) {
            if (ready())
                return true;
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    qmtest::PrivateDbus bus;
    GDBusConnection *control = nullptr;
};

TEST_F(GtkPrivacyWindows, AnotherApplicationsWindowReadsOnceAccessibilityIsOn) {
    platform::gtk::GtkPrivacyOptions options;
    options.sessionBus = bus.address;
    auto privacy = platform::gtk::makeGtkPrivacySystem(options);
    ASSERT_TRUE(privacy->accessibilityEnabled());

    ASSERT_TRUE(bus.startService({QM_PRIVACY_WINDOW_FIXTURE},
                                 {"GTK_A11Y=atspi", "GSETTINGS_BACKEND=memory"}));
    // The window reaches the accessibility registry a moment after it shows.
    EXPECT_TRUE(eventually([&] { return privacy->canReadOtherWindows(); }));

    // Switched off, nothing is read even with the window still there.
    ASSERT_TRUE(switchAccessibility(false));
    EXPECT_FALSE(privacy->canReadOtherWindows());
}

// The focused field of the application a process id names: its placeholder
// and description, as a screen reader has them. Another process id finds no
// application and nothing focused.
TEST_F(GtkPrivacyWindows, TheFocusedFieldOfAnotherApplicationGivesItsPlaceholderAndDescription) {
    const auto pid = bus.startService(
        {QM_PRIVACY_WINDOW_FIXTURE},
        {"GTK_A11Y=atspi", "GSETTINGS_BACKEND=memory", "QM_FIXTURE_PLACEHOLDER=Say the word",
         "QM_FIXTURE_DESCRIPTION=The fixture's secret field"});
    ASSERT_TRUE(pid);
    platform::gtk::FocusedAccessible field;
    EXPECT_TRUE(eventually([&] {
        field = platform::gtk::focusedAccessibleOf(*pid);
        return field.found;
    })) << "error " << field.error;
    EXPECT_FALSE(field.busUnavailable);
    EXPECT_EQ(field.placeholder, "Say the word");
    EXPECT_EQ(field.description, "The fixture's secret field");

    const auto other = platform::gtk::focusedAccessibleOf(getpid() + 100000);
    EXPECT_FALSE(other.found);
    EXPECT_FALSE(other.busUnavailable);
    EXPECT_TRUE(other.placeholder.empty());
}

} // namespace
