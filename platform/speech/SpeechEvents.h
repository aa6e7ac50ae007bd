#pragma once
// What a speech synthesizer reports while it reads a text aloud, and the
// voices it can read with. Every event arrives on the main queue.
#include <functional>
#include <string>

namespace platform::speech {

struct Events {
    // The range of the text about to be spoken, in UTF-16 units (the units
    // a page's strings count in): its offset and length.
    std::function<void(long long location, long long length)> willSpeakRange;
    std::function<void()> started;
    std::function<void()> paused;
    std::function<void()> continued;
    std::function<void()> finished; // the whole text was spoken
    std::function<void()> cancelled;
};

struct Voice {
    std::string identifier; // what speak() takes, such as "gmw/en-US"
    std::string name;       // "English (America)"
    std::string language;   // "en-us"
};

// Rates in the synthesizer's units: 0 the slowest, 1 the fastest.
inline constexpr double kMinimumRate = 0.0;
inline constexpr double kMaximumRate = 1.0;
inline constexpr double kDefaultRate = 0.5;

} // namespace platform::speech
