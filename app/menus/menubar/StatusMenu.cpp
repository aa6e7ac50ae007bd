/*
 * Assembles the status item's menu from two lists: the Dock part with the front document's block,
 * then the fixed rows. "Open Folder…" and "New Window" occur in both, so they appear twice in the
 * whole menu.
 */
#include "app/menus/menubar/StatusMenu.h"

#include "app/menus/menubar/MainMenu.h"

#include <memory>

namespace menubar {
std::vector<MenuItem> dockMenu(std::vector<MenuItem> docBlock) {
    std::vector<MenuItem> out;
    // The block is taken by value, so clearing keys and moving items out works on this function's
    // own list.
    for (auto& item : docBlock) {
        item.key.clear();
        item.mods = kNoMods;
        out.push_back(std::move(item));
    }
    // The separator depends on the block, so without a document the menu does not begin with one.
    if (!out.empty()) out.push_back(separator());
    out.push_back(actionItem("Open Folder…", "openFolder"));
    out.push_back(actionItem("New Window", "newWindow"));
    return out;
}

std::vector<MenuItem> statusRows(const std::string& brandName, const std::vector<RecentItem>& recents,
                                 const std::function<bool(const std::string&)>& exists) {
    MenuItem recent = actionItem("Open Recent", "");
    // The submenu is held by a shared pointer, so copying the item into the list below does not
    // copy the menu.
    recent.submenu = std::make_shared<Menu>(recentMenu(recents, 10, false, exists));
    return {actionItem("Reload & Recache", "reloadReview"),
            separator(),
            actionItem("Open Folder…", "openFolder"),
            actionItem("New Window", "newWindow"),
            recent,
            separator(),
            actionItem("Settings…", "showSettings"),
            actionItem("Permissions…", "showPermissions"),
            actionItem("Agreements Needing Attention…", "showAgreements"),
            actionItem("Lumevaro Account", "signOutAccount"),
            actionItem("Pair with iPhone…", "showPairSheet"),
            actionItem(brandName + " Help", "showHelp"),
            actionItem("About " + brandName, "showAbout"),
            separator(),
            actionItem("Quit " + brandName, "terminate")};
}

Menu statusMenu(std::vector<MenuItem> docBlock, const std::string& brandName,
                const std::vector<RecentItem>& recents, const std::function<bool(const std::string&)>& exists) {
    Menu m;
    // The Dock part ends with "New Window", so the separator added next never doubles another.
    m.items = dockMenu(std::move(docBlock));
    m.items.push_back(separator());
    for (auto& item : statusRows(brandName, recents, exists)) m.items.push_back(std::move(item));
    return m;
}

} // namespace menubar
