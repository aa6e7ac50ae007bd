/*
 * Works out when night begins and ends, from the sun or from set clock times, and whether it
 * applies at a given moment. window() turns a Config and a date into two minutes of the local day,
 * and inNight, the flips and the label all start from it. nightFlip turns those minutes into real
 * moments through nightWallMoment, and the latest flip decides whether a manual choice still
 * holds, which isNightNow then sets against the schedule. Coordinates can come from the time
 * zone's name through tables parsed once. Local dates and times follow the process's TZ.
 */
#include "app/settings/QmrNight.h"

#include "platform/DecimalText.h"
#include "platform/TimeZone.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <numbers>
#include <unordered_map>
#include <vector>

// The two texts of QmrNightTables.cpp (generated from tzdata).
namespace QmrNightTables {
// Read below as name=latitude,longitude entries parted by semicolons; aliasText holds alias=target
// entries parted the same way.
extern const char *const zoneText;
extern const char *const aliasText;
} // namespace QmrNightTables

namespace QmrNight {

namespace {

constexpr int kNightMinutesPerDay = 1440;
// Used, like the end below, when the set time in the Config does not parse.
constexpr int kNightFallbackStart = 1200; // 20:00
constexpr int kNightFallbackEnd = 420;    // 07:00

// The remainder keeps the sign in C++, so -30 stays -30 and needs a day added to become 1410. 1440
// becomes 0, which matters because solarEventMinutes can round up to 1440.
int nightWrapMinute(int minute) {
    int m = minute % kNightMinutesPerDay;
    return m < 0 ? m + kNightMinutesPerDay : m;
}

// Rounds down, not towards zero, so half a second before 1970 gives -1 and not 0.
std::time_t nightSecondsOf(Moment date) {
    return static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count());
}

Moment nightMomentOf(std::time_t seconds) {
    return Moment(std::chrono::seconds(seconds));
}

// The local calendar fields of a moment under the process's TZ, read afresh.
std::optional<std::tm> nightLocalFields(std::time_t seconds) {
    // localtime_r is not required to look at TZ by itself, so without this call a changed zone
    // could go unnoticed.
    tzset();
    std::tm fields{};
    if (!localtime_r(&seconds, &fields))
        return std::nullopt;
    return fields;
}

// The first moment at or after `low` whose local (date, minute) is not
// earlier than the wanted one; `low` must be before it and `high` at or after.
std::time_t nightFirstLocalAtOrPast(std::time_t low, std::time_t high, const std::tm &wanted,
                                    int minute) {
    auto reached = [&](std::time_t s) {
        auto f = nightLocalFields(s);
        if (!f)
            return true;
        // Year, then day of the year, then minute: the day number drops back to 0 at New Year, so
        // it can be compared only within one year.
        if (f->tm_year != wanted.tm_year)
            return f->tm_year > wanted.tm_year;
        if (f->tm_yday != wanted.tm_yday)
            return f->tm_yday > wanted.tm_yday;
        return f->tm_hour * 60 + f->tm_min >= minute;
    };
    // Halves the range while low stays before the wanted minute and high at or past it. When they
    // are one second apart, high is the answer; a range of four days takes at most 19 rounds.
    while (high - low > 1) {
        std::time_t mid = low + (high - low) / 2;
        (reached(mid) ? high : low) = mid;
    }
    return high;
}

// The moment the local wall clock reads `minute` on the day `dayOffset` days
// from the local date of `seconds`, through mktime with the daylight-saving
// state left to libc. A minute that occurs twice (the clocks going back)
// gives its first occurrence; a minute that does not occur (the clocks going
// forward) gives the moment the clock jumps past it, where the local minute
// of the day first reaches it.
std::optional<std::time_t> nightWallMoment(std::time_t seconds, int dayOffset, int minute) {
    auto today = nightLocalFields(seconds);
    if (!today)
        return std::nullopt;
    // The wanted local date, normalised across month and year ends.
    std::tm day{};
    day.tm_year = today->tm_year;
    day.tm_mon = today->tm_mon;
    // May run past the month: 31 December plus 1 gives day 32, which timegm turns into 1 January
    // of the next year. timegm also fills in tm_yday, which the comparisons below need. It works
    // in UTC, so no clock change can shift the date.
    day.tm_mday = today->tm_mday + dayOffset;
    day.tm_hour = 12;
    if (timegm(&day) == static_cast<std::time_t>(-1))
        return std::nullopt;
    std::tm fields{};
    fields.tm_year = day.tm_year;
    fields.tm_mon = day.tm_mon;
    fields.tm_mday = day.tm_mday;
    fields.tm_hour = minute / 60;
    fields.tm_min = minute % 60;
    fields.tm_isdst = -1;
    const std::time_t at = mktime(&fields);
    if (at == static_cast<std::time_t>(-1))
        return std::nullopt;
    auto readsAs = [&](std::time_t s) {
        auto f = nightLocalFields(s);
        return f && f->tm_year == day.tm_year && f->tm_yday == day.tm_yday &&
               f->tm_hour * 60 + f->tm_min == minute;
    };
    // Where clocks jump from 02:00 to 03:00, minute 150 (02:30) does not exist and mktime answers
    // with a time that reads differently, such as 03:30. The search then finds 03:00, the first
    // moment whose minute, 180, is at least 150.
    if (!readsAs(at)) {
        // Inside a gap: mktime answered to one side of it.
        constexpr std::time_t span = 2 * 86400;
        return nightFirstLocalAtOrPast(at - span, at + span, day, minute);
    }
    // Covers clocks that go back by an hour or by half an hour. If 01:30 occurs twice and mktime
    // chose the second, the moment 3600 seconds earlier also reads 01:30 and is returned. On an
    // ordinary day it reads 00:30 and at stands.
    for (std::time_t back : {3600, 1800}) {
        if (readsAs(at - back))
            return at - back;
    }
    return at;
}

// Empty pieces are left out, so "a;;b;" gives a and b, and an empty text gives no pieces. A final
// piece without a separator after it is kept.
std::vector<std::string> nightSplitDropEmpty(const std::string &text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

struct QmrNightZoneTables {
    // Latitude first, then longitude, in degrees.
    std::unordered_map<std::string, std::pair<double, double>> zones;
    std::unordered_map<std::string, std::string> aliases;
};

// Parses both texts on the first call, under a once_flag so that threads arriving together build
// them once. Nothing changes the maps afterwards, so the returned reference can be read without a
// lock. An entry of the wrong shape is skipped and the rest still load.
const QmrNightZoneTables &qmrNightTables() {
    static QmrNightZoneTables tables;
    static std::once_flag built;
    std::call_once(built, [] {
        for (const std::string &entry : nightSplitDropEmpty(QmrNightTables::zoneText, ';')) {
            auto nameAndValue = nightSplitDropEmpty(entry, '=');
            if (nameAndValue.size() != 2)
                continue;
            auto latAndLon = nightSplitDropEmpty(nameAndValue[1], ',');
            if (latAndLon.size() != 2)
                continue;
            auto lat = platform::decimalValue<double>(latAndLon[0]);
            auto lon = platform::decimalValue<double>(latAndLon[1]);
            if (!lat || !lon)
                continue;
            tables.zones[nameAndValue[0]] = {*lat, *lon};
        }
        for (const std::string &entry : nightSplitDropEmpty(QmrNightTables::aliasText, ';')) {
            auto aliasAndTarget = nightSplitDropEmpty(entry, '=');
            if (aliasAndTarget.size() != 2)
                continue;
            tables.aliases[aliasAndTarget[0]] = aliasAndTarget[1];
        }
    });
    return tables;
}

// Whether a manual choice stamped at `setAt` still holds at `date`.
bool nightChoiceHolds(const Config &config, Moment date) {
    // Zero means that no choice was made. Written as a negation, the test turns away NaN as well.
    if (!(config.setAt > 0))
        return false;
    auto last = lastFlip(config, date);
    // With no flip to end it, for example when start and end are the same minute, the choice goes
    // on holding.
    if (!last)
        return true;
    // A choice lasts until the next flip. With a night from 20:00 to 07:00, one made at 00:30
    // holds at 02:00, as the last flip was 20:00; from 07:00 on the last flip is later than the
    // choice and it has lapsed. A choice stamped exactly at a flip does not hold.
    return platform::secondsSince1970(*last) < config.setAt;
}

// Tries both window minutes on the date's own day and on the neighbouring day in the wanted
// direction, and keeps the nearest. At 02:00 with a night from 20:00 to 07:00, the last flip is
// yesterday's 20:00 and the next is today's 07:00. The window is worked out once, for the given
// date, so the neighbouring day uses the same sun times.
std::optional<Moment> nightFlip(const Config &config, Moment date, bool next) {
    auto span = window(config, date);
    if (!span)
        return std::nullopt;
    const std::time_t now = nightSecondsOf(date);
    std::optional<Moment> best;
    for (int dayOffset : {0, next ? 1 : -1}) {
        for (int minute : {span->first, span->second}) {
            auto at = nightWallMoment(now, dayOffset, minute);
            if (!at)
                continue;
            Moment candidate = nightMomentOf(*at);
            // A flip at exactly this moment counts as the last one, not the next.
            if (next ? candidate > date : candidate <= date) {
                if (!best || (next ? candidate < *best : candidate > *best))
                    best = candidate;
            }
        }
    }
    return best;
}

} // namespace

// Gives the local minute of sunrise or sunset on the date's local day, or none when the sun does
// not cross the horizon. An explicit offset in minutes replaces the zone's own in the result,
// though the day of the year still comes from the process's zone.
std::optional<int> solarEventMinutes(double lat, double lon, Moment date, bool sunrise,
                                     std::optional<int> offsetMinutes) {
    auto fields = nightLocalFields(nightSecondsOf(date));
    if (!fields)
        return std::nullopt;
    const double dayOfYear = fields->tm_yday + 1;
    // The factor is 2π/365, so gamma goes round once a year. The half day takes the middle of the
    // date, which gives one answer for the whole day whatever the hour asked about.
    const double gamma = 0.01721420632103996 * (dayOfYear - 1 + 0.5);
    const double declination = 0.006918 - 0.399912 * std::cos(gamma) + 0.070257 * std::sin(gamma) -
                               0.006758 * std::cos(2 * gamma) + 0.000907 * std::sin(2 * gamma) -
                               0.002697 * std::cos(3 * gamma) + 0.00148 * std::sin(3 * gamma);
    const double equationOfTime =
        229.18 * (0.000075 + 0.001868 * std::cos(gamma) - 0.032077 * std::sin(gamma) -
                  0.014615 * std::cos(2 * gamma) - 0.040849 * std::sin(2 * gamma));
    const double phi = lat * std::numbers::pi / 180;
    // cos(90.833°): the sun's centre just below the horizon, refraction included.
    const double x = -0.014538080502496963 / (std::cos(phi) * std::cos(declination)) -
                     std::tan(phi) * std::tan(declination);
    // Beyond ±1 there is no hour angle: for Svalbard in June x is near -2 and the sun stays up.
    // The negated form also refuses NaN.
    if (!(std::fabs(x) <= 1))
        return std::nullopt;
    const double hourAngle = std::acos(x) * 180 / std::numbers::pi;
    // The earth turns one degree in 4 minutes, and 720 is noon in UTC. For a New York sunset on 21
    // June, 720 + 296 + about 2 + 4 * 113.2 is about 1471; the offset of -240 brings it to about
    // 1231, or 8:31pm.
    double minutes = 720 - 4 * lon - equationOfTime + (sunrise ? -4 : 4) * hourAngle;
    minutes += offsetMinutes ? static_cast<double>(*offsetMinutes)
                             : static_cast<double>(fields->tm_gmtoff) / 60;
    // fmod keeps the sign, so a day is added and the remainder taken again. Rounding afterwards
    // can still give 1440, which window() wraps to 0.
    minutes = std::fmod(std::fmod(minutes, 1440) + 1440, 1440);
    return static_cast<int>(std::round(minutes));
}

// Surrounding blanks are ignored, so " 06:15 " gives 375. Anything but two numbers within 0 to 23
// and 0 to 59 gives none, "24:00" included.
std::optional<int> parseHHMM(const std::string &text) {
    const char *blanks = " \t";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::nullopt;
    std::string trimmed = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    auto pieces = nightSplitDropEmpty(trimmed, ':');
    if (pieces.size() != 2)
        return std::nullopt;
    auto hour = platform::decimalValue<int>(pieces[0]);
    auto minute = platform::decimalValue<int>(pieces[1]);
    if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59)
        return std::nullopt;
    return *hour * 60 + *minute;
}

