#pragma once
// The main menu bar, built in one pass from one table per menu. The build
// reads only what it is given (the configuration document, the brand, the
// recent items, the pins and the library root, the update line's last
// title), so a rebuild is how the bar follows shortcuts, recents, pins,
// appearance and view switches. Titles and enabled states that depend on the
// front window are decided by validation (MenuValidation.h), not here.
//
// Linux shape: the menus' alternates (the Option-held variants) are items of
// their own right below their primary, each with its own key; "Hide Others"
// and "Show All" have no counterpart and are left out; Enter Full Screen is
// F11; the Window menu ends with the open review windows.
#include "app/menus/menubar/MenuModel.h"
#include "app/menus/menubar/NightMenu.h"
#include "app/support/RecentItems.h"
#include "app/update/VKMenu.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace menubar {

// One open review window, for the end of the Window menu.
struct OpenWindowEntry {
    std::string title;
    std::string id; // what the "selectWindow" command is given
};

struct MenuInputs {
    nlohmann::json config = nlohmann::json::object();
    std::string brandName;
    std::map<std::string, bool> modules;
    std::vector<RecentItem> recents; // newest first
    std::vector<std::string> pins;   // in pinning order
    std::optional<std::string> libraryRoot;
    // The update status line's title before this build, when one was made.
    std::optional<std::string> updateStatusTitle;
    // The "Software Update" item the update kit builds for the application
    // menu (switches checked as they read now); none leaves it out.
    std::shared_ptr<const VKMenuItem> updateSubmenu;
    std::vector<OpenWindowEntry> openWindows;
    // Whether something exists at a path (the recent items' tool tips).
    std::function<bool(const std::string&)> exists;
    // What the View menu's Night Mode submenu shows (mode "off" by default).
    NightMenuInputs night;
};

// The bar: application menu, File, Edit, View, Go, Tools, Window, Help.
MenuBarModel rebuildMenu(const MenuInputs& in);

// "Open Recent": the newest `limit` items with a tool tip that tells a
// missing path, then (with `clearItem`) a separator and "Clear Menu";
// "No Recent Items" alone when there are none.
Menu recentMenu(const std::vector<RecentItem>& recents, size_t limit, bool clearItem,
                const std::function<bool(const std::string&)>& exists);

// "Favorites": the pinned folders (or "No Pinned Libraries"), a separator,
// then "Pin Current Folder" and "Unpin Current Folder", each enabled by the
// library root and the pins.
Menu favoritesMenu(const std::vector<std::string>& pins, const std::optional<std::string>& libraryRoot);

// One application of the "Open With" list.
struct OpenWithChoice {
    std::string label;
    std::string appId; // what the desktop starts
    bool isDefault = false;
};

// "Open With", refilled before it shows: "No Document" (disabled) without a
// document; else one item per application, the default one marked
// " (default)", each sending the document and the application.
Menu openWithMenu(const std::optional<std::string>& doc, const std::vector<OpenWithChoice>& apps);

// The title of the update line when none was made before.
inline constexpr const char* kUpdatesOn = "Updates: on";
// Its head in a copy that never updates, followed by " · " and why.
inline constexpr const char* kUpdatesOff = "Updates: off";
// The update status line, whichever state it reads: a line without an
// action whose title starts with kUpdatesOn or kUpdatesOff.
bool isUpdateStatusLine(const MenuItem& item);
inline constexpr const char* kNotFoundSuffix = "  (not found at this path)";

} // namespace menubar
