/*
 * Checks where a notice card is put on screen and how a dropped card is settled and remembered.
 * The tests set up the fixture's fake display and store, ask VKNotice::origin or VKNotice::settle
 * for a result, and compare exact coordinates. Others call the VKNoticePlacement functions
 * directly, without stored state. Coordinates grow upwards, so a top spot has the larger y and the
 * bottom-left spot lies at (8, 8).
 */
#include "NoticeTestSupport.h"
#include "app/notices/VKNoticePlacement.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <cmath>

namespace P = VKNoticePlacement;
using noticetest::FakeDisplay;

namespace {
const VKSize kCard{344, 86};
const VKRect kLaptop{0, 0, 1470, 919};
const VKRect kSixK{0, 0, 3008, 1667};
// Left of and partly below the laptop screen, so its coordinates are negative and its right edge
// is at x = 0. Code that assumes an origin of zero fails here.
const VKRect kSecond{-1920, -200, 1920, 1055};
} // namespace

using VKNoticePlacementTest = noticetest::EngineTest;

// With nothing stored the margins are 14 and 10: 1470 - 344 - 14 = 1112 and 919 - 86 - 10 = 823. A
// stored topRight uses a margin of 8 on both sides, giving (1118, 825). The stored point (0.2,
// 0.2) has no influence, because the spot decides.
TEST_F(VKNoticePlacementTest, NewCardOnALaptopScreen) {
    EXPECT_EQ(VKNotice::origin(kCard), (VKNoticePoint{1112, 823}));
    store->set("VKNotice.placement", P::encode(P::Saved{P::Spot::topRight, {0.2, 0.2}}));
    EXPECT_EQ(VKNotice::origin(kCard), (VKNoticePoint{1118, 825}));
}

// The anchor sets only x; y stays at 823 throughout. An anchor centred at 300 gives 300 - 172 =
// 128. One centred at 1460 would give 1288, which is held at 1118. The ignored rows fall back to
// 1112, and y = 960 is 41 points above the visible top of 919.
TEST_F(VKNoticePlacementTest, MenuBarAnchorCentresTheCardWhenItIsNearTheScreen) {
    struct Case {
        VKRect anchor;
        double x;
    } cases[] = {
        {{290, 925, 20, 24}, 128},   // centred at 300, just above the visible frame
        {{1450, 925, 20, 24}, 1118}, // held off the right edge
        {{290, 925, 0, 24}, 1112},   // zero width: ignored
        {{290, 960, 20, 24}, 1112},  // more than 40 points above: ignored
        {{-10, 925, 20, 24}, 8},     // held off the left edge
    };
    for (const Case& k : cases) {
        VKNotice::menuBarAnchor = [a = k.anchor] { return std::optional<VKRect>(a); };
        VKNoticePoint o = VKNotice::origin(kCard);
        EXPECT_EQ(o.x, k.x) << k.anchor.x;
        EXPECT_EQ(o.y, 823);
    }
}

// The order of preference is the pointer's screen, the main screen, the first in the list, and
// finally (0, 0) when there is no screen. Each step below takes away the source used before it.
TEST_F(VKNoticePlacementTest, ScreenIsTheOneUnderThePointerElseTheMain) {
    // The second screen's visible frame is 25 points shorter than its full frame, so the expected
    // y shows that the visible one is used.
    display->screenList = {{kLaptop, kLaptop}, {{-1920, -200, 1920, 1080}, kSecond}};
    display->pointerAt = VKNoticePoint{-500, 100};
    EXPECT_EQ(VKNotice::origin(kCard), (VKNoticePoint{kSecond.maxX() - 344 - 14, kSecond.maxY() - 86 - 10}));
    display->pointerAt.reset();
    display->main = 1;
    EXPECT_EQ(VKNotice::origin(kCard).x, kSecond.maxX() - 344 - 14);
    display->main.reset();
    EXPECT_EQ(VKNotice::origin(kCard), (VKNoticePoint{1112, 823})) << "the first screen";
    display->screenList.clear();
    EXPECT_EQ(VKNotice::origin(kCard), (VKNoticePoint{0, 0}));
}

