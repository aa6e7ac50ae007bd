#pragma once
// The small turning arc the permission screen's button shows while it waits
// for the desktop to switch a permission on: 70 percent of a circle's
// outline, 2 points wide with round ends, 13 × 13 points, one turn in 0.9 s
// (standing still when the person asked for reduced motion). Hidden from the
// screen reader.
#include "app/permissions/screens/VKScene.h"

namespace WaitingArc {

inline constexpr double side = 13;

// The arc in `color` with its top-left corner at (x, y).
inline VKSceneItem item(const VKColor &color, double x, double y, bool reduceMotion) {
    VKSceneItem arc;
    arc.kind = VKSceneItem::Kind::arc;
    arc.tag = "waiting-arc";
    arc.frame = {x, y, side, side};
    arc.color = color;
    arc.trimStart = 0.12;
    arc.trimEnd = 0.82;
    arc.lineWidth = 2;
    arc.spins = !reduceMotion;
    return arc;
}

} // namespace WaitingArc
