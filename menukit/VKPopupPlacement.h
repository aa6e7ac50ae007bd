#pragma once
// Where a popup's panel goes against its anchor. The panel carries 18 points
// of transparent room around the drawn surface; the surface's near edge lies
// 6 points from the anchor. Coordinates are the window system's (y grows
// downwards): "below" the anchor is towards larger y.
#include "menukit/VKGeometry.h"

namespace VKPopupPlacement {

inline constexpr double kRoom = 18;   // panel edge to surface edge
inline constexpr double kGap = 6;     // anchor to surface
inline constexpr double kMaxSurface = 420;
inline constexpr double kMinCap = 160;

// The panel's frame for an anchor rectangle, the visible area of the screen,
// the caller's minimum width and the content's fitting size (the whole
// panel's, room included). The panel opens below when there is at least as
// much room below as above, or when the panel fits below; else above. Its
// left edge stays within the area (the right-hand bound wins when both
// cannot hold); its vertical position is not clamped.
VKRect frame(const VKRect& anchor, const VKRect& visible, double minWidth, const VKSize& fitting);

// A showing panel resized to new content: the top edge stays, the width
// never shrinks, the height has no lower bound and the left edge only moves
// left to keep the right within the area.
VKRect refit(const VKRect& panel, const VKRect& visible, const VKSize& fitting);

} // namespace VKPopupPlacement