// A stored placement without a known spot, or with another spot, is treated as if none were saved.
TEST_F(VKNoticePlacementTest, OnlyATopRightSpotIsHonoured) {
    struct Case {
        nlohmann::json stored;
        bool honoured;
    } cases[] = {
        {{{"spot", "topRight"}, {"x", 0.9}, {"y", 0.95}}, true},
        {{{"spot", "bottomLeft"}, {"x", 0.1}, {"y", 0.05}}, false},
        {{{"x", 0.2}, {"y", 0.3}}, false},
        {{{"spot", "sideways"}, {"x", 0.2}, {"y", 0.3}}, false},
        {"junk", false},
    };
    for (const Case& k : cases) {
        store->set("VKNotice.placement", k.stored);
        EXPECT_EQ(VKNotice::savedPlacement().has_value(), k.honoured) << k.stored.dump();
    }
    // Decoding itself accepts a point without a spot. The restriction to topRight is therefore
    // made in savedPlacement, not in decode.
    auto noSpot = P::decode(nlohmann::json{{"x", 0.2}, {"y", 0.3}});
    ASSERT_TRUE(noSpot);
    EXPECT_FALSE(noSpot->spot);
    EXPECT_EQ(noSpot->unit, (VKNoticePoint{0.2, 0.3}));
}

// Both coordinates must be present, numeric and finite, inside an object. Anything else gives an
// empty result instead of a partly filled placement.
TEST_F(VKNoticePlacementTest, DecodeRefusesWhatIsNotAPlacement) {
    const nlohmann::json bad[] = {
        nlohmann::json{{"x", std::nan("")}, {"y", 0.5}},
        nlohmann::json{{"x", 0.5}, {"y", INFINITY}},
        nlohmann::json{{"spot", "topRight"}},
        nlohmann::json{{"x", "0.5"}, {"y", 0.5}},
        nlohmann::json("junk"),
        nlohmann::json::array({0.5, 0.5}),
    };
    for (const auto& j : bad) EXPECT_FALSE(P::decode(j)) << j.dump();
    EXPECT_FALSE(P::decode(std::nullopt));
    // The -3 lies outside 0 to 1 and still survives the round trip, so neither encode nor decode
    // clamps.
    P::Saved s{P::Spot::bottomCenter, {0.25, -3}};
    EXPECT_EQ(P::decode(P::encode(s)), s);
    EXPECT_FALSE(P::encode(P::Saved{std::nullopt, {1, 1}}).contains("spot"));
}

TEST_F(VKNoticePlacementTest, DroppedCardsSettleBackToTheirSpot) {
    for (const VKRect& v : {kSixK, kLaptop, kSecond}) {
        for (P::Spot spot : P::allSpots) {
            // The card is dropped 20 points off its spot on both axes, towards the middle of the
            // screen where there is a side to choose. That is too little to bring another spot
            // nearer, so settling must return the exact origin.
            VKNoticePoint o = P::origin(kCard, v, spot);
            VKRect dropped{o.x + (o.x + 172 < v.midX() ? 20 : -20), o.y + (o.y + 43 < v.midY() ? 20 : -20),
                           344, 86};
            P::Settled s = P::settle(dropped, v);
            EXPECT_EQ(s.saved.spot, spot) << P::rawValue(spot);
            EXPECT_EQ(s.frame, (VKRect{o.x, o.y, 344, 86}));
        }
    }
    // Exactly halfway between topLeft and topCenter: the earlier spot wins.
    VKNoticePoint a = P::origin(kCard, kLaptop, P::Spot::topLeft);
    VKNoticePoint b = P::origin(kCard, kLaptop, P::Spot::topCenter);
    EXPECT_EQ(P::nearestSpot(VKRect{(a.x + b.x) / 2, a.y, 344, 86}, kLaptop), P::Spot::topLeft);
    // A screen without area still gives a placement to store.
    EXPECT_EQ(P::settle(VKRect{10, 10, 344, 86}, VKRect{}).saved.unit, (VKNoticePoint{0.9, 0.95}));
}

