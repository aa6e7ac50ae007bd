// The session's idle inhibitors, asked of stand-ins: a session manager on the
// test's own session bus and a login manager on a private bus handed to the
// process as its system bus. The real buses are never used.
#include "platform/gtk/SessionInhibitors.h"

#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/PrivateDbus.h"
#include "platform/testing/ScopedEnv.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

namespace {

GDBusConnection *inhibitorsPeer(const std::string &address) {
    GError *error = nullptr;
    GDBusConnection *peer = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(peer, nullptr) << (error ? error->message : "");
    if (error)
        g_error_free(error);
    return peer;
}

bool inhibitorsOwnName(GDBusConnection *peer, const char *name) {
    GVariant *owned = g_dbus_connection_call_sync(
        peer, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 0u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!owned)
        return false;
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    return reply == 1;
}

// One object of one interface, served from this thread's main context on a
// connection of its own that owns `name`; the connection closes with it.
class InhibitorStandIn {
public:
    InhibitorStandIn(const std::string &address, const char *name, const char *path,
                     const char *xml) {
        node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        peer_ = inhibitorsPeer(address);
        if (!node_ || !peer_)
            return;
        static const GDBusInterfaceVTable vtable = {
            &InhibitorStandIn::onCall, &InhibitorStandIn::onGet, nullptr, {}};
        registration_ = g_dbus_connection_register_object(peer_, path, node_->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
        owned_ = registration_ && inhibitorsOwnName(peer_, name);
    }
    ~InhibitorStandIn() {
        if (peer_) {
            g_dbus_connection_close_sync(peer_, nullptr, nullptr);
            g_object_unref(peer_);
        }
        if (node_)
            g_dbus_node_info_unref(node_);
    }
    InhibitorStandIn(const InhibitorStandIn &) = delete;
    InhibitorStandIn &operator=(const InhibitorStandIn &) = delete;

    bool serving() const { return owned_; }

    // What the session manager answers for the idle flag.
    bool idleInhibited = false;
    // The login manager's BlockInhibited.
    std::string blocked;
    std::vector<guint32> flagsAsked;

private:
    static void onCall(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                       const gchar *, GVariant *parameters, GDBusMethodInvocation *invocation,
                       gpointer self) {
        auto *me = static_cast<InhibitorStandIn *>(self);
        guint32 flags = 0;
        g_variant_get(parameters, "(u)", &flags);
        me->flagsAsked.push_back(flags);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(b)", (flags & 8) != 0 && me->idleInhibited));
    }
    static GVariant *onGet(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                           const gchar *, GError **, gpointer self) {
        return g_variant_new_string(static_cast<InhibitorStandIn *>(self)->blocked.c_str());
    }

    GDBusNodeInfo *node_ = nullptr;
    GDBusConnection *peer_ = nullptr;
    guint registration_ = 0;
    bool owned_ = false;
};

const char *const kSessionManagerXml =
    "<node><interface name='org.gnome.SessionManager'>"
    "<method name='IsInhibited'><arg type='u' direction='in'/><arg type='b' direction='out'/>"
    "</method></interface></node>";
const char *const kLoginManagerXml = "<node><interface name='org.freedesktop.login1.Manager'>"
                                     "<property name='BlockInhibited' type='s' access='read'/>"
                                     "</interface></node>";

// Asked on a thread of its own, as the updater's queue asks, while this
// thread serves the stand-ins.
std::optional<bool> askInhibitors() {
    auto answer = std::async(std::launch::async, platform::gtk::sessionIdleInhibited);
    qmtest::gtk::pumpUntil(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10);
    return answer.get();
}

} // namespace

// One test: the process's system bus connection is made once, so the case
// without a bus has to come before those with one.
TEST(SessionInhibitors, SessionManagerFirstThenLoginManagerElseUnknown) {
    const char *session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!session || !*session)
        GTEST_SKIP() << "no private session bus";
    const std::string sessionAddress = session;

    {
        qmtest::ScopedEnv noSystemBus("DBUS_SYSTEM_BUS_ADDRESS",
                                      "unix:path=/nonexistent/quillmar-no-system-bus");
        EXPECT_EQ(askInhibitors(), std::nullopt) << "nobody to ask";
    }

    qmtest::PrivateDbus systemBus;
    if (!systemBus.start())
        GTEST_SKIP() << systemBus.skipReason;
    qmtest::ScopedEnv systemAddress("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address);
    {
        InhibitorStandIn login(systemBus.address, "org.freedesktop.login1",
                               "/org/freedesktop/login1", kLoginManagerXml);
        ASSERT_TRUE(login.serving());
        struct Case {
            const char *blocked;
            bool inhibited;
        };
        const Case cases[] = {
            {"", false},
            {"shutdown:sleep:handle-lid-switch", false},
            {"shutdown:sleep:idle:handle-power-key", true},
            {"idle", true},
            {"idleness:sleep", false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.blocked);
            login.blocked = c.blocked;
            EXPECT_EQ(askInhibitors(), c.inhibited);
        }

        // The session manager, when there is one, is asked first and decides.
        login.blocked = "idle";
        {
            InhibitorStandIn manager(sessionAddress, "org.gnome.SessionManager",
                                     "/org/gnome/SessionManager", kSessionManagerXml);
            ASSERT_TRUE(manager.serving());
            EXPECT_EQ(askInhibitors(), false);
            manager.idleInhibited = true;
            login.blocked = "";
            EXPECT_EQ(askInhibitors(), true);
            EXPECT_EQ(manager.flagsAsked, (std::vector<guint32>{8, 8})) << "the idle flag";
        }
        qmtest::gtk::pumpUntil([] { return false; }, 0.1);
        EXPECT_EQ(askInhibitors(), false) << "the session manager left: the login manager answers";
    }
    qmtest::gtk::pumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(askInhibitors(), std::nullopt) << "neither answers";
}
