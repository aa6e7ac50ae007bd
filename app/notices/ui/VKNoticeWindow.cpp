/*
 * Keeps a GTK window in step with a notice panel and gives the engine its view of monitors,
 * pointer and card widgets. Changes of frame, alpha and visibility come in through the overridden
 * hooks and go on to the window; left-button events travel the other way, into the panel.
 * Coordinates are flipped over a height that is computed anew from the current monitors each time,
 * so a converted value goes stale when the monitors change. X11 supplies the work area, the
 * primary monitor and the pointer; elsewhere the code falls back or gives no value.
 */
#include "app/notices/ui/VKNoticeWindow.h"

#include "app/notices/ui/VKNoticeCard.h"
#include "platform/gtk/Windows.h"

#include <algorithm>

// Xlib's macros (None, Status, Bool) go last.
#include <gdk/x11/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

bool onX11() {
    GdkDisplay* d = gdk_display_get_default();
    return d && GDK_IS_X11_DISPLAY(d);
}

VKRect rectOf(const GdkRectangle& r) { return {double(r.x), double(r.y), double(r.width), double(r.height)}; }

// Does nothing without a display. The monitor's reference is dropped once f returns, so f must not
// keep the pointer; f cannot end the loop early either.
template <class F> void forEachMonitor(F f) {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return;
    GListModel* monitors = gdk_display_get_monitors(d);
    for (guint i = 0, n = g_list_model_get_n_items(monitors); i < n; ++i) {
        // An item can be gone while the display is still settling.
        auto* m = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
        if (!m) continue;
        f(m);
        g_object_unref(m);
    }
}

} // namespace

// The lowest bottom edge of the monitors, not the sum of their heights: edges at 1080 and 1200
// give 1200. Without monitors it is 0.
double VKNoticeWindow::screenAreaHeight() {
    double h = 0;
    forEachMonitor([&](GdkMonitor* m) {
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        h = std::max(h, double(g.y + g.height));
    });
    return h;
}

VKRect VKNoticeWindow::toEngine(const VKRect& r) {
    // In an area 1080 high, a rectangle at y 100 and 50 high lands at 1080 - 100 - 50 = 930;
    // flipping 930 gives 100 again.
    return {r.x, screenAreaHeight() - r.y - r.height, r.width, r.height};
}

VKRect VKNoticeWindow::toSystem(const VKRect& r) {
    // The same flip: it is its own inverse.
    return toEngine(r);
}

VKNoticeWindow::VKNoticeWindow() {
    window_ = platform::gtk::newPanelWindow(int(VKNoticePanel::frame().width), 1);
    // This reference keeps the pointer valid after gtk_window_destroy(), until the destructor
    // gives it up.
    g_object_ref_sink(window_);
    gtk_widget_set_focusable(GTK_WIDGET(window_), FALSE);
    // Realizing creates the surface without showing it. keepOffFocus() needs that surface, and the
    // window type should be set before the window manager first sees the window mapped.
    gtk_widget_realize(GTK_WIDGET(window_));
    keepOffFocus();
    GtkEventController* legacy = gtk_event_controller_legacy_new();
    // The capture phase runs from the window down to the card, so onEvent() comes before the
    // card's own controllers.
    gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
    g_signal_connect(legacy, "event", G_CALLBACK(onEvent), this);
    gtk_widget_add_controller(GTK_WIDGET(window_), legacy);
}

VKNoticeWindow::~VKNoticeWindow() {
    gtk_window_destroy(window_);
    g_object_unref(window_);
}

void VKNoticeWindow::keepOffFocus() {
    // Placed by us, above ordinary windows, never handed the keyboard.
    platform::gtk::keepOffFocus(window_);
    if (!onX11()) return;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    Window xid = gdk_x11_surface_get_xid(surface);
    Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    Atom notification = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
    // For format 32 Xlib reads an array of C longs, even where a long has 64 bits; an Atom has
    // that size.
    XChangeProperty(dpy, xid, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&notification), 1);
    XFlush(dpy);
}

void VKNoticeWindow::setContent(GtkWidget* cardWidget) {
    // A borrowed pointer: the window owns its child, and setting a new child releases the former
    // card.
    content_ = cardWidget;
    gtk_window_set_child(window_, cardWidget);
}

double VKNoticeWindow::contentHeight() const {
    if (content_) {
        VKSize s = VKNoticeCard::fittingSize(content_);
        // A card that measures nothing is treated like no card: the present frame height stands
        // in.
        if (s.height > 0) return s.height;
    }
    return frame().height;
}

std::optional<VKRect> VKNoticeWindow::screenVisibleFrame() const {
    VKRect f = toSystem(frame());
    std::optional<VKRect> found;
    forEachMonitor([&](GdkMonitor* m) {
        if (found) return;
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        // The monitor that holds the panel's centre counts, so a panel across two monitors belongs
        // to one of them. With the centre off every monitor the result stays empty.
        if (!rectOf(g).contains(f.midX(), f.midY())) return;
        GdkRectangle w = g;
        if (GDK_IS_X11_MONITOR(m)) gdk_x11_monitor_get_workarea(m, &w);
        found = toEngine(rectOf(w));
    });
    return found;
}

