/*
 * Drives the main queue in short waits until a shared atomic flag is set or time runs out. Each
 * runFor() clears the flag on entry, so only a later stop() ends it.
 */
#include "platform/RunLoop.h"

#include "platform/Dispatch.h"
#include "platform/ThreadDispatcher.h"

#include <atomic>

namespace platform::RunLoop {
namespace {
std::atomic<bool> gStop{false};

std::shared_ptr<MainQueue> mainQueue() {
    return std::dynamic_pointer_cast<MainQueue>(Dispatch::main());
}
} // namespace

bool runFor(Duration limit) {
    auto queue = mainQueue();
    if (!queue) return false; // another loop (tests, GLib) drives the main queue
    gStop = false;
    MonoTime end = Clock::system().now() + limit;
    while (!gStop) {
        MonoTime now = Clock::system().now();
        if (now >= end) return false;
        // Waits for 100 ms or for what remains: with 30 ms left, 30 ms.
        queue->waitAndDrain(std::min<Duration>(end - now, std::chrono::milliseconds(100)));
    }
    gStop = false;
    return true;
}

void run() {
    while (!runFor(std::chrono::hours(24))) {
    }
}

void stop() {
    gStop = true;
    // The flag is set before the poke, so a loop it wakes finds it.
    if (auto queue = mainQueue()) queue->poke();
}

} // namespace platform::RunLoop
