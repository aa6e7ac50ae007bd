#pragma once
// Keeping a top-level window above other applications' windows: the window
// manager's "above" state of the X11 desktop standard (_NET_WM_STATE_ABOVE).
// Wayland gives applications no such request, so there it is unavailable.
// Main thread.
#include "platform/Application.h"

namespace platform::gtk {

// True on an X11 display.
bool keepAboveAvailable();

// Asks for the state on the GtkWindow `window` (a tab window's hostWindow()),
// or drops it. A window not shown yet gets it when it is mapped; without a
// window manager the state is written on the window as the one that starts
// later reads it. Nothing off X11 or for 0.
void setKeepAbove(WindowId window, bool above);

// Whether the window carries the state now (tests read it back).
bool keptAbove(WindowId window);

} // namespace platform::gtk
