// Contrast as WCAG 2 defines it, and the label colour chosen for a fill.
#include "app/reconnect/VKReconnectContrast.h"

#include <algorithm>
#include <cmath>

namespace VKReconnectContrast {

namespace {

std::function<bool()> &currentAppearanceReader() {
    static std::function<bool()> reader;
    return reader;
}

bool currentAppearanceIsDark() {
    return currentAppearanceReader() ? currentAppearanceReader()() : false;
}

// Undoes sRGB's encoding to get linear light: a straight line near black, a power curve above it.
// 0.5 becomes about 0.214.
double contrastChannel(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

bool contrastInSRGB(double c) {
    return std::isfinite(c) && c >= 0.0 && c <= 1.0;
}

constexpr double kMinimumRatio = 4.5;
constexpr VKColor kWhite{1, 1, 1, 1};
constexpr VKColor kBlack{0, 0, 0, 1};

} // namespace

const std::vector<Ground> &grounds() {
    static const std::vector<Ground> all = {{false, 0.98}, {false, 0.925}, {true, 0.16}};
    return all;
}

std::optional<double> luminance(const VKColor &color) {
    if (!contrastInSRGB(color.red) || !contrastInSRGB(color.green) || !contrastInSRGB(color.blue))
        return std::nullopt;
    return 0.2126 * contrastChannel(color.red) + 0.7152 * contrastChannel(color.green) +
           0.0722 * contrastChannel(color.blue);
}

// Symmetric in its arguments. White on black gives 1.05 / 0.05 = 21, and equal luminances give 1.
double ratio(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

VKColor resolved(const VKAppearanceColor &color, std::optional<bool> dark) {
    if (!color)
        return kBlack;
    // value_or's argument is evaluated first, so the appearance reader runs even when dark is
    // given.
    return color(dark.value_or(currentAppearanceIsDark()));
}

// White passes up to a fill luminance of about 0.183 and the ink from about 0.221. Black covers
// the gap, where it reaches at least 4.6. A fill outside sRGB cannot be measured and gets white.
VKColor label(const VKAppearanceColor &fill, std::optional<bool> dark) {
    const auto fillLuminance = luminance(resolved(fill, dark));
    if (!fillLuminance)
        return kWhite;
    if (ratio(1.0, *fillLuminance) >= kMinimumRatio)
        return kWhite;
    const auto inkLuminance = luminance(ink);
    if (!inkLuminance)
        return kWhite;
    if (ratio(*inkLuminance, *fillLuminance) >= kMinimumRatio)
        return ink;
    return kBlack;
}

double achieved(const VKAppearanceColor &fill, std::optional<bool> dark) {
    const VKColor ground = resolved(fill, dark);
    const auto fillLuminance = luminance(ground);
    // Fixing the colour just measured makes label() judge that same colour rather than resolve the
    // fill again.
    const auto labelLuminance = luminance(label(fixed(ground), std::nullopt));
    // 0 lies below any real ratio, which is at least 1, so it marks a colour that could not be
    // measured.
    if (!fillLuminance || !labelLuminance)
        return 0;
    return ratio(*fillLuminance, *labelLuminance);
}

double secondaryWhite(bool dark) {
    return dark ? 0.62 : 0.40;
}

void setCurrentAppearanceReader(std::function<bool()> isDark) {
    currentAppearanceReader() = std::move(isDark);
}

VKAppearanceColor fixed(const VKColor &color) {
    return [color](bool) { return color; };
}

} // namespace VKReconnectContrast
