/*
 * Answers where windows, monitors and the pointer are, and places, focuses, raises, clips and
 * colours GTK windows, going past GTK to Xlib on GDK's own connection for what the toolkit does
 * not offer. Code that needs the X window gets it from xidOf(), whose 0 (off X11, or before the
 * window is realized) ends the X part of the work. Appearance and close command hang on the
 * GtkWindow as object data, so they last as long as the window object. makeKey(),
 * activateIgnoringOtherApps() and raise() act only after activation::willRun() agrees. WindowWatch
 * joins GTK's closing signals with the display's raw X events and reports both through callbacks.
 */
#include "platform/gtk/Windows.h"

#include "platform/Appearance.h"
#include "platform/window/ActivationHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Xlib's macros (None, Status, Bool) go last.
#include <gdk/x11/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace platform::gtk {
namespace {

// The stored value is 1 for light and 2 for dark. 0 reads the same as a key never set, which means
// the window has no appearance of its own.
constexpr const char* kAppearanceKey = "qm-appearance";

GdkDisplay* display() { return gdk_display_get_default(); }

// False without a display too, so code past this check may use display() and xdisplay() without
// testing for null.
bool onX11() {
    GdkDisplay* d = display();
    return d && GDK_IS_X11_DISPLAY(d);
}

// The X window of a realized GTK window, or 0.
Window xidOf(GtkWindow* window) {
    if (!window || !onX11()) return 0;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return 0;
    return gdk_x11_surface_get_xid(surface);
}

// Call only after onX11() or a non-zero xidOf(): the cast needs an X11 display.
Display* xdisplay() { return gdk_x11_display_get_xdisplay(display()); }

Rect toRect(const GdkRectangle& r) { return Rect{double(r.x), double(r.y), double(r.width), double(r.height)}; }

std::optional<Rect> workAreaOfMonitor(GdkMonitor* monitor) {
    if (!monitor) return std::nullopt;
    GdkRectangle r;
    // Only the X11 monitor type reports an area without panels and docks here; for others the
    // monitor's whole geometry stands in.
    if (GDK_IS_X11_MONITOR(monitor))
        gdk_x11_monitor_get_workarea(monitor, &r);
    else
        gdk_monitor_get_geometry(monitor, &r);
    return toRect(r);
}

// Edges are half open, so monitors side by side never both claim a point: with one at 0 and 1920
// wide and the next starting at 1920, x = 1919 is on the first and x = 1920 on the second. The
// result is borrowed; callers must not unref it.
GdkMonitor* monitorAt(int x, int y) {
    GListModel* monitors = gdk_display_get_monitors(display());
    for (guint i = 0, n = g_list_model_get_n_items(monitors); i < n; ++i) {
        // The list can change under a display that is still settling (the
        // virtual display at start-up): an item may be gone.
        auto* m = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
        if (!m) continue;
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        g_object_unref(m); // the display keeps it
        if (x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height) return m;
    }
    return nullptr;
}

// Styles this one widget, not its children. Each call adds a further provider instead of replacing
// the earlier one; at equal priority the one added last wins. The extra 1 puts it above providers
// at the ordinary application priority.
void applyCss(GtkWidget* widget, const std::string& css) {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), gssize(css.size()));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(provider);
}

} // namespace

bool canPlaceWindows() { return onX11(); }

// The size is that of the window itself, without the decorations a window manager draws; WindowFit
// adds those from the frame extents.
std::optional<Rect> frameOf(GtkWindow* window) {
    Window xid = xidOf(window);
    if (!xid) return std::nullopt;
    Display* dpy = xdisplay();
    Window root = gdk_x11_display_get_xrootwindow(display());
    Window child;
    int x = 0, y = 0;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, xid, &attrs)) return std::nullopt;
    // The position in attrs is relative to the X parent, which under a window manager is often its
    // decoration window. Translating the window's own corner (0, 0) gives root coordinates either
    // way.
    XTranslateCoordinates(dpy, xid, root, 0, 0, &x, &y, &child);
    return Rect{double(x), double(y), double(attrs.width), double(attrs.height)};
}

