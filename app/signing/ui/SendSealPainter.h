#pragma once
// The confirmation's seal: a scalloped gold badge with a check mark cut out
// of it, drawn to fill a square of the given size (centred when the area is
// not square). A pure function of the size.
#include <cairo.h>

namespace SendSealPainter {

// The seal's gold (200, 168, 114 of 255).
inline constexpr double kGold[3] = {200 / 255.0, 168 / 255.0, 114 / 255.0};

void paint(cairo_t *cr, int width, int height);

} // namespace SendSealPainter
