/*
 * Answers what the desktop lets this process see or capture, and when the user logged in, largely
 * through blocking D-Bus calls. The session and system bus each have a link that connects on first
 * use; privacyCall sends a call over such a link, and privacyProperty builds on it to read a
 * property. Failures arrive as nullptr, which the callers turn into false or an empty result.
 * Looking for other windows takes one more step: the session bus supplies the address of the
 * accessibility bus, which is then searched through AT-SPI.
 */
#include "platform/gtk/GtkPrivacySystem.h"

#include "platform/Process.h"
#include "platform/gtk/AtspiAccess.h"
#include "platform/privacy/InputNodes.h"
#include "platform/privacy/LoginRecords.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace platform::gtk {

namespace {

using platform::privacy::InputAccess;

// A connection to one bus, made on first use and made again after it closed.
class PrivacyBusLink {
public:
    PrivacyBusLink(std::string address, GBusType type)
        : address_(std::move(address)), type_(type) {}
    PrivacyBusLink(const PrivacyBusLink &) = delete;
    PrivacyBusLink &operator=(const PrivacyBusLink &) = delete;
    ~PrivacyBusLink() {
        if (connection_)
            g_object_unref(connection_);
    }

    // A new reference to the connection, or nullptr when the bus cannot be reached.
    GDBusConnection *get() {
        // The lock spans the check, the drop and the reconnect, so two threads cannot both open a
        // connection. It is also held while connecting, so a second caller waits for the first.
        std::lock_guard guard(lock_);
        if (connection_ && g_dbus_connection_is_closed(connection_)) {
            g_object_unref(connection_);
            connection_ = nullptr;
        }
        // A failed attempt leaves connection_ null, so the next call tries again.
        if (!connection_)
            connection_ = connect();
        // The caller gets its own reference and must release it. Another thread may replace a
        // closed connection meanwhile without freeing the one still in use here.
        return connection_ ? G_DBUS_CONNECTION(g_object_ref(connection_)) : nullptr;
    }

private:
    GDBusConnection *connect() const {
        std::string address = address_;
        // An address given in the options wins; an empty one is resolved to the process's usual
        // bus of type_.
        if (address.empty()) {
            gchar *found = g_dbus_address_get_for_bus_sync(type_, nullptr, nullptr);
            if (!found)
                return nullptr;
            address = found;
            g_free(found);
        }
        // This opens a private connection, not GLib's shared one. The message-bus flag makes GDBus
        // register with the bus daemon, which is needed before calls can be addressed to bus
        // names.
        GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // With exit-on-close set, GDBus would end the process when the bus goes away; get() is
        // meant to reconnect instead.
        if (connection)
            g_dbus_connection_set_exit_on_close(connection, FALSE);
        return connection;
    }

