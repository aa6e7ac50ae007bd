/*
 * Turns the night keys of the configuration document into a QmrNight::Config and answers from it
 * whether night applies now. nightCfg reads the keys, and when the mode needs coordinates that are
 * missing it asks QmrNight::ensurePlace and writes a changed place back. nightNow goes through
 * nightCfg, so asking for the present state can also update the document. nightBaseNote reads the
 * document directly and compares the schedule with the Appearance setting.
 */
#include "app/settings/NightSettings.h"

#include "app/support/ConfigDocument.h"
#include "platform/Dispatch.h"

#include <cmath>
#include <cstdlib>

namespace NightSettings {
namespace {

// The type is checked first because get<std::string>() throws on other types. An empty text that
// is present is returned as it is, without the fallback.
std::string nightText(const ConfigDict &config, const char *key, const char *fallback) {
    auto it = config.find(key);
    return it != config.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// A number, or text that reads wholly as one (the Settings page stores what
// it was typed as text), within ±limit; none otherwise.
std::optional<double> nightCoordinate(const ConfigDict &config, const char *key, double limit) {
    auto it = config.find(key);
    if (it == config.end())
        return std::nullopt;
    double value = 0;
    if (it->is_number()) {
        value = it->get<double>();
    } else if (it->is_string()) {
        const std::string text = it->get<std::string>();
        const size_t first = text.find_first_not_of(" \t");
        if (first == std::string::npos)
            return std::nullopt;
        const size_t last = text.find_last_not_of(" \t");
        const std::string digits = text.substr(first, last - first + 1);
        char *end = nullptr;
        value = std::strtod(digits.c_str(), &end);
        // strtod stops at the first character it cannot use, so "40.7N" ends before the N and is
        // refused whole.
        if (end != digits.c_str() + digits.size())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // strtod also accepts "nan" and "inf". NaN would pass the limit test, since comparisons with
    // it are false, so finiteness is tested first.
    if (!std::isfinite(value) || std::fabs(value) > limit)
        return std::nullopt;
    return value;
}

QmrNight::Config nightRead(const ConfigDict &config) {
    QmrNight::Config c;
    c.mode = nightText(config, "night_mode", "off");
    c.from = nightText(config, "night_from", "sunset");
    c.fromTime = nightText(config, "night_from_time", "20:00");
    c.until = nightText(config, "night_until", "sunrise");
    c.untilTime = nightText(config, "night_until_time", "07:00");
    if (auto it = config.find("night_pages"); it != config.end() && it->is_boolean())
        c.pages = it->get<bool>();
    c.lat = nightCoordinate(config, "night_lat", 90);
    c.lon = nightCoordinate(config, "night_lon", 180);
    c.place = nightText(config, "night_place", "");
    if (auto it = config.find("night_set_at"); it != config.end() && it->is_number())
        c.setAt = it->get<double>();
    return c;
}

} // namespace

QmrNight::Config nightCfg() {
    QmrNight::Config config = nightRead(loadConfig());
    if (config.mode == "off" || (config.lat && config.lon))
        return config;
    QmrNight::Config filled = QmrNight::ensurePlace(config);
    // ensurePlace hands back an equal Config when no end follows the sun or the time zone is
    // unknown; nothing is written then.
    if (filled.lat == config.lat && filled.lon == config.lon && filled.place == config.place)
        return config;
    // Stored, so that later reads find the coordinates and ask the time zone
    // no more.
    updateConfig([&](ConfigDict &c) {
        // A lone stored coordinate is replaced too, because ensurePlace fills latitude and
        // longitude as a pair.
        if (filled.lat)
            c["night_lat"] = *filled.lat;
        else
            c.erase("night_lat");
        if (filled.lon)
            c["night_lon"] = *filled.lon;
        else
            c.erase("night_lon");
        c["night_place"] = filled.place;
    });
    return filled;
}

bool nightNow() {
    return QmrNight::isNightNow(nightCfg(), platform::Dispatch::clock().wallNow());
}

std::optional<std::string> nightBaseNote() {
    const ConfigDict config = loadConfig();
    if (nightText(config, "night_mode", "off") != "auto")
        return std::nullopt;
    // Tested before the release flag, so a Dark setting gives this note even when the flag is set.
    if (nightText(config, "appearance", "light") == "dark")
        return std::string(
            "Appearance is set to Dark, so mornings stay dark. Set Appearance to Light or Follow "
            "System and the schedule can bring the day back.");
    if (auto it = config.find("night_base_released");
        it != config.end() && it->is_boolean() && it->get<bool>())
        return std::string(
            "Appearance moved from Dark to Follow System, so mornings can come back.");
    return std::nullopt;
}

} // namespace NightSettings
