#pragma once
// The kit's panel: a filled rounded shape behind a piece of content, a border
// of exactly the resolved line width inside its edge, clipping to the shape
// and a two-layer drop shadow. Two shapes: the floating panel (all corners at
// 14) and the sheet (top corners at 18, square bottom, shadow falling
// upwards). The theme's radius enters neither.
//
// Fills: solid paints the theme's panel colour. Glass has no system effect to
// borrow here, so it always takes the frosted fill — the panel colour at 0.78
// over a pale translucent wash — on screen and in still renders alike.
#include "menukit/VKMenuStyle.h"
#include "menukit/VKGeometry.h"

#include <cairo.h>

#include <functional>

struct VKPanelSurface {
    VKResolved r;
    bool sheet = false;
    bool staticRender = false; // from the environment's vkStaticRender

    static constexpr double kFloatingRadius = 14;
    static constexpr double kSheetRadius = 18;

    enum class Fill { solid, frosted };
    Fill fill() const;

    // Draws the surface in `shape` (shadow outside it) with `content` drawn
    // inside, clipped to the shape.
    void paint(cairo_t* cr, const VKRect& shape,
               const std::function<void(cairo_t*)>& content = {}) const;
    // Adds the shape's outline to the current path.
    void outline(cairo_t* cr, const VKRect& shape) const;
};
