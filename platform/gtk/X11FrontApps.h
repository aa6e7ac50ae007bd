#pragma once
// Other applications as an X11 display shows them: the active window (else
// the input focus) and its _NET_WM_PID, the stacking order from
// _NET_CLIENT_LIST_STACKING (else the root window's own stacking, as on a
// display without a window manager), and focus handed over by an activation
// request to the window manager (else a raise and focus of our own). On any
// other display (Wayland) nothing is seen. Main thread only.
#include "platform/FrontApps.h"

#include <memory>

namespace platform::gtk {

std::shared_ptr<platform::FrontApps> makeX11FrontApps();

// Notes a button press in one of our windows (the tab windows call it), for
// secondsSinceClick().
void noteButtonPress();

} // namespace platform::gtk
