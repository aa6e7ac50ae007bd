#pragma once
// The icon of a symbol key of the wizard's screens: a checklist row's
// (ChecklistRow::symbol, a step's own symbol) or a screen's marks and
// buttons ("hand.raised.fill", "arrow.right") as an icon of the desktop's
// symbolic icon theme.
#include <string>

namespace ChecklistSymbolIcons {

// The symbolic icon name for a symbol key ("accessibility" gives
// "preferences-desktop-accessibility-symbolic"); an unknown key, a step's
// own included, gives the icon of "lock.shield".
std::string iconName(const std::string &symbol);

} // namespace ChecklistSymbolIcons
