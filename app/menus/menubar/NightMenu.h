#pragma once
// The View menu's Night Mode submenu, built from what it is given: the night
// settings, the present moment, the scheme in force, the Appearance setting
// and the note on how the two combine. A new menu on every build; the main
// menu rebuilds it whenever the configuration changes.
#include "app/menus/menubar/MenuModel.h"
#include "app/settings/QmrNight.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace menubar {

struct NightMenuInputs {
    QmrNight::Config night;               // the configuration's night settings
    QmrNight::Moment now{};               // the present moment
    std::string resolvedScheme = "light"; // "dark" or "light"
    std::string appearance = "light";     // the "appearance" string; "light" when absent
    std::optional<std::string> baseNote;  // the schedule and Appearance note, when one applies
};

// "Off", "Automatically at Night", "Always On" with the configured mode on;
// in mode "off" nothing more. Otherwise the schedule's line (`toggleHint`
// names the light/dark toggle in it), the note with "Set Appearance to
// Follow System" while Appearance is Dark, the paused line with "Resume the
// Schedule Now" while a manual choice holds, "Relight Document Pages" (on
// while night dims pages) and "Night Schedule…".
Menu nightMenu(const NightMenuInputs &in, const std::string &toggleHint);

// How a person reaches the light/dark toggle: its shortcut as the menu shows
// it ("Shift+Ctrl+T"), else "View ▸ Toggle Light / Dark".
std::string toggleThemeHint(const nlohmann::json &config);

} // namespace menubar
