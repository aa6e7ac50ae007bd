/*
 * Turns D-Bus signals and method calls on one channel into posts of text fields and passes them to
 * a single callback. Both entry points flatten the argument at once, then an asynchronous lookup
 * of the sender's user id runs before the callback. The GDBus registrations and each post in
 * flight share ownership of the subscription, so it can outlive the wire object. For the same
 * reason dropping the wire's own reference is not enough: the subscription must be stopped first,
 * which also silences late replies.
 */
#include "app/notices/ui/VKNoticeDBusWire.h"

#include "platform/SystemLog.h"

#include <gio/gio.h>

#include <algorithm>

namespace {

// The post's fields: every dictionary entry, its value as text.
std::map<std::string, std::string> fieldsOf(GVariant* parameters) {
    std::map<std::string, std::string> fields;
    if (!parameters) return fields;
    // A signal can carry arguments of any type, so the shape is tested before the iteration, whose
    // format string must match the dictionary exactly.
    bool anyValue = g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a{sv})"));
    bool stringValue = g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a{ss})"));
    if (!anyValue && !stringValue) return fields;
    GVariant* dict = g_variant_get_child_value(parameters, 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The key is borrowed from the dictionary, while the value comes with its own reference on
    // each turn, in both formats. A later duplicate key overwrites an earlier one.
    while (g_variant_iter_next(&iter, anyValue ? "{&sv}" : "{&s@s}", &key, &value)) {
        // Strings are taken raw because printing a variant would put quotes around them.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            fields[key] = g_variant_get_string(value, nullptr);
        } else {
            gchar* text = g_variant_print(value, FALSE);
            fields[key] = text;
            g_free(text);
        }
        g_variant_unref(value);
    }
    g_variant_unref(dict);
    return fields;
}

// The channel goes into the XML unescaped, so it must already have passed the interface name
// check. With this description GDBus rejects calls whose argument is not a{sv} before they reach
// the handler.
std::string introspection(const std::string& channel) {
    return "<node><interface name='" + channel + "'><method name='" + VKNoticeDBusWire::member +
           "'><arg name='post' type='a{sv}' direction='in'/></method></interface></node>";
}

} // namespace

struct VKNoticeDBusWire::Subscription {
    GDBusConnection* bus = nullptr;
    guint signalId = 0;
    guint ownerId = 0;
    guint objectId = 0;
    GDBusNodeInfo* node = nullptr;
    // Cleared by stop(); a sender lookup that finishes afterwards sees it and drops its post.
    bool active = true;
    std::function<void(const NoticeWirePost&)> onPost;

    // May run twice, since the ids are zeroed: unsubscribe() calls it, then the destructor.
    // Removing the registrations makes GDBus release their references, which would otherwise keep
    // this object alive.
    void stop() {
        active = false;
        if (signalId) g_dbus_connection_signal_unsubscribe(bus, signalId);
        if (objectId) g_dbus_connection_unregister_object(bus, objectId);
        if (ownerId) g_bus_unown_name(ownerId);
        signalId = objectId = ownerId = 0;
    }
    ~Subscription() {
        stop();
        if (node) g_dbus_node_info_unref(node);
        if (bus) g_object_unref(bus);
    }
};

namespace {

using Live = std::shared_ptr<VKNoticeDBusWire::Subscription>;

// One post on its way: the bus is asked for the sender's user first.
struct InFlight {
    // Keeps the callback alive until the post is done, even if the callback itself unsubscribes.
    Live sub;
    NoticeWirePost post;
    GDBusMethodInvocation* invocation = nullptr; // answered once the post was handed on
};

// Ends a post and frees it. A method call is answered even after a stop, so its caller is not left
// waiting; the null value makes an empty reply.
void handOn(InFlight* f) {
    if (f->sub->active) f->sub->onPost(f->post);
    if (f->invocation) g_dbus_method_invocation_return_value(f->invocation, nullptr);
    delete f;
}

void askSenderThenHandOn(GDBusConnection* connection, const gchar* sender, InFlight* f) {
    if (!sender || !*sender) {
        handOn(f); // no sender to ask about: unknown, and refused by the listener
        return;
    }
    // Replies come back in the order the calls went out, so posts keep their order.
    g_dbus_connection_call(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* f = static_cast<InFlight*>(data);
            GError* error = nullptr;
            // A lookup that fails or takes longer than 5000 ms leaves senderUid empty, and the
            // post still goes on.
            if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
                guint32 uid = 0;
                g_variant_get(reply, "(u)", &uid);
                f->post.senderUid = uid;
                g_variant_unref(reply);
            }
            g_clear_error(&error);
            handOn(f);
        },
        f);
}

