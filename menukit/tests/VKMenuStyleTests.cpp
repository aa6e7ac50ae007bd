/*
 * Tests the menu themes, the material's raw names and the way an environment resolves to the
 * values that drawing uses. The cases go from single themes, through a style holding a light and a
 * dark one, to an environment that picks between them. They share no state, since each builds its
 * own values or copies a built-in theme before changing it.
 */
#include "menukit/VKMenuStyle.h"

#include <gtest/gtest.h>

namespace {

// A weighted sum of the channels as stored, from 0 for black to 1 for white. It serves here only
// to tell which of two colours is lighter.
double luminance(const VKColor& c) { return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue; }

// Danger alone gets the red and the other required colours share one value, so a danger ink taken
// from the wrong slot would not compare equal to danger.
VKMenuTheme themeWith(std::optional<VKColor> dangerInk) {
    auto c = VKColor::rgba(10, 20, 30, 1);
    auto d = VKColor::rgba(200, 10, 10, 1);
    return VKMenuTheme::make(c, c, c, c, c, c, c, c, c, d, c, dangerInk, c);
}

} // namespace

TEST(VKMenuTheme, AbsentDangerInkTakesDangerAndRadiusDefaultsToTen) {
    VKMenuTheme t = themeWith(std::nullopt);
    EXPECT_EQ(t.dangerInk, t.danger);
    EXPECT_EQ(t.radius, 10);
    VKMenuTheme given = themeWith(VKColor::rgba(1, 2, 3, 1));
    EXPECT_EQ(given.dangerInk, VKColor::rgba(1, 2, 3, 1));
}

TEST(VKMenuTheme, ThemesDifferingOnlyInRadiusAreNotEqual) {
    VKMenuTheme a = VKMenuTheme::drovixLight();
    VKMenuTheme b = a;
    EXPECT_EQ(a, b);
    b.radius = 12;
    EXPECT_NE(a, b);
    // Start again from a, or the radius of 12 would still make the themes differ and hide what the
    // opacity does.
    b = a;
    b.hover = b.hover.withOpacity(0.07);
    EXPECT_NE(a, b) << "an opacity difference in one colour makes the themes differ";
}

TEST(VKMenuTheme, BuiltInThemesKeepTheirStatedRelations) {
    const VKMenuTheme& light = VKMenuTheme::drovixLight();
    const VKMenuTheme& dark = VKMenuTheme::drovixDark();
    EXPECT_EQ(VKColor::rgba(47, 93, 110, 0.12), light.accentSoft);
    // Channels are kept as fractions of 255, so 47 becomes about 0.184.
    EXPECT_DOUBLE_EQ(light.accentSoft.red, 47.0 / 255.0);
    EXPECT_EQ(light.accentInk, light.accent);
    EXPECT_EQ(light.dangerInk, light.danger);
    EXPECT_EQ(light.hover, light.ink.withOpacity(0.06));
    EXPECT_EQ(dark.hover, dark.ink.withOpacity(0.08));
    EXPECT_EQ(dark.accentSoft, dark.accent.withOpacity(0.16));
    EXPECT_GT(luminance(dark.accentInk), luminance(dark.accent));
    EXPECT_GT(luminance(dark.dangerInk), luminance(dark.danger));
    EXPECT_EQ(dark.onAccent, VKColor::rgba(16, 38, 46, 1));
    // Compares addresses, not values: both calls must return the same object.
    EXPECT_EQ(&VKMenuTheme::drovixLight(), &light) << "built once";
}

TEST(VKMenuStyle, ThemeFollowsTheColourScheme) {
    VKMenuStyle s;
    // Changing the dark theme must leave the light one at its default.
    s.dark.radius = 4;
    EXPECT_EQ(s.theme(VKColorScheme::light), VKMenuTheme::drovixLight());
    EXPECT_EQ(s.theme(VKColorScheme::dark).radius, 4);
    VKMenuStyle d = VKMenuStyle::drovix();
    EXPECT_EQ(d.light, VKMenuTheme::drovixLight());
    EXPECT_EQ(d.dark, VKMenuTheme::drovixDark());
    EXPECT_EQ(d.material, VKMenuMaterial::solid);
    EXPECT_FALSE(d.brand);
    EXPECT_FALSE(d.mark);
}

TEST(VKMenuMaterial, RawValuesAreExact) {
    struct Case {
        const char* raw;
        std::optional<VKMenuMaterial> want;
    } cases[] = {{"solid", VKMenuMaterial::solid}, {"glass", VKMenuMaterial::glass},
                 {"Glass", std::nullopt},          {"", std::nullopt},
                 {"glass ", std::nullopt},         {"frosted", std::nullopt}};
    // Matching is exact: a capital letter, a trailing space or an empty string gives no value.
    for (const Case& c : cases) EXPECT_EQ(VKMenuMaterials::fromRawValue(c.raw), c.want) << c.raw;
    ASSERT_EQ(VKMenuMaterials::allCases.size(), 2u);
    for (VKMenuMaterial m : VKMenuMaterials::allCases)
        EXPECT_EQ(VKMenuMaterials::fromRawValue(VKMenuMaterials::rawValue(m)), m);
    EXPECT_EQ(VKMenuMaterials::allCases[0], VKMenuMaterial::solid);
}

TEST(VKResolved, IncreasedContrastStrengthensTheLine) {
    const VKMenuTheme& t = VKMenuTheme::drovixDark();
    VKResolved normal{t, VKMenuMaterial::solid, false};
    VKResolved strong{t, VKMenuMaterial::solid, true};
    EXPECT_EQ(normal.line(), t.line);
    EXPECT_EQ(normal.lineWidth(), 1.0);
    EXPECT_EQ(strong.line(), t.ink.withOpacity(0.45));
    EXPECT_EQ(strong.lineWidth(), 1.5);
}

TEST(VKEnvironment, UnsetEnvironmentResolvesToTheDefaultStyle) {
    VKEnvironment env;
    VKResolved r = env.resolved();
    EXPECT_EQ(r.t, VKMenuTheme::drovixLight());
    EXPECT_EQ(r.material, VKMenuMaterial::solid);
    EXPECT_FALSE(r.increasedContrast);
    // Changes scheme, contrast and material together, so that each has to reach its own field of
    // the result.
    env.colorScheme = VKColorScheme::dark;
    env.contrast = VKContrast::increased;
    env.vkMenuStyle.material = VKMenuMaterial::glass;
    r = env.resolved();
    EXPECT_EQ(r.t, VKMenuTheme::drovixDark());
    EXPECT_EQ(r.material, VKMenuMaterial::glass);
    EXPECT_TRUE(r.increasedContrast);
    EXPECT_FALSE(env.vkTouchMetrics);
    EXPECT_FALSE(env.vkStaticRender);
}
