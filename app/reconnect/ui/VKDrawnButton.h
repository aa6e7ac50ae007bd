#pragma once
// A button drawn by hand: the title at 13 points in the label colour over a
// rounded rectangle (radius 6, continuous corners) filled with the fill
// colour; padding 14 on both sides, height 28. It has no action of its own:
// the page hit-tests its frame.
#include "menukit/VKColor.h"
#include "menukit/VKGeometry.h"

#include <cairo.h>

#include <string>

struct VKDrawnButton {
    std::string title;
    VKColor fill;
    VKColor label;
    double minWidth = 0;

    static constexpr double kHeight = 28;
    static constexpr double kPadding = 14;
    static constexpr double kRadius = 6;
    static constexpr double kFontSize = 13;
    static constexpr double kRingGap = 3;
    static constexpr double kRingWidth = 2;

    VKSize size() const;
    // Draws the button with its top-left corner at (x, y). A focused button
    // gets a ring in `ringColor` outside it; a pressed one a dimmer fill.
    void paint(cairo_t *cr, double x, double y, bool focused = false, bool pressed = false,
               const VKColor &ringColor = {}) const;
};
