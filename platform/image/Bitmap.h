#pragma once
// A plain 8-bit RGBA picture: what page renders produce and what the image
// codecs read and write.
#include <cstdint>
#include <vector>

namespace platform::image {

struct Bitmap {
    int width = 0;
    int height = 0;
    // Rows top to bottom, each width * 4 bytes: red, green, blue, alpha (straight,
    // not premultiplied). No row padding.
    std::vector<std::uint8_t> rgba;

    bool empty() const { return width <= 0 || height <= 0; }
    const std::uint8_t* pixel(int x, int y) const {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

} // namespace platform::image
