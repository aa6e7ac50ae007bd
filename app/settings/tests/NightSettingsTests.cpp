// The night settings read from the configuration document: defaults and ill
// typed values, coordinates typed as text, the place stored once from the
// time zone, night now by the dispatcher's clock, and the note on how the
// schedule and Appearance combine. Each test sets its own time zone.
#include "app/settings/NightSettings.h"
#include "app/support/ConfigDocument.h"
#include "app/support/ProcessValues.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Installed by the first call and shared by the tests after it; its manual clock is what nightNow
// reads as the present.
qmtest::ManualDispatcher &nightDispatcher() {
    static std::shared_ptr<qmtest::ManualDispatcher> dispatcher =
        qmtest::ManualDispatcher::install();
    return *dispatcher;
}

class NightSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        nightDispatcher();
        qmtest::resetTestHome();
        setProcessValues();
        const char *tz = std::getenv("TZ");
        // An unset variable and an empty one are kept apart, so that TearDown can remove TZ again
        // instead of leaving it empty.
        keptTZ = tz ? std::optional<std::string>(tz) : std::nullopt;
    }
    void TearDown() override {
        if (keptTZ)
            setenv("TZ", keptTZ->c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps the zone it has read, so a changed TZ must be followed by tzset to
        // take effect for certain.
        tzset();
    }
    static void zone(const char *name) {
        setenv("TZ", name, 1);
        tzset();
    }
    // Replaces the whole document, so keys from an earlier step do not leak into the next one.
    // updateConfig, used once below, changes a single key and keeps the others.
    static void configure(const nlohmann::json &values) { saveConfig(values); }
    // The dispatcher's present moment at a local time of 16 June 2026.
    static void localTime(int hour, int minute) {
        // Years count from 1900 and months from 0, so 126 and 5 mean June 2026. With tm_isdst at
        // -1, mktime itself works out whether summer time applies. It reads the current zone, so
        // zone() must come first: 20:00 in Berlin becomes 18:00 UTC.
        std::tm tm{};
        tm.tm_year = 126;
        tm.tm_mon = 5;
        tm.tm_mday = 16;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_isdst = -1;
        nightDispatcher().manualClock().setWall(
            platform::WallTime(std::chrono::seconds(std::mktime(&tm))));
    }

    std::optional<std::string> keptTZ;
};

} // namespace

// UTC has no place of its own, so a coordinate that is refused stays empty here and is not filled
// in from the time zone.
TEST_F(NightSettingsTest, KeysOfTheWrongTypeGiveTheDefaultsAndCoordinatesMayBeText) {
    zone("UTC");
    configure({});
    QmrNight::Config c = NightSettings::nightCfg();
    EXPECT_EQ(c.mode, "off");
    EXPECT_EQ(c.from, "sunset");
    EXPECT_EQ(c.fromTime, "20:00");
    EXPECT_EQ(c.until, "sunrise");
    EXPECT_EQ(c.untilTime, "07:00");
    EXPECT_TRUE(c.pages);
    EXPECT_FALSE(c.lat);
    EXPECT_FALSE(c.lon);
    EXPECT_EQ(c.place, "");
    EXPECT_EQ(c.setAt, 0);

    // Each value has a type its setting does not take, and must give the same result as a missing
    // key. Nothing is converted: the text "false" leaves pages on, and a time stamp written as
    // text counts as no choice.
    configure({{"night_mode", 1},
               {"night_from", true},
               {"night_from_time", 2030},
               {"night_until", nullptr},
               {"night_until_time", {"06:00"}},
               {"night_pages", "false"},
               {"night_place", 3},
               {"night_set_at", "1800000000"}});
    c = NightSettings::nightCfg();
    EXPECT_EQ(c.mode, "off");
    EXPECT_EQ(c.from, "sunset");
    EXPECT_EQ(c.fromTime, "20:00");
    EXPECT_EQ(c.until, "sunrise");
    EXPECT_EQ(c.untilTime, "07:00");
    EXPECT_TRUE(c.pages) << "only a Boolean switches pages off";
    EXPECT_EQ(c.place, "");
    EXPECT_EQ(c.setAt, 0);

    configure({{"night_mode", "auto"},
               {"night_from", "time"},
               {"night_from_time", "21:15"},
               {"night_pages", false},
               {"night_set_at", 0},
               {"night_place", "Here"}});
    c = NightSettings::nightCfg();
    EXPECT_EQ(c.mode, "auto");
    EXPECT_EQ(c.from, "time");
    EXPECT_EQ(c.fromTime, "21:15");
    EXPECT_FALSE(c.pages);
    EXPECT_EQ(c.setAt, 0) << "an integer 0 reads as no choice";
    // The half second checks that the moment is read as a floating-point number and not cut to
    // whole seconds.
    updateConfig([](ConfigDict &config) { config["night_set_at"] = 1800000000.5; });
    EXPECT_EQ(NightSettings::nightCfg().setAt, 1800000000.5);

    struct Coordinate {
        nlohmann::json lat, lon;
        std::optional<double> wantLat, wantLon;
    };
    // Numbers and text are both accepted if the whole value is a number within -90 to 90 for
    // latitude or -180 to 180 for longitude, edges included. "40.7N" fails because of the letter
    // left over, "1e999" because it is too large for a double, and true is not taken as 1.
    const Coordinate coordinates[] = {
        {40.71, -74.01, 40.71, -74.01},
        {"40.71", "-74.01", 40.71, -74.01}, // as the Settings page stores them
        {" 51.5 ", "\t-0.13", 51.5, -0.13}, // blanks around the number
        {90, -180, 90, -180},               // the edges themselves
        {"90.5", "180.01", std::nullopt, std::nullopt},
        {-91, 181, std::nullopt, std::nullopt},
        {"40.7N", "", std::nullopt, std::nullopt},
        {"north", "1e999", std::nullopt, std::nullopt},
        {true, nlohmann::json::array({1}), std::nullopt, std::nullopt},
    };
    for (const auto &k : coordinates) {
        SCOPED_TRACE(k.lat.dump() + " " + k.lon.dump());
        configure({{"night_lat", k.lat}, {"night_lon", k.lon}});
        c = NightSettings::nightCfg();
        EXPECT_EQ(c.lat, k.wantLat);
        EXPECT_EQ(c.lon, k.wantLon);
    }
}

