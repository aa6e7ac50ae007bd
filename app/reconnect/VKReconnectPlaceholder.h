#pragma once
// Catches a still render that drew a control as the renderer's placeholder
// (yellow 255,204,0 beside red 255,56,60) instead of the control.
#include <cstdint>
#include <optional>

struct VKBitmapView {
    const std::uint8_t *data = nullptr;
    int width = 0;  // pixels
    int height = 0; // pixels
    int bytesPerRow = 0;
    int samplesPerPixel = 4; // in byte order R, G, B[, A]
    int bitsPerSample = 8;
    bool planar = false;
};

namespace VKReconnectPlaceholder {
// Yellow + red pixels when there are at least 500 yellow and 100 red, else 0;
// none when the bitmap is not 8-bit, is planar, has fewer than 3 samples a
// pixel or no data.
std::optional<long> placeholderPixels(const VKBitmapView &bitmap);
} // namespace VKReconnectPlaceholder
