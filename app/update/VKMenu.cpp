/*
 * Small factories build the menu objects under shared ownership, and a recursive printer turns a
 * menu tree into text, one call for each submenu level.
 */
#include "app/update/VKMenu.h"

std::shared_ptr<VKMenuItem> VKMenuItem::make(std::string title, std::string action) {
    auto item = std::make_shared<VKMenuItem>();
    item->title = std::move(title);
    item->action = std::move(action);
    return item;
}

std::shared_ptr<VKMenuItem> VKMenuItem::makeSeparator() {
    auto item = std::make_shared<VKMenuItem>();
    item->separator = true;
    return item;
}

std::shared_ptr<VKMenu> VKMenu::make(std::string title) {
    auto menu = std::make_shared<VKMenu>();
    menu->title = std::move(title);
    return menu;
}

std::string dumpMenu(const VKMenu &menu, int depth) {
    std::string out;
    // Round brackets pick the count-and-character constructor, so depth 2 gives four blanks.
    // `depth` must not be negative, because the product converts to an unsigned length.
    const std::string indent(2 * depth, ' ');
    for (const auto &item : menu.items) {
        out += indent;
        if (item->separator) {
            out += "---\n";
            continue;
        }
        out += item->title;
        if (!item->action.empty())
            out += " ->" + item->action;
        if (item->isSwitch)
            out += item->checked ? " (on)" : " (off)";
        if (!item->enabled)
            out += " (disabled)";
        out += "\n";
        if (item->submenu)
            out += dumpMenu(*item->submenu, depth + 1);
    }
    return out;
}
