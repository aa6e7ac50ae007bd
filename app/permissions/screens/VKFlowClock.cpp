// The capability drawings' clock and shared motion.
#include "app/permissions/screens/VKFlowClock.h"

#include <chrono>
#include <cmath>
#include <numbers>

namespace VKFlowClock {

std::optional<double> pinned;

double now() {
    using namespace std::chrono;
    const double unix = duration<double>(system_clock::now().time_since_epoch()).count();
    return unix - referenceDate;
}

double time(bool reduceMotion, double clock) {
    if (pinned)
        return *pinned;
    if (reduceMotion)
        return 0;
    return clock;
}

double time(bool reduceMotion) {
    return time(reduceMotion, now());
}

double breathing(double t, double phase) {
    // A sine of 0 gives 0.775, the middle of the range; `phase` counts whole periods, so 0.25 at t
    // = 0 gives the peak, 1.
    return 0.55 + 0.225 * (1 + std::sin(2 * std::numbers::pi * (t / breathingPeriod + phase)));
}

double dashPhase(double t) {
    // 1000 is a hundred whole 10-point dash patterns, so the wrap causes no jump: t = 80 gives
    // 1040, hence -40.
    return -std::fmod(13 * t, 1000.0);
}

} // namespace VKFlowClock
