/*
 * Drives VKNoticePanel with made-up mouse events and checks whether a press ends as a click or as
 * a drag, where the card lands and which callback runs. Recorder wires the panel's callbacks to
 * counters, and the tests send down, dragged and up in that order, then read the counters and the
 * frame. The later tests cover stray events, the engine's own drag check and the alpha animation,
 * which runs on a dispatcher whose time the test moves by hand.
 */
#include "app/notices/VKNotice.h"
#include "app/notices/VKNoticePanel.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

using Type = VKNoticeMouseEvent::Type;

namespace {
// The callbacks capture this, so a Recorder has to stay where it was built; a copy would keep
// counting into the first one.
struct Recorder {
    VKNoticePanel panel;
    int clicks = 0, dragEnds = 0;
    std::vector<VKNoticePoint> clicksAt;
    explicit Recorder(VKRect frame) {
        panel.setFrame(frame);
        panel.onClick = [this] { ++clicks; };
        panel.onDragEnd = [this](VKNoticePanel&) { ++dragEnds; };
    }
    // Also asserts that the panel consumes the event. This holds for stray left-button events too,
    // as a later test sends those through here.
    void send(Type t, double x, double y) { EXPECT_TRUE(panel.sendEvent({t, {x, y}})); }
    VKNoticePoint origin() const { return {panel.frame().x, panel.frame().y}; }
};
} // namespace

// From press to release the pointer travels (200, 80), so the origin goes from (400, 400) to (600,
// 480) while the size stays the same.
TEST(VKNoticePanel, ADragMovesTheCardAndEndsOnceWithoutAClick) {
    Recorder r({400, 400, 344, 86});
    r.send(Type::leftDown, 500, 440);
    r.send(Type::leftDragged, 560, 470);
    r.send(Type::leftDragged, 700, 520);
    EXPECT_TRUE(r.panel.isDragging());
    r.send(Type::leftUp, 700, 520);
    EXPECT_EQ(r.origin(), (VKNoticePoint{600, 480}));
    EXPECT_EQ(r.panel.frame().width, 344);
    EXPECT_EQ(r.panel.frame().height, 86);
    EXPECT_FALSE(r.panel.isDragging());
    EXPECT_EQ(r.dragEnds, 1);
    EXPECT_EQ(r.clicks, 0);

    // Under the 3-point threshold a press is a click and nothing moves.
    r.send(Type::leftDown, 650, 500);
    // One point on each axis is a distance of about 1.41. The counters carry on from the drag
    // above, so dragEnds has to stay at 1.
    r.send(Type::leftDragged, 651, 501);
    r.send(Type::leftUp, 651, 501);
    EXPECT_EQ(r.clicks, 1);
    EXPECT_EQ(r.origin(), (VKNoticePoint{600, 480}));
    EXPECT_EQ(r.dragEnds, 1);
}

// The distance is measured in a straight line, not per axis: (2.2, 2.2) is about 3.11 and drags,
// (2, 2) is about 2.83 and does not. The -3 row shows that direction does not matter.
TEST(VKNoticePanel, ThresholdIsThreePointsInclusive) {
    struct Case {
        double dx, dy;
        bool drags;
    } cases[] = {{3, 0, true}, {2.99, 0, false}, {0, -3, true}, {2.2, 2.2, true}, {2, 2, false}};
    for (const Case& k : cases) {
        // A new Recorder per row starts the counters at zero, so the checks below can compare with
        // exactly 0 or 1.
        Recorder r({0, 0, 344, 86});
        r.send(Type::leftDown, 100, 40);
        r.send(Type::leftDragged, 100 + k.dx, 40 + k.dy);
        EXPECT_EQ(r.panel.isDragging(), k.drags) << k.dx << "," << k.dy;
        r.send(Type::leftUp, 100 + k.dx, 40 + k.dy);
        EXPECT_EQ(r.dragEnds, k.drags ? 1 : 0);
        EXPECT_EQ(r.clicks, k.drags ? 0 : 1);
    }
}

// Once the threshold is passed, here by a move of 10 points, the press stays a drag even if the
// pointer returns to where it began. Judging only by the release point would report a click.
TEST(VKNoticePanel, ADragThatComesBackIsStillADrag) {
    Recorder r({400, 400, 344, 86});
    r.send(Type::leftDown, 500, 440);
    r.send(Type::leftDragged, 510, 440);
    r.send(Type::leftDragged, 500, 440);
    r.send(Type::leftUp, 500, 440);
    EXPECT_EQ(r.dragEnds, 1);
    EXPECT_EQ(r.clicks, 0);
    EXPECT_EQ(r.origin(), (VKNoticePoint{400, 400}));
}

// The point is relative to the card's origin: (620, 500) minus (600, 480) gives (20, 20). With
// onClickAt set, onClick must not run as well.
TEST(VKNoticePanel, ClickAtReportsWindowPointsAndReplacesClick) {
    Recorder r({600, 480, 344, 86});
    r.panel.onClickAt = [&](VKNoticePoint p) { r.clicksAt.push_back(p); };
    r.send(Type::leftDown, 620, 500);
    r.send(Type::leftUp, 620, 500);
    ASSERT_EQ(r.clicksAt.size(), 1u);
    EXPECT_EQ(r.clicksAt[0], (VKNoticePoint{20, 20}));
    EXPECT_EQ(r.clicks, 0);
}

TEST(VKNoticePanel, StrayEventsAndOtherButtonsAreLeftAlone) {
    Recorder r({400, 400, 344, 86});
    r.send(Type::leftDragged, 700, 700); // pressed outside, dragged in
    r.send(Type::leftUp, 700, 700);
    EXPECT_EQ(r.origin(), (VKNoticePoint{400, 400}));
    // Neither counter can go below zero, so a sum of zero means that both are zero.
    EXPECT_EQ(r.clicks + r.dragEnds, 0);
    EXPECT_FALSE(r.panel.sendEvent({Type::other, {410, 410}})) << "other events go on to the card";
    EXPECT_FALSE(r.panel.canBecomeKey());
    EXPECT_FALSE(r.panel.canBecomeMain());
}

// The check returns one line per failure, so an empty list is a pass.
TEST(VKNoticePanel, DragSelfCheckReportsNothing) {
    EXPECT_EQ(VKNotice::dragFailures(), std::vector<std::string>{});
}

TEST(VKNoticePanel, AlphaAnimationRunsInDispatcherTimeAndANewerOneWins) {
    auto d = qmtest::ManualDispatcher::install();
    VKNoticePanel panel;
    panel.setAlpha(0);
    bool firstDone = false, secondDone = false;
    panel.animateAlpha(1, 0.16, [&] { firstDone = true; });
    // Half of the 0.16 s. The wide bounds below ask only that the fade is under way, without
    // fixing its curve.
    d->advance(platform::seconds(0.08));
    EXPECT_GT(panel.alpha(), 0.2);
    EXPECT_LT(panel.alpha(), 0.8);
    panel.animateAlpha(0, 0.22, [&] { secondDone = true; });
    // Long enough for both animations to have finished, so a first one that was still alive would
    // show up in firstDone.
    d->advance(platform::seconds(0.5));
    EXPECT_DOUBLE_EQ(panel.alpha(), 0);
    EXPECT_FALSE(firstDone) << "a replaced animation never completes";
    EXPECT_TRUE(secondDone);
}
