/*
 * Searches menu trees and turns menus and shortcuts into text. Lookups and the listing walk a tree
 * the same way, item by item, going into a submenu straight after the item that holds it. Both
 * shortcut renderers share one table of named keys, so a key added there reaches the accelerator,
 * the label and the listing together. Nothing here changes a menu, and the pointers the searches
 * return point into the model itself, so they last only while its item vectors stay untouched.
 */
#include "app/menus/menubar/MenuModel.h"

#include <cctype>
#include <map>

namespace menubar {
namespace {

const MenuItem* findIn(const Menu& menu, const std::string& action, const std::optional<std::string>& payload) {
    for (const auto& item : menu.items) {
        // Without a payload the action alone decides. With one, an item that has no payload can't
        // match, because an empty optional never equals a filled one.
        if (!item.isSeparator() && item.action == action && (!payload || item.payload == payload)) return &item;
        if (item.submenu)
            if (const MenuItem* hit = findIn(*item.submenu, action, payload)) return hit;
    }
    return nullptr;
}

const Menu* menuIn(const Menu& menu, const std::string& title) {
    // This compares the submenu's own title, not that of the item holding it. An empty title
    // matches the first untitled menu.
    if (menu.title == title) return &menu;
    for (const auto& item : menu.items)
        if (item.submenu)
            if (const Menu* hit = menuIn(*item.submenu, title)) return hit;
    return nullptr;
}

// The keys the tables use that have a name: the desktop's accelerator name
// and the label a person reads.
struct NamedKey {
    const char* accel;
    const char* label;
};

const NamedKey* namedKey(const std::string& key) {
    // Built once and never changed, so the pointers handed out stay valid. The whole string is the
    // key, so a three-byte arrow is looked up as one unit.
    static const std::map<std::string, NamedKey> names = {
        {"\r", {"Return", "Return"}},     {" ", {"space", "Space"}},
        {"\t", {"Tab", "Tab"}},           {"=", {"equal", "="}},
        {"-", {"minus", "-"}},            {"/", {"slash", "/"}},
        {"[", {"bracketleft", "["}},      {"]", {"bracketright", "]"}},
        {"\\", {"backslash", "\\"}},     {",", {"comma", ","}},
        {".", {"period", "."}},           {"?", {"question", "?"}},
        {";", {"semicolon", ";"}},        {"'", {"apostrophe", "'"}},
        {"`", {"grave", "`"}},            {"+", {"plus", "+"}},
        {kUpArrow, {"Up", "Up"}},         {kDownArrow, {"Down", "Down"}},
        {kF11, {"F11", "F11"}},
    };
    auto it = names.find(key);
    return it == names.end() ? nullptr : &it->second;
}

std::string keyName(const std::string& key) {
    const NamedKey* named = namedKey(key);
    return named ? named->accel : key;
}

void dumpMenu(const Menu& menu, int depth, std::string& out) {
    for (const auto& item : menu.items) {
        out.append(size_t(depth) * 2, ' ');
        if (item.isSeparator()) {
            out += "---\n";
            continue;
        }
        out += item.title;
        // The test is on the rendered text because a keyless item can still carry the default
        // Command mask.
        if (std::string a = accel(item.key, item.mods); !a.empty()) out += " [" + a + "]";
        if (!item.action.empty()) {
            out += " ->" + item.action;
            if (item.payload) out += "(" + *item.payload + ")";
        }
        if (item.checked) out += " (on)";
        else if (item.toggle) out += " (off)";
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
    // "/a/b/" becomes "/a/b" and gives "b". The size test keeps the root's single slash, so "/"
    // gives an empty string.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string accel(const std::string& key, std::uint32_t mods) {
    if (key.empty()) return "";
    std::string out;
    // One test covers both flags, so holding both still writes a single <Control>.
    if (mods & (kCommand | kControl)) out += "<Control>";
    if (mods & kShift) out += "<Shift>";
    if (mods & kOption) out += "<Alt>";
    return out + keyName(key);
}

std::string shortcutLabel(const std::string& key, std::uint32_t mods) {
    if (key.empty()) return "";
    std::string out;
    if (mods & kShift) out += "Shift+";
    if (mods & (kCommand | kControl)) out += "Ctrl+";
    if (mods & kOption) out += "Alt+";
    if (const NamedKey* named = namedKey(key)) return out + named->label;
    // The cast matters because toupper is undefined for negative char values. Longer unnamed keys
    // are appended unchanged.
    if (key.size() == 1) return out + char(std::toupper(static_cast<unsigned char>(key[0])));
    return out + key;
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
