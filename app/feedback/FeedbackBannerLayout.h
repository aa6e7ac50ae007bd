#pragma once
// Where the "Tell us" banner goes and which window it belongs to, as plain
// rules on rectangles in the window system's coordinates (origin at the top
// left of the screen, y down). The panel that carries the capsule is taller
// and wider than the capsule: its margins hold the capsule's drawn shadow.
// No state; callable from any thread.
#include "menukit/VKGeometry.h"

#include <optional>
#include <vector>

namespace FeedbackBannerLayout {

inline constexpr double capsuleHeight = 54;
inline constexpr double shadowSide = 34;
inline constexpr double shadowTop = 12;
inline constexpr double shadowBottom = 42;
inline constexpr double panelHeight = shadowTop + capsuleHeight + shadowBottom; // 108
inline constexpr double minCapsuleWidth = 280;
inline constexpr double maxCapsuleWidth = 460;
inline constexpr double maxPanelWidth = maxCapsuleWidth + 2 * shadowSide; // 528
// The smallest window the banner sits over (and the host mode's owner window).
inline constexpr double minAnchorWidth = 280;
inline constexpr double minAnchorHeight = 120;
// Windows that float this high or higher (docks, menus, pop-ups,
// notifications; platform::WindowLayer) never carry the banner.
inline constexpr int firstRefusedLayer = 4;

// The panel width over a window `windowWidth` wide: the capsule 24 narrower
// than the window, 280 to 460 wide, plus the two shadow margins; 348 when the
// window is narrower than 304.
double panelWidth(double windowWidth);

// The capsule's place inside a panel of the given width.
VKRect capsuleIn(double panelWidth);

// What the anchor search knows of one of the application's windows.
struct AnchorCandidate {
    bool visible = false;
    bool isBanner = false;   // the banner's own panel
    bool isComposer = false; // the kit's composer window
    double width = 0;
    double height = 0;
    int layer = 0; // platform::WindowLayer
};
// The first candidate that is visible, neither the banner nor the composer,
// at least 280 × 120 and below layer 4; none when no candidate qualifies.
std::optional<size_t> pickAnchor(const std::vector<AnchorCandidate> &candidates);

// The panel over an anchor window: centred on its frame, the capsule's top
// 6 below `contentTop` (the top of the window's content, under its title bar).
VKRect overAnchor(const VKRect &anchorFrame, double contentTop);
// The panel without an anchor: the full-width capsule 12 from the right edge
// and 8 below the top of the work area (the visible part of the screen).
VKRect topRight(const VKRect &workArea);
// The panel over the host mode owner's front window: centred on it, the
// capsule's top 34 below the window's top.
VKRect overOwner(const VKRect &ownerFrame);

} // namespace FeedbackBannerLayout
