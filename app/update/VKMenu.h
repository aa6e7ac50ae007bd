#pragma once
// The update kit's menus as plain data: what `VKStandard` builds and what
// `ensureMenu` edits. Items are shared objects, as a desktop's menu items
// are, so a holder can keep a weak reference to one that clears when its menu
// goes away (the controller's status line does). The application's menu bar
// takes these items over into its own menu data (app/menus); nothing here
// knows a toolkit.
#include <memory>
#include <string>
#include <vector>

class VKMenuController;
struct VKMenu;

struct VKMenuItem {
    std::string title;
    // The controller's action it sends ("checkNow", "updToggleMaster"); empty
    // for none. Every item with an action targets VKMenuController::shared().
    std::string action;
    bool separator = false;
    bool enabled = true;
    // A switch shows a check mark that follows `checked`.
    bool isSwitch = false;
    bool checked = false;
    std::shared_ptr<VKMenu> submenu;

    static std::shared_ptr<VKMenuItem> make(std::string title, std::string action = {});
    static std::shared_ptr<VKMenuItem> makeSeparator();
};

struct VKMenu {
    std::string title;
    std::vector<std::shared_ptr<VKMenuItem>> items;
    // The controller that refreshes this menu before it shows; none: nobody.
    VKMenuController *delegate = nullptr;

    static std::shared_ptr<VKMenu> make(std::string title);
    void add(std::shared_ptr<VKMenuItem> item) { items.push_back(std::move(item)); }
    bool lastIsSeparator() const { return !items.empty() && items.back()->separator; }
};

// One item a line, indented two spaces per depth: the title, "->action",
// then " (on)" for a checked switch, " (off)" for an unchecked one and
// " (disabled)"; "---" for a separator. Tests read menus through it.
std::string dumpMenu(const VKMenu &menu, int depth = 0);
