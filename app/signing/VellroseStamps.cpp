// The pairing's time stamps: machine stamps written into the meta file and the
// short phrases people read. Both are made without the person's locale, so a
// stamp is always a Gregorian UTC date whatever calendar the desktop uses.
#include "app/signing/VellrosePairing.h"

#include "platform/Dispatch.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace {

using StampSeconds = std::chrono::sys_seconds;

// "yyyy-MM-ddTHH:mm:ssZ" read strictly: every digit where one belongs, a
// real day of the Gregorian calendar and a time of day within range.
std::optional<StampSeconds> parseVellroseStamp(const std::string &text) {
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kShape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const char c = text[i];
        if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i])
            return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    const std::chrono::year_month_day day{std::chrono::year(number(0, 4)),
                                          std::chrono::month(unsigned(number(5, 2))),
                                          std::chrono::day(unsigned(number(8, 2)))};
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!day.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return std::chrono::sys_days(day) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second);
}

// "3:05pm" of a broken-down local time.
std::string vellroseClockTime(const std::tm &local) {
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d%s", hour12, local.tm_min,
                  local.tm_hour < 12 ? "am" : "pm");
    return text;
}

} // namespace

std::string VellrosePairing::stamp() {
    const auto now =
        std::chrono::floor<std::chrono::seconds>(platform::Dispatch::clock().wallNow());
    const auto days = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date{days};
    const std::chrono::hh_mm_ss time{now - days};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return text;
}

std::string VellrosePairing::humanStamp(const std::optional<std::string> &stamp) {
    if (!stamp || stamp->empty())
        return {};
    const std::optional<StampSeconds> moment = parseVellroseStamp(*stamp);
    if (!moment)
        return {};
    const double age = std::chrono::duration<double>(platform::Dispatch::clock().wallNow() -
                                                     std::chrono::system_clock::time_point(*moment))
                           .count();
    if (age < 60)
        return "just now";
    if (age < 3600) {
        const long minutes = static_cast<long>(age / 60);
        return std::to_string(minutes) + " minute" + (minutes == 1 ? "" : "s") + " ago";
    }
    const std::time_t seconds = std::chrono::system_clock::to_time_t(*moment);
    std::tm local{};
    ::tzset(); // localtime_r alone may keep a time zone read earlier
    if (!::localtime_r(&seconds, &local))
        return {};
    if (age < 86400)
        return "at " + vellroseClockTime(local);
    static constexpr std::array<const char *, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return std::string("on ") + kMonths[static_cast<std::size_t>(local.tm_mon)] + " " +
           std::to_string(local.tm_mday) + " at " + vellroseClockTime(local);
}
