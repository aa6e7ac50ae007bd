#pragma once
// Check requests from other processes, over the session bus. The request
// named "vkupdate.<appKey>.checkForUpdates" travels as the D-Bus signal
// "checkForUpdates" of the interface "vkupdate.<appKey>" from the object
// "/vkupdate/<appKey>", with no arguments (any that come are ignored). Each
// element of the app key that a D-Bus name cannot carry is made fit: a
// character other than a letter, digit or "_" becomes "_", a leading digit
// gets "_" in front, an empty element reads "_"; a dot in the key splits it
// into elements. The session bus is the user's own, so only the user's own
// processes can ask; nothing else from the message is trusted.
#include <gio/gio.h>

#include <string>

// The D-Bus form of a dotted notification name: the last element is the
// member, the others form the interface and, joined by "/", the path.
struct VKUpdateCheckSignal {
    std::string path;
    std::string interface;
    std::string member;

    static VKUpdateCheckSignal forNotification(const std::string &name);
    // The request of the product whose feed folder is `appKey`.
    static VKUpdateCheckSignal forAppKey(const std::string &appKey);
    friend bool operator==(const VKUpdateCheckSignal &, const VKUpdateCheckSignal &) = default;
};

// Hears the request for VKUpdate::appKey (as it is when the request arrives)
// and calls VKUpdate::checkRequestedByNotification on the main queue. Main
// thread.
class VKUpdateCheckListener {
public:
    VKUpdateCheckListener() = default;
    ~VKUpdateCheckListener() { stop(); }
    VKUpdateCheckListener(const VKUpdateCheckListener &) = delete;
    VKUpdateCheckListener &operator=(const VKUpdateCheckListener &) = delete;

    // Starts listening; false when there is no session bus, or when this
    // process runs with VK_UPDATE_OFF=1 (its updater never starts). Already
    // listening: true, nothing changes.
    bool start();
    void stop();
    bool listening() const { return subscription_ != 0; }

private:
    static void onSignal(GDBusConnection *, const gchar *sender, const gchar *path,
                         const gchar *interface, const gchar *member, GVariant *, gpointer);

    GDBusConnection *bus_ = nullptr;
    guint subscription_ = 0;
};

// Sends the check request of `appKey` on the session bus, to every listener
// there; false when there is no bus or the message could not be sent.
bool sendCheckRequest(const std::string &appKey);
