#include "platform/gtk/WindowFit.h"

#include "platform/gtk/Windows.h"
#include "platform/gtk/X11Property.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

// Xlib's macros (None, Status, Bool) go last.
#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>

namespace platform::gtk {

namespace {

constexpr const char *kFitKey = "qm-keep-on-work-area";
// The waits (ms) between the looks at a window that has just been shown.
constexpr guint kSettleLooks[] = {150, 400, 800};

// What was last asked of the window manager for one window, so that a
// window it will not shrink (its minimum is larger) is not asked again and
// again.
struct FitState {
    std::array<int, 4> asked{-1, -1, -1, -1};
    guint idle = 0;
    int settling = 0; // looks left after a showing
    GtkWindow *window = nullptr;
};

// The decorations the window manager draws around the window: left, right,
// top, bottom (none for windows that draw their own title bar).
std::array<long, 4> frameExtents(Display *dpy, ::Window xid) {
    std::array<long, 4> extents{0, 0, 0, 0};
    const auto items = x11Items(dpy, xid, XInternAtom(dpy, "_NET_FRAME_EXTENTS", True), XA_CARDINAL, 4);
    if (items.size() == 4)
        for (std::size_t i = 0; i < 4; ++i)
            extents[i] = std::max(0L, static_cast<long>(items[i]));
    return extents;
}

// The work area of the monitor the surface overlaps most (or is nearest to).
std::optional<Rect> nearestWorkArea(GdkSurface *surface) {
    GdkMonitor *monitor =
        gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface);
    if (!monitor || !GDK_IS_X11_MONITOR(monitor))
        return std::nullopt;
    GdkRectangle r;
    gdk_x11_monitor_get_workarea(monitor, &r);
    return Rect{double(r.x), double(r.y), double(r.width), double(r.height)};
}

void fitNow(FitState *state) {
    GtkWindow *window = state->window;
    if (!window || !gtk_widget_get_mapped(GTK_WIDGET(window)))
        return;
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return;
    Display *dpy = GDK_SURFACE_XDISPLAY(surface);
    const ::Window xid = gdk_x11_surface_get_xid(surface);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, xid, &attrs) || attrs.override_redirect)
        return;
    const auto frame = frameOf(window);
    auto area = workAreaOf(window);
    if (!area)
        area = nearestWorkArea(surface); // its centre is off every monitor
    if (!frame || !area || area->width <= 0 || area->height <= 0)
        return;
    const auto [left, right, top, bottom] = frameExtents(dpy, xid);
    const double outerX = frame->x - double(left), outerY = frame->y - double(top);
    const double outerWidth = frame->width + double(left + right);
    const double outerHeight = frame->height + double(top + bottom);
    if (outerX >= area->x && outerY >= area->y && outerX + outerWidth <= area->x + area->width &&
        outerY + outerHeight <= area->y + area->height)
        return;
    // Never below the window's own minimum: the toolkit would only grow it
    // back (its content cannot shrink further).
    int leastWidth = 0, leastHeight = 0;
    gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_HORIZONTAL, -1, &leastWidth, nullptr,
                       nullptr, nullptr);
    const int width =
        std::max(leastWidth, int(std::min(frame->width, area->width - double(left + right))));
    gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_VERTICAL, width, &leastHeight, nullptr,
                       nullptr, nullptr);
    const int height =
        std::max(leastHeight, int(std::min(frame->height, area->height - double(top + bottom))));
    const double wholeWidth = width + double(left + right),
                 wholeHeight = height + double(top + bottom);
    const int x = int(std::max(area->x, std::min(outerX, area->x + area->width - wholeWidth)));
    const int y = int(std::max(area->y, std::min(outerY, area->y + area->height - wholeHeight)));
    const std::array<int, 4> ask{x, y, width, height};
    if (ask == state->asked)
        return;
    state->asked = ask;
    // The position is the frame's corner (the window's default gravity), as
    // setFrame places windows.
    gdk_x11_display_error_trap_push(gdk_surface_get_display(surface));
    if (width < int(frame->width) || height < int(frame->height))
        XMoveResizeWindow(dpy, xid, x, y, unsigned(std::max(width, 1)),
                          unsigned(std::max(height, 1)));
    else
        XMoveWindow(dpy, xid, x, y);
    XFlush(dpy);
    gdk_x11_display_error_trap_pop_ignored(gdk_surface_get_display(surface));
}

