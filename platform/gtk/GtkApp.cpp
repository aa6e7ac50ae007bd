/*
 * Wraps a GtkApplication, passing its activation on to a handler and telling the activation hooks
 * whether one of its windows is active. The main queue is bound just before the loop starts and
 * unbound once it has ended.
 */
#include "platform/gtk/GtkApp.h"

#include "platform/gtk/MainQueueBinding.h"
#include "platform/window/ActivationHooks.h"

namespace platform::gtk {

GtkApp::GtkApp(const std::string& appId) {
    app_ = gtk_application_new(appId.c_str(), G_APPLICATION_HANDLES_OPEN);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                         auto* me = static_cast<GtkApp*>(self);
                         if (me->activate_) me->activate_();
                     }),
                     this);
    // The application is active while one of its windows has the focus.
    activation::setActiveQuery([app = app_] {
        for (GList* w = gtk_application_get_windows(app); w; w = w->next)
            if (gtk_window_is_active(GTK_WINDOW(w->data))) return true;
        return false;
    });
}

GtkApp::~GtkApp() {
    // The query holds a bare pointer to the application, so it is withdrawn before the reference
    // is dropped below.
    activation::setActiveQuery(nullptr);
    // Others may still hold the application; its signal must not reach this object.
    g_signal_handlers_disconnect_by_data(app_, this);
    g_object_unref(app_);
}

void GtkApp::hold() { g_application_hold(G_APPLICATION(app_)); }
void GtkApp::release() { g_application_release(G_APPLICATION(app_)); }

int GtkApp::run(int argc, char** argv) {
    bindMainQueue();
    int status = g_application_run(G_APPLICATION(app_), argc, argv);
    unbindMainQueue();
    return status;
}

void GtkApp::quit() { g_application_quit(G_APPLICATION(app_)); }

} // namespace platform::gtk
