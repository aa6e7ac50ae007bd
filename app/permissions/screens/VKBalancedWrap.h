#pragma once
// A centred paragraph set in lines of even length: the narrowest width at
// which the text is no taller than at the full width offered (within half a
// point), found by halving fourteen times, plus one point.
#include "app/permissions/screens/VKScene.h"
#include "menukit/VKGeometry.h"

#include <functional>
#include <optional>

namespace VKBalancedWrap {

// The child's size for a proposed width (none: unspecified) and unspecified
// height.
using Measure = std::function<VKSize(std::optional<double> width)>;

// The layout's size for a proposed width. No child (an empty measure): zero.
// No width, a width that is not finite or at most 1 point: the child's own
// size for the proposal. Otherwise the balanced width and its height, or the
// child's size at the full width when the balanced width would be taller.
// Measures the child at most sixteen times.
VKSize sizeThatFits(std::optional<double> proposedWidth, const Measure &child);

// Where the child goes: at the bounds' top-left corner, offered exactly the
// bounds' size; none without a child.
std::optional<VKRect> placeSubview(const VKRect &bounds, bool hasChild);

// A text item for the screens: `text` (centred lines) set in its balanced
// width within `width`, measured with the current text measure, and centred
// in the band from `x` to `x + width` with its top at `y`.
VKSceneItem centredText(VKSceneText text, double x, double y, double width);

} // namespace VKBalancedWrap
