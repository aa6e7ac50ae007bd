#pragma once
// Notice of the computer waking from sleep, for what keeps time by the wall
// clock (timers of the monotonic clock stand still while it sleeps). The
// toolkit side installs the real one; without it nothing is noticed. Main
// thread.
#include <functional>

namespace platform {

class SleepWatch {
public:
    virtual ~SleepWatch() = default;
    // Calls `woke` on the main thread each time the computer has resumed;
    // replaces any earlier callback. False when waking cannot be noticed on
    // this computer (said once in the system log); the callback is kept.
    virtual bool onWake(std::function<void()> woke) = 0;
};

} // namespace platform
