/*
 * Decides whether a key and value sent by a panel page may be stored. One table maps each offered
 * key to a predicate over its value; some predicates are made by factories that capture a set of
 * choices or a limit, the others are plain functions. Both public functions look in that same
 * table, so a key is offered exactly when it has a rule. An accepted value comes back unchanged,
 * with no trimming or change of case.
 */
#include "app/settings/panel/PanelSettingRules.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace {

using Rule = std::function<bool(const std::string &)>;

Rule oneOf(std::set<std::string> choices) {
    // The closure owns its set, so a rule outlives the call that made it. The match is exact:
    // "Dark" fails where "dark" is a choice.
    return [choices = std::move(choices)](const std::string &v) { return choices.count(v) > 0; };
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "HH:MM" on a 24-hour clock.
bool isClockTime(const std::string &v) {
    // The length is tested first, which makes the indexes up to 4 valid. "7:00" has four
    // characters and stops here.
    if (v.size() != 5 || v[2] != ':' || !isDigit(v[0]) || !isDigit(v[1]) || !isDigit(v[3]) ||
        !isDigit(v[4]))
        return false;
    // "24:00" gives hour 24 and "07:60" gives minute 60, so both fail.
    return (v[0] - '0') * 10 + (v[1] - '0') < 24 && (v[3] - '0') * 10 + (v[4] - '0') < 60;
}

// A plain decimal ("-33.9", "151") within [-limit, limit]; "" removes.
Rule degrees(double limit) {
    return [limit](const std::string &v) {
        if (v.empty())
            return true;
        if (v.size() > 32)
            return false;
        // Keeps out forms that from_chars would read as numbers, such as "1e2", "inf" and "nan".
        for (char c : v)
            if (!isDigit(c) && c != '-' && c != '.')
                return false;
        double d = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
        // The parse must use up the whole text: "1.2.3" stops after "1.2" and is refused. The
        // limit itself is accepted, so 90 passes for degrees(90).
        return ec == std::errc() && end == v.data() + v.size() && std::isfinite(d) &&
               std::fabs(d) <= limit;
    };
}

// A place name as typed: short, one line, no control characters.
bool isPlaceName(const std::string &v) {
    // The length is counted in bytes, so a letter outside ASCII uses up more than one of the 200.
    if (v.size() > 200)
        return false;
    // Read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and fail the control
    // character test.
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// "auto" or an identifier of the speech engine ("gmw/en-US", "en-gb-x-rp").
bool isVoice(const std::string &v) {
    if (v == "auto")
        return true;
    if (v.empty() || v.size() > 64)
        return false;
    for (char c : v)
        if (!(isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' ||
              c == '-' || c == '_' || c == '+' || c == '.'))
            return false;
    // Slashes and single dots are allowed above, so "../../x" gets this far and is refused for its
    // double dot.
    return v.find("..") == std::string::npos;
}

const std::map<std::string, Rule> &rules() {
    // Built once on first use, which C++ guards between threads, and const afterwards, so lookups
    // need no lock.
    static const std::map<std::string, Rule> table = [] {
        std::map<std::string, Rule> t = {
            {"open_in", oneOf({"tab", "window"})},
            {"multidoc_open_mode", oneOf({"", "together", "separately"})},
            {"reader_default_zoom", oneOf({"page-width", "page-fit", "page-actual", "auto"})},
            {"max_depth", oneOf({"1", "2", "3", "4", "5", "-1"})},
            {"editor_paper", oneOf({"auto", "light"})},
            {"appearance", oneOf({"light", "dark", "auto"})},
            {"night_mode", oneOf({"off", "auto", "on"})},
            {"night_from", oneOf({"sunset", "time"})},
            {"night_until", oneOf({"sunrise", "time"})},
            {"night_from_time", isClockTime},
            {"night_until_time", isClockTime},
            {"night_place", isPlaceName},
            {"night_lat", degrees(90)},
            {"night_lon", degrees(180)},
            {"reading_theme_files", oneOf({"system", "perfile"})},
            {"open_palette", oneOf({"", "cream", "slate", "paper", "warmdark"})},
            {"share_changed_doc", oneOf({"update", "new"})},
            {"tts_voice", isVoice},
        };
        for (const char *key :
             {"remember_closed_tabs", "always_on_top", "reader_zoom_with_window",
              "reader_statusbar", "ignore_archive_folders", "auto_refresh", "pageops_confirm",
              "edit_fidelity_warn", "menu_bar_icon", "night_pages", "library_sync"})
            t.emplace(key, oneOf({"1", "0", ""}));
        return t;
    }();
    return table;
}

} // namespace

namespace PanelSettingRules {

bool offered(const std::string &key) {
    return rules().count(key) > 0;
}

std::optional<std::string> check(const std::string &key, const std::string &value) {
    auto it = rules().find(key);
    // The order matters: an unknown key has no rule to call.
    if (it == rules().end() || !it->second(value))
        return std::nullopt;
    return value;
}

} // namespace PanelSettingRules
