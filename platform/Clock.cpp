/*
 * Supplies the steady and wall clocks through one shared object and formats wall times as UTC
 * stamps in whole seconds.
 */
#include "platform/Clock.h"

#include <cmath>
#include <ctime>

namespace platform {
namespace {
class SystemClock final : public Clock {
public:
    MonoTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};
} // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

double secondsSince1970(WallTime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

std::string isoStampUTC(WallTime t) {
    return isoStampUTC(secondsSince1970(t));
}

std::string isoStampUTC(double since1970) {
    // Rounds down rather than towards zero, so times before 1970 stay in order: -0.5 becomes -1,
    // stamped 1969-12-31T23:59:59Z.
    const auto seconds = static_cast<std::time_t>(std::floor(since1970));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace platform
