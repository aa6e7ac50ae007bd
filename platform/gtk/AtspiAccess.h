#pragma once
// The accessibility library (AT-SPI) is one per process and not safe across
// threads: every use takes the lock, starts the library, then makes its calls.
#include <mutex>
#include <string>

namespace platform::gtk {

// Held for the whole of one use of the library.
std::unique_lock<std::mutex> lockAtspi();

// Starts the library once (the lock held). `busAddress` names the
// accessibility bus when the caller already asked for it; empty lets the
// library find the bus itself. False when it cannot start.
bool startAtspi(const std::string &busAddress = {});

// The longest the library waits for any one application, so a hung one
// costs little.
inline constexpr int kAtspiCallTimeoutMs = 100;

} // namespace platform::gtk
