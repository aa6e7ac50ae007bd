#include "menukit/VKPopupClose.h"
#include "menukit/VKPopupPlacement.h"

#include <gtest/gtest.h>

using C = VKPopupClose;

TEST(VKPopupClose, FocusAndStagedValuesByReason) {
    struct Case {
        C reason;
        bool returnsFocus, commitsEscaped, commitsOtherwise;
    } cases[] = {
        {C::dismissed, true, false, true},
        {C::outside, false, true, true},
        {C::ownField, false, true, true},
        {C::replaced, false, true, true},
        {C::parentClosed, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(VKPopupCloses::name(c.reason));
        EXPECT_EQ(VKPopupCloses::returnsFocus(c.reason), c.returnsFocus);
        EXPECT_EQ(VKPopupCloses::commitsStagedDay(c.reason, true), c.commitsEscaped);
        EXPECT_EQ(VKPopupCloses::commitsStagedDay(c.reason, false), c.commitsOtherwise);
    }
}

TEST(VKPopupLedger, TokensCountUpAndOnlyTheLatestOwns) {
    VKPopupLedger ledger;
    EXPECT_TRUE(ledger.owns(std::nullopt));
    EXPECT_EQ(ledger.open(), 1);
    EXPECT_TRUE(ledger.owns(1));
    EXPECT_EQ(ledger.open(), 2);
    EXPECT_FALSE(ledger.owns(1));
    EXPECT_TRUE(ledger.owns(2));
    EXPECT_TRUE(ledger.owns(std::nullopt));
}

namespace {
// The placement rules are stated with y growing upwards from the bottom of
// the screen; these turn rectangles between that form and ours (y down).
VKRect flip(const VKRect& r, const VKRect& screen) {
    return VKRect{r.x, screen.maxY() - r.maxY() + screen.minY(), r.width, r.height};
}
} // namespace

TEST(VKPopupPlacement, WorkedExampleOpensAbove) {
    const VKRect v{0, 0, 1440, 900};
    const VKRect anchorUp{100, 50, 200, 30};
    VKRect f = VKPopupPlacement::frame(flip(anchorUp, v), v, 220, {300, 400});
    EXPECT_EQ(flip(f, v), (VKRect{82, 68, 300, 400}));
}

TEST(VKPopupPlacement, SidesCapsAndClamps) {
    const VKRect v{0, 0, 1440, 900};
    struct Case {
        const char* name;
        VKRect anchor; // ours, y down
        double minWidth;
        VKSize fitting;
        VKRect want;
    } cases[] = {
        // Room below ≥ room above: below, surface 6 under the anchor.
        {"below", {100, 100, 200, 30}, 220, {300, 400}, {82, 118, 300, 400}},
        // Content taller than the cap: the larger side less 12, plus the room.
        {"capped at 420 + 36", {100, 20, 200, 30}, 220, {300, 2000}, {82, 38, 300, 456}},
        // Wide anchor: the surface is at least 420 (panel 456).
        {"wide anchor", {10, 100, 500, 30}, 220, {100, 100}, {-8, 118, 456, 100}},
        // The minimum width wins over a narrow anchor and content.
        {"minimum width", {100, 100, 40, 30}, 220, {50, 100}, {82, 118, 256, 100}},
        // Near the right edge: the panel keeps 12 inside the area's right (+ room).
        {"right edge", {1400, 100, 30, 30}, 220, {300, 100}, {1152, 118, 300, 100}},
        // Near the left edge: at most 12 past the area's left.
        {"left edge", {0, 100, 30, 30}, 220, {300, 100}, {-12, 118, 300, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VKPopupPlacement::frame(c.anchor, v, c.minWidth, c.fitting), c.want);
    }
    // Both free sides under 172: the cap is raised to 160 (+36).
    const VKRect low{0, 0, 1440, 300};
    EXPECT_EQ(VKPopupPlacement::frame({100, 130, 200, 30}, low, 220, {300, 2000}),
              (VKRect{82, 148, 300, 196}));
    // Fits below though there is more room above: still below.
    VKRect f = VKPopupPlacement::frame({100, 700, 200, 30}, v, 220, {300, 150});
    EXPECT_EQ(f.y, 730 + 6 - 18);
    // A screen narrower than the content: at most the screen's width plus 24,
    // and the right-hand bound wins.
    const VKRect narrow{0, 0, 200, 900};
    f = VKPopupPlacement::frame({50, 100, 100, 30}, narrow, 220, {600, 100});
    EXPECT_EQ(f.width, 224);
    EXPECT_EQ(f.x, -12);
}

TEST(VKPopupPlacement, RefitKeepsTheTopAndNeverNarrows) {
    const VKRect v{0, 0, 1440, 900};
    VKRect p{100, 200, 300, 200};
    EXPECT_EQ(VKPopupPlacement::refit(p, v, {250, 500}), (VKRect{100, 200, 300, 500}));
    EXPECT_EQ(VKPopupPlacement::refit(p, v, {250, 80}), (VKRect{100, 200, 300, 80}));
    // Taller than the room below: down to the area's bottom plus the room.
    EXPECT_EQ(VKPopupPlacement::refit(p, v, {300, 2000}).height, 900 - 200 + 18);
    // Wider than fits from here: moves left.
    EXPECT_EQ(VKPopupPlacement::refit({1300, 200, 100, 100}, v, {400, 100}),
              (VKRect{1052, 200, 400, 100}));
}
