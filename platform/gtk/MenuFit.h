#pragma once
// Menus that stay on the screen. A menu (a GtkPopoverMenu: a menu bar's menus
// and their submenus, context menus) taller than the room on the screen is
// capped at that room and scrolls, so its last items can still be reached
// without relying on the popup placement to shrink it (on X11 GTK places
// popups itself, and a menu taller than the screen ran past its bottom edge).
//
// The room is the work area of the monitor the menu's window is on: below
// the menu's anchor for a menu that drops down, the whole height for a
// submenu (which slides along the screen). On other backends the compositor
// fits menus itself and nothing changes.
#include <gtk/gtk.h>

namespace platform::gtk {

// Caps every GtkPopoverMenu of the process as it opens. Main thread; calling
// it again does nothing.
void keepMenusOnScreen();

} // namespace platform::gtk
