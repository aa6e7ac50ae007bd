// Waking from sleep on a private bus that the test starts and hands to the
// process as its system bus: a stand-in login manager owns
// org.freedesktop.login1 there and announces sleep and wake. The real system
// bus is never used.
#include "platform/gtk/LogindSleepWatch.h"

#include "platform/gtk/testing/GtkTestSupport.h"

#include "platform/testing/ScopedEnv.h"
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A connection of its own to the private bus.
GDBusConnection *sleepWatchPeer(const char *address) {
    GError *error = nullptr;
    GDBusConnection *peer = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(peer, nullptr) << (error ? error->message : "");
    if (error)
        g_error_free(error);
    return peer;
}

void announceSleep(GDBusConnection *from, bool start) {
    g_dbus_connection_emit_signal(from, nullptr, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", start), nullptr);
    g_dbus_connection_flush_sync(from, nullptr, nullptr);
}

} // namespace

// One test: the process's system bus connection is made once, so the case
// without a bus has to come before the one with it.
TEST(LogindSleepWatch, OnlyTheLoginManagersReturnFromSleepCountsAndNoBusIsSaidOnce) {
    if (!g_find_program_in_path("dbus-daemon"))
        GTEST_SKIP() << "no dbus-daemon to start a private bus";
    const char *kept = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string keptAddress = kept ? kept : "";

    // No system bus: nothing to listen to, and the watch says so.
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmar-no-system-bus", TRUE);
    {
        auto watch = platform::gtk::makeLogindSleepWatch();
        EXPECT_FALSE(watch->onWake([] {}));
        EXPECT_FALSE(watch->onWake([] {})) << "asked again, still nothing";
    }

    // The private bus's end unsets the session bus address; the process's own comes back.
    qmtest::ScopedEnv sessionBus("DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    GTestDBus *bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    const char *address = g_test_dbus_get_bus_address(bus);
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address, TRUE);

    GDBusConnection *logind = sleepWatchPeer(address);
    GDBusConnection *rival = sleepWatchPeer(address);
    ASSERT_TRUE(logind && rival);
    GVariant *owned = g_dbus_connection_call_sync(
        logind, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    ASSERT_EQ(reply, 1u) << "the stand-in is the login manager";

    int wakes = 0;
    {
        auto watch = platform::gtk::makeLogindSleepWatch();
        ASSERT_TRUE(watch->onWake([&] { ++wakes; }));
        // Let the watch learn who owns the login manager's name.
        qmtest::gtk::pumpUntil([] { return false; }, 0.3);

        // Going to sleep is no wake; a wake from someone else is none either.
        announceSleep(logind, true);
        announceSleep(rival, false);
        announceSleep(logind, false);
        EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return wakes > 0; }, 10))
            << "the return from sleep arrived";
        qmtest::gtk::pumpUntil([] { return false; }, 0.2);
        EXPECT_EQ(wakes, 1);

        // The callback that replaced it hears the next one.
        int later = 0;
        watch->onWake([&] { ++later; });
        announceSleep(logind, false);
        EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return later == 1; }, 10));
        EXPECT_EQ(wakes, 1);
    }
    announceSleep(logind, false);
    qmtest::gtk::pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(wakes, 1) << "a watch that is gone hears nothing";

    for (GDBusConnection *peer : {logind, rival}) {
        g_dbus_connection_close_sync(peer, nullptr, nullptr);
        g_object_unref(peer);
    }
    qmtest::gtk::pumpUntil([] { return false; }, 0.05);
    g_test_dbus_down(bus);
    g_object_unref(bus);
    if (kept)
        g_setenv("DBUS_SYSTEM_BUS_ADDRESS", keptAddress.c_str(), TRUE);
    else
        g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
