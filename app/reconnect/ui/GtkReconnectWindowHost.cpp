// The reconnect page's window.
#include "app/reconnect/ui/GtkReconnectWindowHost.h"

#include "app/reconnect/ui/VKReconnectView.h"
#include "platform/gtk/Windows.h"

#include <gdk/x11/gdkx.h>

#include <cmath>

namespace {

// Builds, shows and tears down the one top-level GTK window that holds the reconnect page. build()
// creates it hidden, and bringForward() realizes it, centres it once and maps it. A close through
// close(), the window's own close button or a bare destroy runs fireWillClose(), whose flag lets
// the callback run once per built window. That callback may delete the host, so those paths copy
// alive_ first and test it before touching a member again.
bool reconnectOnX11() {
    GdkDisplay *display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

} // namespace

GtkReconnectWindowHost::GtkReconnectWindowHost() = default;

// The handlers go before the window does, so onDestroy() cannot run on a host that is being
// deleted; this also means the will-close callback is not called from here. Setting *alive_ to
// false tells a close still in progress further up the stack to leave the members alone.
GtkReconnectWindowHost::~GtkReconnectWindowHost() {
    *alive_ = false;
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        GtkWindow *window = window_;
        window_ = nullptr;
        page_ = nullptr;
        gtk_window_destroy(window);
    }
}

void GtkReconnectWindowHost::build(std::shared_ptr<VKReconnectModel> model,
                                   VKAppearanceColor accent, std::function<void()> onDone,
                                   std::function<void()> onWillClose) {
    // The old window closes first, so its own will-close callback runs before onWillClose_ is
    // replaced.
    if (window_)
        close();
    const bool welcome = model && model->movedFrom().has_value();
    const bool dark = platform::gtk::appearanceOf(nullptr) == platform::gtk::Appearance::dark;
    // Measured before the model is moved into the view below; after that move the local pointer is
    // empty.
    const VKSize size = VKReconnectView::size(*model, dark);

    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window_, welcome ? "Welcome back" : "Connections");
    gtk_window_set_deletable(window_, TRUE);
    gtk_window_set_resizable(window_, FALSE);
    gtk_window_set_default_size(window_, int(size.width), int(size.height));
    page_ = VKReconnectView::create(std::move(model), std::move(accent), std::move(onDone));
    gtk_window_set_child(window_, page_);
    gtk_window_set_focus(window_, page_);
    onWillClose_ = std::move(onWillClose);
    // Both flags belong to one window: a rebuilt one fires its own callback and is centred afresh.
    willCloseFired_ = false;
    centred_ = false;
    g_signal_connect(window_, "close-request", G_CALLBACK(onCloseRequest), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
}

bool GtkReconnectWindowHost::exists() const {
    return window_ != nullptr;
}

// Runs once per window, so a later bringForward() leaves it where the user dragged it. The flag is
// set even when no work area is found, so that case is not retried. A 500 by 400 window in a 1920
// by 1080 area at the origin lands at (710, 340).
void GtkReconnectWindowHost::centre() {
    if (centred_ || !window_ || !platform::gtk::canPlaceWindows())
        return;
    centred_ = true;
    auto area = platform::gtk::workAreaAtPointer();
    if (!area)
        area = platform::gtk::primaryWorkArea();
    if (!area)
        return;
    int width = 0, height = 0;
    gtk_widget_measure(GTK_WIDGET(window_), GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width,
                       nullptr, nullptr);
    // The height is asked for at the width just measured, since wrapped content can change height
    // with width.
    gtk_widget_measure(GTK_WIDGET(window_), GTK_ORIENTATION_VERTICAL, width, nullptr, &height,
                       nullptr, nullptr);
    platform::gtk::setFrame(window_, {std::round(area->x + (area->width - width) / 2),
                                      std::round(area->y + (area->height - height) / 2),
                                      double(width), double(height)});
}

void GtkReconnectWindowHost::bringForward(bool activate) {
    if (!window_)
        return;
    // Realizing creates the surface without showing it, so position and user time can be set
    // before the window maps.
    if (!gtk_widget_get_realized(GTK_WIDGET(window_)))
        gtk_widget_realize(GTK_WIDGET(window_));
    centre();
    if (activate) {
        gtk_window_present(window_);
        platform::gtk::makeKey(window_);
        return;
    }
    // A window that says it was never used is not given the focus when it maps.
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window_));
    if (surface && reconnectOnX11() && GDK_IS_X11_SURFACE(surface))
        gdk_x11_surface_set_user_time(surface, 0);
    gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
    platform::gtk::raise(window_);
}

void GtkReconnectWindowHost::close() {
    if (!window_)
        return;
    // This copy keeps the flag readable after the host is deleted. If the callback calls close()
    // itself, the nested call destroys the window and the test on window_ ends this one.
    const auto alive = alive_;
    fireWillClose();
    if (!*alive || !window_)
        return;
    GtkWindow *window = window_;
    gtk_window_destroy(window); // clears window_ through "destroy"
}

void *GtkReconnectWindowHost::nativeWindow() const {
    return window_;
}

void GtkReconnectWindowHost::fireWillClose() {
    if (willCloseFired_)
        return;
    // Set before the call, so a callback that closes the window again does not run twice.
    willCloseFired_ = true;
    // Calls a copy, because the callback may delete the host or rebuild the window and so replace
    // onWillClose_ while it is running.
    if (auto handler = onWillClose_)
        handler();
}

gboolean GtkReconnectWindowHost::onCloseRequest(GtkWindow *, gpointer data) {
    auto *self = static_cast<GtkReconnectWindowHost *>(data);
    const auto alive = self->alive_;
    self->fireWillClose();
    // The handler may have closed (destroyed) the window already.
    if (!*alive || !self->window_)
        return TRUE;
    return FALSE; // the default handler destroys the window
}

void GtkReconnectWindowHost::onDestroy(GtkWidget *window, gpointer data) {
    auto *self = static_cast<GtkReconnectWindowHost *>(data);
    // When close() or a close request came first, the callback has already fired and only the
    // pointers are cleared here.
    if (self->window_ == GTK_WINDOW(window)) {
        // Destroyed without a close request (the application quitting): the
        // will-close still runs.
        const auto alive = self->alive_;
        self->fireWillClose();
        if (!*alive)
            return;
        self->window_ = nullptr;
        self->page_ = nullptr;
    }
}
