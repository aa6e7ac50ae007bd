/*
 * Measures the contrast between two colours and shifts an accent until it stands out from the
 * panel's ground. legible() is built on the other functions: ground() gives the colour to measure
 * against, ratio() compares the luminances, and the blend moves the accent on.
 */
#include "app/permissions/screens/VKDragHelperContrast.h"

#include <algorithm>
#include <cmath>

namespace VKDragHelperContrast {

namespace {

// Undoes the sRGB curve, because the luminance weights hold only for linear light.
double contrastLinearChannel(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

VKColor contrastBlendToward(const VKColor &from, const VKColor &to, double fraction) {
    auto mix = [fraction](double a, double b) { return a + (b - a) * fraction; };
    return VKColor{mix(from.red, to.red), mix(from.green, to.green), mix(from.blue, to.blue),
                   mix(from.opacity, to.opacity)};
}

} // namespace

double luminance(const VKColor &color) {
    return 0.2126 * contrastLinearChannel(color.red) + 0.7152 * contrastLinearChannel(color.green) +
           0.0722 * contrastLinearChannel(color.blue);
}

double ratio(const VKColor &a, const VKColor &b) {
    double la = luminance(a);
    double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

VKColor ground(bool dark) {
    return dark ? VKColor{0.118, 0.118, 0.125, 1} : VKColor{0.973, 0.973, 0.976, 1};
}

VKColor legible(const VKColor &color, bool dark, double minimum) {
    const VKColor base = ground(dark);
    const VKColor target = dark ? VKColor{1, 1, 1, 1} : VKColor{0.09, 0.09, 0.09, 1};
    VKColor current = color;
    for (int step = 0;; ++step) {
        // Tested before blending, so an accent that passes comes back unchanged. Step 13 always
        // returns, which ends the loop even if the minimum is out of reach.
        if (ratio(current, base) >= minimum || step == 13)
            return current;
        // Blends compound: a channel at 0.5 heading for 1 becomes 0.54, then 0.54 + 0.46 * 0.16 =
        // 0.6136.
        current = contrastBlendToward(current, target, 0.08 * (step + 1));
    }
}

} // namespace VKDragHelperContrast
