#pragma once
// The ready card's primary button: white 13 pt semibold text on a capsule of
// `legible(fill)`, 80 % opaque while pressed.
#include "menukit/VKColor.h"

struct VKUpdatePrimaryButtonStyle {
    VKColor fill;

    // White text must reach this contrast on the fill.
    static constexpr double kMinimumContrast = 4.6;
    // Each step blends this fraction toward black; at most kMaxSteps steps.
    static constexpr double kStep = 0.04;
    static constexpr int kMaxSteps = 40;
    static constexpr double kPressedOpacity = 0.8;

    // `color` when white text on it already has a contrast of 4.6; otherwise
    // the colour blended 4 % toward black, again and again, until it does or
    // 40 blends were made. The opacity is kept; components outside 0..1 are
    // clamped first.
    static VKColor legible(const VKColor &color);
    // The contrast of white text on `color`: 1.05 / (L + 0.05), L its
    // relative luminance (opacity ignored).
    static double whiteContrast(const VKColor &color);
    // The fill to paint: legible(fill), at 80 % opacity while pressed.
    VKColor paintedFill(bool pressed) const;
};
