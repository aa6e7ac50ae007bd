// The engine's placement members: the remembered spot, where a new card
// comes up and where a dragged one comes to rest.
#include "app/notices/VKNotice.h"
#include "app/notices/VKNoticeState.h"

using VKNoticeInternal::state;
namespace P = VKNoticePlacement;

// Empty switches remembering off: savedPlacement finds nothing, settle stores nothing and
// resetPlacement does nothing.
std::optional<std::string> VKNotice::placementKey = "VKNotice.placement";

namespace {
constexpr double kSettleSeconds = 0.18;
constexpr double kDefaultRight = 14; // from the right edge when nothing is remembered
constexpr double kDefaultTop = 10;   // under the top edge (the menu bar)
} // namespace

// The reference may point into a store that setPlacementStore later releases, so fetch it for each
// use rather than keep it.
platform::Defaults& VKNotice::placementStore() {
    auto& s = state();
    return s.placementStore ? *s.placementStore : platform::Defaults::standard();
}

void VKNotice::setPlacementStore(std::shared_ptr<platform::Defaults> store) {
    state().placementStore = std::move(store);
}

// A remembered spot other than topRight counts as nothing remembered, which sends origin to its
// default place.
std::optional<P::Saved> VKNotice::honored(const std::optional<P::Saved>& saved) {
    if (saved && saved->spot == P::Spot::topRight) return saved;
    return std::nullopt;
}

std::optional<P::Saved> VKNotice::savedPlacement() {
    if (!placementKey) return std::nullopt;
    return honored(P::decode(placementStore().get(*placementKey)));
}

// Uses the screen under the pointer, then the main screen, then the first in the list. Y grows
// upwards. On a visible frame of 1470 x 919 a 344 x 86 card starts from x = 1470 - 344 - 14 = 1112
// and gets y = 919 - 86 - 10 = 823.
VKNoticePoint VKNotice::origin(VKSize size) {
    VKNoticeDisplay* d = display();
    if (!d) return {0, 0};
    std::vector<VKNoticeScreen> screens = d->screens();
    const VKNoticeScreen* screen = nullptr;
    if (auto p = d->pointer()) {
        for (const auto& s : screens)
            if (s.frame.contains(p->x, p->y)) {
                screen = &s;
                break;
            }
    }
    if (!screen) {
        if (auto m = d->mainScreen(); m && *m < screens.size()) screen = &screens[*m];
        else if (!screens.empty()) screen = &screens.front();
        else return {0, 0};
    }
    const VKRect v = screen->visible;
    // An honored placement wins outright; the menu bar anchor and the default margins are not
    // consulted.
    if (auto saved = savedPlacement()) return P::origin(size, v, *saved);

    double w = size.width, h = size.height;
    double x = v.maxX() - w - kDefaultRight;
    if (menuBarAnchor) {
        if (auto anchor = menuBarAnchor(); anchor && anchor->width > 0) {
            // The anchor counts when it touches the visible frame grown by 1
            // point sideways and 40 up and down (the menu bar sits above it).
            VKRect near{v.x - 1, v.y - 40, v.width + 2, v.height + 80};
            bool touches = anchor->minX() < near.maxX() && anchor->maxX() > near.minX() &&
                           anchor->minY() < near.maxY() && anchor->maxY() > near.minY();
            // Centres the card under the anchor: a midpoint of 1400 and a width of 344 give x =
            // 1228, which the limits below may pull back.
            if (touches) x = anchor->midX() - w / 2;
        }
    }
    // The right limit comes first and the left one last, so a card too wide for the screen keeps
    // its left edge in view.
    x = std::min(x, v.maxX() - w - P::inset);
    x = std::max(x, v.minX() + P::inset);
    return {x, v.maxY() - h - kDefaultTop};
}

// Prefers the screen the panel is on, then the main one; with neither, it neither moves nor saves.
void VKNotice::settle(VKNoticePanel& panel) {
    std::optional<VKRect> visible = panel.screenVisibleFrame();
    if (!visible) {
        if (VKNoticeDisplay* d = display()) {
            auto screens = d->screens();
            if (auto m = d->mainScreen(); m && *m < screens.size()) visible = screens[*m].visible;
        }
    }
    if (!visible) return;
    P::Settled settled = P::settle(panel.frame(), *visible);
    if (!(settled.frame == panel.frame())) {
        if (display() && display()->reduceMotion()) panel.setFrame(settled.frame);
        else panel.animateFrame(settled.frame, kSettleSeconds);
    }
    // Saved even if the frame did not change, and taken from the settled result, so a running
    // animation does not affect it.
    if (placementKey) placementStore().set(*placementKey, P::encode(settled.saved));
}

void VKNotice::resetPlacement() {
    if (placementKey) placementStore().remove(*placementKey);
}