int minutesOfDay(Moment date) {
    auto fields = nightLocalFields(nightSecondsOf(date));
    return fields ? fields->tm_hour * 60 + fields->tm_min : 0;
}

// Where the clocks jump over midnight, the day starts at the first moment after the jump. If the
// local time cannot be worked out, the date itself comes back.
Moment startOfDay(Moment date) {
    auto at = nightWallMoment(nightSecondsOf(date), 0, 0);
    return at ? nightMomentOf(*at) : date;
}

// Each end is settled by itself: the sun's time unless the setting is "time", then the set time
// when coordinates are missing or the sun does not cross the horizon, then the fixed hour when
// that text does not parse. The first minute is larger than the second when the night runs past
// midnight.
std::optional<Window> window(const Config &config, Moment date) {
    const bool place = config.lat.has_value() && config.lon.has_value();
    std::optional<int> start;
    if (config.from != "time" && place)
        start = solarEventMinutes(*config.lat, *config.lon, date, false);
    if (!start)
        start = parseHHMM(config.fromTime).value_or(kNightFallbackStart);
    std::optional<int> end;
    if (config.until != "time" && place)
        end = solarEventMinutes(*config.lat, *config.lon, date, true);
    if (!end)
        end = parseHHMM(config.untilTime).value_or(kNightFallbackEnd);
    const int s = nightWrapMinute(*start);
    const int e = nightWrapMinute(*end);
    // Equal ends would be a night of no length, so callers get none and treat it as no night.
    if (s == e)
        return std::nullopt;
    return Window{s, e};
}

