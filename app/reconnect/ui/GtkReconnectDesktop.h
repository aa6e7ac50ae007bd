#pragma once
// The reconnect controller's view of the desktop: whether the application is
// active, the menu bars' menus opening, closing and being dismissed, and a
// click on the status item (its icon, or its menu about to open).
#include <functional>

namespace GtkReconnectDesktop {

// Hands the controller the desktop and starts forwarding the menus' events.
void install(std::function<bool()> appIsActive);
// Forwarded by the status item's click hook.
void statusItemClicked();

} // namespace GtkReconnectDesktop
