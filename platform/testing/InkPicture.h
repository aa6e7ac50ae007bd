#pragma once
// A PNG of the size for tests that import pictures: opaque dark ink on the
// left half, white paper elsewhere.
#include "platform/image/ImageCodec.h"

#include <string>

namespace qmtest {

inline std::string inkPng(int width, int height) {
    platform::image::Bitmap b;
    b.width = width;
    b.height = height;
    b.rgba.assign(static_cast<size_t>(width) * height * 4, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x) {
            auto *p = b.rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
            p[0] = p[1] = 20;
            p[2] = 90;
        }
    return *platform::image::encodePNG(b);
}

} // namespace qmtest
