/*
 * Works out the dot and texts for lost permissions and puts them on the status item: show() clears
 * the surface, then look() builds the new state from the titles, with dotFor() and joinTitles() as
 * its parts.
 */
#include "app/shell/PermissionLossMark.h"

#include "app/permissions/model/VKPermissionWizard.h"

namespace {
// The desktop's destructive red (the same on light and dark panels).
constexpr std::uint32_t kLossRed = 0xE01B24;
constexpr int kDotSide = 5;
} // namespace

// The 6 is kDotSide plus one free pixel, so both change together: a 22-pixel picture gives x 16,
// the dot fills columns 16 to 20 and column 21 stays clear.
PermissionLossSurface::Dot PermissionLossMark::dotFor(int side) {
    return {side - 6, 2, kDotSide, kLossRed};
}

std::string PermissionLossMark::joinTitles(const std::vector<std::string>& titles) {
    std::string out;
    for (const std::string& title : titles) {
        if (!out.empty()) out += " and ";
        out += title;
    }
    return out;
}

PermissionLossMark::Look PermissionLossMark::look(const std::vector<std::string>& titles,
                                                  const std::string& brand, int iconSide) {
    if (titles.empty()) return {std::nullopt, brand, brand};
    const std::string joined = joinTitles(titles);
    return {dotFor(iconSide),
            brand + " lost " + joined + ". Choose Permissions… in this icon’s menu to turn it back on.",
            brand + ", lost " + joined};
}

void PermissionLossMark::show(const std::set<std::string>& lost, PermissionLossSurface* surface,
                              const std::string& brand) {
    // Cleared before the surface is tested, so dotShown() is false after a call without one.
    dotShown_ = false;
    if (!surface) return;
    surface->setDot(std::nullopt);
    surface->setToolTip(brand);
    surface->setAccessibleLabel(brand);
    if (lost.empty()) return;
    Look shown = look(VKPermissionWizard::permissionTitles(lost), brand, surface->iconSide());
    // A lost id the catalogue no longer names still marks the item.
    if (!shown.dot) shown.dot = dotFor(surface->iconSide());
    surface->setDot(shown.dot);
    dotShown_ = true;
    surface->setToolTip(shown.toolTip);
    surface->setAccessibleLabel(shown.accessibleLabel);
}
