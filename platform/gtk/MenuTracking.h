#pragma once
// Tells when a menu of the application's menu bars opens and closes: every
// popover of a GtkPopoverMenuBar, in any window, present or future. A menu is
// named by an opaque token, valid while it is open. Main thread only.
#include <cstdint>
#include <functional>

namespace platform::gtk {

using MenuToken = std::uintptr_t;

// Replaces the watchers (empty functions stop the watch).
void watchMenuTracking(std::function<void(MenuToken)> opened, std::function<void(MenuToken)> closed);
// Closes the menu at once when it is still open; nothing otherwise.
void cancelMenu(MenuToken menu);

} // namespace platform::gtk
