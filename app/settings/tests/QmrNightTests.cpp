/*
 * Pins down the night schedule: how times are read, when the dark window starts and ends, how long
 * a manual choice lasts, what the label says and where a missing place comes from. The schedule
 * follows the process's local time, so tests that depend on it pick a zone through the fixture and
 * build their moments from UTC fields. Window ends are minutes of the local day, flips are
 * absolute moments, and the daylight saving rows check that the two agree.
 */
#include "app/settings/QmrNight.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <sstream>

namespace QmrNightTables {
extern const char *const zoneText;
extern const char *const aliasText;
} // namespace QmrNightTables

using namespace QmrNight;
using std::chrono::seconds;

namespace {

// Each test sets the process's TZ itself; the one it found is put back.
class Night : public ::testing::Test {
protected:
    // The value is copied because a later setenv may invalidate the pointer getenv returned. An
    // unset TZ is kept as nullopt, so TearDown can tell it from an empty one.
    void SetUp() override {
        const char *tz = std::getenv("TZ");
        savedTZ = tz ? std::optional<std::string>(tz) : std::nullopt;
    }
    void TearDown() override {
        if (savedTZ) {
            setenv("TZ", savedTZ->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // The C library caches the zone, so the restored value counts for later tests once tzset
        // has read it.
        tzset();
    }
    static void zone(const char *name) {
        setenv("TZ", name, 1);
        tzset();
    }
    // A UTC calendar moment.
    static Moment utc(int year, int month, int day, int hour, int minute = 0, int second = 0) {
        std::tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
        // timegm reads the fields as UTC whatever zone the test has set; mktime would shift them
        // by that zone's offset.
        return Moment(seconds(timegm(&fields)));
    }
    static Config times(const std::string &from, const std::string &until,
                        const std::string &mode = "auto") {
        return Config{mode, "time", from, "time", until};
    }

    std::optional<std::string> savedTZ;
};

// Seconds since 1970 (-1 for none), so a failure prints readable moments.
double secs(std::optional<Moment> moment) {
    return moment ? platform::secondsSince1970(*moment) : -1;
}

// Splits the text at semicolons and each entry at its first equals sign. Pieces without an equals
// sign are dropped, a repeated name keeps its last value, and blanks are not trimmed, so they
// would become part of a key.
std::map<std::string, std::string> nightTableEntries(const char *text) {
    std::map<std::string, std::string> entries;
    std::stringstream in(text);
    std::string entry;
    while (std::getline(in, entry, ';')) {
        size_t eq = entry.find('=');
        if (eq != std::string::npos)
            entries[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return entries;
}

} // namespace

// The result is hours times 60 plus minutes: "7:5" gives 7 * 60 + 5 = 425. Blanks and tabs around
// the text are ignored, but a trailing newline or a blank before the colon is refused. Unreadable
// text gives nullopt, which keeps it distinct from midnight, minute 0.
TEST_F(Night, ParseHHMMReadsHoursAndMinutesOnly) {
    const struct {
        const char *text;
        std::optional<int> minute;
    } rows[] = {
        {"7:5", 425},
        {"00:00", 0},
        {"23:59", 1439},
        {" \t08:30 ", 510},
        {"8::30", 510},
        {"+8:30", 510},
        {"24:00", std::nullopt},
        {"12:60", std::nullopt},
        {"-1:00", std::nullopt},
        {"12", std::nullopt},
        {"1:2:3", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"8:30\n", std::nullopt},
        {"8 :30", std::nullopt},
        {"a:30", std::nullopt},
    };
    for (const auto &row : rows)
        EXPECT_EQ(parseHHMM(row.text), row.minute) << '"' << row.text << '"';
}

// 20:00 is minute 1200 and 07:00 is minute 420. Because the start is the larger number, night is a
// minute of at least 1200 or below 420, so 419 is still dark and 420 is day.
TEST_F(Night, AWindowOverMidnightHoldsItsStartAndNotItsEnd) {
    zone("UTC");
    const Config evening = times("20:00", "07:00");
    const Moment day = utc(2026, 3, 10, 12);
    EXPECT_EQ(window(evening, day), Window(1200, 420));
    for (int minute : {1200, 1380, 120, 0, 419})
        EXPECT_TRUE(inNight(evening, day, minute)) << minute;
    for (int minute : {420, 720, 1199})
        EXPECT_FALSE(inNight(evening, day, minute)) << minute;
    // The minute of the moment itself when none is given.
    EXPECT_TRUE(inNight(evening, utc(2026, 3, 10, 2)));
    EXPECT_FALSE(inNight(evening, utc(2026, 3, 10, 7)));
    // Unreadable times fall back to 20:00 and 07:00.
    EXPECT_EQ(window(times("late", "25:00"), day), Window(1200, 420));
}

// At 78 degrees north the sun does not set on 21 June, so there is no solar minute to use. The
// times stored beside "sunset" and "sunrise" step in: 21:30 is 21 * 60 + 30 = 1290 and 06:15 is
// 375. Oslo is at UTC+2 in June.
TEST_F(Night, APolarDayFallsBackToTheSetTimes) {
    zone("Europe/Oslo");
    Config svalbard{"auto", "sunset", "21:30", "sunrise", "06:15"};
    svalbard.lat = 78.22;
    svalbard.lon = 15.65;
    const Moment june = utc(2026, 6, 21, 12);
    EXPECT_FALSE(solarEventMinutes(78.22, 15.65, june, false));
    EXPECT_EQ(window(svalbard, june), Window(1290, 375));
    EXPECT_TRUE(isNightNow(svalbard, utc(2026, 6, 21, 21, 0))) << "23:00 local";
    EXPECT_FALSE(isNightNow(svalbard, utc(2026, 6, 21, 10, 0))) << "noon local";
    EXPECT_EQ(windowLabel(svalbard, june), "Dark 9:30pm to 6:15am (set times).");
}

// 19:15 UTC is 21:15 in Berlin in May, minute 1275, so the moment sits right on the shared start
// and end. A window of zero length must not be taken for a whole day, and without a window there
// are no flips.
TEST_F(Night, EqualStartAndEndIsNoNight) {
    zone("Europe/Berlin");
    for (const char *mode : {"auto", "on"}) {
        const Config same = times("21:15", "21:15", mode);
        const Moment at = utc(2026, 5, 4, 19, 15);
        EXPECT_FALSE(window(same, at));
        EXPECT_FALSE(lastFlip(same, at));
        EXPECT_FALSE(nextFlip(same, at));
        EXPECT_FALSE(inNight(same, at, 1275));
    }
    EXPECT_FALSE(isNightNow(times("21:15", "21:15"), utc(2026, 5, 4, 19, 15)));
    EXPECT_EQ(windowLabel(times("21:15", "21:15"), utc(2026, 5, 4, 12)),
              "No night tonight: the start and end land on the same minute.");
}

// lastFlip includes the moment it is asked about and nextFlip does not, so code that wakes on a
// flip and asks again gets the following one, not the same one.
TEST_F(Night, FlipsAreTheWindowsMinutesAroundTheMoment) {
    zone("Europe/Berlin"); // UTC+2 in May
    const Config evening = times("20:00", "07:00");
    const Moment noon = utc(2026, 5, 4, 10);
    const Moment morning = utc(2026, 5, 4, 5);   // 07:00
    const Moment evening8 = utc(2026, 5, 4, 18); // 20:00
    EXPECT_EQ(secs(lastFlip(evening, noon)), secs(morning));
    EXPECT_EQ(secs(nextFlip(evening, noon)), secs(evening8));
    EXPECT_EQ(secs(lastFlip(evening, evening8)), secs(evening8)) << "a flip is its own last flip";
    EXPECT_EQ(secs(nextFlip(evening, evening8)), secs(utc(2026, 5, 5, 5)))
        << "the next one is the morning after";
    // Midnight UTC is 02:00 in Berlin, before that day's first flip at 07:00, so the search has to
    // reach back into the previous local day.
    EXPECT_EQ(secs(lastFlip(evening, utc(2026, 5, 4, 0))), secs(utc(2026, 5, 3, 18)))
        << "02:00: last evening's";
    EXPECT_EQ(secs(nextFlip(evening, utc(2026, 5, 4, 0))), secs(morning));
}

// Flips have to come from the local calendar: counting hours from midnight would put them an hour
// off once the clocks have changed. 02:30 on 8 March does not exist, so its flip is the first
// moment after the gap, 07:00 UTC. 01:30 on 1 November occurs at 05:30 and 06:30 UTC, and the
// earlier one counts.
TEST_F(Night, FlipsKeepTheWallClockMinuteOverDaylightSavingChanges) {
    zone("America/New_York");
    const struct {
        const char *what;
        Config config;
        Moment from;
        Moment flip;
        bool nightAfter;
    } rows[] = {
        // 8 March 2026: 02:00 EST becomes 03:00 EDT.
        {"spring, 07:00 EDT", times("20:00", "07:00"), utc(2026, 3, 8, 5, 30), utc(2026, 3, 8, 11),
         false},
        {"spring, 20:00 EDT", times("20:00", "07:00"), utc(2026, 3, 8, 16), utc(2026, 3, 9, 0),
         true},
        {"spring, 02:30 falls in the gap: night from 03:00 EDT", times("02:30", "07:00"),
         utc(2026, 3, 8, 5, 30), utc(2026, 3, 8, 7), true},
        // 1 November 2026: 02:00 EDT becomes 01:00 EST.
        {"autumn, 07:00 EST", times("20:00", "07:00"), utc(2026, 11, 1, 4, 30),
         utc(2026, 11, 1, 12), false},
        {"autumn, 20:00 EST", times("20:00", "07:00"), utc(2026, 11, 1, 16), utc(2026, 11, 2, 1),
         true},
        {"autumn, 01:30 comes twice: the first", times("01:30", "07:00"), utc(2026, 11, 1, 4, 30),
         utc(2026, 11, 1, 5, 30), true},
    };
    for (const auto &row : rows) {
        auto flip = nextFlip(row.config, row.from);
        ASSERT_TRUE(flip) << row.what;
        EXPECT_EQ(secs(flip), secs(row.flip)) << row.what;
        EXPECT_EQ(secs(lastFlip(row.config, row.flip)), secs(row.flip)) << row.what;
        EXPECT_EQ(isNightNow(row.config, row.flip - seconds(1)), !row.nightAfter) << row.what;
        EXPECT_EQ(isNightNow(row.config, row.flip), row.nightAfter) << row.what;
    }
    // The start of a day with a change is its midnight, not 24 hours before the next.
    EXPECT_EQ(secs(startOfDay(utc(2026, 3, 8, 20))), secs(utc(2026, 3, 8, 5)));
    // The moment is 15:00 EST, but the day began in EDT. Taking 15 hours off would give 05:00 UTC,
    // an hour after the real midnight.
    EXPECT_EQ(secs(startOfDay(utc(2026, 11, 1, 20))), secs(utc(2026, 11, 1, 4)));
}

TEST_F(Night, AManualChoiceHoldsUntilTheNextFlip) {
    zone("UTC");
    Config on = times("20:00", "07:00", "on");
    const Moment day = utc(2026, 4, 14, 0);
    for (int hour = 0; hour < 24; ++hour) {
        EXPECT_TRUE(isNightNow(on, day + std::chrono::hours(hour)))
            << "mode on, no choice, " << hour << ":00";
    }

    // Light chosen at 21:00: day until 07:00, night again from then on.
    on.setAt = platform::secondsSince1970(utc(2026, 4, 14, 21));
    // A choice holds as long as no flip has come after its setAt stamp. At 23:00 the last flip is
    // 20:00, before the choice at 21:00, so it holds; at 07:00 the last flip is 07:00 itself, so
    // it ends on that very second.
    EXPECT_TRUE(manualHolds(on, utc(2026, 4, 14, 23)));
    EXPECT_FALSE(isNightNow(on, utc(2026, 4, 14, 23)));
    EXPECT_FALSE(isNightNow(on, utc(2026, 4, 15, 6, 59, 59)));
    EXPECT_FALSE(manualHolds(on, utc(2026, 4, 15, 7)));
    EXPECT_TRUE(isNightNow(on, utc(2026, 4, 15, 7)))
        << "the morning flip ends the hold in mode on too";

    // The copy keeps the 21:00 stamp, so just the mode differs. Once the hold ends, "on" turns
    // dark at once, while "auto" stays light until 20:00.
    Config autoMode = on;
    autoMode.mode = "auto";
    EXPECT_FALSE(isNightNow(autoMode, utc(2026, 4, 14, 23)));
    EXPECT_TRUE(isNightNow(autoMode, utc(2026, 4, 15, 20))) << "the evening flip after the choice";
    EXPECT_FALSE(isNightNow(autoMode, utc(2026, 4, 15, 12))) << "day, choice or not";

    // A choice made before the last flip has expired.
    on.setAt = platform::secondsSince1970(utc(2026, 4, 14, 19));
    EXPECT_FALSE(manualHolds(on, utc(2026, 4, 14, 21)));
    EXPECT_TRUE(isNightNow(on, utc(2026, 4, 14, 21)));

    // No window, so no flip: a stamped choice holds for good.
    Config never = times("20:00", "20:00", "on");
    never.setAt = platform::secondsSince1970(utc(2026, 4, 14, 21));
    for (Moment at : {utc(2026, 4, 14, 22), utc(2026, 4, 20, 3), utc(2027, 1, 1, 12)}) {
        EXPECT_TRUE(manualHolds(never, at));
        EXPECT_FALSE(isNightNow(never, at));
    }
    EXPECT_FALSE(isNightNow(times("20:00", "07:00", "sometimes"), utc(2026, 4, 14, 23)))
        << "unknown mode is off";
}

TEST_F(Night, WindowLabelSaysWhatTheScheduleDoes) {
    zone("America/New_York");
    const Moment june = utc(2026, 6, 24, 16); // the sun sets at 8:31pm and rises at 5:25am
    // Fields left out take their defaults, which the labels below show: sunset with 20:00 as its
    // set time, and sunrise with 07:00.
    Config config{"off"};
    EXPECT_EQ(windowLabel(config, june),
              "Off. Light and dark follow the Appearance setting above.");
    config.mode = "on";
    EXPECT_EQ(windowLabel(config, june, "Ctrl+Shift+T"),
              "Always on. Dark stays on at every hour; Ctrl+Shift+T still overrides it until the "
              "next morning.");
    EXPECT_EQ(windowLabel(config, june), "Always on. Dark stays on at every hour; View ▸ Toggle "
                                         "Light / Dark still overrides it until the next "
                                         "morning.");

    EXPECT_EQ(windowLabel(times("20:00", "07:30"), june), "Dark 8:00pm to 7:30am (set times).");

    config.mode = "auto";
    config.lat = 40.71;
    config.lon = -74.01;
    config.place = "New York";
    EXPECT_EQ(windowLabel(config, june), "Dark 8:31pm to 5:25am (sunset and sunrise in New York).");
    // -240 is New York's summer offset in minutes, UTC-4. Leaving the offset out has to give the
    // same minute for this date.
    EXPECT_EQ(solarEventMinutes(40.71, -74.01, june, false),
              solarEventMinutes(40.71, -74.01, june, false, -240))
        << "the zone's own offset by default";
    config.until = "time";
    EXPECT_EQ(windowLabel(config, june),
              "Dark 8:31pm to 7:00am (sunset, then a set time in New York).");
    config.until = "sunrise";
    config.from = "time";
    EXPECT_EQ(windowLabel(config, june),
              "Dark 8:00pm to 5:25am (a set time, then sunrise in New York).");
    config.from = "time";
    config.until = "time";
    EXPECT_EQ(windowLabel(config, june), "Dark 8:00pm to 7:00am (set times).")
        << "no place without a sun time";
    config.from = "sunset";
    config.until = "sunrise";
    config.place.clear();
    EXPECT_EQ(windowLabel(config, june), "Dark 8:31pm to 5:25am (sunset and sunrise).");
}

// Minutes outside one day wrap around: 1440 becomes 0 and -1 becomes 1439. Hours 0 and 12 both
// print as 12, and 1231 is 20 * 60 + 31, so 8:31pm.
TEST_F(Night, ClockLabels) {
    const struct {
        int minute;
        const char *label;
    } rows[] = {{0, "12:00am"},   {59, "12:59am"},  {325, "5:25am"},   {719, "11:59am"},
                {720, "12:00pm"}, {1231, "8:31pm"}, {1440, "12:00am"}, {-1, "11:59pm"}};
    for (const auto &row : rows)
        EXPECT_EQ(clockLabel(row.minute), row.label) << row.minute;
}

TEST_F(Night, ZoneTablesHoldTheirTellingRowsAndEveryAliasLands) {
    const auto zones = nightTableEntries(QmrNightTables::zoneText);
    const auto aliases = nightTableEntries(QmrNightTables::aliasText);
    const std::map<std::string, std::string> zoneRows = {
        {"America/New_York", "40.71,-74.01"},  {"Europe/London", "51.51,-0.13"},
        {"Europe/Berlin", "52.5,13.37"},       {"Asia/Tokyo", "35.65,139.74"},
        {"Asia/Kolkata", "22.53,88.37"},       {"Australia/Sydney", "-33.87,151.22"},
        {"Pacific/Honolulu", "21.31,-157.86"}, {"Europe/Kyiv", "50.43,30.52"},
    };
    for (const auto &[name, value] : zoneRows)
        EXPECT_EQ(zones.count(name) ? zones.at(name) : "", value) << name;
    const std::map<std::string, std::string> aliasRows = {
        {"US/Eastern", "America/New_York"},
        {"Asia/Calcutta", "Asia/Kolkata"},
        {"Europe/Kiev", "Europe/Kyiv"},
        {"Arctic/Longyearbyen", "Europe/Berlin"},
        {"Europe/Copenhagen", "Europe/Berlin"},
        {"America/Antigua", "America/Puerto_Rico"},
        {"HST", "Pacific/Honolulu"},
        {"PST8PDT", "America/Los_Angeles"},
    };
    for (const auto &[alias, target] : aliasRows) {
        EXPECT_EQ(aliases.count(alias) ? aliases.at(alias) : "", target) << alias;
    }
    // An alias has to reach a zone in one step; an alias of an alias would fail the first check.
    // The second keeps a name out of both tables, so a lookup cannot depend on which one is tried
    // first.
    for (const auto &[alias, target] : aliases) {
        EXPECT_TRUE(zones.count(target)) << alias << " names " << target << ", no zone";
        EXPECT_FALSE(zones.count(alias)) << alias << " is a zone as well";
    }
    for (const auto &[name, value] : zones) {
        EXPECT_TRUE(placeFromTimeZone(name)) << name << "=" << value << " does not read";
    }

    // UTC and fixed offsets name no place on earth, so there is nothing to compute a sunset for.
    for (const char *none : {"UTC", "GMT", "Etc/UTC", "Etc/GMT+5", "Not/AZone", ""}) {
        EXPECT_FALSE(placeFromTimeZone(none)) << none;
    }
    auto svalbard = placeFromTimeZone("Arctic/Longyearbyen");
    auto berlin = placeFromTimeZone("Europe/Berlin");
    ASSERT_TRUE(svalbard && berlin);
    // Longyearbyen gets Berlin's coordinates, not its own at 78 degrees north, because the alias
    // stands for the whole row.
    EXPECT_EQ(svalbard->lat, 52.5);
    EXPECT_EQ(svalbard->lon, 13.37);
    EXPECT_EQ(svalbard->label, "Berlin") << "the label comes from the zone the alias names";
    auto buenosAires = placeFromTimeZone("America/Argentina/Buenos_Aires");
    ASSERT_TRUE(buenosAires);
    EXPECT_EQ(buenosAires->label, "Buenos Aires");
}

TEST_F(Night, EnsurePlaceFillsAPlaceFromTheZoneOnlyWhenASunTimeNeedsOne) {
    const Config bare{"auto"};
    zone("America/New_York");
    Config placed = ensurePlace(bare);
    EXPECT_EQ(placed.lat, 40.71);
    EXPECT_EQ(placed.lon, -74.01);
    EXPECT_EQ(placed.place, "New York");
    EXPECT_EQ(placed.mode, "auto");

    // POSIX allows a colon in front of a TZ value; it has to be dropped before US/Pacific can be
    // found among the aliases.
    zone(":US/Pacific");
    EXPECT_EQ(ensurePlace(bare).place, "Los Angeles") << "through the alias table";

    zone("America/New_York");
    Config fixed = times("20:00", "07:00");
    EXPECT_FALSE(ensurePlace(fixed).lat) << "set times need no place";
    Config own = bare;
    // The zone would offer New York, but coordinates already set win over it.
    own.lat = 1.5;
    own.lon = 2.5;
    own.place = "Here";
    EXPECT_EQ(ensurePlace(own).place, "Here");

    zone("UTC");
    Config unchanged = ensurePlace(bare);
    EXPECT_FALSE(unchanged.lat);
    EXPECT_FALSE(unchanged.lon);
    EXPECT_EQ(unchanged.place, "");
}
