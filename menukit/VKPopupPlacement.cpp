/*
 * Computes panel rectangles by pure arithmetic: frame() places a new panel against its anchor, and
 * refit() resizes one already placed.
 */
#include "menukit/VKPopupPlacement.h"

#include <algorithm>

namespace VKPopupPlacement {

VKRect frame(const VKRect& a, const VKRect& v, double minWidth, const VKSize& f) {
    const double base = std::min(std::max(minWidth, a.width), kMaxSurface);
    const double w = std::min(std::max(f.width, base + 2 * kRoom), v.width + 24);
    const double below = v.maxY() - a.maxY();
    const double above = a.minY() - v.minY();
    const double room = std::max(below, above) - 12;
    // The cap applies to the surface, and the room is added after: with 300 below, 500 above and a
    // fitting height of 600, room is 488, the cap 420 and h 456, so the panel opens above.
    const double h = std::min(f.height, std::min(std::max(room, kMinCap), kMaxSurface) + 2 * kRoom);
    const bool downwards = below >= above || below >= h - 2 * kRoom;
    const double y = downwards ? a.maxY() + kGap - kRoom : a.minY() - kGap - h + kRoom;
    const double x = std::min(std::max(a.minX() - kRoom, v.minX() - 12), v.maxX() + 12 - w);
    return VKRect{x, y, w, h};
}

VKRect refit(const VKRect& p, const VKRect& v, const VKSize& f) {
    const double top = p.minY();
    const double h = std::min(v.maxY() - top + kRoom, f.height);
    const double w = std::max(p.width, std::min(v.width + 24, f.width));
    const double x = std::min(v.maxX() + 12 - w, p.minX());
    return VKRect{x, top, w, h};
}

} // namespace VKPopupPlacement
