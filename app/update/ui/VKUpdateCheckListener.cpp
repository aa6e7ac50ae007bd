/*
 * Maps a dotted notification name to a D-Bus path, interface and member, and uses that one mapping
 * at both ends. sendCheckRequest emits the signal for a given app key; the listener subscribes by
 * member name alone and compares path and interface when a signal arrives. A match is passed to
 * the main queue, not handled inside the bus callback.
 */
#include "app/update/ui/VKUpdateCheckListener.h"

#include "app/update/VKUpdate.h"

#include "platform/Dispatch.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr const char *kMember = "checkForUpdates";

// Works byte by byte: "my-app" gives "my_app", "3d" gives "_3d", an empty element gives "_", and a
// two-byte UTF-8 letter gives two underscores.
std::string fitElement(const std::string &element) {
    std::string fit;
    for (char c : element) {
        bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        fit += plain ? c : '_';
    }
    if (fit.empty() || (fit[0] >= '0' && fit[0] <= '9'))
        fit.insert(fit.begin(), '_');
    return fit;
}

} // namespace

// "vkupdate.my-app.checkForUpdates" gives the path "/vkupdate/my_app", the interface
// "vkupdate.my_app" and the member "checkForUpdates". A name without a dot, such as "ping", gets
// one empty element in front: path "/_", interface "_._", member "ping".
VKUpdateCheckSignal VKUpdateCheckSignal::forNotification(const std::string &name) {
    std::vector<std::string> elements;
    size_t from = 0;
    for (size_t dot; (dot = name.find('.', from)) != std::string::npos; from = dot + 1)
        elements.push_back(name.substr(from, dot - from));
    VKUpdateCheckSignal signal;
    signal.member = fitElement(name.substr(from));
    if (elements.empty())
        elements.emplace_back();
    for (const std::string &element : elements) {
        const std::string fit = fitElement(element);
        signal.interface += (signal.interface.empty() ? "" : ".") + fit;
        signal.path += "/" + fit;
    }
    // An interface needs two elements.
    if (elements.size() == 1)
        signal.interface += "._";
    return signal;
}

VKUpdateCheckSignal VKUpdateCheckSignal::forAppKey(const std::string &appKey) {
    // The name VKUpdate::backgroundCheckNotification gives for that key.
    return forNotification("vkupdate." + appKey + "." + kMember);
}

bool VKUpdateCheckListener::start() {
    if (subscription_)
        return true;
    if (const char *off = std::getenv("VK_UPDATE_OFF"); off && std::string(off) == "1")
        return false;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_)
        return false;
    // The app key may be set after this; the path and interface are compared
    // when a request arrives.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, nullptr, kMember, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &VKUpdateCheckListener::onSignal, this, nullptr);
    return true;
}

// Can be called repeatedly or without a successful start. The subscription is removed while the
// connection is still held.
void VKUpdateCheckListener::stop() {
    if (subscription_)
        g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    subscription_ = 0;
    if (bus_)
        g_object_unref(bus_);
    bus_ = nullptr;
}

void VKUpdateCheckListener::onSignal(GDBusConnection *, const gchar *, const gchar *path,
                                     const gchar *interface, const gchar *, GVariant *, gpointer) {
    if (VKUpdate::appKey.empty() || !path || !interface)
        return;
    const VKUpdateCheckSignal wanted =
        VKUpdateCheckSignal::forNotification(VKUpdate::backgroundCheckNotification());
    if (wanted.path != path || wanted.interface != interface)
        return;
    // The queued call captures nothing, so it does not depend on the listener still existing when
    // it runs.
    platform::Dispatch::main()->async([] { VKUpdate::checkRequestedByNotification(); });
}

bool sendCheckRequest(const std::string &appKey) {
    const VKUpdateCheckSignal signal = VKUpdateCheckSignal::forAppKey(appKey);
    // A key can still give an unusable name after fitting, for example one beyond D-Bus's limit of
    // 255 characters.
    if (!g_variant_is_object_path(signal.path.c_str()) ||
        !g_dbus_is_interface_name(signal.interface.c_str()))
        return false;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    // Emitting only queues the message. The flush waits until it is written out, so a short-lived
    // process may exit right after; true does not mean that anyone was listening.
    bool sent =
        g_dbus_connection_emit_signal(bus, nullptr, signal.path.c_str(), signal.interface.c_str(),
                                      signal.member.c_str(), nullptr, nullptr) &&
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return sent;
}
