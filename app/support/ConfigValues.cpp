/*
 * Turns a setting that arrives as text into the JSON type its key calls for and stores it in the
 * given document, without reading or writing a file. Unknown keys are kept as text.
 * "share_changed_doc" also gets a time stamp, which storeConfigValue() works out from the stored
 * stamp, the caller's and the current time.
 */
#include "app/support/ConfigValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

namespace {

const std::set<std::string> &switchKeys() {
    static const std::set<std::string> keys = {"ignore_archive_folders", "menu_bar_icon",
                                               "auto_refresh",           "pageops_confirm",
                                               "reader_statusbar",       "reader_zoom_with_window",
                                               "edit_fidelity_warn",     "night_pages",
                                               "library_sync",           "remember_closed_tabs",
                                               "always_on_top"};
    return keys;
}

// A whole decimal number with an optional sign, nothing around it.
std::optional<long long> decimal(const std::string &text) {
    std::string_view digits = text;
    // from_chars accepts a minus sign but no plus, so a leading plus is taken off by hand.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+')
        return std::nullopt;
    long long n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Both tests are needed: ec catches text without a number and values too large for long long,
    // while end catches leftovers, as in "12 " or "3x".
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return n;
}

// Brings whatever number the document holds into the range of int64; a missing or non-numeric
// stamp counts as 0, older than any positive one.
std::int64_t storedStamp(const ConfigDict &config) {
    auto it = config.find("share_changed_doc_at");
    if (it == config.end() || !it->is_number())
        return 0;
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    // Tested first because is_number_integer() is true for unsigned values as well, and one above
    // the int64 maximum would turn negative there.
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() > std::uint64_t(largest) ? largest
                                                                 : it->get<std::int64_t>();
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    double d = it->get<double>();
    if (!std::isfinite(d))
        return 0;
    // The limit lies just below 2^63, about 9.223e18; converting a double beyond the int64 range
    // is undefined, so such values are clamped before the cast.
    if (d >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

} // namespace

bool isSwitchOn(const std::string &value) {
    return value == "1" || value == "true";
}

void storeConfigValue(ConfigDict &config, const std::string &key, const std::string &value,
                      std::optional<std::int64_t> at, std::int64_t nowMs) {
    if (key == "max_depth") {
        // "3" is stored as 3 and "-1" as null; text that is not a whole number leaves the old
        // value in place.
        if (auto n = decimal(value))
            config[key] = *n == -1 ? nlohmann::json(nullptr) : nlohmann::json(*n);
    } else if (switchKeys().count(key)) {
        config[key] = isSwitchOn(value);
    } else if (key == "share_changed_doc") {
        // Anything other than "new" is stored as "update", so the document holds one of these two
        // words.
        config[key] = value == "new" ? "new" : "update";
    } else if (key == "night_lat" || key == "night_lon") {
        // The schedule reads a place as two numbers: the empty text removes
        // it, and text that is not a finite number changes nothing.
        double degrees = 0;
        // from_chars also reads "inf" and "nan", hence the isfinite test below.
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), degrees);
        if (value.empty())
            config.erase(key);
        else if (ec == std::errc() && end == value.data() + value.size() && std::isfinite(degrees))
            config[key] = degrees;
    } else {
        config[key] = value;
    }
    if (key != "share_changed_doc")
        return;
    const std::int64_t stored = storedStamp(config);
    std::int64_t stamp;
    // The caller's stamp is taken only if it is newer than the stored one and at most 60000 ahead
    // of nowMs, so a clock running far ahead cannot set a stamp that later changes fail to pass.
    if (at && stored < *at && *at <= nowMs + 60000) {
        stamp = *at;
    } else {
        // A stamp already at the largest value stays where it is.
        std::int64_t next =
            stored == std::numeric_limits<std::int64_t>::max() ? stored : stored + 1;
        // Keeps the stamp rising even when the clock has gone back: with 5000 stored and nowMs at
        // 4000, the result is 5001.
        stamp = std::max(nowMs, next);
    }
    config["share_changed_doc_at"] = stamp;
}
