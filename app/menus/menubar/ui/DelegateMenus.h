#pragma once
// The menu bar and the status item over the application delegate: the hooks
// that read its state and send it the menus' commands, and the status item
// whose menu starts with the Dock part (made afresh each time it opens).
#include "app/menus/menubar/ui/MenuBarUi.h"
#include "app/shell/RecentItems.h"
#include "platform/gtk/StatusItem.h"

#include <functional>
#include <memory>

class AppDelegate;

namespace menubar_ui {

// `terminate` ends the application (Quit).
Hooks delegateHooks(std::shared_ptr<AppDelegate> delegate, std::function<void()> terminate);

// The status item's rows now: the front document's block, "Open Folder…",
// "New Window", then the item's own rows with `recents` (the recent items of
// the moment the item was made), each enabled as validation says.
std::vector<platform::gtk::StatusMenuEntry> statusEntries(AppDelegate& delegate,
                                                          const std::vector<RecentItem>& recents);

// The status item under the brand's name, its menu rebuilt each time it is
// about to show; none without a session bus.
std::unique_ptr<platform::gtk::StatusItem> makeStatusItem(std::shared_ptr<AppDelegate> delegate);

} // namespace menubar_ui
