#pragma once
// The countdown behind a card's dwell bar. It can be paused while the pointer
// rests on the card and resumed when it leaves, so time under the pointer is
// not counted. Times come from the dispatcher's clock (virtual in tests).
// Main thread only; shared by the card and the engine's dwell tick.
#include "platform/Clock.h"

#include <functional>
#include <optional>

class VKNoticeClock {
public:
    // Running from now when `running`, else stopped at zero (and not paused)
    // until resume().
    explicit VKNoticeClock(double dwell, bool running = true);

    double dwell() const { return dwell_; }
    // True after pause() stopped a running clock; false after resume().
    bool paused() const { return paused_; }
    bool isRunning() const { return runningSince_.has_value(); }
    // Seconds run so far: the banked stretches plus the current one.
    double elapsed(std::optional<platform::MonoTime> now = std::nullopt) const;
    // The share of time remaining, 1 at the start and 0 once the dwell has
    // passed; 0 for a dwell of 0 or less; never NaN (NaN reads as 1).
    double fraction(std::optional<platform::MonoTime> now = std::nullopt) const;

    // Stops a running clock, banking its stretch; does nothing when stopped.
    void pause();
    // Starts a new stretch on a stopped clock; does nothing when running.
    void resume();

    // Called after every change of paused() (the card redraws).
    std::function<void()> onPausedChanged;

private:
    void setPaused(bool paused);

    double dwell_;
    double banked_ = 0;
    std::optional<platform::MonoTime> runningSince_;
    bool paused_ = false;
};
