/*
 * Fetches a property in a single request and copies its items into a vector, so callers have no
 * Xlib memory to free.
 */
#include "platform/gtk/X11Property.h"

namespace platform::gtk {

std::vector<unsigned long> x11Items(Display* dpy, Window window, Atom property, Atom type, long limit) {
    std::vector<unsigned long> out;
    if (property == None)
        return out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, window, property, 0, limit, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        auto* items = reinterpret_cast<unsigned long*>(data);
        out.assign(items, items + count);
    }
    // Freed outside the check above, since a buffer can come back even when the format is not 32.
    if (data)
        XFree(data);
    return out;
}

} // namespace platform::gtk
