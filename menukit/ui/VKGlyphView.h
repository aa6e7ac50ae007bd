#pragma once
// Strokes one of the kit's glyphs in a square box: round caps and joins, a
// line width of min(width, height) × weight / 24 (1.33 points at the
// defaults). Hidden from assistive technologies: the glyphs only decorate.
#include "menukit/VKColor.h"
#include "menukit/VKGlyph.h"

#include <cairo.h>
#include <gtk/gtk.h>

struct VKGlyphView {
    VKGlyph glyph = VKGlyph::check;
    double size = 16;  // side of the square box, points
    double weight = 2; // stroke width in glyph units
    VKColor color;

    // Strokes the glyph laid out in `box` (for the view itself, the size-by-size box).
    void paint(cairo_t* cr, const VKRect& box) const;
    // A drawing area of size by size points showing the glyph.
    GtkWidget* create() const;
};
