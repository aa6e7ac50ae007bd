/*
 * Builds the two built-in themes through make(), each on the first call for it, and hands out
 * references to that one shared object.
 */
#include "menukit/VKMenuTheme.h"

VKMenuTheme VKMenuTheme::make(VKColor panel, VKColor ink, VKColor muted, VKColor line,
                              VKColor hover, VKColor accent, VKColor accentInk,
                              VKColor accentSoft, VKColor onAccent, VKColor danger,
                              VKColor onDanger, std::optional<VKColor> dangerInk, VKColor bg,
                              double radius) {
    // The initialiser is positional, so its order must follow the field declarations: the thirteen
    // colours share one type, and a swapped pair would still compile.
    return VKMenuTheme{panel,  ink,      muted,    line,     hover,
                       accent, accentInk, accentSoft, onAccent, danger,
                       onDanger, dangerInk.value_or(danger), bg, radius};
}

// In this theme the text variants equal their fills: accentInk repeats accent, and dangerInk
// repeats danger.
const VKMenuTheme& VKMenuTheme::drovixLight() {
    // Function-local statics are initialised once, safely from any thread.
    static const VKMenuTheme theme = make(
        VKColor::rgba(255, 255, 255, 1), VKColor::rgba(31, 30, 28, 1),
        VKColor::rgba(95, 91, 85, 1), VKColor::rgba(217, 212, 204, 1),
        VKColor::rgba(31, 30, 28, 0.06), VKColor::rgba(47, 93, 110, 1),
        VKColor::rgba(47, 93, 110, 1), VKColor::rgba(47, 93, 110, 0.12),
        VKColor::rgba(255, 255, 255, 1), VKColor::rgba(179, 38, 30, 1),
        VKColor::rgba(255, 255, 255, 1), VKColor::rgba(179, 38, 30, 1),
        VKColor::rgba(247, 246, 243, 1), 10);
    return theme;
}

const VKMenuTheme& VKMenuTheme::drovixDark() {
    // Here the text variants are lighter than the fills, for instance dangerInk 233, 119, 111
    // against danger 201, 58, 50, so dangerInk has to be passed explicitly.
    static const VKMenuTheme theme = make(
        VKColor::rgba(29, 27, 24, 1), VKColor::rgba(238, 234, 228, 1),
        VKColor::rgba(169, 163, 154, 1), VKColor::rgba(58, 54, 49, 1),
        VKColor::rgba(238, 234, 228, 0.08), VKColor::rgba(143, 195, 212, 1),
        VKColor::rgba(167, 211, 225, 1), VKColor::rgba(143, 195, 212, 0.16),
        VKColor::rgba(16, 38, 46, 1), VKColor::rgba(201, 58, 50, 1),
        VKColor::rgba(255, 255, 255, 1), VKColor::rgba(233, 119, 111, 1),
        VKColor::rgba(20, 19, 17, 1), 10);
    return theme;
}