// Reading the settings can also write them: when the schedule depends on the sun and no place is
// stored, nightCfg takes one from the time zone and saves it.
TEST_F(NightSettingsTest, APlaceFromTheTimeZoneIsStoredOnceWhenTheSunNeedsOne) {
    zone("America/New_York");
    // Mode off asks for no place.
    configure({{"night_mode", "off"}});
    EXPECT_FALSE(NightSettings::nightCfg().lat);
    EXPECT_FALSE(loadConfig().contains("night_lat"));

    // With no start or end given, the defaults are sunset and sunrise, so this document needs a
    // place.
    configure({{"night_mode", "auto"}});
    QmrNight::Config c = NightSettings::nightCfg();
    ASSERT_TRUE(c.lat && c.lon);
    EXPECT_NEAR(*c.lat, 40.71, 0.01);
    EXPECT_NEAR(*c.lon, -74.01, 0.01);
    EXPECT_EQ(c.place, "New York");
    // Loaded again from the document, to show that the place was saved and not just returned.
    ConfigDict stored = loadConfig();
    EXPECT_NEAR(stored.value("night_lat", 0.0), 40.71, 0.01);
    EXPECT_NEAR(stored.value("night_lon", 0.0), -74.01, 0.01);
    EXPECT_EQ(stored.value("night_place", ""), "New York");

    // Stored once: another zone later changes nothing.
    zone("Asia/Tokyo");
    EXPECT_EQ(NightSettings::nightCfg().place, "New York");
    EXPECT_NEAR(loadConfig().value("night_lat", 0.0), 40.71, 0.01);

    // A place typed in Settings (text) stays as it is.
    configure({{"night_mode", "on"},
               {"night_lat", "48.85"},
               {"night_lon", "2.35"},
               {"night_place", "Paris"}});
    // The text is turned into a number in the result alone. The document keeps "48.85" as text, so
    // reading does not rewrite what the user typed.
    c = NightSettings::nightCfg();
    EXPECT_EQ(c.lat, 48.85);
    EXPECT_EQ(c.place, "Paris");
    EXPECT_EQ(loadConfig()["night_lat"], "48.85");

    // Set times need no sun, so no place.
    configure({{"night_mode", "auto"}, {"night_from", "time"}, {"night_until", "time"}});
    EXPECT_FALSE(NightSettings::nightCfg().lat);
    EXPECT_FALSE(loadConfig().contains("night_lat"));

    // A zone without a place stores nothing.
    zone("UTC");
    configure({{"night_mode", "auto"}});
    // The mode is auto and the sun is needed, but UTC names no city. The result stays without a
    // place, and none of the three keys may be left behind half filled.
    c = NightSettings::nightCfg();
    EXPECT_FALSE(c.lat);
    stored = loadConfig();
    EXPECT_FALSE(stored.contains("night_lat") || stored.contains("night_lon") ||
                 stored.contains("night_place"))
        << stored.dump();
}

