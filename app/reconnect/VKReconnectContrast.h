#pragma once
// Readable labels on any fill: relative luminance and contrast ratio as WCAG 2
// defines them, the label colour chosen for a fill (white, else the warm ink,
// else black, at 4.5:1), and the page's secondary grey on its grounds.
#include "menukit/VKColor.h"

#include <functional>
#include <optional>
#include <vector>

// A colour that may differ between the light and the dark appearance.
using VKAppearanceColor = std::function<VKColor(bool dark)>;

namespace VKReconnectContrast {

// The warm near-black label: sRGB (0.11, 0.10, 0.09).
inline constexpr VKColor ink{0.11, 0.10, 0.09, 1};

struct Ground {
    bool dark;
    double grey;
};
// White 0.98 and 0.925 (light), 0.16 (dark).
const std::vector<Ground> &grounds();

// None when a component lies outside sRGB's 0..1 (a colour that cannot be
// converted). Opacity is ignored.
std::optional<double> luminance(const VKColor &color);
double ratio(double a, double b);
// The colour for the appearance; absent takes the current appearance.
VKColor resolved(const VKAppearanceColor &color, std::optional<bool> dark);
VKColor label(const VKAppearanceColor &fill, std::optional<bool> dark);
double achieved(const VKAppearanceColor &fill, std::optional<bool> dark);
// The grey level of secondary text: 0.62 dark, 0.40 light.
double secondaryWhite(bool dark);

// What "the current appearance" reads (the desktop's; light until set).
void setCurrentAppearanceReader(std::function<bool()> isDark);

// A fixed colour as an appearance colour.
VKAppearanceColor fixed(const VKColor &color);

} // namespace VKReconnectContrast
