// Where the drag panel stands: centred under the list column of Settings'
// main window with its top edge tucked into the window's bottom edge, or
// inside the bottom of the window when there is no room below, always kept on
// the screen. Screen coordinates throughout (origin bottom left, y up).
#include "app/permissions/screens/VKPermissionDragHelper.h"

#include <algorithm>
#include <cmath>

namespace {

// Kept clear of every edge of the screen's visible frame.
constexpr double kScreenMargin = 8;
// The panel stays this much narrower than the window...
constexpr double kWindowAllowance = 24;
// ...and, for the card, than the list column.
constexpr double kColumnAllowance = 32;
// The panel's bottom edge above the window's when it sits inside the window.
constexpr double kInsideLift = 14;
// Frames closer than this on every side count as the same.
constexpr double kSameFrameTolerance = 0.75;

double overlapArea(const VKRect &a, const VKRect &b) {
    const double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    return width > 0 && height > 0 ? width * height : 0;
}

} // namespace

VKRect VKPermissionDragHelper::place(double height, const VKRect &under, const VKRect &visibleFrame,
                                     std::optional<double> width) {
    const VKRect v{visibleFrame.x + kScreenMargin, visibleFrame.y + kScreenMargin,
                   visibleFrame.width - 2 * kScreenMargin, visibleFrame.height - 2 * kScreenMargin};
    const double column = under.width - sidebarWidth;
    const double cap = width ? *width : std::clamp(column - kColumnAllowance, minWidth, maxWidth);
    const double w = std::min({v.width, under.width - kWindowAllowance, cap});

    const double x0 = under.minX() + sidebarWidth + column / 2 - w / 2;
    const double x = std::min(v.maxX() - w, std::max(v.minX(), x0));

    double y = under.minY() + tuck - height;
    if (v.minY() > y)
        y = std::min(v.maxY() - height, std::max(v.minY(), under.minY() + kInsideLift));
    return VKRect{x, y, w, height};
}

bool VKPermissionDragHelper::sameFrame(const VKRect &a, const VKRect &b) {
    return std::abs(a.x - b.x) < kSameFrameTolerance && std::abs(a.y - b.y) < kSameFrameTolerance &&
           std::abs(a.width - b.width) < kSameFrameTolerance &&
           std::abs(a.height - b.height) < kSameFrameTolerance;
}

std::optional<VKPermissionDragHelper::Screen>
VKPermissionDragHelper::chooseScreen(const std::vector<Screen> &screens, const VKRect &window,
                                     const std::optional<Screen> &mainScreen) {
    if (screens.empty())
        return mainScreen;
    const Screen *best = &screens.front();
    double bestArea = overlapArea(best->frame, window);
    for (size_t i = 1; i < screens.size(); ++i) {
        const double area = overlapArea(screens[i].frame, window);
        if (area > bestArea) {
            best = &screens[i];
            bestArea = area;
        }
    }
    return *best;
}