// The night runs across midnight, from 20:00 to 7:00, with the start included and the end not:
// 20:00 is night and 7:00 is already day. Mode "on" ignores the clock, and an unknown mode such as
// "sometimes" behaves like "off".
TEST_F(NightSettingsTest, NightNowFollowsTheScheduleAtTheDispatchersPresentMoment) {
    zone("Europe/Berlin");
    const nlohmann::json times = {{"night_from", "time"},
                                  {"night_until", "time"},
                                  {"night_from_time", "20:00"},
                                  {"night_until_time", "07:00"}};
    struct Case {
        const char *mode;
        int hour, minute;
        bool night;
    };
    const Case cases[] = {
        {"auto", 2, 0, true},  {"auto", 20, 0, true},      {"auto", 23, 59, true},
        {"auto", 7, 0, false}, {"auto", 12, 0, false},     {"on", 12, 0, true},
        {"off", 2, 0, false},  {"sometimes", 2, 0, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.mode) + " " + std::to_string(k.hour) + ":" +
                     std::to_string(k.minute));
        nlohmann::json config = times;
        config["night_mode"] = k.mode;
        configure(config);
        // The clock is set after the zone, so the hours in the table are Berlin hours.
        localTime(k.hour, k.minute);
        EXPECT_EQ(NightSettings::nightNow(), k.night);
    }
    // A choice by hand at 1:00 holds at 2:00, until the 7:00 flip.
    nlohmann::json config = times;
    config["night_mode"] = "auto";
    // The clock must stand at 1:00 before wallNow is read, since that reading becomes the moment
    // of the choice.
    localTime(1, 0);
    config["night_set_at"] = platform::secondsSince1970(nightDispatcher().manualClock().wallNow());
    configure(config);
    localTime(2, 0);
    // The table above gives night for auto at 2:00. The choice made at 1:00 turns that round to
    // day, as no flip of the schedule lies between the two moments.
    EXPECT_FALSE(NightSettings::nightNow());
    // By 21:00 the flips at 7:00 and 20:00 have both passed, so the old choice no longer counts
    // and the schedule decides.
    localTime(21, 0);
    EXPECT_TRUE(NightSettings::nightNow()) << "the 20:00 flip ended the hold";
}

// The note depends on three keys together: the mode, the appearance and whether Dark was released.
TEST_F(NightSettingsTest, TheBaseNoteSpeaksOnlyInAutoAndTellsDarkFromReleased) {
    zone("UTC");
    const std::string stayDark =
        "Appearance is set to Dark, so mornings stay dark. Set Appearance to Light or "
        "Follow System and the schedule can bring the day back.";
    const std::string released =
        "Appearance moved from Dark to Follow System, so mornings can come back.";
    struct Case {
        nlohmann::json config;
        std::optional<std::string> note;
    };
    // Without auto there is no note, whatever the rest says; the second row has no mode at all,
    // which reads as off. In auto, Dark wins over a release, so the third row says that mornings
    // stay dark. A missing appearance is treated like "auto", and the release must be a Boolean
    // true: the text "true" gives no note.
    const Case cases[] = {
        {{{"night_mode", "on"}, {"appearance", "dark"}}, std::nullopt},
        {{{"appearance", "dark"}, {"night_base_released", true}}, std::nullopt},
        {{{"night_mode", "auto"}, {"appearance", "dark"}, {"night_base_released", true}}, stayDark},
        {{{"night_mode", "auto"}, {"appearance", "auto"}, {"night_base_released", true}}, released},
        {{{"night_mode", "auto"}, {"night_base_released", true}}, released},
        {{{"night_mode", "auto"}, {"appearance", "auto"}, {"night_base_released", "true"}},
         std::nullopt},
        {{{"night_mode", "auto"}, {"appearance", "light"}, {"night_base_released", false}},
         std::nullopt},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.config.dump());
        configure(k.config);
        EXPECT_EQ(NightSettings::nightBaseNote(), k.note);
    }
}
