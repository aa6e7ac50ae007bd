#pragma once
// Shared pieces of the kit's still-render tests: expected colours of
// composited pixels, a tolerant pixel comparison, and keeping renders.
#include "menukit/VKColor.h"
#include "platform/gtk/Painter.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace kitrender {

using platform::gtk::RenderedImage;

struct Rgb {
    int r, g, b;
};
// `top` laid over the opaque colour `under`.
inline Rgb over(const VKColor& top, const VKColor& under) {
    auto mix = [&](double a, double b) {
        return int(std::lround((a * top.opacity + b * (1 - top.opacity)) * 255));
    };
    return {mix(top.red, under.red), mix(top.green, under.green), mix(top.blue, under.blue)};
}
inline Rgb solid(const VKColor& c) { return over(c.withOpacity(1), c); }

// An opaque pixel within `tol` of the wanted colour.
inline ::testing::AssertionResult near(const RenderedImage::Pixel& p, Rgb want, int tol = 3) {
    if (std::abs(p.red - want.r) <= tol && std::abs(p.green - want.g) <= tol &&
        std::abs(p.blue - want.b) <= tol && p.alpha == 255)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << p.red << "," << p.green << "," << p.blue
                                         << "," << p.alpha << ") want (" << want.r << ","
                                         << want.g << "," << want.b << ")";
}

// Keeps a copy of each render where QMTEST_RENDER_DIR points, for a person to look at.
inline void keep(const RenderedImage& img, const std::string& name) {
    auto dir = qmtest::makeScratchDir("renders");
    EXPECT_EQ(img.writePng(dir / name), "");
    if (const char* out = std::getenv("QMTEST_RENDER_DIR"))
        img.writePng(std::filesystem::path(out) / name);
}

} // namespace kitrender
