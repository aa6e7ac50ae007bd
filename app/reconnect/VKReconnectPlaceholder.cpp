// Counts the renderer's placeholder colours in a still render.
#include "app/reconnect/VKReconnectPlaceholder.h"

#include <cstddef>

namespace VKReconnectPlaceholder {

namespace {

// Scans a bitmap for two exact colours and reports their combined count only when both are
// plentiful, so a picture that merely uses one of them comes back as 0.
constexpr long kMinimumYellow = 500;
constexpr long kMinimumRed = 100;

} // namespace

std::optional<long> placeholderPixels(const VKBitmapView &bitmap) {
    if (bitmap.bitsPerSample != 8 || bitmap.planar || bitmap.samplesPerPixel < 3 || !bitmap.data)
        return std::nullopt;
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.bytesPerRow < bitmap.width * bitmap.samplesPerPixel)
        return 0L;
    long yellow = 0;
    long red = 0;
    for (int y = 0; y < bitmap.height; ++y) {
        // The offset is multiplied as size_t, so a large bitmap does not overflow int here.
        // Stepping by bytesPerRow rather than by width also passes over padding at the end of a
        // row.
        const std::uint8_t *row = bitmap.data + static_cast<std::size_t>(y) * bitmap.bytesPerRow;
        for (int x = 0; x < bitmap.width; ++x) {
            const std::uint8_t *pixel = row + static_cast<std::size_t>(x) * bitmap.samplesPerPixel;
            if (pixel[0] != 255)
                continue;
            if (pixel[1] == 204 && pixel[2] == 0)
                ++yellow;
            else if (pixel[1] == 56 && pixel[2] == 60)
                ++red;
        }
    }
    return yellow >= kMinimumYellow && red >= kMinimumRed ? yellow + red : 0L;
}

} // namespace VKReconnectPlaceholder
