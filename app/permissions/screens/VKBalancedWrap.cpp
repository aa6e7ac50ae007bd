// The balanced wrap's size search and placement, and the screens' centred
// paragraphs built on it.
#include "app/permissions/screens/VKBalancedWrap.h"

#include "app/permissions/screens/VKTextMeasure.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace VKBalancedWrap {

namespace {

// How much taller than at the full width a narrower setting may be, the
// halvings of the search, and the room added to the width found.
constexpr double kBalancedTolerance = 0.5;
constexpr int kBalancedProbes = 14;
constexpr double kBalancedSlack = 1;

} // namespace

VKSize sizeThatFits(std::optional<double> proposedWidth, const Measure &child) {
    if (!child)
        return {0, 0};
    if (!proposedWidth || !std::isfinite(*proposedWidth) || *proposedWidth <= 1)
        return child(proposedWidth);
    const double proposed = *proposedWidth;
    const VKSize natural = child(proposed);
    const double limit = natural.height + kBalancedTolerance;
    double lo = 0;
    double hi = natural.width;
    for (int probe = 0; probe < kBalancedProbes; ++probe) {
        const double mid = (lo + hi) / 2;
        if (child(mid).height <= limit)
            hi = mid;
        else
            lo = mid;
    }
    // When the last probe fitted, hi is that probe's width.
    const double candidate = std::min(hi + kBalancedSlack, proposed);
    const VKSize balanced = child(candidate);
    if (balanced.height <= limit)
        return {candidate, balanced.height};
    return natural;
}

std::optional<VKRect> placeSubview(const VKRect &bounds, bool hasChild) {
    if (!hasChild)
        return std::nullopt;
    return bounds;
}

VKSceneItem centredText(VKSceneText text, double x, double y, double width) {
    text.align = VKTextAlign::center;
    text.wraps = true;
    const VKTextMeasure &measure = VKTextMeasures::current();
    const VKSize size = sizeThatFits(
        width, [&](std::optional<double> w) { return measure.size(text, w ? *w : -1); });
    VKSceneItem item = VKScenes::text(std::move(text), x + (width - size.width) / 2, y, size.width);
    item.frame.height = size.height;
    return item;
}

} // namespace VKBalancedWrap
