#pragma once
// A colour of the kit: sRGB components in 0..1 and an opacity, compared exactly.
#include <algorithm>

struct VKColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    // Red, green and blue in 0..255 and an opacity in 0..1; the components are
    // divided by 255, the opacity is kept as given.
    static constexpr VKColor rgba(double r, double g, double b, double a) {
        return VKColor{r / 255.0, g / 255.0, b / 255.0, a};
    }
    static constexpr VKColor clear() { return VKColor{0, 0, 0, 0}; }

    constexpr VKColor withOpacity(double a) const { return VKColor{red, green, blue, a}; }
    // Shifts each of red, green and blue by delta (a negative delta darkens),
    // clamped to 0..1; the opacity is unchanged.
    constexpr VKColor brightness(double delta) const {
        return VKColor{std::clamp(red + delta, 0.0, 1.0), std::clamp(green + delta, 0.0, 1.0),
                       std::clamp(blue + delta, 0.0, 1.0), opacity};
    }

    friend constexpr bool operator==(const VKColor&, const VKColor&) = default;
};
