#include "platform/gtk/SessionInhibitors.h"

#include <gio/gio.h>

#include <cstring>
#include <string>

namespace platform::gtk {

namespace {

constexpr int kAnswerWaitMs = 500;
// The session manager's inhibit flag for "the session may not go idle".
constexpr guint32 kInhibitIdle = 8;

// The bus's shared connection; null when there is none.
GDBusConnection *sharedBus(GBusType type) {
    GDBusConnection *bus = g_bus_get_sync(type, nullptr, nullptr);
    // A system bus that restarts must not end the application; the session
    // bus keeps the toolkit's own choice.
    if (bus && type == G_BUS_TYPE_SYSTEM)
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

// A method call that never starts a service and waits at most kAnswerWaitMs;
// the reply, or null.
GVariant *ask(GDBusConnection *bus, const char *name, const char *path, const char *interface,
              const char *method, GVariant *parameters, const GVariantType *replyType) {
    return g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, replyType,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnswerWaitMs, nullptr,
                                       nullptr);
}

std::optional<bool> sessionManagerIdleInhibited() {
    GDBusConnection *bus = sharedBus(G_BUS_TYPE_SESSION);
    if (!bus)
        return std::nullopt;
    GVariant *reply = ask(bus, "org.gnome.SessionManager", "/org/gnome/SessionManager",
                          "org.gnome.SessionManager", "IsInhibited",
                          g_variant_new("(u)", kInhibitIdle), G_VARIANT_TYPE("(b)"));
    g_object_unref(bus);
    if (!reply)
        return std::nullopt;
    gboolean inhibited = FALSE;
    g_variant_get(reply, "(b)", &inhibited);
    g_variant_unref(reply);
    return inhibited != FALSE;
}

// "shutdown:sleep:idle" names the kinds that are blocked now.
bool namesIdle(const char *kinds) {
    gchar **words = g_strsplit(kinds, ":", -1);
    bool idle = false;
    for (gchar **word = words; *word && !idle; ++word)
        idle = std::strcmp(*word, "idle") == 0;
    g_strfreev(words);
    return idle;
}

std::optional<bool> loginManagerIdleInhibited() {
    GDBusConnection *bus = sharedBus(G_BUS_TYPE_SYSTEM);
    if (!bus)
        return std::nullopt;
    GVariant *reply = ask(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.freedesktop.login1.Manager", "BlockInhibited"),
                          G_VARIANT_TYPE("(v)"));
    g_object_unref(bus);
    if (!reply)
        return std::nullopt;
    GVariant *value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> inhibited;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        inhibited = namesIdle(g_variant_get_string(value, nullptr));
    g_variant_unref(value);
    g_variant_unref(reply);
    return inhibited;
}

} // namespace

std::optional<bool> sessionIdleInhibited() {
    if (auto inhibited = sessionManagerIdleInhibited())
        return inhibited;
    return loginManagerIdleInhibited();
}

} // namespace platform::gtk