bool inNight(const Config &config, Moment date, std::optional<int> nowMinutes) {
    auto span = window(config, date);
    if (!span)
        return false;
    const int now = nowMinutes.value_or(minutesOfDay(date));
    // Both sides are measured forward from the start, so midnight needs no special case. For 1200
    // to 420 the night is 660 minutes long: 02:00 lies 360 in and counts, while 07:00 lies exactly
    // 660 in and is already day.
    return nightWrapMinute(now - span->first) < nightWrapMinute(span->second - span->first);
}

std::optional<Moment> lastFlip(const Config &config, Moment date) {
    return nightFlip(config, date, false);
}

std::optional<Moment> nextFlip(const Config &config, Moment date) {
    return nightFlip(config, date, true);
}

bool manualHolds(const Config &config, Moment date) {
    return nightChoiceHolds(config, date);
}

// In mode "on" a manual choice that holds turns the dark off, and the same window flips end it. In
// "auto" it cancels the night but does not bring one on by day. Any other mode gives false.
bool isNightNow(const Config &config, Moment date) {
    if (config.mode == "on")
        return !nightChoiceHolds(config, date);
    if (config.mode == "auto")
        return inNight(config, date) && !nightChoiceHolds(config, date);
    return false;
}

std::string clockLabel(int minute) {
    const int m = nightWrapMinute(minute);
    int hour = (m / 60) % 12;
    if (hour == 0)
        hour = 12;
    // The longest label, such as "12:59pm", takes 7 characters and the closing null.
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d%s", hour, m % 60, m < 720 ? "am" : "pm");
    return text;
}