void onSignal(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar*,
              GVariant* parameters, gpointer data) {
    const Live& sub = *static_cast<Live*>(data);
    if (!sub->active) return;
    askSenderThenHandOn(connection, sender, new InFlight{sub, NoticeWirePost{fieldsOf(parameters), std::nullopt}});
}

void onMethodCall(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar*,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // No test for a stop here, unlike for a signal: the caller still needs its answer, and
    // handOn() skips the callback.
    const Live& sub = *static_cast<Live*>(data);
    askSenderThenHandOn(connection, sender,
                        new InFlight{sub, NoticeWirePost{fieldsOf(parameters), std::nullopt}, invocation});
}

const GDBusInterfaceVTable kVTable = {onMethodCall, nullptr, nullptr, {}};

void dropHeld(gpointer data) { delete static_cast<Live*>(data); }

} // namespace

VKNoticeDBusWire::VKNoticeDBusWire() = default;
VKNoticeDBusWire::~VKNoticeDBusWire() { unsubscribe(); }

std::string VKNoticeDBusWire::objectPath(const std::string& channel) {
    std::string path = "/" + channel;
    // The channel "a.b.c" becomes "/a/b/c".
    std::replace(path.begin(), path.end(), '.', '/');
    return path;
}

bool VKNoticeDBusWire::subscribe(const std::string& channel, std::function<void(const NoticeWirePost&)> onPost) {
    // The earlier subscription goes first, so a failed attempt leaves none in place.
    unsubscribe();
    if (!g_dbus_is_interface_name(channel.c_str())) {
        platform::SystemLog::write("VKNotice: '" + channel + "' cannot name a bus interface");
        return false;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        platform::SystemLog::write(std::string("VKNotice: no session bus: ") + (error ? error->message : "unknown"));
        g_clear_error(&error);
        return false;
    }
    auto sub = std::make_shared<Subscription>();
    sub->bus = bus;
    sub->onPost = std::move(onPost);
    // Each registration holds the subscription until GDBus lets it go.
    sub->signalId = g_dbus_connection_signal_subscribe(bus, nullptr, channel.c_str(), member, nullptr, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, onSignal, new Live(sub), dropHeld);
    sub->node = g_dbus_node_info_new_for_xml(introspection(channel).c_str(), nullptr);
    if (sub->node) {
        // The object is registered before the name is requested, so a caller that finds this
        // connection behind the name finds the object too. A failure is logged but does not fail
        // subscribe(), as signals can still arrive.
        sub->objectId = g_dbus_connection_register_object(bus, objectPath(channel).c_str(), sub->node->interfaces[0],
                                                          &kVTable, new Live(sub), dropHeld, &error);
        if (!sub->objectId) {
            platform::SystemLog::write(std::string("VKNotice: cannot serve notice posts: ") +
                                       (error ? error->message : "unknown"));
            g_clear_error(&error);
        }
    }
    // Another running copy may hold the name; signals still reach this one.
    sub->ownerId = g_bus_own_name_on_connection(bus, channel.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                                nullptr, nullptr);
    live_ = sub;
    return sub->signalId != 0;
}

void VKNoticeDBusWire::unsubscribe() {
    if (!live_) return;
    live_->stop();
    live_.reset();
}
