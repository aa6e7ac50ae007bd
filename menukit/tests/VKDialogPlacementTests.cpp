#include "menukit/VKDialogPlacement.h"

#include <gtest/gtest.h>

using namespace VKDialogPlacement;

namespace {
// The worked numbers are given with y growing upwards from the bottom of the
// area; this turns a y-down frame's origin into that form.
double bottomUp(const VKRect& frame, const VKRect& area) {
    return area.maxY() - frame.maxY();
}
} // namespace

TEST(VKDialogPlacement, WorkedExampleOverAParent) {
    const VKRect area{0, 0, 1600, 1000};
    // Centre (800, 500), height 600.
    const VKRect parent{300, 200, 1000, 600};
    VKRect f = panelFrame({544, 300}, parent, area);
    EXPECT_DOUBLE_EQ(f.x, 528);
    EXPECT_DOUBLE_EQ(bottomUp(f, area), 398);
    EXPECT_DOUBLE_EQ(f.y, 302);
    EXPECT_EQ(kViewWidth, 544);
}

TEST(VKDialogPlacement, KeptInsideTheArea) {
    const VKRect area{0, 30, 1600, 970}; // a top bar of 30
    struct Case {
        const char* name;
        std::optional<VKRect> parent;
        VKSize panel;
        VKRect want;
    } cases[] = {
        // No parent: centred on the area and lifted 0.08 of its height.
        {"no parent", std::nullopt, {544, 300}, {528, 30 + 485 - 150 - 77.6, 544, 300}},
        {"parent far left", VKRect{-400, 200, 400, 300}, {544, 200}, {0, 226, 544, 200}},
        {"parent far right", VKRect{1500, 200, 600, 300}, {544, 200}, {1056, 226, 544, 200}},
        {"parent near the top", VKRect{100, 30, 800, 100}, {544, 400}, {228, 50, 544, 400}},
        {"parent near the bottom", VKRect{100, 900, 800, 100}, {544, 400}, {228, 580, 544, 400}},
        // Too tall for both margins: the top margin wins.
        {"panel taller than the area", std::nullopt, {544, 1000}, {528, 50, 544, 1000}},
        // Too wide: the right edge wins.
        {"panel wider than the area", std::nullopt, {1700, 100}, {-100, 30 + 485 - 50 - 77.6, 1700, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VKRect f = panelFrame(c.panel, c.parent, area);
        EXPECT_NEAR(f.x, c.want.x, 1e-9);
        EXPECT_NEAR(f.y, c.want.y, 1e-9);
        EXPECT_EQ(f.width, c.want.width);
        EXPECT_EQ(f.height, c.want.height);
    }
}

TEST(VKDialogPlacement, PanelHeightIsCutToTheAreaLessForty) {
    EXPECT_EQ(panelSize({544, 300}, {0, 0, 1600, 1000}), (VKSize{544, 300}));
    EXPECT_EQ(panelSize({544, 990}, {0, 0, 1600, 1000}), (VKSize{544, 960}));
    EXPECT_EQ(panelSize({544, 900}, kFallbackArea), (VKSize{544, 760}));
}
