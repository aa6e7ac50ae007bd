#include "app/menus/menubar/MenuModel.h"

#include <map>

namespace menubar {
namespace {

const MenuItem* findIn(const Menu& menu, const std::string& action, const std::optional<std::string>& payload) {
    for (const auto& item : menu.items) {
        if (!item.isSeparator() && item.action == action && (!payload || item.payload == payload)) return &item;
        if (item.submenu)
            if (const MenuItem* hit = findIn(*item.submenu, action, payload)) return hit;
    }
    return nullptr;
}

const Menu* menuIn(const Menu& menu, const std::string& title) {
    if (menu.title == title) return &menu;
    for (const auto& item : menu.items)
        if (item.submenu)
            if (const Menu* hit = menuIn(*item.submenu, title)) return hit;
    return nullptr;
}

// Key names of the desktop for the characters the tables use.
std::string keyName(const std::string& key) {
    static const std::map<std::string, std::string> names = {
        {"\r", "Return"},     {" ", "space"},          {"\t", "Tab"},        {"=", "equal"},
        {"-", "minus"},       {"/", "slash"},          {"[", "bracketleft"}, {"]", "bracketright"},
        {"\\", "backslash"},  {",", "comma"},          {".", "period"},      {"?", "question"},
        {";", "semicolon"},   {"'", "apostrophe"},     {"`", "grave"},       {"+", "plus"},
        {kUpArrow, "Up"},     {kDownArrow, "Down"},    {kF11, "F11"},
    };
    auto it = names.find(key);
    return it == names.end() ? key : it->second;
}

void dumpMenu(const Menu& menu, int depth, std::string& out) {
    for (const auto& item : menu.items) {
        out.append(size_t(depth) * 2, ' ');
        if (item.isSeparator()) {
            out += "---\n";
            continue;
        }
        out += item.title;
        if (std::string a = accel(item.key, item.mods); !a.empty()) out += " [" + a + "]";
        if (!item.action.empty()) {
            out += " ->" + item.action;
            if (item.payload) out += "(" + *item.payload + ")";
        }
        if (item.checked) out += " (on)";
        if (item.alternate) out += " (alternate)";
        if (!item.enabled) out += " (disabled)";
        if (!item.toolTip.empty()) out += " {" + item.toolTip + "}";
        out += "\n";
        if (item.submenu) dumpMenu(*item.submenu, depth + 1, out);
    }
}

} // namespace

const MenuItem* MenuBarModel::find(const std::string& action, const std::optional<std::string>& payload) const {
    for (const auto& m : menus)
        if (const MenuItem* hit = findIn(m, action, payload)) return hit;
    return nullptr;
}

const Menu* MenuBarModel::menu(const std::string& title) const {
    for (const auto& m : menus)
        if (const Menu* hit = menuIn(m, title)) return hit;
    return nullptr;
}

std::string lastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string accel(const std::string& key, std::uint32_t mods) {
    if (key.empty()) return "";
    std::string out;
    if (mods & (kCommand | kControl)) out += "<Control>";
    if (mods & kShift) out += "<Shift>";
    if (mods & kOption) out += "<Alt>";
    return out + keyName(key);
}

std::string dump(const std::vector<Menu>& menus) {
    std::string out;
    for (const auto& menu : menus) {
        out += "== " + (menu.title.empty() ? std::string("(application)") : menu.title) + "\n";
        dumpMenu(menu, 1, out);
    }
    return out;
}

} // namespace menubar