// After the window manager has placed the window (it answers the map and
// the resize with its own configure), once per burst of changes.
void scheduleFit(FitState *state, guint delay = 50) {
    if (state->idle)
        return;
    state->idle = g_timeout_add(
        delay,
        +[](gpointer data) -> gboolean {
            auto *state = static_cast<FitState *>(data);
            state->idle = 0;
            fitNow(state);
            if (state->settling > 0)
                scheduleFit(state, kSettleLooks[std::size(kSettleLooks) - state->settling--]);
            return G_SOURCE_REMOVE;
        },
        state);
}

// A window just shown is placed by the window manager, and often by the
// program, after it maps, without changing size: it is looked at a few
// more times while it settles.
void onMap(GtkWidget *, gpointer data) {
    auto *state = static_cast<FitState *>(data);
    state->asked = {-1, -1, -1, -1}; // a new showing: ask afresh
    state->settling = int(std::size(kSettleLooks));
    scheduleFit(state);
}

void onSurfaceSize(GObject *, GParamSpec *, gpointer data) {
    scheduleFit(static_cast<FitState *>(data));
}

void onRealize(GtkWidget *widget, gpointer data) {
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!surface || g_object_get_data(G_OBJECT(surface), kFitKey))
        return;
    g_object_set_data(G_OBJECT(surface), kFitKey, data);
    g_signal_connect(surface, "notify::width", G_CALLBACK(onSurfaceSize), data);
    g_signal_connect(surface, "notify::height", G_CALLBACK(onSurfaceSize), data);
}

void onUnrealize(GtkWidget *widget, gpointer data) {
    if (GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(widget))) {
        g_signal_handlers_disconnect_by_data(surface, data);
        g_object_set_data(G_OBJECT(surface), kFitKey, nullptr);
    }
}

void onToplevelsChanged(GListModel *list, guint position, guint, guint added, gpointer) {
    for (guint i = position; i < position + added; ++i) {
        auto *window = GTK_WINDOW(g_list_model_get_item(list, i));
        if (!window)
            continue;
        keepOnWorkArea(window);
        g_object_unref(window);
    }
}

} // namespace

void keepOnWorkArea(GtkWindow *window) {
    if (!window || g_object_get_data(G_OBJECT(window), kFitKey))
        return;
    auto *state = new FitState();
    state->window = window;
    g_object_set_data_full(
        G_OBJECT(window), kFitKey, state, +[](gpointer data) {
            auto *state = static_cast<FitState *>(data);
            if (state->idle)
                g_source_remove(state->idle);
            delete state;
        });
    g_signal_connect_after(window, "map", G_CALLBACK(onMap), state);
    g_signal_connect(window, "realize", G_CALLBACK(onRealize), state);
    g_signal_connect(window, "unrealize", G_CALLBACK(onUnrealize), state);
    if (gtk_widget_get_realized(GTK_WIDGET(window)))
        onRealize(GTK_WIDGET(window), state);
    if (gtk_widget_get_mapped(GTK_WIDGET(window)))
        onMap(GTK_WIDGET(window), state);
}

void keepWindowsOnWorkArea() {
    static GListModel *toplevels = nullptr;
    if (toplevels)
        return;
    toplevels = gtk_window_get_toplevels();
    g_signal_connect(toplevels, "items-changed", G_CALLBACK(onToplevelsChanged), nullptr);
    onToplevelsChanged(toplevels, 0, 0, g_list_model_get_n_items(toplevels), nullptr);
}

} // namespace platform::gtk
