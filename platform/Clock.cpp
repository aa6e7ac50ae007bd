#include "platform/Clock.h"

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

} // namespace platform
