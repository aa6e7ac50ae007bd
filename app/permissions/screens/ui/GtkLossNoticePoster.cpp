/*
 * Sends the permission-loss notice through the default GApplication and routes a click on it back
 * to VKLossNotice. Each call looks the application up afresh, so nothing is cached here and a call
 * made before registration does nothing. The click action is added on delivery or on request,
 * whichever comes first.
 */
#include "app/permissions/screens/ui/GtkLossNoticePoster.h"

#include <gio/gio.h>

namespace {

// The application registered on the session bus, or null.
GApplication *lossNoticeApplication() {
    GApplication *app = g_application_get_default();
    // A remote instance only forwards to the primary one, so it does not count; the connection is
    // asked for only after registration.
    if (!app || !g_application_get_is_registered(app) || g_application_get_is_remote(app))
        return nullptr;
    return g_application_get_dbus_connection(app) ? app : nullptr;
}

void addLossNoticeAction(GApplication *app) {
    // Both deliver() and installClickHandlerIfNone() come here, so an action already present is
    // kept and clicks are handled once.
    if (g_action_map_lookup_action(G_ACTION_MAP(app), kLossNoticeActionName))
        return;
    GSimpleAction *action = g_simple_action_new(kLossNoticeActionName, G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate",
                     G_CALLBACK(+[](GSimpleAction *, GVariant *parameter, gpointer) {
                         // The target is type-checked before it is read as a string; a click
                         // without one is ignored.
                         if (parameter && g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING))
                             VKLossNotice::handle(g_variant_get_string(parameter, nullptr));
                     }),
                     nullptr);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    g_object_unref(action);
}

class GtkLossNoticePoster final : public VKLossNotice::Poster {
public:
    bool isBundledApp() override { return lossNoticeApplication() != nullptr; }

    void deliver(const std::string &title, const std::string &body,
                 const std::vector<std::string> &) override {
        GApplication *app = lossNoticeApplication();
        if (!app)
            return;
        addLossNoticeAction(app);
        GNotification *notification = g_notification_new(title.c_str());
        g_notification_set_body(notification, body.c_str());
        const std::string detailed = std::string("app.") + kLossNoticeActionName;
        // The new variant is floating and the notification takes it over, so it is not released
        // here.
        g_notification_set_default_action_and_target_value(
            notification, detailed.c_str(), g_variant_new_string(VKLossNotice::requestID.c_str()));
        g_application_send_notification(app, VKLossNotice::requestID.c_str(), notification);
        g_object_unref(notification);
    }

    void withdraw() override {
        if (GApplication *app = lossNoticeApplication())
            g_application_withdraw_notification(app, VKLossNotice::requestID.c_str());
    }

    void installClickHandlerIfNone() override {
        if (GApplication *app = lossNoticeApplication())
            addLossNoticeAction(app);
    }
};

} // namespace

std::shared_ptr<VKLossNotice::Poster> makeGtkLossNoticePoster() {
    return std::make_shared<GtkLossNoticePoster>();
}
