#include "app/menus/menubar/StatusMenu.h"

#include "app/menus/menubar/MainMenu.h"

#include <memory>

namespace menubar {
namespace {

MenuItem row(std::string title, std::string action) {
    MenuItem i;
    i.title = std::move(title);
    i.action = std::move(action);
    i.mods = kNoMods;
    return i;
}

} // namespace

std::vector<MenuItem> dockMenu(std::vector<MenuItem> docBlock) {
    std::vector<MenuItem> out;
    for (auto& item : docBlock) {
        item.key.clear();
        item.mods = kNoMods;
        out.push_back(std::move(item));
    }
    if (!out.empty()) out.push_back(separator());
    out.push_back(row("Open Folder…", "openFolder"));
    out.push_back(row("New Window", "newWindow"));
    return out;
}

std::vector<MenuItem> statusRows(const std::string& brandName, const std::vector<RecentItem>& recents,
                                 const std::function<bool(const std::string&)>& exists) {
    MenuItem recent = row("Open Recent", "");
    recent.submenu = std::make_shared<Menu>(recentMenu(recents, 10, false, exists));
    return {row("Reload & Recache", "reloadReview"),
            separator(),
            row("Open Folder…", "openFolder"),
            row("New Window", "newWindow"),
            recent,
            separator(),
            row("Settings…", "showSettings"),
            row("Agreements Needing Attention…", "showAgreements"),
            row("Lumevaro Account", "signOutAccount"),
            row("Pair with iPhone…", "showPairSheet"),
            row(brandName + " Help", "showHelp"),
            row("About " + brandName, "showAbout"),
            separator(),
            row("Quit " + brandName, "terminate")};
}

Menu statusMenu(std::vector<MenuItem> docBlock, const std::string& brandName,
                const std::vector<RecentItem>& recents, const std::function<bool(const std::string&)>& exists) {
    Menu m;
    m.items = dockMenu(std::move(docBlock));
    m.items.push_back(separator());
    for (auto& item : statusRows(brandName, recents, exists)) m.items.push_back(std::move(item));
    return m;
}

} // namespace menubar
