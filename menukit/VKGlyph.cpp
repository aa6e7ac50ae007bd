/*
 * Builds icon outlines by scaling fixed grid coordinates into a given rectangle. The cases of path
 * go through two helpers, line for open polylines and box for rounded rectangles and ellipses,
 * which share one scale and origin, so the parts of an icon stay aligned at any size.
 */
#include "menukit/VKGlyph.h"

#include <algorithm>

namespace VKGlyphs {

std::vector<VKGlyphItem> path(VKGlyph glyph, const VKRect& in) {
    const double u = std::min(in.width, in.height) / 24;
    // The origin lies half the grid back from the centre: a 48 by 24 rectangle at 0, 0 gives u =
    // 1, ox = 12 and oy = 0.
    const double ox = in.midX() - 12 * u, oy = in.midY() - 12 * u;
    auto p = [&](double x, double y) { return VKPoint{ox + x * u, oy + y * u}; };
    auto line = [&](std::initializer_list<std::pair<double, double>> pts) {
        VKGlyphItem item;
        for (auto [x, y] : pts) item.points.push_back(p(x, y));
        return item;
    };
    auto box = [&](VKGlyphItem::Kind kind, double x, double y, double w, double h, double r) {
        VKGlyphItem item;
        item.kind = kind;
        item.rect = VKRect{ox + x * u, oy + y * u, w * u, h * u};
        item.cornerRadius = r * u;
        return item;
    };
    using K = VKGlyphItem::Kind;
    switch (glyph) {
    case VKGlyph::check: return {line({{5, 12.5}, {10, 17}, {19, 7}})};
    case VKGlyph::chevronDown: return {line({{6, 9}, {12, 15}, {18, 9}})};
    case VKGlyph::chevronLeft: return {line({{15, 6}, {9, 12}, {15, 18}})};
    case VKGlyph::chevronRight: return {line({{9, 6}, {15, 12}, {9, 18}})};
    case VKGlyph::calendar:
        return {box(K::roundedRect, 3.5, 5, 17, 15.5, 2.5), line({{3.5, 10}, {20.5, 10}}),
                line({{8, 3}, {8, 7}}), line({{16, 3}, {16, 7}})};
    case VKGlyph::clock:
        return {box(K::ellipse, 3.5, 3.5, 17, 17, 0), line({{12, 7.5}, {12, 12}, {15, 14}})};
    case VKGlyph::search: return {box(K::ellipse, 4, 4, 13, 13, 0), line({{15, 15}, {20, 20}})};
    }
    return {};
}

double strokeWidth(const VKRect& box, double weight) {
    // Uses the same unit as path, so strokes scale with the outline: weight 2 in a 12 by 12 box
    // gives 1.
    return std::min(box.width, box.height) * weight / 24;
}

} // namespace VKGlyphs
