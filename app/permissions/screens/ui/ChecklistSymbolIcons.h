#pragma once
// The icon of a checklist row: the row's symbol key (ChecklistRow::symbol, a
// step's own symbol) as an icon of the desktop's symbolic icon theme.
#include <string>

namespace ChecklistSymbolIcons {

// The symbolic icon name for a symbol key ("accessibility" gives
// "preferences-desktop-accessibility-symbolic"); an unknown key, a step's
// own included, gives the icon of "lock.shield".
std::string iconName(const std::string &symbol);

} // namespace ChecklistSymbolIcons
