#pragma once
// What qelthumb asks of its renderer: one thumbnail as PNG bytes.
#include <filesystem>
#include <optional>
#include <string>

class ThumbRenderer {
public:
    virtual ~ThumbRenderer() = default;
    // A PNG of `source` that fits a square of `points` on each side at `scale`
    // pixels per point, or nothing when the source cannot be read or is of a
    // kind this renderer does not draw. Called from several threads at once.
    virtual std::optional<std::string> pngThumbnail(const std::filesystem::path &source,
                                                    double points, double scale) = 0;
};
