/*
 * Sizes a dialog's panel and centres it on its base, then clamps it to the area.
 */
#include "menukit/VKDialogPlacement.h"

#include <algorithm>

namespace VKDialogPlacement {

VKSize panelSize(VKSize fitting, const VKRect& area) {
    return VKSize{fitting.width, std::min(fitting.height, area.height - 2 * kScreenMargin)};
}

VKRect panelFrame(VKSize panel, const std::optional<VKRect>& parent, const VKRect& area) {
    const VKRect base = parent.value_or(area);
    double x = base.midX() - panel.width / 2;
    x = std::max(x, area.minX());
    x = std::min(x, area.maxX() - panel.width);
    // y grows downwards, so the lift is subtracted: a 200 high panel in an 800 high area gets 400
    // - 100 - 64 = 236.
    double y = base.midY() - panel.height / 2 - kLift * base.height;
    y = std::min(y, area.maxY() - kScreenMargin - panel.height);
    y = std::max(y, area.minY() + kScreenMargin);
    return VKRect{x, y, panel.width, panel.height};
}

} // namespace VKDialogPlacement
