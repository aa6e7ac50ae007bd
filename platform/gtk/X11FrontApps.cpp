/*
 * Finds, checks and activates other applications' windows through Xlib on GDK's default display.
 * Both lookups end in a FrontApp made of a process id, the name from /proc and a window id:
 * frontmost() starts at the active window and searches around it through appOf(), while
 * frontByWindowOrder() walks the stacking order from the top and passes over this process.
 * isHidden() and activate() later work from the stored window id, isRunning() from the pid. The
 * time of the last button press is shared state, written by noteButtonPress() and read by
 * secondsSinceClick().
 */
#include "platform/gtk/X11FrontApps.h"

#include "platform/window/ActivationHooks.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform::gtk {
namespace {

gint64 lastPress = 0; // monotonic microseconds; 0: never

Display* x11Display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gdk_x11_display_get_xdisplay(display);
}

// The values of a window property of 32-bit items (held in longs by Xlib).
std::vector<unsigned long> cardinals(Display* dpy, Window w, const char* name, Atom type) {
    std::vector<unsigned long> out;
    // Looks the atom up without creating it: a name nobody has interned cannot be on a window, so
    // None already means no values.
    Atom atom = XInternAtom(dpy, name, True);
    if (atom == None) return out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 65536 items are read. On a type mismatch the call
    // still succeeds, but with a count of 0.
    if (XGetWindowProperty(dpy, w, atom, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
        auto* items = reinterpret_cast<unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

long pidOf(Display* dpy, Window w) {
    auto pid = cardinals(dpy, w, "_NET_WM_PID", XA_CARDINAL);
    return pid.empty() ? 0 : static_cast<long>(pid.front());
}

// The window itself or, under a reparenting window manager, the first child
// that carries a process id.
long pidBelow(Display* dpy, Window w, int depth = 0) {
    if (long pid = pidOf(dpy, w)) return pid;
    // The pid test comes first, so a window three levels below the start is still read, but its
    // children are not.
    if (depth > 2) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
    long found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = pidBelow(dpy, children[i], depth + 1);
    if (children) XFree(children);
    return found;
}

// The top-level window (a child of the root) that holds `w`.
Window topLevel(Display* dpy, Window w) {
    Window root = DefaultRootWindow(dpy);
    while (w && w != root) {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, w, &r, &parent, &children, &n)) return 0;
        // Only the parent matters here, yet Xlib allocates the child list at each step of the
        // climb.
        if (children) XFree(children);
        if (parent == root) return w;
        w = parent;
    }
    return 0;
}

// Empty when the process is gone. Linux keeps at most 15 characters in comm, so a longer program
// name arrives cut.
std::string processName(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Tries the window itself, then climbs to its top-level window and searches down from there. In
// that case the result carries the top-level's id, not the one passed in.
std::optional<FrontApp> appOf(Display* dpy, Window w) {
    if (!w) return std::nullopt;
    long pid = pidOf(dpy, w);
    if (!pid) {
        Window top = topLevel(dpy, w);
        if (top) {
            w = top;
            pid = pidBelow(dpy, top);
        }
    }
    if (!pid) return std::nullopt;
    return FrontApp{pid, processName(pid), static_cast<std::uint64_t>(w)};
}

class X11FrontApps final : public platform::FrontApps {
public:
    std::optional<FrontApp> frontmost() const override {
        Display* dpy = x11Display();
        if (!dpy) return std::nullopt;
        Window root = DefaultRootWindow(dpy);
        auto active = cardinals(dpy, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
        Window w = active.empty() ? 0 : static_cast<Window>(active.front());
        if (!w) {
            int revert = 0;
            XGetInputFocus(dpy, &w, &revert);
            // The focus can also be None (0) or PointerRoot (1), which are not windows; both end
            // as 0, and appOf() then returns nothing.
            if (w == PointerRoot) w = 0;
        }
        return appOf(dpy, w);
    }

    std::optional<FrontApp> frontByWindowOrder() const override {
        Display* dpy = x11Display();
        if (!dpy) return std::nullopt;
        Window root = DefaultRootWindow(dpy);
        // Both lists run bottom to top.
        std::vector<Window> order;
        for (unsigned long w : cardinals(dpy, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW)) order.push_back(w);
        if (order.empty()) {
            Window r = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(dpy, root, &r, &parent, &children, &n)) return std::nullopt;
            order.assign(children, children + n);
            if (children) XFree(children);
        }
        long self = static_cast<long>(::getpid());
        // Walked from the end, so the first window to pass the tests is the topmost one.
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            XWindowAttributes attrs;
            if (!XGetWindowAttributes(dpy, *it, &attrs)) continue;
            // Leaves out unmapped windows, those at most one pixel wide or high, and
            // override-redirect ones such as menus and tooltips, which bypass the window manager.
            if (attrs.map_state != IsViewable || attrs.width <= 1 || attrs.height <= 1 || attrs.override_redirect)
                continue;
            long pid = pidBelow(dpy, *it);
            if (!pid || pid == self || !running(pid)) continue;
            return FrontApp{pid, processName(pid), static_cast<std::uint64_t>(*it)};
        }
        return std::nullopt;
    }

    bool isRunning(const FrontApp& app) const override { return running(app.pid); }

    bool isHidden(const FrontApp& app) const override {
        Display* dpy = x11Display();
        if (!dpy || !app.window) return false;
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, static_cast<Window>(app.window), &attrs)) return true; // gone
        if (attrs.map_state != IsViewable) return true;
        Atom hidden = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", True);
        // Being mapped does not settle it: a manager can mark a window hidden while it stays
        // viewable.
        for (unsigned long state : cardinals(dpy, static_cast<Window>(app.window), "_NET_WM_STATE", XA_ATOM))
            if (hidden != None && state == hidden) return true;
        return false;
    }

    void activate(const FrontApp& app) override {
        activation::Event asked{activation::Call::RunningAppActivate};
        asked.appName = app.name;
        // The hook can refuse the activation. It is asked before the display and window are
        // checked, so it also hears of calls that then do nothing.
        if (!activation::willRun(asked)) return;
        Display* dpy = x11Display();
        if (!dpy || !app.window) return;
        Window root = DefaultRootWindow(dpy);
        Window w = static_cast<Window>(app.window);
        // The property on the root shows that a manager is there to act on the message; with none,
        // the window is raised and focused directly.
        if (!cardinals(dpy, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty()) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = w;
            event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2; // from a pager-like source: the manager follows it
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        } else {
            XRaiseWindow(dpy, w);
            XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        }
        // Xlib buffers requests, so without this the change could wait for the next use of the
        // connection.
        XFlush(dpy);
    }

    std::optional<double> secondsSinceClick() const override {
        if (!lastPress) return std::nullopt;
        // Both readings come from the monotonic clock, so setting the system time does not disturb
        // the result: 2,500,000 microseconds give 2.5.
        return static_cast<double>(g_get_monotonic_time() - lastPress) / 1e6;
    }

private:
    // Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
    // may not be signalled. The check for a positive pid matters because kill() takes 0 and
    // negative numbers as groups of processes.
    static bool running(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }
};

} // namespace

std::shared_ptr<platform::FrontApps> makeX11FrontApps() { return std::make_shared<X11FrontApps>(); }

void noteButtonPress() { lastPress = g_get_monotonic_time(); }

} // namespace platform::gtk
