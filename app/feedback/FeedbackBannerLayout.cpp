/*
 * Turns window and screen rectangles into the frame of the banner's panel. Each placement works
 * from where the capsule should appear and then allows for the shadow margins around it, so
 * capsuleIn finds the capsule at the intended spot.
 */
#include "app/feedback/FeedbackBannerLayout.h"

#include <algorithm>

namespace FeedbackBannerLayout {

namespace {

constexpr double windowInset = 24;
constexpr double anchorGap = 6;
constexpr double ownerGap = 34;
constexpr double edgeGap = 12;
constexpr double topGap = 8;

// capsuleTop is a screen coordinate; the panel starts shadowTop higher so that the capsule lands
// on it.
VKRect centredOver(const VKRect &frame, double capsuleTop) {
    const double width = panelWidth(frame.width);
    return {frame.midX() - width / 2, capsuleTop - shadowTop, width, panelHeight};
}

} // namespace

double panelWidth(double windowWidth) {
    const double capsule = windowWidth - windowInset;
    // A window 400 wide gives a capsule of 376 and a panel of 444; one 600 wide is capped at 460
    // and 528.
    if (capsule >= minCapsuleWidth)
        return std::min(capsule, maxCapsuleWidth) + 2 * shadowSide;
    return minCapsuleWidth + 2 * shadowSide;
}

VKRect capsuleIn(double width) {
    return {shadowSide, shadowTop, width - 2 * shadowSide, capsuleHeight};
}

std::optional<size_t> pickAnchor(const std::vector<AnchorCandidate> &candidates) {
    // The caller's order decides between several fitting windows, and the index refers to that
    // same vector.
    for (size_t i = 0; i < candidates.size(); ++i) {
        const AnchorCandidate &c = candidates[i];
        if (c.visible && !c.isBanner && !c.isComposer && c.width >= minAnchorWidth &&
            c.height >= minAnchorHeight && c.layer < firstRefusedLayer)
            return i;
    }
    return std::nullopt;
}

VKRect overAnchor(const VKRect &anchorFrame, double contentTop) {
    return centredOver(anchorFrame, contentTop + anchorGap);
}

VKRect topRight(const VKRect &workArea) {
    // With maxX at 1920 the panel starts at 1414 and the capsule ends at 1908; only the shadow
    // margin passes the edge.
    return {workArea.maxX() - maxPanelWidth + shadowSide - edgeGap,
            workArea.minY() + topGap - shadowTop, maxPanelWidth, panelHeight};
}

VKRect overOwner(const VKRect &ownerFrame) {
    return centredOver(ownerFrame, ownerFrame.minY() + ownerGap);
}

} // namespace FeedbackBannerLayout
