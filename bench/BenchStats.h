#pragma once
// The few figures every benchmark reports: the median of its rounds and the
// milliseconds a round took.
#include <algorithm>
#include <chrono>
#include <vector>

inline double benchMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double benchMillisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
