#pragma once
// The night schedule: the night window of a day (sunset and sunrise at the
// person's place, or set clock times), whether night applies at a moment, the
// moments the schedule flips, a manual light or dark choice that holds until
// the next flip, the schedule's one-line description, and a place guessed from
// the time zone's name. Pure functions; the only state is the two zone tables,
// built once on first use (thread-safe).
//
// Calendar work is libc's under the process's time zone (TZ), read afresh on
// every call. Minutes of the day are local, 0 (midnight) to 1439.
#include "platform/Clock.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace QmrNight {

using Moment = platform::WallTime;

struct Config {
    std::string mode = "off";       // "off", "on" or "auto"
    std::string from = "sunset";    // "sunset", or "time" for fromTime
    std::string fromTime = "20:00";
    std::string until = "sunrise";  // "sunrise", or "time" for untilTime
    std::string untilTime = "07:00";
    bool pages = true;              // night dims the document pages too
    std::optional<double> lat;      // degrees, north positive
    std::optional<double> lon;      // degrees, east positive
    std::string place;              // the label of the coordinates' place
    double setAt = 0;               // seconds since 1970 of the last manual choice; 0 none
};

struct Place {
    double lat = 0;
    double lon = 0;
    std::string label;
};

// (start, end) minutes; end below start spans midnight.
using Window = std::pair<int, int>;

// The local minute of sunrise (or sunset) on the day of `date`; none in polar
// day or night. `offsetMinutes` defaults to the time zone's offset on that date.
std::optional<int> solarEventMinutes(double lat, double lon, Moment date, bool sunrise,
                                     std::optional<int> offsetMinutes = std::nullopt);
// "H:MM" (blanks and tabs around it allowed) as a minute of the day.
std::optional<int> parseHHMM(const std::string& text);
int minutesOfDay(Moment date);
Moment startOfDay(Moment date);

std::optional<Window> window(const Config& config, Moment date);
bool inNight(const Config& config, Moment date, std::optional<int> nowMinutes = std::nullopt);
// The moments the window of `date`'s day opens or closes: the latest at or
// before `date`, the earliest strictly after it. Each is that local date's
// minute through mktime, so a daylight-saving day keeps the wall-clock minute.
std::optional<Moment> lastFlip(const Config& config, Moment date);
std::optional<Moment> nextFlip(const Config& config, Moment date);
bool manualHolds(const Config& config, Moment date);
bool isNightNow(const Config& config, Moment date);

// "8:31pm", "12:00am".
std::string clockLabel(int minute);
// The schedule in one line. `toggleHint` names the light/dark toggle in the
// "Always on" label (its shortcut as the menu shows it, or the menu path).
std::string windowLabel(const Config& config, Moment date,
                        const std::string& toggleHint = "View ▸ Toggle Light / Dark");

// The config with a place from the time zone when a sun time needs one.
Config ensurePlace(const Config& config);
std::optional<Place> placeFromTimeZone(const std::string& name);
// The current time zone's place.
std::optional<Place> placeFromTimeZone();

// The checks of "--night-selftest": one line each to `out`, then the verdict;
// 0 when all passed, 1 otherwise.
int selftest(std::FILE* out = stdout);

} // namespace QmrNight
