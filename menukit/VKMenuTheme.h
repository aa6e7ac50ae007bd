#pragma once
// The kit's theme: thirteen colours and a corner radius, and the two built-in
// themes every kit surface falls back to.
#include "menukit/VKColor.h"

#include <optional>

struct VKMenuTheme {
    VKColor panel;      // fill of panels and cards
    VKColor ink;        // primary text and glyphs
    VKColor muted;      // secondary text
    VKColor line;       // borders and separators
    VKColor hover;      // translucent wash under hovered rows
    VKColor accent;     // the accent colour
    VKColor accentInk;  // accent for text on the panel
    VKColor accentSoft; // translucent accent tint
    VKColor onAccent;   // text and glyphs on the accent
    VKColor danger;     // fill of destructive actions
    VKColor onDanger;   // text and glyphs on the danger fill
    VKColor dangerInk;  // danger colour for text on the panel
    VKColor bg;         // ground behind panels
    double radius = 10; // corner radius of the kit's rounded shapes, in points

    // Every field in declaration order. An absent dangerInk takes danger's value.
    static VKMenuTheme make(VKColor panel, VKColor ink, VKColor muted, VKColor line, VKColor hover,
                            VKColor accent, VKColor accentInk, VKColor accentSoft,
                            VKColor onAccent, VKColor danger, VKColor onDanger,
                            std::optional<VKColor> dangerInk, VKColor bg, double radius = 10);

    // Built once, on first use (thread-safe), never changed.
    static const VKMenuTheme& drovixLight();
    static const VKMenuTheme& drovixDark();

    friend bool operator==(const VKMenuTheme&, const VKMenuTheme&) = default;
};
