/*
 * Turns a drop point into a script for the page and the page's JSON answer back into an index,
 * keeping no state between the two steps.
 */
#include "app/review/tools/ReaderDropText.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace ReaderDropText {

std::string decimal(double value) {
    // Infinity and NaN would print as words, not as a number the script can read.
    if (!std::isfinite(value))
        value = 0;
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

std::string railProbe(DropPoint point, double viewHeight) {
    // In a view 800 high, a drop at y 100 is sent as 700.0.
    return "(window.__qmrRailDropIndex?window.__qmrRailDropIndex(" + decimal(point.x) + "," +
           decimal(viewHeight - point.y) + "):'')";
}

std::optional<std::int64_t> railIndex(const std::string &answer) {
    if (answer.empty())
        return std::nullopt;
    // The false turns exceptions off: malformed text gives a discarded value, which is no object
    // and so yields none.
    auto value = nlohmann::json::parse(answer, nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    auto over = value.find("over");
    if (over == value.end() || !over->is_boolean() || !over->get<bool>())
        return std::nullopt;
    auto at = value.find("at");
    if (at != value.end() && at->is_number_integer())
        return at->get<std::int64_t>();
    return 0;
}

} // namespace ReaderDropText
