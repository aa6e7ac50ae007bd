#pragma once
// What one Bates stamping run is told: the label text and where it sits.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class BatesPosition { bottomRight, bottomCenter, bottomLeft, topRight, topCenter, topLeft };

namespace BatesPositions {
inline constexpr std::array<BatesPosition, 6> allCases = {
    BatesPosition::bottomRight, BatesPosition::bottomCenter, BatesPosition::bottomLeft,
    BatesPosition::topRight,    BatesPosition::topCenter,    BatesPosition::topLeft};

// "bottomRight" ... "topLeft".
std::string rawValue(BatesPosition position);
// "Bottom right" ... "Top left".
std::string label(BatesPosition position);
// Exact, case-sensitive match of a raw value; nothing for any other text
// (callers then use bottomRight).
std::optional<BatesPosition> fromRawValue(std::string_view raw);
} // namespace BatesPositions

struct BatesConfig {
    std::string prefix = "ABC";
    std::int64_t start = 1;
    std::int64_t pad = 6; // minimum digits; below 2 counts as 1
    BatesPosition position = BatesPosition::bottomRight;
    double fontSize = 10; // points
    double margin = 24;   // points from the page edges
    bool nameByBates = true;
    bool halo = true;

    // prefix followed by n in decimal, zero-padded to `pad` digits (never cut;
    // a pad above 32 counts as 32).
    std::string label(std::int64_t n) const;
    // The first 8 hex digits of SHA-256 over
    // "prefix|pad|position|trunc(fontSize)|trunc(margin)|nameByBates".
    // `start` and `halo` are not part of it.
    std::string settingsHash() const;
};

// A recorded font size or margin: truncated toward zero (0 for a value that is
// not a finite number).
std::int64_t batesTruncated(double v);

// The sentence that refuses `prefix` when the label font cannot show it (a
// character outside Windows-1252), else nothing. Labels are real text in a
// standard PDF font, which knows only that character set; refusing up front is
// better than copies whose labels read as something else.
std::optional<std::string> batesPrefixProblem(std::string_view prefix);
