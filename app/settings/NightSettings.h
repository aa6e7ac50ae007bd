#pragma once
// The night settings as the configuration document holds them, read into a
// QmrNight::Config, and what follows from them now. Every call rereads the
// document; the present moment is the dispatcher's wall clock.
#include "app/settings/QmrNight.h"

#include <optional>
#include <string>

namespace NightSettings {

// The configuration's night keys; missing or ill-typed keys give the
// defaults. "night_lat"/"night_lon" are read as numbers or numeric text within
// ±90/±180. When the mode is not "off" and a coordinate is missing, a place
// from the time zone is filled in and stored once.
QmrNight::Config nightCfg();

// Whether night applies now (QmrNight::isNightNow of nightCfg()).
bool nightNow();

// How the schedule and the Appearance setting combine, when there is
// something to say (mode "auto" only).
std::optional<std::string> nightBaseNote();

} // namespace NightSettings
