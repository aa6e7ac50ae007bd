/*
 * Turns two optional desktop readings into a yes or no on presence, with missing readings counting
 * towards yes.
 */
#include "app/update/VKUpdatePresence.h"

#include <cmath>

namespace VKUpdate {

std::function<std::optional<double>()> idleSecondsReader;
std::function<std::optional<bool>()> displayInhibitedReader;

double secondsSinceInput() {
    std::optional<double> idle = idleSecondsReader ? idleSecondsReader() : std::nullopt;
    // NaN needs its own test: it compares false with everything, so it would otherwise pass as
    // nobody there.
    if (!idle || std::isnan(*idle) || *idle < 0)
        return 0;
    return *idle;
}

bool displayHeldAwake() {
    std::optional<bool> inhibited = displayInhibitedReader ? displayInhibitedReader() : std::nullopt;
    return inhibited.value_or(true);
}

bool someoneStillThere(double idleSeconds, bool heldAwake) {
    return idleSeconds < (heldAwake ? courtesyIdleReleaseWatched : courtesyIdleRelease);
}

} // namespace VKUpdate
