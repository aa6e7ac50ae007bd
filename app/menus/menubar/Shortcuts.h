#pragma once
// The fourteen commands whose shortcuts the person may change, their default
// keys, and how an override text from the configuration's "shortcuts"
// dictionary is read. Overrides are read afresh at every menu build; an
// unusable text falls back to the default silently, "none" removes the key.
#include "app/menus/menubar/MenuModel.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace menubar {

struct CustomAction {
    std::string id;
    std::string label;
    std::string key;
    std::uint32_t mods = kNoMods;
    std::string sel; // the command the item sends
};

using KeyCombo = std::pair<std::string, std::uint32_t>;

// The text that removes a shortcut.
inline constexpr const char* kShortcutNone = "none";

// The table, in order (a fresh copy on each call).
std::vector<CustomAction> customizableActions();
// The row with this id; the menus only ask for ids of the table.
CustomAction act(const std::string& id);

// A combination text such as "cmd+shift+t": lower-cased, split on "+", each
// piece trimmed of spaces and tabs; modifier words (and their symbols) add
// to the mask, "return"/"enter"/"↩" and "space" name those keys, any other
// piece gives its first character. "cmd" and "ctrl" both mean Control here.
KeyCombo parseCombo(const std::string& text);

// The row's shortcut under `config` (the configuration document): the
// override when "shortcuts" is a dictionary of texts holding a usable one,
// nothing for "none" in any case, else the defaults.
KeyCombo shortcutFor(const CustomAction& row, const nlohmann::json& config);

// A menu item for the row: its label, command and resolved key.
MenuItem mic(const CustomAction& row, const nlohmann::json& config);

// Stores `text` under `id` in the configuration's "shortcuts" (a fresh
// dictionary when the stored value is not one of texts); an empty text
// removes the id. Nothing is validated: the reader decides what it means.
void setShortcut(nlohmann::json& config, const std::string& id, const std::string& text);

} // namespace menubar