void setFrame(GtkWindow* window, const Rect& frame) {
    int w = int(frame.width + 0.5), h = int(frame.height + 0.5);
    // int() cuts towards zero, so negative positions need the half subtracted: -10.6 becomes -11.1
    // and then -11, where adding it would give -10.
    int x = int(frame.x < 0 ? frame.x - 0.5 : frame.x + 0.5);
    int y = int(frame.y < 0 ? frame.y - 0.5 : frame.y + 0.5);
    // Set on every backend, so the size is still requested where the position cannot be.
    gtk_window_set_default_size(window, w, h);
    if (!onX11()) return;
    // Realizing creates the X window without showing it, so the position is in place before the
    // window first maps.
    if (!gtk_widget_get_realized(GTK_WIDGET(window))) gtk_widget_realize(GTK_WIDGET(window));
    Window xid = xidOf(window);
    if (!xid) return;
    Display* dpy = xdisplay();
    // A user-given position, so that a window manager keeps it.
    XSizeHints hints{};
    hints.flags = USPosition | PPosition | USSize | PSize;
    hints.x = x;
    hints.y = y;
    hints.width = w;
    hints.height = h;
    XSetWMNormalHints(dpy, xid, &hints);
    // X rejects a width or height of 0 with an error, hence the floor of 1.
    XMoveResizeWindow(dpy, xid, x, y, unsigned(std::max(w, 1)), unsigned(std::max(h, 1)));
    XFlush(dpy);
}

void keepOffFocus(GtkWindow* window) {
    Window xid = xidOf(window);
    if (!xid) return;
    Display* dpy = xdisplay();
    XSetWindowAttributes attrs{};
    // The server consults this flag when the window is mapped: with it set, the map is not
    // redirected to the window manager. Set later, it would not undo the manager's hold on the
    // window.
    attrs.override_redirect = True;
    XChangeWindowAttributes(dpy, xid, CWOverrideRedirect, &attrs);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(dpy, xid, &hints);
    XFlush(dpy);
}

// Adds up three offsets: the surface's corner on the root window, the start of GTK's content
// within the surface (past any shadow it draws itself), and the widget's place in that content.
// With 100, 12 and 30 the widget's x is 142.
std::optional<Rect> screenBoundsOf(GtkWidget* widget) {
    GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(widget, GTK_WIDGET(native), &bounds)) return std::nullopt;
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(native, &sx, &sy);
    Display* dpy = GDK_SURFACE_XDISPLAY(surface);
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(dpy, gdk_x11_surface_get_xid(surface), DefaultRootWindow(dpy), 0, 0, &x, &y,
                          &child);
    return Rect{x + sx + bounds.origin.x, y + sy + bounds.origin.y, bounds.size.width,
                bounds.size.height};
}

std::optional<Rect> workAreaOf(GtkWindow* window) {
    if (!window) return std::nullopt;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface) return std::nullopt;
    // The monitor holding the window's centre; GDK's own answer needs the
    // window to be mapped, the frame does not.
    if (auto f = frameOf(window)) {
        // A window at x = 1800 that is 400 wide has its centre at 2000, so it belongs to a second
        // monitor starting at 1920 although it begins on the first.
        if (GdkMonitor* m = monitorAt(int(f->x + f->width / 2), int(f->y + f->height / 2)))
            return workAreaOfMonitor(m);
        // A centre off every monitor gives no answer rather than a guess; fitNow() in WindowFit
        // relies on this to choose the nearest monitor itself.
        return std::nullopt;
    }
    return workAreaOfMonitor(gdk_display_get_monitor_at_surface(display(), surface));
}

std::optional<Rect> workAreaAtPointer() {
    auto p = pointerLocation();
    if (!p) return std::nullopt;
    return workAreaOfMonitor(monitorAt(int(p->x), int(p->y)));
}

std::optional<Rect> primaryWorkArea() {
    GdkDisplay* d = display();
    if (!d) return std::nullopt;
    GListModel* monitors = gdk_display_get_monitors(d);
    if (g_list_model_get_n_items(monitors) == 0) return std::nullopt;
    // The first monitor in GDK's list stands for the primary one. The call returns a new
    // reference, which is held until the area has been read.
    auto* m = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
    if (!m) return std::nullopt;
    auto area = workAreaOfMonitor(m);
    g_object_unref(m);
    return area;
}

