/*
 * Shows a panel's page in a GTK window of fixed size and tells the panel once when that window
 * closes. A close by the user, performClose and a destruction by GTK all end in fireWillClose,
 * which sets closed_ before it calls the handler. From then on the calls that would show, place or
 * close the window do nothing.
 */
#include "app/settings/panel/ui/GtkPanelWindow.h"

#include "platform/gtk/Windows.h"

#include <gtk/gtk.h>

namespace {

class Window final : public PanelWindow {
public:
    explicit Window(const PanelWindowSpec &spec) : spec_(spec) {
        window_ = GTK_WINDOW(gtk_window_new());
        // Takes a reference of its own, so window_ stays a valid object after GTK has destroyed
        // the window. The destructor gives it back.
        g_object_ref_sink(window_);
        if (GApplication *app = g_application_get_default(); app && GTK_IS_APPLICATION(app))
            gtk_window_set_application(window_, GTK_APPLICATION(app));
        gtk_window_set_title(window_, spec.title.c_str());
        gtk_window_set_resizable(window_, FALSE);
        gtk_window_set_default_size(window_, spec.width, spec.height);
        const bool dark = platform::gtk::appearanceOf(nullptr) == platform::gtk::Appearance::dark;
        const platform::Rgb bg = dark ? spec.darkBackground : spec.lightBackground;
        platform::gtk::setBackground(window_, {bg.red, bg.green, bg.blue, 1});
        // Returning FALSE lets GTK go on and destroy the window. The "destroy" signal that follows
        // finds closed_ set; it is connected for windows destroyed without a close request.
        g_signal_connect(window_, "close-request",
                         G_CALLBACK(+[](GtkWindow *, gpointer self) -> gboolean {
                             static_cast<Window *>(self)->fireWillClose();
                             return FALSE;
                         }),
                         this);
        g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer self) {
                             static_cast<Window *>(self)->fireWillClose();
                         }),
                         this);
    }
    // The handler and the signals go first, so destroying the window here does not call back into
    // an owner that is itself being torn down. A window already closed is left to GTK, and just
    // the reference is dropped.
    ~Window() override {
        willClose_ = nullptr;
        g_signal_handlers_disconnect_by_data(window_, this);
        if (!closed_)
            gtk_window_destroy(window_);
        g_object_unref(window_);
    }

    void setContent(platform::ViewHandle view) override {
        auto *widget = reinterpret_cast<GtkWidget *>(view);
        if (!widget)
            return;
        gtk_widget_set_size_request(widget, spec_.width, spec_.height);
        gtk_window_set_child(window_, widget);
        // The page takes the keys from the start (Escape, the tab list's
        // arrows), not only once it was clicked.
        gtk_window_set_focus(window_, widget);
    }
    void centre() override {
        if (closed_)
            return;
        // Realizing creates the window's surface, so it can be placed before it is shown.
        gtk_widget_realize(GTK_WIDGET(window_));
        if (!platform::gtk::canPlaceWindows())
            return;
        auto area = platform::gtk::workAreaAtPointer();
        if (!area)
            area = platform::gtk::primaryWorkArea();
        if (!area)
            return;
        // Uses the window's natural height instead of the page height when centring. In a work
        // area of 1920 by 1080 at 0,0, a window 600 wide and 500 high lands at 660,290.
        int height = spec_.height;
        gtk_widget_measure(GTK_WIDGET(window_), GTK_ORIENTATION_VERTICAL, -1, nullptr, &height,
                           nullptr, nullptr);
        platform::gtk::setFrame(window_, {area->x + (area->width - spec_.width) / 2,
                                          area->y + (area->height - height) / 2,
                                          double(spec_.width), double(height)});
    }
    void makeKeyAndOrderFrontActivating() override {
        if (closed_)
            return;
        gtk_window_unminimize(window_);
        gtk_window_present(window_);
        if (GtkWidget *page = gtk_window_get_child(window_))
            gtk_widget_grab_focus(page);
        platform::gtk::makeKey(window_);
        platform::gtk::activateIgnoringOtherApps(window_);
    }
    // A minimized window counts as not visible, although GTK still reports its widget as visible.
    bool isVisible() const override {
        if (closed_ || !gtk_widget_get_visible(GTK_WIDGET(window_)))
            return false;
        GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window_));
        return !(surface && GDK_IS_TOPLEVEL(surface) &&
                 (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED));
    }
    void performClose() override {
        if (closed_)
            return;
        gtk_window_close(window_);
    }
    void setWillCloseHandler(std::function<void()> handler) override {
        willClose_ = std::move(handler);
    }

private:
    void fireWillClose() {
        if (closed_)
            return;
        closed_ = true;
        // Runs a copy, because the handler may replace willClose_ or delete this window while it
        // runs. Nothing here touches a member afterwards.
        if (auto handler = willClose_)
            handler();
    }

    PanelWindowSpec spec_;
    GtkWindow *window_ = nullptr;
    std::function<void()> willClose_;
    bool closed_ = false;
};

} // namespace

namespace GtkPanelWindow {

std::unique_ptr<PanelWindow> make(const PanelWindowSpec &spec) {
    return std::make_unique<Window>(spec);
}

} // namespace GtkPanelWindow
