#pragma once
// Reading a window's property of 32-bit items (CARDINAL, WINDOW, ATOM) from
// the X server.
#include <X11/Xlib.h>

#include <vector>

namespace platform::gtk {

// The property's items, at most `limit` of them; none when the window does not
// carry it with that type and format. Xlib hands 32-bit items over in longs.
std::vector<unsigned long> x11Items(Display* dpy, Window window, Atom property, Atom type, long limit = 1 << 16);

} // namespace platform::gtk
