/*
 * Holds off idling and suspend through the default GTK application, passing its inhibit cookie
 * back as the token that later ends the hold.
 */
#include "platform/gtk/GtkKeepAwake.h"

#include <gtk/gtk.h>

namespace platform::gtk {

namespace {

class GtkKeepAwake final : public platform::KeepAwake {
public:
    std::uint64_t begin(const std::string &reason) override {
        // Without a default application that is a GtkApplication there is nothing to inhibit
        // through, and 0 is returned; end() ignores 0, so a failed begin() can still be paired
        // with it.
        GApplication *app = g_application_get_default();
        if (!app || !GTK_IS_APPLICATION(app))
            return 0;
        auto flags = static_cast<GtkApplicationInhibitFlags>(GTK_APPLICATION_INHIBIT_IDLE |
                                                             GTK_APPLICATION_INHIBIT_SUSPEND);
        return gtk_application_inhibit(GTK_APPLICATION(app), nullptr, flags, reason.c_str());
    }
    void end(std::uint64_t token) override {
        GApplication *app = g_application_get_default();
        if (token == 0 || !app || !GTK_IS_APPLICATION(app))
            return;
        gtk_application_uninhibit(GTK_APPLICATION(app), static_cast<guint>(token));
    }
};

} // namespace

std::shared_ptr<platform::KeepAwake> makeGtkKeepAwake() {
    return std::make_shared<GtkKeepAwake>();
}

} // namespace platform::gtk