void makeKey(GtkWindow* window) {
    if (!window) return;
    if (!activation::willRun({activation::Call::MakeKeyAndOrderFront})) return;
    gtk_window_present(window);
    if (Window xid = xidOf(window)) {
        // With no window manager to hand out focus, take it directly; a
        // manager would be asked through the request that present() sent.
        Display* dpy = xdisplay();
        XWindowAttributes attrs;
        // X answers a focus request for a window that is not viewable with an error, so one that
        // is not mapped yet is left to present().
        if (XGetWindowAttributes(dpy, xid, &attrs) && attrs.map_state == IsViewable) {
            // The window can still vanish between the check and the request. The trap swallows
            // that error, which GDK would otherwise treat as fatal.
            gdk_x11_display_error_trap_push(display());
            XRaiseWindow(dpy, xid);
            XSetInputFocus(dpy, xid, RevertToParent, CurrentTime);
            gdk_x11_display_error_trap_pop_ignored(display());
        }
    }
}

void activateIgnoringOtherApps(GtkWindow* window) {
    if (!window) return;
    if (!activation::willRun({activation::Call::AppActivate, true})) return;
    Window xid = xidOf(window);
    if (!xid) return;
    Display* dpy = xdisplay();
    Window root = DefaultRootWindow(dpy);
    // True means the atom is looked up but not created: None shows that no client has ever named
    // it on this server, so no manager can have announced itself through it.
    Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    // Only the presence of the property counts; its value, the manager's check window, is not
    // read.
    bool manager = check != None &&
                   XGetWindowProperty(dpy, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                      &left, &data) == Success &&
                   count > 0;
    // Xlib can hand back a buffer even when it holds no items, so it is freed whatever the answer
    // was.
    if (data) XFree(data);
    gdk_x11_display_error_trap_push(display());
    if (manager) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = xid;
        event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // a pager's request: not held back as focus stealing
        event.xclient.data.l[1] = CurrentTime;
        // The message concerns this window but goes to the root window, with the two masks under
        // which a window manager listens there.
        XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(dpy, xid, &attrs) && attrs.map_state == IsViewable) {
            XRaiseWindow(dpy, xid);
            XSetInputFocus(dpy, xid, RevertToParent, CurrentTime);
        }
    }
    XFlush(dpy);
    gdk_x11_display_error_trap_pop_ignored(display());
}

bool makeProbeWindowKey() {
    // Without a display no window can be made, so the hook's answer to an application activation
    // is the result. With one, makeKey() asks the hook about ordering the window front instead.
    if (!gtk_init_check()) return activation::willRun({activation::Call::AppActivate, true});
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 10, 10);
    makeKey(window);
    // present() sets visibility at once, so no turn of the main loop is needed. If the hook
    // refused, present() never ran and this is false. It must be read before the window is
    // destroyed.
    bool shown = gtk_widget_get_visible(GTK_WIDGET(window));
    gtk_window_destroy(window);
    return shown;
}

bool isKey(GtkWindow* window) { return window && gtk_window_is_active(window); }

namespace {
constexpr const char* kCloseCommand = "qm-close-command";
}

