#pragma once
// Keeps a brand accent readable on the drag helper's ground: relative
// luminance and contrast ratio (WCAG 2) and a guard that blends a pale accent
// toward the ink until it reaches a minimum ratio. Colours are sRGB.
#include "menukit/VKColor.h"

namespace VKDragHelperContrast {

// Relative luminance, 0..1 (opacity ignored).
double luminance(const VKColor &color);
// (lighter + 0.05) / (darker + 0.05), from 1 to 21.
double ratio(const VKColor &a, const VKColor &b);
// The panel's ground: (0.118, 0.118, 0.125) dark, (0.973, 0.973, 0.976) light.
VKColor ground(bool dark);
// `color` when it already meets `minimum` against ground(dark); otherwise
// blended toward white (dark) or grey 0.09 (light) by 0.08, 0.16, 0.24 …
// (each blend from the previous result) until it does, at most 13 times.
VKColor legible(const VKColor &color, bool dark, double minimum = 3);

} // namespace VKDragHelperContrast