std::string windowLabel(const Config &config, Moment date, const std::string &toggleHint) {
    if (config.mode == "off")
        return "Off. Light and dark follow the Appearance setting above.";
    if (config.mode == "on") {
        return "Always on. Dark stays on at every hour; " + toggleHint +
               " still overrides it until the next morning.";
    }
    auto span = window(config, date);
    if (!span)
        return "No night tonight: the start and end land on the same minute.";
    // Whether the sun crosses the horizon depends on the latitude alone.
    const bool liveStart = config.from == "sunset" && config.lat &&
                           solarEventMinutes(*config.lat, config.lon.value_or(0), date, false);
    const bool liveEnd = config.until == "sunrise" && config.lat &&
                         solarEventMinutes(*config.lat, config.lon.value_or(0), date, true);
    // Names what really sets each end: a sunset setting on a date without a sunset counts as a set
    // time. The case of both must come first, since each later test looks at one end alone.
    std::string phrase = liveStart && liveEnd ? "sunset and sunrise"
                         : liveEnd            ? "a set time, then sunrise"
                         : liveStart          ? "sunset, then a set time"
                                              : "set times";
    // The place matters only when the sun sets an end, as in "sunset and sunrise in New York".
    if ((liveStart || liveEnd) && !config.place.empty())
        phrase += " in " + config.place;
    return "Dark " + clockLabel(span->first) + " to " + clockLabel(span->second) + " (" + phrase +
           ").";
}

