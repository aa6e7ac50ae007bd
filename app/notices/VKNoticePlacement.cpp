/*
 * Converts between a card's frame, the named spots and a unit point that scales with the screen. A
 * dropped frame goes through settle, which picks the nearest spot and builds the placement that
 * encode turns into JSON. On the way back, decode checks the JSON and the origin overloads turn
 * the result into a position on whichever visible frame is given.
 */
#include "app/notices/VKNoticePlacement.h"

#include <cmath>

namespace VKNoticePlacement {

// These names are also the stored form, so renaming one makes decode drop the spot from placements
// already saved under it.
std::string rawValue(Spot spot) {
    switch (spot) {
    case Spot::topLeft: return "topLeft";
    case Spot::topCenter: return "topCenter";
    case Spot::topRight: return "topRight";
    case Spot::midLeft: return "midLeft";
    case Spot::midRight: return "midRight";
    case Spot::bottomLeft: return "bottomLeft";
    case Spot::bottomCenter: return "bottomCenter";
    case Spot::bottomRight: return "bottomRight";
    }
    return "topRight";
}

// Searching through rawValue keeps both directions in step. The match is exact, including case.
std::optional<Spot> spotFromRaw(const std::string& raw) {
    for (Spot s : allSpots)
        if (raw == rawValue(s)) return s;
    return std::nullopt;
}

double clamp(double x, double lo, double hi) {
    // Tested first because the min below would otherwise answer hi, which lies before the lower
    // edge when a card does not fit.
    if (hi < lo) return lo;
    if (std::isnan(x)) return x;
    return std::min(std::max(x, lo), hi);
}

VKNoticePoint origin(VKSize size, const VKRect& v, VKNoticePoint unit) {
    // On a frame 1470 wide at x 0, a 344-wide card with unit.x 0.5 gets 735 - 172 = 563. With
    // unit.x 9 it is held at 1470 - 344 - 8 = 1118.
    return {clamp(v.minX() + unit.x * v.width - size.width / 2, v.minX() + inset,
                  v.maxX() - size.width - inset),
            clamp(v.minY() + unit.y * v.height - size.height / 2, v.minY() + inset,
                  v.maxY() - size.height - inset)};
}

VKNoticePoint origin(VKSize size, const VKRect& v, Spot spot) {
    double w = size.width, h = size.height;
    // For a 344 by 86 card on a 1470 by 919 frame at (0, 0), left, center and right are 8, 563 and
    // 1118; top, middle and bottom are 825, 416.5 and 8.
    double left = v.minX() + inset, center = v.midX() - w / 2, right = v.maxX() - inset - w;
    double top = v.maxY() - inset - h, middle = v.midY() - h / 2, bottom = v.minY() + inset;
    switch (spot) {
    case Spot::topLeft: return {left, top};
    case Spot::topCenter: return {center, top};
    case Spot::topRight: return {right, top};
    case Spot::midLeft: return {left, middle};
    case Spot::midRight: return {right, middle};
    case Spot::bottomLeft: return {left, bottom};
    case Spot::bottomCenter: return {center, bottom};
    case Spot::bottomRight: return {right, bottom};
    }
    return {right, top};
}

VKNoticePoint origin(VKSize size, const VKRect& visible, const Saved& saved) {
    return saved.spot ? origin(size, visible, *saved.spot) : origin(size, visible, saved.unit);
}

std::optional<VKNoticePoint> unitPoint(const VKRect& frame, const VKRect& in) {
    // Written so that NaN sizes count as not greater than 0.
    if (!(in.width > 0) || !(in.height > 0)) return std::nullopt;
    // Not clamped: a centre outside the frame gives fractions below 0 or above 1.
    return VKNoticePoint{(frame.midX() - in.minX()) / in.width,
                         (frame.midY() - in.minY()) / in.height};
}

Spot nearestSpot(const VKRect& frame, const VKRect& visible) {
    VKSize size{frame.width, frame.height};
    // Squared distances sort the same way as distances, so no square root is needed.
    auto distance2 = [&](Spot s) {
        VKNoticePoint o = origin(size, visible, s);
        double dx = o.x + size.width / 2 - frame.midX(), dy = o.y + size.height / 2 - frame.midY();
        return dx * dx + dy * dy;
    };
    Spot best = Spot::topLeft;
    double bestD = distance2(best);
    for (Spot s : allSpots) {
        double d = distance2(s);
        // Strictly less, so a tie keeps the spot found earlier.
        if (d < bestD) {
            best = s;
            bestD = d;
        }
    }
    return best;
}

Settled settle(const VKRect& frame, const VKRect& visible) {
    Spot spot = nearestSpot(frame, visible);
    VKNoticePoint o = origin(VKSize{frame.width, frame.height}, visible, spot);
    VKRect settled{o.x, o.y, frame.width, frame.height};
    // Taken from the settled frame, not the dropped one, so that the spot and the unit point
    // describe the same place.
    VKNoticePoint unit = unitPoint(settled, visible).value_or(VKNoticePoint{0.9, 0.95});
    return {settled, Saved{spot, unit}};
}

nlohmann::json encode(const Saved& saved) {
    nlohmann::json j = {{"x", saved.unit.x}, {"y", saved.unit.y}};
    if (saved.spot) j["spot"] = rawValue(*saved.spot);
    return j;
}

std::optional<Saved> decode(const std::optional<nlohmann::json>& value) {
    if (!value || !value->is_object()) return std::nullopt;
    auto number = [&](const char* key) -> std::optional<double> {
        auto it = value->find(key);
        if (it == value->end() || !it->is_number()) return std::nullopt;
        double d = it->get<double>();
        // A value that is not finite would pass through the arithmetic of origin, and NaN through
        // clamp as well.
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    };
    auto x = number("x"), y = number("y");
    if (!x || !y) return std::nullopt;
    Saved saved{std::nullopt, {*x, *y}};
    auto spot = value->find("spot");
    if (spot != value->end() && spot->is_string()) saved.spot = spotFromRaw(spot->get<std::string>());
    return saved;
}

} // namespace VKNoticePlacement
