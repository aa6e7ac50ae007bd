#pragma once
// The status item's menu. On this desktop the status item also stands in for
// the Dock: its menu starts with what the Dock menu offered (the front
// document's block, "Open Folder…", "New Window"), rebuilt each time the menu
// is about to show, followed by the status item's own rows. No item carries a
// key. Its "Quit" quits, like the main menu's.
#include "app/menus/menubar/MenuModel.h"
#include "app/support/RecentItems.h"

#include <functional>
#include <string>
#include <vector>

namespace menubar {

// The Dock menu's items: the document block (when `docBlock` is not empty)
// with every key removed and a separator after it, then "Open Folder…" and
// "New Window".
std::vector<MenuItem> dockMenu(std::vector<MenuItem> docBlock);

// The status item's own rows; "Open Recent" holds at most 10 items and no
// "Clear Menu".
std::vector<MenuItem> statusRows(const std::string& brandName, const std::vector<RecentItem>& recents,
                                 const std::function<bool(const std::string&)>& exists);

// The whole menu: the Dock part, a separator, the status rows.
Menu statusMenu(std::vector<MenuItem> docBlock, const std::string& brandName,
                const std::vector<RecentItem>& recents, const std::function<bool(const std::string&)>& exists);

} // namespace menubar