// Returns the Config unchanged when neither end follows the sun, when both coordinates are there,
// or when the time zone is unknown. Otherwise latitude, longitude and label are replaced together,
// so that they describe one place.
Config ensurePlace(const Config &config) {
    if (config.from != "sunset" && config.until != "sunrise")
        return config;
    if (config.lat && config.lon)
        return config;
    auto place = placeFromTimeZone();
    if (!place)
        return config;
    Config placed = config;
    placed.lat = place->lat;
    placed.lon = place->lon;
    placed.place = place->label;
    return placed;
}

// A name in the zone table wins over an alias of the same name, and an alias is followed one step.
// The label is the last part of the resolved name, so America/New_York gives "New York".
std::optional<Place> placeFromTimeZone(const std::string &name) {
    const QmrNightZoneTables &tables = qmrNightTables();
    std::string zone = name;
    if (!tables.zones.count(zone)) {
        if (auto alias = tables.aliases.find(zone); alias != tables.aliases.end())
            zone = alias->second;
    }
    auto found = tables.zones.find(zone);
    if (found == tables.zones.end())
        return std::nullopt;
    auto pieces = nightSplitDropEmpty(zone, '/');
    std::string label = pieces.empty() ? zone : pieces.back();
    for (char &c : label) {
        if (c == '_')
            c = ' ';
    }
    return Place{found->second.first, found->second.second, label};
}

std::optional<Place> placeFromTimeZone() {
    return placeFromTimeZone(platform::currentTimeZoneName());
}

