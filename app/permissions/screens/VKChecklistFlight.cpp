/*
 * Moves a picture between a checklist row and the drag helper and tracks each flight until it
 * lands. flyOut and returnHome decide whether there is anything to animate, then hand over to fly,
 * which asks the current host for a window, stores it under a new number and starts a main-queue
 * timer. The timer carries just that number to flightLand, which closes the window and runs the
 * completion. The host, the counter and the map of live flights are shared without a lock, which
 * is why everything stays on one thread.
 */
#include "app/permissions/screens/VKChecklistFlight.h"

#include "app/permissions/screens/VKDragCompanion.h"
#include "platform/Dispatch.h"

#include <utility>

namespace {

// The landing runs a little after the animation ends.
constexpr double kFlightLandingSlack = 0.02;
constexpr double kFlightOutSeconds = 0.36;
constexpr double kFlightHomeSeconds = 0.3;

// No desktop: no windows, and motion is never reduced.
class VKHeadlessFlightHost final : public VKFlightHost {
public:
    std::unique_ptr<VKFlightPanel> makePanel(const VKRect &, const VKDragPicture &,
                                             const std::optional<VKDragPicture> &) override {
        return nullptr;
    }
    bool reduceMotion() const override { return false; }
};

struct VKFlightInAir {
    std::unique_ptr<VKFlightPanel> panel;
    std::function<void()> done;
};

std::shared_ptr<VKFlightHost> &flightHostSlot() {
    static std::shared_ptr<VKFlightHost> host = std::make_shared<VKHeadlessFlightHost>();
    return host;
}

int flightNextID = 0;

std::map<int, VKFlightInAir> &flightsLive() {
    static std::map<int, VKFlightInAir> live;
    return live;
}

void flightLand(int id) {
    auto &live = flightsLive();
    const auto at = live.find(id);
    if (at == live.end())
        return;
    // The flight leaves the map before its window closes and its completion runs, so liveCount no
    // longer includes it and the completion may start another flight.
    VKFlightInAir flight = std::move(at->second);
    live.erase(at);
    if (flight.panel)
        flight.panel->close();
    if (flight.done)
        flight.done();
}

} // namespace

namespace VKChecklistFlight {

void setHost(std::shared_ptr<VKFlightHost> host) {
    flightHostSlot() = host ? std::move(host) : std::make_shared<VKHeadlessFlightHost>();
}

VKFlightHost &host() {
    return *flightHostSlot();
}

bool skipsMotion() {
    return host().reduceMotion();
}

void fly(const VKRect &from, const VKRect &to, const VKDragPicture &start,
         const std::optional<VKDragPicture> &end, double duration, bool fadeAtEnd,
         std::function<void()> completion) {
    std::unique_ptr<VKFlightPanel> panel = host().makePanel(from, start, end);
    if (!panel) {
        if (completion)
            completion();
        return;
    }
    const int id = ++flightNextID;
    // The reference is taken before the pointer moves into the map; the panel itself stays where
    // it is, so the reference remains valid.
    VKFlightPanel &flying = *panel;
    flightsLive()[id] = VKFlightInAir{std::move(panel), std::move(completion)};
    flying.animate(to, duration, end.has_value(), fadeAtEnd);
    platform::Dispatch::asyncAfter(platform::Dispatch::main(),
                                   platform::seconds(duration + kFlightLandingSlack),
                                   [id] { flightLand(id); });
}

void flyOut(const std::optional<VKDragPicture> &row, const std::optional<VKRect> &from,
            const std::optional<VKDragPicture> &strip, const VKRect &to) {
    // Either path leads to revealAfterArrival: here directly, below through the completion, which
    // fly runs even when no window could be made.
    if (skipsMotion() || !row || !from) {
        VKPermissionDragHelper::shared().revealAfterArrival();
        return;
    }
    fly(*from, to, *row, strip, kFlightOutSeconds, false,
        [] { VKPermissionDragHelper::shared().revealAfterArrival(); });
}

void returnHome(const std::optional<VKRect> &to, const std::string &permissionID) {
    // The departure is read before the companion hides, so the flight starts from the frame the
    // helper had while showing.
    const auto departure = VKPermissionDragHelper::shared().departure();
    VKDragCompanion &companion = VKDragCompanion::shared();
    // Hiding comes before the motion check, so the helper goes away even when no picture flies
    // back.
    if (companion.permissionID && *companion.permissionID == permissionID)
        companion.hide();
    if (skipsMotion() || !departure || !departure->picture || !to)
        return;
    fly(departure->frame, *to, *departure->picture, std::nullopt, kFlightHomeSeconds, true, {});
}

std::size_t liveCount() {
    return flightsLive().size();
}

int lastID() {
    return flightNextID;
}

void resetForTesting() {
    flightsLive().clear();
    flightNextID = 0;
    setHost(nullptr);
}

} // namespace VKChecklistFlight
