#pragma once
// The menu bar and the status item over the application (AppServices): the
// hooks that read its state and send it the menus' commands, and the status
// item whose menu starts with the Dock part (made afresh each time it opens).
#include "app/menus/menubar/ui/MenuBarUi.h"
#include "app/support/RecentItems.h"
#include "platform/gtk/StatusItem.h"

#include <functional>
#include <memory>

class AppServices;

namespace menubar_ui {

// `terminate` ends the application (Quit).
Hooks delegateHooks(std::shared_ptr<AppServices> app, std::function<void()> terminate);

// The status item's rows now: the front document's block, "Open Folder…",
// "New Window", then the item's own rows with `recents` (the recent items of
// the moment the item was made), each enabled as validation says.
std::vector<platform::gtk::StatusMenuEntry> statusEntries(AppServices &app,
                                                          const std::vector<RecentItem> &recents);

// The status item under the brand's name, its menu rebuilt each time it is
// about to show; none without a session bus.
std::unique_ptr<platform::gtk::StatusItem> makeStatusItem(std::shared_ptr<AppServices> app);

} // namespace menubar_ui
