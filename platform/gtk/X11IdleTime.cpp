#include "platform/gtk/X11IdleTime.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace platform::gtk {

std::optional<double> x11IdleSeconds() {
    // A connection of its own: the gate asks once, before any toolkit display exists.
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return std::nullopt;
    std::optional<double> seconds;
    int event = 0, error = 0;
    if (XScreenSaverQueryExtension(dpy, &event, &error)) {
        if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
            if (XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info)) seconds = info->idle / 1000.0;
            XFree(info);
        }
    }
    XCloseDisplay(dpy);
    return seconds;
}

} // namespace platform::gtk
