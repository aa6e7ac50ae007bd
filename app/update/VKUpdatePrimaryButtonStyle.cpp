/*
 * Darkens a button colour until white text on it is readable, then applies the pressed opacity.
 */
#include "app/update/VKUpdatePrimaryButtonStyle.h"

#include <algorithm>
#include <cmath>

namespace {

double linear(double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

VKColor clamped(const VKColor &c) {
    // std::clamp would let NaN through, so it becomes 0 first.
    auto unit = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    return VKColor{unit(c.red), unit(c.green), unit(c.blue), c.opacity};
}

} // namespace

double VKUpdatePrimaryButtonStyle::whiteContrast(const VKColor &color) {
    const VKColor c = clamped(color);
    const double l = 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
    return 1.05 / (l + 0.05);
}

VKColor VKUpdatePrimaryButtonStyle::legible(const VKColor &color) {
    VKColor current = clamped(color);
    // White starts at a contrast of 1 and passes after 20 blends, at about 0.44 per channel, so
    // the limit of 40 leaves room for any clamped colour.
    for (int step = 0; step < kMaxSteps; ++step) {
        if (whiteContrast(current) >= kMinimumContrast)
            return current;
        const double keep = 1 - kStep;
        current =
            VKColor{current.red * keep, current.green * keep, current.blue * keep, current.opacity};
    }
    return current;
}

VKColor VKUpdatePrimaryButtonStyle::paintedFill(bool pressed) const {
    const VKColor base = legible(fill);
    // Multiplies the fill's own opacity: 0.5 becomes 0.4 while pressed.
    return pressed ? base.withOpacity(base.opacity * kPressedOpacity) : base;
}
