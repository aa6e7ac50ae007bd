#pragma once
// The drawn face of a closed picker field: a rounded box in the theme's
// panel colour with an optional glyph on each side and one line of text.
// Pure function of its properties and the environment; it handles no input.
// Active (open or focused) it shows the accent border and a 6 point halo,
// half of which lies outside the box — a widget hosting it leaves kHalo of
// room around the box.
#include "menukit/VKGlyph.h"
#include "menukit/VKMenuStyle.h"

#include <cairo.h>

#include <optional>
#include <string>

struct VKFieldFace {
    std::string text;
    bool placeholder = false;
    std::optional<VKGlyph> leading;
    std::optional<VKGlyph> trailing;
    bool open = false;
    bool focused = false;
    bool disabled = false;

    static constexpr double kMinHeight = 38;
    static constexpr double kHalo = 3;
    static constexpr double kFont = 15;
    static constexpr double kPadTop = 8, kPadLeading = 11, kPadBottom = 8, kPadTrailing = 10;
    static constexpr double kSpacing = 8, kGlyph = 16;

    bool active() const { return open || focused; }
    // The box's height for the environment (at least kMinHeight).
    static double height(const VKEnvironment& env);
    // Draws the face in `box`; the halo reaches kHalo beyond it.
    void paint(cairo_t* cr, const VKRect& box, const VKEnvironment& env) const;
};