void setCloseCommand(GtkWindow* window, std::function<void()> command) {
    if (!command) {
        g_object_set_data(G_OBJECT(window), kCloseCommand, nullptr);
        return;
    }
    // The window owns the heap copy. Setting the key again, clearing it above, or the end of the
    // window object runs the deleter on the stored command.
    g_object_set_data_full(G_OBJECT(window), kCloseCommand, new std::function<void()>(std::move(command)),
                           [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool runCloseCommand(GtkWindow* window) {
    auto* command = window ? static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(window), kCloseCommand))
                           : nullptr;
    if (!command) return false;
    // A copy: the command may close the window and with it the stored one.
    auto run = *command;
    run();
    return true;
}

void raise(GtkWindow* window) {
    if (!window) return;
    if (!activation::willRun({activation::Call::OrderFrontRegardless})) return;
    // A bare X raise changes only the stacking order, whereas gtk_window_present() would also ask
    // for the focus.
    if (Window xid = xidOf(window)) {
        XRaiseWindow(xdisplay(), xid);
        XFlush(xdisplay());
    }
}

// Colour parts run from 0 to 1 and are scaled with rounding, so 0.5 becomes 128; alpha stays as it
// is because CSS takes it from 0 to 1. The other rules remove the shadow, rounding and border a
// theme may give the window.
void setBackground(GtkWindow* window, const Rgba& c) {
    applyCss(GTK_WIDGET(window),
             fmt::format("window {{ background: rgba({},{},{},{}); box-shadow: none; "
                         "border-radius: 0; border: none; }}",
                         int(c.red * 255 + 0.5), int(c.green * 255 + 0.5),
                         int(c.blue * 255 + 0.5), c.alpha));
}

namespace {
std::optional<bool>& blendingForTesting() {
    static std::optional<bool> answer;
    return answer;
}
} // namespace

bool canBlend() {
    // An answer set by a test wins over everything, even the lack of a display.
    if (auto forced = blendingForTesting()) return *forced;
    GdkDisplay* d = display();
    // With no display nothing is shown; the answer keeps things as they are.
    if (!d) return true;
    return !onX11() || gdk_display_is_composited(d);
}

void setBlendingForTesting(std::optional<bool> answer) { blendingForTesting() = answer; }

void clipUnlessBlending(GtkWindow* window, const Rect& shape, double radius) {
    if (!window || canBlend() || !onX11()) return;
    if (!gtk_widget_get_realized(GTK_WIDGET(window))) gtk_widget_realize(GTK_WIDGET(window));
    Window xid = xidOf(window);
    if (!xid) return;
    // The outline row by row: full rows between the corners, each corner's
    // rows shortened by its quarter circle. Only pixels wholly inside the
    // outline are kept: a pixel the drawn edge covers in part is itself part
    // transparent, and would show dark.
    const int left = int(std::lround(shape.x)), top = int(std::lround(shape.y));
    const int width = int(std::lround(shape.width)), height = int(std::lround(shape.height));
    // The radius is held to half the shorter side, so that opposite corners can meet but not
    // overlap; a negative one becomes 0 and gives a plain rectangle.
    const double r = std::clamp(radius, 0.0, std::min(width, height) / 2.0);
    std::vector<XRectangle> rows;
    rows.reserve(size_t(std::max(height, 0)));
    for (int i = 0; i < height; ++i) {
        // The row's edge farther from the middle, where the corner cuts deepest.
        const double dy = i < r ? r - i : (i + 1 > height - r ? i + 1 - (height - r) : 0);
        const double inset = r - std::sqrt(std::max(0.0, r * r - dy * dy));
        // Rounding up drops partly covered pixels; the small allowance keeps floating-point noise
        // just above a whole number from costing one more.
        const int cut = int(std::ceil(inset - 1e-6));
        const int x0 = left + cut, x1 = left + width - cut;
        // A row cut away entirely adds no rectangle: with width 20 and a cut of 10 both ends meet.
        if (x1 > x0)
            rows.push_back({short(x0), short(top + i), static_cast<unsigned short>(x1 - x0), 1});
    }
    Display* dpy = xdisplay();
    // ShapeSet replaces the former shape, so repeated calls do not add up. YXBanded promises the
    // server rectangles sorted from top to bottom, which the loop keeps by adding at most one per
    // row in order.
    XShapeCombineRectangles(dpy, xid, ShapeBounding, 0, 0, rows.data(), int(rows.size()), ShapeSet,
                            YXBanded);
    XFlush(dpy);
}

// GTK holds the reference to a top-level window, so the caller gets a borrowed pointer and ends
// the window with gtk_window_destroy().
GtkWindow* newPanelWindow(int width, int height) {
    GtkWindow* w = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_default_size(w, width, height);
    setBackground(w, Rgba{0, 0, 0, 0});
    return w;
}

GtkWindow* newOverlayWindow(GtkWindow* parent, const Rgba& color) {
    GtkWindow* w = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(w, FALSE);
    setBackground(w, color);
    if (parent) {
        gtk_window_set_transient_for(w, parent);
        // The parent's frame is copied once, and only if it is known (X11, parent realized). To
        // follow later moves, a caller can use WindowWatch and call setFrame() again.
        if (auto f = frameOf(parent)) setFrame(w, *f);
    }
    return w;
}

Appearance appearanceOf(GtkWindow* window) {
    if (window) {
        int own = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kAppearanceKey));
        if (own == 1) return Appearance::light;
        if (own == 2) return Appearance::dark;
    }
    // The application's own appearance (the desktop's style manager once it
    // is installed), never the toolkit's prefer-dark setting, which the
    // style manager owns.
    return platform::appearance().isDark() ? Appearance::dark : Appearance::light;
}