// A unit point places the card's centre as a fraction of the visible frame, hence the half sizes
// 172 and 43. Far-off values such as 9 or -9 stop 8 points inside the edge.
TEST_F(VKNoticePlacementTest, UnitPointsStayOnScreenAndSpotsAreNotClamped) {
    for (const VKRect& v : {kSixK, kLaptop, kSecond}) {
        VKNoticePoint right = P::origin(kCard, v, VKNoticePoint{9, 0.5});
        EXPECT_EQ(right.x, v.maxX() - 8 - 344);
        EXPECT_EQ(right.y, v.midY() - 43);
        VKNoticePoint below = P::origin(kCard, v, VKNoticePoint{0.5, -9});
        EXPECT_EQ(below.y, v.minY() + 8);
        EXPECT_EQ(below.x, v.midX() - 172);
    }
    // This card is taller than the screen, so the allowed range for y is upside down: the lowest
    // is 8 and the highest 919 - 8 - 950 = -39. The lower bound wins, as in clamp(5, 10, 2) below.
    VKSize tall{344, 950};
    EXPECT_EQ(P::origin(tall, kLaptop, VKNoticePoint{0.5, 0.9}).y, 8);
    EXPECT_LT(P::origin(tall, kLaptop, P::Spot::topLeft).y, 0) << "spot origins are not clamped";
    EXPECT_EQ(P::clamp(5, 10, 2), 10);
    // NaN passes through clamp unchanged, so clamping does not replace a check for finite numbers.
    EXPECT_TRUE(std::isnan(P::clamp(std::nan(""), 0, 1)));
    EXPECT_FALSE(P::unitPoint(VKRect{0, 0, 10, 10}, VKRect{0, 0, std::nan(""), 10}));
}

TEST_F(VKNoticePlacementTest, SettleGlidesStoresAndTheNextCardFollowsOnlyTopRight) {
    VKNoticePanel panel;
    panel.setFrame(VKRect{30, 20, 344, 86}); // near the bottom-left corner
    VKNotice::settle(panel);
    // Samples the glide midway. It has to be over by 0.3 s in total.
    d->advance(platform::seconds(0.1));
    EXPECT_NE(panel.frame(), (VKRect{8, 8, 344, 86})) << "still gliding";
    d->advance(platform::seconds(0.2));
    EXPECT_EQ(panel.frame(), (VKRect{8, 8, 344, 86}));
    auto stored = store->get("VKNotice.placement");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["spot"], "bottomLeft");
    // The card's centre is stored, not its corner, as a fraction of the visible frame: 180 / 1470
    // and 51 / 919.
    EXPECT_DOUBLE_EQ((*stored)["x"].get<double>(), (8 + 172) / 1470.0);
    EXPECT_DOUBLE_EQ((*stored)["y"].get<double>(), (8 + 43) / 919.0);
    EXPECT_EQ(VKNotice::origin(kCard), (VKNoticePoint{1112, 823})) << "bottomLeft is not honoured";

    display->reduced = true;
    panel.setFrame(VKRect{1100, 800, 344, 86});
    VKNotice::settle(panel);
    // Checked without advancing the dispatcher, so the move must have happened inside settle
    // itself.
    EXPECT_EQ(panel.frame(), (VKRect{1118, 825, 344, 86})) << "reduced motion: at once";
    EXPECT_EQ(VKNotice::origin(kCard), (VKNoticePoint{1118, 825}));

    VKNotice::resetPlacement();
    EXPECT_FALSE(store->get("VKNotice.placement"));

    // Without a key there is nowhere to store. The entry was removed just above, so anything found
    // afterwards could only come from this settle.
    VKNotice::placementKey.reset();
    panel.setFrame(VKRect{30, 20, 344, 86});
    VKNotice::settle(panel);
    EXPECT_EQ(panel.frame(), (VKRect{8, 8, 344, 86})) << "the panel still moves";
    EXPECT_FALSE(store->get("VKNotice.placement")) << "but nothing is stored";
}

// The self-check must leave the key, the store and the saved entry in place, or running it would
// cost the user their placement.
TEST_F(VKNoticePlacementTest, SelfCheckReportsNothingAndLeavesTheStoreAlone) {
    store->set("VKNotice.placement", P::encode(P::Saved{P::Spot::topRight, {0.9, 0.95}}));
    EXPECT_EQ(VKNotice::placementFailures(), std::vector<std::string>{});
    EXPECT_EQ(VKNotice::placementKey, std::optional<std::string>("VKNotice.placement"));
    // Compares addresses, since a different store with equal content would not do.
    EXPECT_EQ(&VKNotice::placementStore(), store.get());
    EXPECT_TRUE(store->get("VKNotice.placement"));
}
