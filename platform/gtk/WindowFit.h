#pragma once
// Windows that stay on their work area. A top-level window that maps, or
// changes size, with part of its frame (the window manager's decorations
// included) outside the work area of the monitor holding its centre is moved
// the least that brings it inside, and when it is larger than the work area
// it is asked to take the work area's size: a window whose content can
// shrink or scroll then fits; one whose content cannot is at least kept at
// the work area's top-left corner, never past its edges.
//
// Only the window's own size changes and its first showing move it: a window
// the person drags partly off the screen stays where they left it.
// Override-redirect windows (panels placed on purpose, off-screen pages) are
// left alone. X11 only; on other backends the compositor keeps windows on
// the screen and nothing changes.
#include <gtk/gtk.h>

namespace platform::gtk {

// Keeps `window` on its work area from now on. Calling it again does nothing.
void keepOnWorkArea(GtkWindow *window);

// Keeps every top-level window of the process on its work area, those open
// now and those made later. Main thread; calling it again does nothing.
void keepWindowsOnWorkArea();

} // namespace platform::gtk
