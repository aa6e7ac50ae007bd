/*
 * Checks glyph outlines, which come back as polylines, ellipses and rounded rectangles in the
 * coordinates of the given box. A glyph lies on a square grid of 24 units, scaled by the shorter
 * side of the box and centred in it. A 24 by 24 box at the origin therefore shows the grid numbers
 * directly, while other boxes test scale and offset.
 */
#include "menukit/VKGlyph.h"

#include <gtest/gtest.h>

using K = VKGlyphItem::Kind;

TEST(VKGlyph, LaidOnACentredGridOfTwentyFourUnits) {
    // 48 by 24: one unit is a point and the grid starts 12 points in.
    auto check = VKGlyphs::path(VKGlyph::check, VKRect{0, 0, 48, 24});
    // Must stop the test on failure, because the next lines read check[0].
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0].kind, K::polyline);
    // Grid point (5, 12.5) moves right by (48 - 24) / 2 = 12 and becomes (17, 12.5).
    EXPECT_EQ(check[0].points, (std::vector<VKPoint>{{17, 12.5}, {22, 17}, {31, 7}}));

    // Doubled and offset: units of 2 points from (10, 20).
    auto down = VKGlyphs::path(VKGlyph::chevronDown, VKRect{10, 20, 48, 48});
    // Grid point (6, 9) becomes (10 + 6 * 2, 20 + 9 * 2) = (22, 38).
    EXPECT_EQ(down[0].points, (std::vector<VKPoint>{{22, 38}, {34, 50}, {46, 38}}));
}

TEST(VKGlyph, EveryGlyphsSubpathsInOrder) {
    const VKRect box{0, 0, 24, 24};
    struct Case {
        VKGlyph glyph;
        std::vector<K> kinds;
    } cases[] = {
        {VKGlyph::check, {K::polyline}},
        {VKGlyph::chevronDown, {K::polyline}},
        {VKGlyph::chevronLeft, {K::polyline}},
        {VKGlyph::chevronRight, {K::polyline}},
        {VKGlyph::calendar, {K::roundedRect, K::polyline, K::polyline, K::polyline}},
        {VKGlyph::clock, {K::ellipse, K::polyline}},
        {VKGlyph::search, {K::ellipse, K::polyline}},
    };
    for (const auto& c : cases) {
        auto items = VKGlyphs::path(c.glyph, box);
        std::vector<K> kinds;
        for (auto& i : items) kinds.push_back(i.kind);
        EXPECT_EQ(kinds, c.kinds) << int(c.glyph);
    }
    auto cal = VKGlyphs::path(VKGlyph::calendar, box);
    EXPECT_EQ(cal[0].rect, (VKRect{3.5, 5, 17, 15.5}));
    EXPECT_EQ(cal[0].cornerRadius, 2.5);
    EXPECT_EQ(cal[3].points, (std::vector<VKPoint>{{16, 3}, {16, 7}}));
    auto clock = VKGlyphs::path(VKGlyph::clock, box);
    EXPECT_EQ(clock[0].rect, (VKRect{3.5, 3.5, 17, 17}));
    EXPECT_EQ(clock[1].points, (std::vector<VKPoint>{{12, 7.5}, {12, 12}, {15, 14}}));
    auto search = VKGlyphs::path(VKGlyph::search, box);
    EXPECT_EQ(search[0].rect, (VKRect{4, 4, 13, 13}));
    // The circle has its centre at (10.5, 10.5) and radius 6.5. The handle starts about 6.36 from
    // that centre, just inside the outline, so the two strokes join.
    EXPECT_EQ(search[1].points, (std::vector<VKPoint>{{15, 15}, {20, 20}}));
    EXPECT_EQ(VKGlyphs::path(VKGlyph::chevronLeft, box)[0].points,
              (std::vector<VKPoint>{{15, 6}, {9, 12}, {15, 18}}));
    EXPECT_EQ(VKGlyphs::path(VKGlyph::chevronRight, box)[0].points,
              (std::vector<VKPoint>{{9, 6}, {15, 12}, {9, 18}}));
}

TEST(VKGlyph, EmptyRectangleCollapsesToItsCentre) {
    // Together these three glyphs cover the polyline, the rounded rectangle and the ellipse.
    for (VKGlyph g : {VKGlyph::check, VKGlyph::calendar, VKGlyph::search}) {
        // The zero width makes the scale 0 although the height is 10, so each point falls on the
        // centre (30, 40 + 10 / 2).
        for (const auto& item : VKGlyphs::path(g, VKRect{30, 40, 0, 10})) {
            for (const auto& p : item.points) EXPECT_EQ(p, (VKPoint{30, 45}));
            if (item.kind != K::polyline) {
                EXPECT_EQ(item.rect, (VKRect{30, 45, 0, 0}));
            }
        }
    }
}

TEST(VKGlyph, StrokeWidthScalesWithTheBox) {
    EXPECT_DOUBLE_EQ(VKGlyphs::strokeWidth(VKRect{0, 0, 24, 24}, 2), 2);
    EXPECT_DOUBLE_EQ(VKGlyphs::strokeWidth(VKRect{0, 0, 12, 12}, 2), 1);
    // 2 * 16 / 24 = 1.333.
    EXPECT_NEAR(VKGlyphs::strokeWidth(VKRect{0, 0, 16, 16}, 2), 1.333, 0.001);
}
