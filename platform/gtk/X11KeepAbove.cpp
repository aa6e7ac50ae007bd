/*
 * Stores on the GtkWindow whether it should stay above others and carries that wish over to the
 * _NET_WM_STATE of its X window. setKeepAbove() records the wish and has apply() run now, if the
 * window is mapped, and at each later mapping. apply() asks a running window manager for the
 * change or, without one, rewrites the property itself. keptAbove() reads the property and not the
 * wish, so it can lag behind a request the manager has yet to handle.
 */
#include "platform/gtk/X11KeepAbove.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

namespace platform::gtk {
namespace {

constexpr const char* kWanted = "qm-keep-above";
constexpr const char* kMapHook = "qm-keep-above-hook";

Display* x11Display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gdk_x11_display_get_xdisplay(display);
}

// 0 until the window is realized, since it has no surface before that.
Window xidOf(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface && GDK_IS_X11_SURFACE(surface) ? gdk_x11_surface_get_xid(surface) : 0;
}

std::vector<Atom> states(Display* dpy, Window w) {
    std::vector<Atom> out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &actual, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        auto* items = reinterpret_cast<unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

// One item is enough, as only the presence of the property counts and not the window it names.
bool windowManagerRuns(Display* dpy) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False),
                                          0, 1, False, XA_WINDOW, &actual, &format, &count, &after,
                                          &data) == Success &&
                       count > 0;
    if (data) XFree(data);
    return found;
}

void apply(GtkWindow* window) {
    Display* dpy = x11Display();
    const Window w = xidOf(window);
    if (!dpy || !w) return;
    const bool above = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kWanted)) == 1;
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    const Atom aboveAtom = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
    if (windowManagerRuns(dpy)) {
        // The manager owns the state of a managed window: ask it.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = state;
        e.xclient.format = 32;
        e.xclient.data.l[0] = above ? 1 : 0; // add or remove
        e.xclient.data.l[1] = long(aboveAtom);
        e.xclient.data.l[3] = 1; // a normal application asks
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        // The property is replaced as a whole, so the present states are read first and the others
        // kept. Removing the atom before adding it keeps it from appearing twice when the same
        // wish is applied again.
        auto list = states(dpy, w);
        list.erase(std::remove(list.begin(), list.end(), aboveAtom), list.end());
        if (above) list.push_back(aboveAtom);
        // Xlib takes items of format 32 as longs, even where a long has 64 bits.
        std::vector<unsigned long> items(list.begin(), list.end());
        XChangeProperty(dpy, w, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(items.data()), int(items.size()));
    }
    XFlush(dpy);
}

} // namespace

bool keepAboveAvailable() { return x11Display() != nullptr; }

void setKeepAbove(WindowId id, bool above) {
    auto* window = reinterpret_cast<GtkWindow*>(id);
    if (!window || !x11Display()) return;
    // Dropping the state is stored as 2 because 0 would become a null pointer, which removes the
    // entry; apply() takes only 1 as a wish for above.
    g_object_set_data(G_OBJECT(window), kWanted, GINT_TO_POINTER(above ? 1 : 2));
    // The mark keeps repeated calls from connecting a second handler. One is enough, as it reads
    // the stored wish anew at each mapping.
    if (!g_object_get_data(G_OBJECT(window), kMapHook)) {
        // Asked again at each mapping: the toolkit writes its own states then.
        g_signal_connect_after(window, "map", G_CALLBACK(+[](GtkWidget* w, gpointer) { apply(GTK_WINDOW(w)); }),
                               nullptr);
        g_object_set_data(G_OBJECT(window), kMapHook, GINT_TO_POINTER(1));
    }
    if (gtk_widget_get_mapped(GTK_WIDGET(window))) apply(window);
}

bool keptAbove(WindowId id) {
    auto* window = reinterpret_cast<GtkWindow*>(id);
    Display* dpy = x11Display();
    const Window w = window ? xidOf(window) : 0;
    if (!dpy || !w) return false;
    const auto list = states(dpy, w);
    return std::find(list.begin(), list.end(), XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False)) != list.end();
}

} // namespace platform::gtk
