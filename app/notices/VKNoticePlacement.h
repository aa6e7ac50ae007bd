#pragma once
// Where a card sits: pure functions on rectangles in screen coordinates
// (points, origin at the bottom-left of the main screen, y upwards). A
// visible frame is a screen's area without its panels and docks. No state;
// callable from any thread.
#include "app/notices/VKNoticePanel.h"
#include "menukit/VKGeometry.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

namespace VKNoticePlacement {

// The eight resting places along the edges of a visible frame, in the order
// they are listed and searched. There is no middle-centre spot.
enum class Spot { topLeft, topCenter, topRight, midLeft, midRight, bottomLeft, bottomCenter, bottomRight };
inline constexpr Spot allSpots[] = {Spot::topLeft,    Spot::topCenter,    Spot::topRight,
                                    Spot::midLeft,    Spot::midRight,     Spot::bottomLeft,
                                    Spot::bottomCenter, Spot::bottomRight};
std::string rawValue(Spot spot);
std::optional<Spot> spotFromRaw(const std::string& raw);

// A remembered placement: the spot, and the card's centre as fractions of
// the visible frame ((0, 0) bottom-left, (1, 1) top-right; values outside
// 0…1 are pulled back onto the screen when used).
struct Saved {
    std::optional<Spot> spot;
    VKNoticePoint unit;
    friend bool operator==(const Saved&, const Saved&) = default;
};

// The margin between a card and the visible frame's edges.
inline constexpr double inset = 8;

// lo when hi < lo, else x held within lo…hi; NaN passes through.
double clamp(double x, double lo, double hi);
// The origin that centres the card on the unit point, kept inside the frame
// by the inset (minX + 8 / minY + 8 when the card does not fit).
VKNoticePoint origin(VKSize size, const VKRect& visible, VKNoticePoint unit);
// The spot's origin; not clamped.
VKNoticePoint origin(VKSize size, const VKRect& visible, Spot spot);
// The spot's origin when the placement has a spot, else its unit point's.
VKNoticePoint origin(VKSize size, const VKRect& visible, const Saved& saved);
// The centre of `frame` as fractions of `in`; nothing unless `in` has a
// width and a height greater than 0.
std::optional<VKNoticePoint> unitPoint(const VKRect& frame, const VKRect& in);
// The spot whose card centre lies nearest the frame's centre; ties go to the
// spot earlier in the order.
Spot nearestSpot(const VKRect& frame, const VKRect& visible);

struct Settled {
    VKRect frame;
    Saved saved;
};
// Where a dropped card comes to rest: the nearest spot, same size; the saved
// placement carries the spot and the new frame's unit point ((0.9, 0.95)
// when the visible frame has no area).
Settled settle(const VKRect& frame, const VKRect& visible);

// {"x": unit.x, "y": unit.y, "spot": raw} ("spot" only when there is one).
nlohmann::json encode(const Saved& saved);
// Nothing unless an object whose "x" and "y" are finite numbers. A "spot"
// that is not a known name (or not a string) gives a placement without a spot.
std::optional<Saved> decode(const std::optional<nlohmann::json>& value);

} // namespace VKNoticePlacement
