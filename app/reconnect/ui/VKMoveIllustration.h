#pragma once
// The picture above the page's title: a laptop, an arrow in the accent and a
// second laptop filled with an accent gradient under a small gold sparkle.
#include "menukit/VKColor.h"
#include "menukit/VKGeometry.h"

#include <cairo.h>

namespace VKMoveIllustration {

// The row's size: two 64-point laptops and a 26-point arrow, 18 points apart.
VKSize size();
// Draws it with its top-left corner at (x, y); `secondary` is the first
// laptop's grey.
void paint(cairo_t *cr, double x, double y, const VKColor &accent, const VKColor &secondary);

} // namespace VKMoveIllustration
