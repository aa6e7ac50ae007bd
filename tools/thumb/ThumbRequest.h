#pragma once
// One request line of qelthumb: source path, a tab, destination path, and
// optionally a tab and the size in points. Fields after the third are ignored.
// Only the line break is removed before the line is read; nothing is trimmed,
// so blanks belong to the paths and empty fields are allowed.
#include <optional>
#include <string>
#include <string_view>

struct ThumbRequest {
    static constexpr double kDefaultPoints = 512;

    std::string source; // exactly as written: the answer line repeats it
    std::string destination;
    double points = kDefaultPoints; // side of the square the thumbnail must fit

    bool operator==(const ThumbRequest &) const = default;

    // Nothing for a line with fewer than two fields (no tab). A third field that
    // is not a whole decimal number, or is empty, gives 512; zero, negative and
    // non-finite sizes are passed on as written.
    static std::optional<ThumbRequest> parse(std::string_view line);
};
