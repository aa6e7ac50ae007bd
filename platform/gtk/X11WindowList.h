#pragma once
// The window list of an X11 display: the window manager's stacking list
// (_NET_CLIENT_LIST_STACKING, bottom to top, read in reverse), else the root
// window's own stacking order as on a display without a window manager. Each
// window's owner comes from _NET_WM_PID and WM_CLASS, its layer from
// _NET_WM_STATE and _NET_WM_WINDOW_TYPE, its frame from its geometry widened
// by _NET_FRAME_EXTENTS and narrowed by _GTK_FRAME_EXTENTS (a client-side
// shadow). On any other display the list is empty. Main thread only.
#include "platform/WindowList.h"

#include <memory>

namespace platform::gtk {

// Reads the display GDK opened, at every call of frontToBack().
std::shared_ptr<platform::WindowList> makeX11WindowList();

} // namespace platform::gtk
