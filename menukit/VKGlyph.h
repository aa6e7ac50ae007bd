#pragma once
// The kit's seven icons as stroked line art. Each outline is laid out on a
// square grid of 24 units centred in the rectangle it is asked for (one unit
// is min(width, height) / 24); an empty rectangle collapses it to the centre.
// The outline is plain geometry; the ui layer strokes it.
#include "menukit/VKGeometry.h"

#include <vector>

enum class VKGlyph { check, chevronDown, chevronLeft, chevronRight, calendar, clock, search };

struct VKPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const VKPoint&, const VKPoint&) = default;
};

// One subpath of an outline.
struct VKGlyphItem {
    enum class Kind {
        polyline,    // open, through `points`
        roundedRect, // `rect` with corners of `cornerRadius` (continuous style)
        ellipse,     // inscribed in `rect`
    };
    Kind kind = Kind::polyline;
    std::vector<VKPoint> points;
    VKRect rect;
    double cornerRadius = 0;
    friend bool operator==(const VKGlyphItem&, const VKGlyphItem&) = default;
};

namespace VKGlyphs {
// The glyph's subpaths, in order, in the coordinates of `in`.
std::vector<VKGlyphItem> path(VKGlyph glyph, const VKRect& in);
// The stroke width for a box: min(width, height) × weight / 24.
double strokeWidth(const VKRect& box, double weight);
} // namespace VKGlyphs