// Prints a line for each check and goes on after a failure, so one run shows them all. The result
// is 0 when all pass and 1 otherwise.
int selftest(std::FILE *out) {
    int failed = 0;
    auto check = [&](bool passed, const char *label) {
        std::fprintf(out, "%s%s\n", passed ? "  ok   " : "  FAIL ", label);
        if (!passed)
            ++failed;
    };
    // Allows less than 4 minutes either way; a missing result fails.
    auto near = [](std::optional<int> minute, int expected) {
        return minute && std::abs(*minute - expected) < 4;
    };
    // 21 June and 21 December 2026, 12:00 UTC.
    std::tm juneFields{};
    juneFields.tm_year = 126;
    juneFields.tm_mon = 5;
    juneFields.tm_mday = 21;
    juneFields.tm_hour = 12;
    std::tm decemberFields = juneFields;
    decemberFields.tm_mon = 11;
    const Moment june = nightMomentOf(timegm(&juneFields));
    const Moment december = nightMomentOf(timegm(&decemberFields));
    const double nyLat = 40.71, nyLon = -74.01, svalbardLat = 78.22, svalbardLon = 15.65;

    std::fprintf(out, "QmrNight selftest\n");
    // The offsets are given outright, so the machine's own zone does not shift the expected
    // minutes: -240 is summer time in New York and -300 winter time.
    check(near(solarEventMinutes(nyLat, nyLon, june, false, -240), 1231),
          "New York sunset on 21 June is 8:31pm (EDT)");
    check(near(solarEventMinutes(nyLat, nyLon, june, true, -240), 325),
          "New York sunrise on 21 June is 5:25am (EDT)");
    check(near(solarEventMinutes(nyLat, nyLon, december, false, -300), 992),
          "New York sunset on 21 December is 4:32pm (EST)");
    check(near(solarEventMinutes(nyLat, nyLon, december, true, -300), 437),
          "New York sunrise on 21 December is 7:17am (EST)");
    check(!solarEventMinutes(svalbardLat, svalbardLon, june, false, 120),
          "Svalbard in June has no sunset, and the equation returns nil rather than a number");

    // With no sunset or sunrise, the set times must come through: 21:30 is 1290 and 06:15 is 375.
    Config polar{"auto", "sunset", "21:30", "sunrise", "06:15"};
    polar.lat = svalbardLat;
    polar.lon = svalbardLon;
    check(window(polar, june) == Window(1290, 375),
          "…and the set times carry the window instead of the schedule silently stopping");
    check(!window(Config{"auto", "time", "20:00", "time", "20:00"}, june),
          "a window whose start equals its end is no night at all");

    const Config evening{"auto", "time", "20:00", "time", "07:00"};
    const Moment now = platform::Clock::system().wallNow();
    check(inNight(evening, now, 120), "2am is inside an 8pm-to-7am window");
    check(inNight(evening, now, 1380), "11pm is inside it");
    check(!inNight(evening, now, 720), "noon is outside it");
    check(!inNight(evening, now, 420), "7am, the boundary itself, is already day");
    check(inNight(evening, now, 120),
          "…and a naive start<=now<end comparison would get 2am WRONG (the test discriminates)");

    const Moment today = startOfDay(now);
    const double todaySeconds = platform::secondsSince1970(today);
    const Moment twoAm = today + std::chrono::seconds(7200);
    Config chosen = evening;
    // 1800 seconds past midnight is 00:30, after yesterday's flip at 20:00.
    chosen.setAt = todaySeconds + 1800;
    check(manualHolds(chosen, twoAm),
          "a choice made at 12:30am still holds at 2am, before the 7am flip");
    // Six hours before midnight is 18:00 yesterday, ahead of the 20:00 flip that ends the choice.
    chosen.setAt = todaySeconds - 21600;
    check(!manualHolds(chosen, twoAm), "a choice made before the 8pm flip has expired by 2am");
    chosen.setAt = 0;
    check(!manualHolds(chosen, twoAm), "no choice ever made means the schedule owns it");
    Config off = evening;
    off.mode = "off";
    check(!isNightNow(off, twoAm), "mode off is never night, whatever the hour");
    Config on = evening;
    on.mode = "on";
    // 46800 seconds is 13 hours, well outside the evening window; setAt is 0 here, so no manual
    // choice interferes.
    check(isNightNow(on, today + std::chrono::seconds(46800)), "mode on is night at 1pm as well");

    auto newYork = placeFromTimeZone("America/New_York");
    check(newYork && std::fabs(newYork->lat - nyLat) < 0.5 &&
              std::fabs(newYork->lon - nyLon) < 0.5 && newYork->label == "New York",
          "America/New_York resolves to New York");
    check(placeFromTimeZone("US/Eastern").has_value(),
          "the retired name US/Eastern resolves through the alias table");
    check(!placeFromTimeZone("Not/AZone"),
          "an unknown zone returns nil rather than a plausible guess");
    check(clockLabel(1231) == "8:31pm" && clockLabel(0) == "12:00am" &&
              clockLabel(720) == "12:00pm" && clockLabel(325) == "5:25am",
          "times read as 8:31pm / 12:00am / 12:00pm / 5:25am");

    if (failed == 0) {
        std::fprintf(out, "QmrNight selftest: PASS\n");
        return 0;
    }
    std::fprintf(out, "QmrNight selftest: %d FAILED\n", failed);
    return 1;
}

} // namespace QmrNight
