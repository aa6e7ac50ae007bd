#pragma once
// Whether somebody is at this computer: the seconds since the last keyboard
// or pointer input and whether something (a film, a call) holds the display
// awake. The desktop side installs the two readers at launch; until then, or
// when a reading fails, the answers lean towards "someone is there".
#include <functional>
#include <optional>

namespace VKUpdate {

// Seconds since the last input of the session; none when it cannot be read.
extern std::function<std::optional<double>()> idleSecondsReader;
// Whether an idle inhibitor of the session is held; none when unreadable.
extern std::function<std::optional<bool>()> displayInhibitedReader;

// The idle allowances without and with a display held awake, in seconds.
inline constexpr double courtesyIdleRelease = 900;
inline constexpr double courtesyIdleReleaseWatched = 3600;

// Seconds since the last input; an unreadable or negative reading is 0.
double secondsSinceInput();
// True unless the inhibitors could be read and none holds the display.
bool displayHeldAwake();
// True when `idleSeconds` is below the allowance that applies.
bool someoneStillThere(double idleSeconds, bool displayHeldAwake);

} // namespace VKUpdate