    std::mutex lock_;
    std::string address_;
    GBusType type_;
    GDBusConnection *connection_ = nullptr;
};

// One method call; the reply, or nullptr on any error or time-out.
GVariant *privacyCall(PrivacyBusLink &bus, const char *name, const char *path,
                      const char *interface, const char *method, GVariant *parameters,
                      const char *replyType, int timeoutMs) {
    GDBusConnection *connection = bus.get();
    if (!connection) {
        // The parameters arrive as a floating variant that the call itself would have consumed.
        // Sinking and then releasing it here frees it when no call is made.
        if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
        return nullptr;
    }
    // Blocks the calling thread for up to timeoutMs. A reply whose type differs from replyType
    // counts as an error, so callers can unpack a non-null reply without checking its outer type.
    GVariant *reply = g_dbus_connection_call_sync(
        connection, name, path, interface, method, parameters, G_VARIANT_TYPE(replyType),
        G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, nullptr);
    g_object_unref(connection);
    return reply;
}

// A property's value, or nullptr.
GVariant *privacyProperty(PrivacyBusLink &bus, const char *name, const char *path,
                          const char *interface, const char *property, int timeoutMs) {
    GVariant *reply = privacyCall(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", interface, property), "(v)", timeoutMs);
    if (!reply)
        return nullptr;
    GVariant *value = nullptr;
    // Unpacking "(v)" yields a new reference to the inner value, so it outlives the reply and the
    // caller must release it. Its type is whatever the service sent, so callers check that before
    // reading it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

// Whether another application shows a window whose extents can be read.
// Called with the accessibility bus's address; the library is started once.
bool atspiFindsOtherWindow(const std::string &a11yBus) {
    // The guard is held until return, so it covers every AT-SPI call below.
    auto guard = lockAtspi();
    if (!startAtspi(a11yBus))
        return false;
    const guint self = guint(getpid());
    AtspiAccessible *desktop = atspi_get_desktop(0);
    if (!desktop)
        return false;
    bool found = false;
    // AT-SPI reports a failed count as -1, which skips the loop and leaves the answer false.
    const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < apps && !found; ++i) {
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        GError *error = nullptr;
        // This process is on the desktop's list too, and its own windows would prove nothing about
        // reading others, so its pid is excluded. A failed lookup or a pid of 0 also rules an
        // application out.
        const guint pid = atspi_accessible_get_process_id(app, &error);
        if (error)
            g_error_free(error);
        else if (pid != 0 && pid != self && atspi_accessible_get_child_count(app, nullptr) > 0) {
            // The first window answers for the application.
            if (AtspiAccessible *window = atspi_accessible_get_child_at_index(app, 0, nullptr)) {
                if (AtspiComponent *component = atspi_accessible_get_component_iface(window)) {
                    GError *extentsError = nullptr;
                    AtspiRect *extents = atspi_component_get_extents(
                        component, ATSPI_COORD_TYPE_SCREEN, &extentsError);
                    // Being listed is not enough: the extents must really come back, without an
                    // error. If they don't, the search moves on to the next application, and it
                    // ends at the first success.
                    found = extents && !extentsError;
                    g_free(extents);
                    if (extentsError)
                        g_error_free(extentsError);
                    g_object_unref(component);
                }
                g_object_unref(window);
            }
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

class GtkPrivacySystem final : public platform::privacy::PrivacySystem {
public:
    explicit GtkPrivacySystem(GtkPrivacyOptions options)
        : options_(std::move(options)), session_(options_.sessionBus, G_BUS_TYPE_SESSION),
          system_(options_.systemBus, G_BUS_TYPE_SYSTEM) {}

    bool accessibilityEnabled() override {
        GVariant *value = privacyProperty(session_, "org.a11y.Bus", "/org/a11y/bus",
                                          "org.a11y.Status", "IsEnabled", options_.timeoutMs);
        if (!value)
            return false;
        // The type is checked first because the getter is valid for booleans alone; any other type
        // reads as off.
        const bool on =
            g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        return on;
    }

    // Looks up the "screenshot" entry of the "screenshot" table, whose first part maps application
    // ids to lists of texts. A list of ["yes"] for appId grants; ["no"], an empty list, or no
    // entry for appId does not.
    bool screenCaptureAllowed(const std::string &appId) override {
        GVariant *reply = privacyCall(session_, "org.freedesktop.impl.portal.PermissionStore",
                                      "/org/freedesktop/impl/portal/PermissionStore",
                                      "org.freedesktop.impl.portal.PermissionStore", "Lookup",
                                      g_variant_new("(ss)", "screenshot", "screenshot"),
                                      "(a{sas}v)", options_.timeoutMs);
        if (!reply)
            return false;
        GVariant *apps = g_variant_get_child_value(reply, 0);
        bool granted = false;
        if (GVariant *values = g_variant_lookup_value(apps, appId.c_str(), G_VARIANT_TYPE("as"))) {
            gsize count = 0;
            const gchar **texts = g_variant_get_strv(values, &count);
            for (gsize i = 0; i < count && !granted; ++i)
                granted = g_strcmp0(texts[i], "yes") == 0;
            // Only the array is freed: its strings belong to values, which therefore has to stay
            // alive until the loop is done.
            g_free(texts);
            g_variant_unref(values);
        }
        g_variant_unref(apps);
        g_variant_unref(reply);
        return granted;
    }

    InputAccess inputAccess() override {
        return platform::privacy::inputNodesAccess(options_.inputFolder);
    }

    // Goes from cheap to costly: the status flag, then the address of the accessibility bus, then
    // the window search. Each step runs only if the one before succeeded.
    bool canReadOtherWindows() override {
        if (!accessibilityEnabled())
            return false;
        GVariant *reply = privacyCall(session_, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                      "GetAddress", nullptr, "(s)", options_.timeoutMs);
        if (!reply)
            return false;
        const gchar *address = nullptr;
        g_variant_get(reply, "(&s)", &address);
        // The unpacked address points into the reply, so it is copied before the reply is
        // released.
        const std::string a11yBus = address ? address : "";
        g_variant_unref(reply);
        return !a11yBus.empty() && atspiFindsOtherWindow(a11yBus);
    }

    // Prefers logind's session start and reads the login records only when logind yields none.
    std::optional<std::time_t> loginTime() override {
        if (auto session = logindSessionStart())
            return session;
        return platform::privacy::LoginRecords::latestLogin(
            platform::privacy::LoginRecords::currentUserName(), options_.loginRecords);
    }

    double uptimeSeconds() override { return platform::privacy::bootClockSeconds(); }

    // True means the program was started, not that it knows the panel. False covers a missing
    // program, an empty panel name and a failed spawn.
    bool openSettingsPanel(const std::string &panel) override {
        const auto program = platform::Process::which("gnome-control-center");
        if (program.empty() || panel.empty())
            return false;
        // The settings window outlives this call; the child is left to run
        // and reaped without us.
        std::vector<std::string> args{program.string(), panel};
        std::vector<gchar *> argv;
        // argv points into the strings of args, so args must not change from here until the spawn.
        // The closing null marks the end of the list.
        for (auto &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        return g_spawn_async(nullptr, argv.data(), nullptr,
                             GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                             nullptr, nullptr, nullptr, nullptr);
    }

private:
    // The start of this process's session, else of the user's display
    // session, from logind.
    std::optional<std::time_t> logindSessionStart() {
        // Up to four calls run in turn (session by pid, user, display session, timestamp) and
        // their time-outs add up: with the default 500 ms, stuck services can hold the caller for
        // about 2 seconds.
        std::string session;
        if (GVariant *reply =
                privacyCall(system_, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "GetSessionByPID",
                            g_variant_new("(u)", guint32(getpid())), "(o)", options_.timeoutMs)) {
            const gchar *path = nullptr;
            g_variant_get(reply, "(&o)", &path);
            session = path;
            g_variant_unref(reply);
        }
        // Empty means the call failed, as it does for a process outside any session; "/" is the
        // path logind uses for no session. Both lead to the user's display session instead.
        if (session.empty() || session == "/") {
            session.clear();
            GVariant *reply =
                privacyCall(system_, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "GetUser",
                            g_variant_new("(u)", guint32(geteuid())), "(o)", options_.timeoutMs);
            if (!reply)
                return std::nullopt;
            const gchar *user = nullptr;
            g_variant_get(reply, "(&o)", &user);
            GVariant *display =
                privacyProperty(system_, "org.freedesktop.login1", user,
                                "org.freedesktop.login1.User", "Display", options_.timeoutMs);
            // The user path points into this reply, so it is released only after the property call
            // has used it.
            g_variant_unref(reply);
            if (!display)
                return std::nullopt;
            // Display is a pair of session id and object path; only the path is kept, copied
            // before the variant goes. A value of another type leaves session empty and ends the
            // search just below.
            if (g_variant_is_of_type(display, G_VARIANT_TYPE("(so)"))) {
                const gchar *path = nullptr;
                g_variant_get(display, "(&s&o)", nullptr, &path);
                session = path;
            }
            g_variant_unref(display);
            if (session.empty() || session == "/")
                return std::nullopt;
        }
        GVariant *stamp =
            privacyProperty(system_, "org.freedesktop.login1", session.c_str(),
                            "org.freedesktop.login1.Session", "Timestamp", options_.timeoutMs);
        if (!stamp)
            return std::nullopt;
        std::optional<std::time_t> start;
        // The stamp is in microseconds since the epoch and the division drops the fraction:
        // 1700000000123456 becomes 1700000000. A stamp of 0 counts as unknown, so the caller falls
        // back to the login records.
        if (g_variant_is_of_type(stamp, G_VARIANT_TYPE_UINT64) && g_variant_get_uint64(stamp) > 0)
            start = std::time_t(g_variant_get_uint64(stamp) / 1'000'000);
        g_variant_unref(stamp);
        return start;
    }

    // Must stay declared before the two links: members are initialised in declaration order, and
    // the links copy their addresses out of options_.
    GtkPrivacyOptions options_;
    PrivacyBusLink session_;
    PrivacyBusLink system_;
};

} // namespace

std::shared_ptr<platform::privacy::PrivacySystem> makeGtkPrivacySystem(GtkPrivacyOptions options) {
    return std::make_shared<GtkPrivacySystem>(std::move(options));
}

} // namespace platform::gtk
