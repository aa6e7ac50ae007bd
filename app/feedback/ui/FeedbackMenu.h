#pragma once
// A ready-made "Send Feedback…" menu item for a window that hosts the kit:
// its action snapshots the front window at once (while the menu's window is
// still in front), then asks the host's snapshot source when one is set (its
// nothing keeps the window snapshot) and opens the composer window on an
// idea with the snapshot. The application's own menus do not use it: their
// command opens the "Send Feedback" window. Main thread only.
#include <gio/gio.h>

#include <string>

namespace FeedbackMenu {

// The application action behind every item ("app." + this).
inline constexpr const char *kActionName = "feedback-kit-compose";

// A new item with the title and no keyboard shortcut; the caller owns it.
// Installs the action on the running application the first time (an item
// made before the application exists does nothing when chosen).
GMenuItem *item(const std::string &title = "Send Feedback…");

// The action's work, callable without a menu.
void open();

} // namespace FeedbackMenu
