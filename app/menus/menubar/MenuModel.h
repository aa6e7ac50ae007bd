#pragma once
// The menus as plain data: what the main menu, the status item's menu and the
// Dock block are made of. The ui/ adapter turns them into the toolkit's menu
// models and actions; tests read them directly.
//
// Keys are kept as the table gives them (a key character and the modifier
// mask with Command, Shift, Option and Control) and rendered for this desktop
// by `accel`: Command and Control both become Control, Option becomes Alt.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace menubar {

// Modifier flags, with the values the shortcut table uses.
enum Mods : std::uint32_t {
    kNoMods = 0,
    kCommand = 1u << 20,
    kShift = 1u << 17,
    kOption = 1u << 19,
    kControl = 1u << 18,
};

// Function keys used as key equivalents (private-use characters).
inline constexpr const char* kUpArrow = "\xEF\x9C\x80";   // U+F700
inline constexpr const char* kDownArrow = "\xEF\x9C\x81"; // U+F701
inline constexpr const char* kF11 = "\xEF\x9C\x8E";       // U+F70E

// Who receives an item's action: the application delegate, or the focused
// window's own handling (cut, copy, close tab, minimize, tab moves, ...).
enum class Target { delegate, firstResponder };

struct Menu;

struct MenuItem {
    enum class Kind { item, separator };
    Kind kind = Kind::item;
    std::string title;
    std::string action; // the command it sends ("newTab"); empty for none
    std::string key;    // key equivalent; "" for none
    std::uint32_t mods = kCommand;
    Target target = Target::delegate;
    std::optional<std::string> payload; // a path, a tool id, a sort key, "doc\napp"
    std::string toolTip;
    bool checked = false;
    // A switch: the toolkit shows a check mark that follows `checked`.
    bool toggle = false;
    bool alternate = false; // shown below its primary here, with its own key
    bool enabled = true;    // only what the build fixes; validation decides the rest
    // Left out of the shown menu; its key still answers while
    // `allowsKeyEquivalentWhenHidden` (the close-menu de-duplication sets both).
    bool hidden = false;
    bool allowsKeyEquivalentWhenHidden = false;
    std::shared_ptr<Menu> submenu;

    bool isSeparator() const { return kind == Kind::separator; }
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

// The whole bar: the application menu (untitled), then File, Edit, View, Go,
// Tools, Window and Help.
struct MenuBarModel {
    std::vector<Menu> menus;
    // The first item anywhere in the bar with this action (and payload, when
    // given); null when none.
    const MenuItem* find(const std::string& action,
                         const std::optional<std::string>& payload = std::nullopt) const;
    // The menu with this title, searched through submenus; null when none.
    const Menu* menu(const std::string& title) const;
};

inline MenuItem separator() {
    MenuItem s;
    s.kind = MenuItem::Kind::separator;
    return s;
}

// An item that runs an action and has no key (checked when asked).
inline MenuItem actionItem(std::string title, std::string action, bool checked = false) {
    MenuItem i;
    i.title = std::move(title);
    i.action = std::move(action);
    i.mods = kNoMods;
    i.checked = checked;
    return i;
}

// A line that only informs: no action, no key, disabled.
inline MenuItem disabledLine(std::string title) {
    MenuItem i;
    i.title = std::move(title);
    i.mods = kNoMods;
    i.enabled = false;
    return i;
}

// The desktop's accelerator for a key and mask ("<Control><Shift>t",
// "<Alt>Up", "F11"); "" when there is no key.
std::string accel(const std::string& key, std::uint32_t mods);
// The same shortcut as a person reads it: modifiers in the order Shift, Ctrl,
// Alt, then the key ("Ctrl+=", "Shift+Ctrl+T", "F11"); "" without a key.
std::string shortcutLabel(const std::string& key, std::uint32_t mods);

// The last component of a path, trailing slashes aside ("/a/b/" gives "b").
std::string lastComponent(const std::string& path);

// A readable listing of a menu tree, one item a line, indented by depth:
// title, [accel], ->action(payload), flags. Used by tests and the dump.
std::string dump(const std::vector<Menu>& menus);

} // namespace menubar
