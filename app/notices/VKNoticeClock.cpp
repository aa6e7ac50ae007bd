/*
 * Measures a card's dwell as banked seconds plus the stretch now running, so paused time is left
 * out. Pausing banks the stretch and resuming starts another.
 */
#include "app/notices/VKNoticeClock.h"

#include "platform/Dispatch.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {
platform::MonoTime nowOr(std::optional<platform::MonoTime> t) {
    return t ? *t : platform::Dispatch::clock().now();
}
double secondsBetween(platform::MonoTime a, platform::MonoTime b) {
    return std::chrono::duration<double>(b - a).count();
}
} // namespace

VKNoticeClock::VKNoticeClock(double dwell, bool running) : dwell_(dwell) {
    if (running) runningSince_ = platform::Dispatch::clock().now();
}

double VKNoticeClock::elapsed(std::optional<platform::MonoTime> now) const {
    if (!runningSince_) return banked_;
    return banked_ + secondsBetween(*runningSince_, nowOr(now));
}

// With a dwell of 6.5, a run of 2 s, a pause and another 1.5 s give 3.5 s elapsed and a fraction
// of about 0.46. A time before the stretch began would exceed 1 and is clamped.
double VKNoticeClock::fraction(std::optional<platform::MonoTime> now) const {
    // Written as a negation so that a NaN dwell also gives 0.
    if (!(dwell_ > 0)) return 0;
    double f = 1 - elapsed(now) / dwell_;
    f = std::isnan(f) ? 1 : std::min(f, 1.0);
    return std::max(f, 0.0);
}

void VKNoticeClock::pause() {
    if (!runningSince_) return;
    banked_ += secondsBetween(*runningSince_, platform::Dispatch::clock().now());
    runningSince_.reset();
    setPaused(true);
}

void VKNoticeClock::resume() {
    if (runningSince_) return;
    runningSince_ = platform::Dispatch::clock().now();
    setPaused(false);
}

void VKNoticeClock::setPaused(bool paused) {
    paused_ = paused;
    if (onPausedChanged) onPausedChanged();
}
