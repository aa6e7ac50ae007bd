#pragma once
// Where a dialog's panel goes: its size from the hosted view's fitting size,
// and its frame against the parent window (or the screen area) it belongs to.
// The panel sits a little above the centre of the parent and never closer
// than 20 points to the top or bottom of the visible screen area.
#include "menukit/VKGeometry.h"

#include <optional>

namespace VKDialogPlacement {

inline constexpr double kShadowRoom = 52;   // transparent room around the card for its shadow
inline constexpr double kCardMaxWidth = 440;
inline constexpr double kViewWidth = kCardMaxWidth + 2 * kShadowRoom; // 544
inline constexpr double kScreenMargin = 20; // above and below the panel
inline constexpr double kLift = 0.08;       // of the base rectangle's height
// The area used when the system knows no screen at all.
inline constexpr VKRect kFallbackArea{0, 0, 1200, 800};

// The panel's size: the view's fitting width, and its fitting height cut to
// the area's height less 40.
VKSize panelSize(VKSize fitting, const VKRect& area);

// The panel's frame. The base is the parent's frame when there is a parent,
// else the area. Horizontally the panel is centred on the base, then kept
// inside the area (the right edge wins when the area is too narrow).
// Vertically its centre is lifted 0.08 of the base's height above the
// base's centre, then kept 20 points inside the area's bottom and then its
// top (the top wins when both cannot hold).
VKRect panelFrame(VKSize panel, const std::optional<VKRect>& parent, const VKRect& area);

} // namespace VKDialogPlacement