void VKNoticeWindow::frameChanged() {
    VKRect r = toSystem(frame());
    platform::gtk::setFrame(window_, platform::gtk::Rect{r.x, r.y, r.width, r.height});
    // The card's rounded corners, where transparent pixels would show black.
    platform::gtk::clipUnlessBlending(window_, {0, 0, r.width, r.height},
                                      VKNoticeCardLayout::kCornerRadius);
}

void VKNoticeWindow::alphaChanged() {
    // A part-transparent window on a display that cannot blend shows darkened,
    // not faded: there the card is shown whole until it is gone.
    const double a = platform::gtk::canBlend() ? alpha() : (alpha() > 0 ? 1 : 0);
    // Without blending, an alpha of 0.3 arrives here as 1, and 0 stays 0.
    gtk_widget_set_opacity(GTK_WIDGET(window_), a);
}

void VKNoticeWindow::visibilityChanged() {
    if (isVisible()) {
        gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
        platform::gtk::raise(window_);
    } else {
        gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
    }
}

gboolean VKNoticeWindow::onEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer self) {
    auto* me = static_cast<VKNoticeWindow*>(self);
    using Type = VKNoticeMouseEvent::Type;
    Type type = Type::other;
    switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS:
        if (gdk_button_event_get_button(event) == 1) type = Type::leftDown;
        break;
    case GDK_BUTTON_RELEASE:
        if (gdk_button_event_get_button(event) == 1) type = Type::leftUp;
        break;
    case GDK_MOTION_NOTIFY:
        if (gdk_event_get_modifier_state(event) & GDK_BUTTON1_MASK) type = Type::leftDragged;
        break;
    default: break;
    }
    if (type == Type::other) return GDK_EVENT_PROPAGATE;
    // The pointer's own screen position: the window may lag behind the
    // frame it was last given while it is being dragged.
    std::optional<VKNoticePoint> p = VKNoticeGtkDisplay().pointer();
    // Without a pointer query the position inside the window is added to the panel's frame: with y
    // 800, height 100 and an event 30 below the top, the result is 870.
    if (!p) {
        double x = 0, y = 0;
        gdk_event_get_position(event, &x, &y);
        VKRect f = me->frame();
        p = VKNoticePoint{f.x + x, f.y + f.height - y};
    }
    me->sendEvent({type, *p});
    // Stopping the event keeps widgets in the card from also acting on a click the panel handles.
    return GDK_EVENT_STOP;
}

bool VKNoticeGtkDisplay::isDark() const {
    return platform::gtk::appearanceOf(nullptr) == platform::gtk::Appearance::dark;
}

std::vector<VKNoticeScreen> VKNoticeGtkDisplay::screens() const {
    std::vector<VKNoticeScreen> out;
    forEachMonitor([&](GdkMonitor* m) {
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        GdkRectangle w = g;
        if (GDK_IS_X11_MONITOR(m)) gdk_x11_monitor_get_workarea(m, &w);
        out.push_back({VKNoticeWindow::toEngine(rectOf(g)), VKNoticeWindow::toEngine(rectOf(w))});
    });
    return out;
}

// Counts the same monitors in the same order as screens(), so the result can index that list.
// Without a known primary the first monitor is taken; a primary that is not in the list gives no
// index.
std::optional<size_t> VKNoticeGtkDisplay::mainScreen() const {
    std::optional<size_t> index;
    GdkMonitor* primary = nullptr;
    if (onX11()) primary = gdk_x11_display_get_primary_monitor(gdk_display_get_default());
    size_t i = 0;
    forEachMonitor([&](GdkMonitor* m) {
        if (!index && (m == primary || !primary)) index = i;
        ++i;
    });
    return index;
}

std::optional<VKNoticePoint> VKNoticeGtkDisplay::pointer() const {
    if (!onX11()) return std::nullopt;
    GdkDisplay* d = gdk_display_get_default();
    Display* dpy = gdk_x11_display_get_xdisplay(d);
    Window root = gdk_x11_display_get_xrootwindow(d), rootRet, childRet;
    int rx, ry, wx, wy;
    unsigned mask;
    // The query fails when the pointer is on another X screen.
    if (!XQueryPointer(dpy, root, &rootRet, &childRet, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return VKNoticePoint{double(rx), VKNoticeWindow::screenAreaHeight() - double(ry)};
}

bool VKNoticeGtkDisplay::reduceMotion() const { return VKNoticeCard::reducedMotion(); }

std::unique_ptr<VKNoticePanel> VKNoticeGtkDisplay::makePanel() {
    return std::make_unique<VKNoticeWindow>();
}

VKSize VKNoticeGtkDisplay::host(VKNoticePanel& panel, VKNoticeCardSpec card) {
    GtkWidget* view = VKNoticeCard::create(std::move(card));
    VKSize size = VKNoticeCard::fittingSize(view);
    if (auto* window = dynamic_cast<VKNoticeWindow*>(&panel)) {
        window->setContent(view);
    } else { // not a window of ours: nothing to host the view in
        // A new widget carries a floating reference; sinking it and then releasing it frees the
        // unused view.
        g_object_ref_sink(view);
        g_object_unref(view);
    }
    return size;
}

void VKNoticeGtkDisplay::announce(VKNoticePanel& panel, const std::string& text) {
    // Assistive technology reads the panel's label when it appears.
    if (auto* window = dynamic_cast<VKNoticeWindow*>(&panel))
        gtk_accessible_update_property(GTK_ACCESSIBLE(window->window()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       text.c_str(), -1);
}
