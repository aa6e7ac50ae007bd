#pragma once
// The time source every timer and store reads. The system clock is the real
// one; tests install a manual clock through the manual dispatcher, so a 15 s
// debounce or a 900 s tick passes in microseconds and deterministically.
#include <chrono>
#include <string>

namespace platform {

using Duration = std::chrono::steady_clock::duration;
using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Seconds as a Duration, for the many intervals written as 0.05 s, 2.5 s, 900 s.
constexpr Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time, for intervals and deadlines.
    virtual MonoTime now() const = 0;
    // Calendar time, for stamps written into files.
    virtual WallTime wallNow() const = 0;

    // The real clock of the process.
    static Clock& system();
};

// Seconds since 1970 of a wall time, as a double.
double secondsSince1970(WallTime t);

// A wall time as an internet date-time in UTC to the whole second
// ("2026-12-16T18:04:05Z"); fractions of a second are dropped, not rounded.
std::string isoStampUTC(WallTime t);
std::string isoStampUTC(double since1970);

} // namespace platform
