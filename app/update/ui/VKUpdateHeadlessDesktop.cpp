/*
 * Gives a command-line update run its two links to the desktop: the pid of the front window's
 * process and a quit request to a running copy. installHeadlessDesktop plugs both functions into
 * the shared HeadlessDesktop. The quit request resolves the bus name to its owner, compares that
 * owner's pid and only then sends the action, using blocking calls throughout.
 */
#include "app/update/ui/VKUpdateHeadlessDesktop.h"

#include "app/update/VKUpdateHeadless.h"

#include "platform/gtk/X11FrontApps.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>

namespace VKUpdateUi {

namespace {

// A bus call answered within this many milliseconds, or given up.
constexpr int kBusTimeoutMs = 3000;

// Calls a bus daemon method that takes one name and answers with one string. An error, a timeout
// or a reply of another type gives nullopt.
std::optional<std::string> headlessBusString(GDBusConnection *bus, const char *method,
                                             const std::string &name) {
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
        kBusTimeoutMs, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    const gchar *text = nullptr;
    // The & borrows the text from the reply, so it is copied before the reply is released.
    g_variant_get(reply, "(&s)", &text);
    std::string value = text ? text : "";
    g_variant_unref(reply);
    return value;
}

// Failure is nullopt and not 0, so a failed lookup cannot compare equal to a real pid.
std::optional<unsigned> headlessBusPid(GDBusConnection *bus, const std::string &name) {
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid;
}

std::optional<int> headlessFrontmostPid() {
    // gtk_init_check reports a missing display as false, where gtk_init would end the process.
    if (!gtk_is_initialized() && !gtk_init_check())
        return std::nullopt;
    // Built on the first question that gets this far, once the toolkit is up, and kept for later
    // ones.
    static std::shared_ptr<platform::FrontApps> apps = platform::gtk::makeX11FrontApps();
    auto front = apps->frontmost();
    if (!front || front->pid <= 0)
        return std::nullopt;
    return static_cast<int>(front->pid);
}

} // namespace

std::string applicationObjectPath(const std::string &identifier) {
    // For example, org.example.My-App becomes /org/example/My_App.
    std::string path = "/" + identifier;
    for (char &c : path)
        c = c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

bool askRunningCopyToQuit(int pid, const std::string &identifier) {
    // A unique name such as :1.42 is a valid bus name but no application id, so it is refused
    // separately.
    if (pid <= 0 || !g_dbus_is_name(identifier.c_str()) || g_dbus_is_unique_name(identifier.c_str()))
        return false;
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    bool sent = false;
    // Addressed to the owner's unique name, so a copy that takes the name
    // over in between is never the one asked.
    std::optional<std::string> owner = headlessBusString(bus, "GetNameOwner", identifier);
    if (owner && headlessBusPid(bus, *owner) == static_cast<unsigned>(pid)) {
        GDBusMessage *message =
            g_dbus_message_new_method_call(owner->c_str(), applicationObjectPath(identifier).c_str(),
                                           "org.gtk.Actions", "Activate");
        // The body is the action name, an empty parameter list and empty platform data; a null
        // builder stands for an empty array.
        g_dbus_message_set_body(message,
                                g_variant_new("(sava{sv})", kQuitActionName, nullptr, nullptr));
        g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
        // Sending only queues the message. The flush writes it out, since a command-line process
        // may exit right afterwards.
        sent = g_dbus_connection_send_message(bus, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                              nullptr, &error) &&
               g_dbus_connection_flush_sync(bus, nullptr, &error);
        g_clear_error(&error);
        g_object_unref(message);
    }
    g_object_unref(bus);
    return sent;
}

void installHeadlessDesktop() {
    VKUpdate::HeadlessDesktop &desktop = VKUpdate::headlessDesktop();
    desktop.frontmostPid = headlessFrontmostPid;
    desktop.askToQuit = askRunningCopyToQuit;
}

} // namespace VKUpdateUi
