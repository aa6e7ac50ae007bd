#pragma once
// The kit's style (a light and a dark theme, a panel material, an optional
// brand), the theme resolved for one surface, and the environment that kit
// views are handed explicitly by whoever hosts them.
#include "menukit/VKMenuTheme.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

enum class VKMenuMaterial { solid, glass };

namespace VKMenuMaterials {
// "solid" and "glass" exactly; any other text (other letter case included) gives none.
std::optional<VKMenuMaterial> fromRawValue(std::string_view raw);
std::string_view rawValue(VKMenuMaterial m);
inline constexpr std::array<VKMenuMaterial, 2> allCases{VKMenuMaterial::solid,
                                                        VKMenuMaterial::glass};
} // namespace VKMenuMaterials

enum class VKColorScheme { light, dark };
enum class VKContrast { standard, increased };

struct VKMenuStyle {
    VKMenuTheme light = VKMenuTheme::drovixLight();
    VKMenuTheme dark = VKMenuTheme::drovixDark();
    VKMenuMaterial material = VKMenuMaterial::solid;
    std::optional<std::string> brand;           // product name shown on the dialog card
    std::optional<std::filesystem::path> mark;  // image file of the product mark

    // The kit's default style, built afresh from the two built-in themes.
    static VKMenuStyle drovix() { return VKMenuStyle{}; }
    const VKMenuTheme& theme(VKColorScheme scheme) const {
        return scheme == VKColorScheme::dark ? dark : light;
    }
};

struct VKResolved {
    VKMenuTheme t;
    VKMenuMaterial material = VKMenuMaterial::solid;
    bool increasedContrast = false;

    // Border colour and width: stronger under increased contrast.
    VKColor line() const { return increasedContrast ? t.ink.withOpacity(0.45) : t.line; }
    double lineWidth() const { return increasedContrast ? 1.5 : 1.0; }
};

namespace VKPlatform {
// Whether the kit lays itself out for touch input; fixed when the kit is built.
inline constexpr bool touch = false;
} // namespace VKPlatform

// What a kit view reads from its host: the style, the two kit flags, and the
// colour scheme and contrast the host chose. Passed down by value.
struct VKEnvironment {
    VKMenuStyle vkMenuStyle = VKMenuStyle::drovix();
    bool vkTouchMetrics = false;
    bool vkStaticRender = false;
    VKColorScheme colorScheme = VKColorScheme::light;
    VKContrast contrast = VKContrast::standard;

    // The theme for one surface, computed afresh on every call.
    VKResolved resolved() const {
        return VKResolved{vkMenuStyle.theme(colorScheme), vkMenuStyle.material,
                          contrast == VKContrast::increased};
    }
};