void setAppearance(GtkWindow* window, std::optional<Appearance> appearance) {
    // No value stores 0, which makes appearanceOf() follow the application again.
    int v = !appearance ? 0 : (*appearance == Appearance::light ? 1 : 2);
    g_object_set_data(G_OBJECT(window), kAppearanceKey, GINT_TO_POINTER(v));
}

bool prefersIncreasedContrast() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-theme-name", &theme, nullptr);
    // A match anywhere in the name counts, so variants such as HighContrastInverse are included.
    bool high = theme && g_strstr_len(theme, -1, "HighContrast") != nullptr;
    g_free(theme);
    return high;
}

bool prefersReducedMotion() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean animate = TRUE;
    g_object_get(settings, "gtk-enable-animations", &animate, nullptr);
    return !animate;
}

std::optional<Point> pointerLocation() {
    if (!onX11()) return std::nullopt;
    Display* dpy = xdisplay();
    Window root = gdk_x11_display_get_xrootwindow(display()), rootRet, childRet;
    int rx, ry, wx, wy;
    unsigned mask;
    // The query also fails when the pointer is on another X screen than this root window.
    if (!XQueryPointer(dpy, root, &rootRet, &childRet, &rx, &ry, &wx, &wy, &mask))
        return std::nullopt;
    return Point{double(rx), double(ry)};
}

WindowWatch::WindowWatch(GtkWindow* window, std::function<void()> willClose,
                         std::function<void()> frameChanged)
    : window_(window), willClose_(std::move(willClose)), frameChanged_(std::move(frameChanged)) {
    g_signal_connect(window_, "close-request", G_CALLBACK(onCloseRequest), this);
    // A window can be destroyed without a close request, so both signals are watched; closed_ lets
    // only the first one report.
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
    if (onX11()) {
        display_ = display();
        xevent_ = g_signal_connect(display_, "xevent", G_CALLBACK(onXEvent), this);
    }
}

WindowWatch::~WindowWatch() {
    // window_ is null once onDestroy() has run, which keeps this from touching a window that is
    // gone.
    if (window_) g_signal_handlers_disconnect_by_data(window_, this);
    if (display_ && xevent_) g_signal_handler_disconnect(display_, xevent_);
}

void WindowWatch::fireWillClose() {
    if (closed_) return;
    // Set before the callback runs: if the callback destroys the window, onDestroy() comes back
    // here and must find the report already made.
    closed_ = true;
    auto cb = willClose_; // may destroy this watch
    if (cb) cb();
}

gboolean WindowWatch::onCloseRequest(GtkWindow*, gpointer self) {
    static_cast<WindowWatch*>(self)->fireWillClose();
    return FALSE; // let the window close
}

void WindowWatch::onDestroy(GtkWidget*, gpointer self) {
    auto* me = static_cast<WindowWatch*>(self);
    GtkWindow* w = me->window_;
    g_signal_handlers_disconnect_by_data(w, me);
    // Cleared before the report, because the callback may delete this watch and its destructor
    // would otherwise use the dying window. For the same reason the report comes last.
    me->window_ = nullptr;
    me->fireWillClose();
}

gboolean WindowWatch::onXEvent(GdkDisplay*, gpointer xevent, gpointer self) {
    auto* me = static_cast<WindowWatch*>(self);
    auto* ev = static_cast<XEvent*>(xevent);
    // The signal carries the events of the whole display connection, so those of other windows are
    // filtered out by X id.
    if (ev->type == ConfigureNotify && me->window_ && me->frameChanged_ &&
        ev->xconfigure.window == xidOf(me->window_)) {
        // Run from a copy, so the function stays alive if it destroys this watch. It is given no
        // geometry; a receiver can read the new frame with frameOf().
        auto cb = me->frameChanged_;
        cb();
    }
    return FALSE; // GTK still handles the event
}

} // namespace platform::gtk
