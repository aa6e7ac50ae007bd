#pragma once
// A counting semaphore with time-outs, for bounded waits on child processes,
// network answers and flushes. Always real time: a wait never blocks forever
// unless asked to.
#include "platform/Clock.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace platform {

class Semaphore {
public:
    explicit Semaphore(long initial = 0) : count_(initial) {}
    void signal();
    // Waits until the count is above zero, then takes one.
    void wait();
    // Waits at most `timeout`; true when it took one, false on time-out.
    bool wait(Duration timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long count_;
};

} // namespace platform
