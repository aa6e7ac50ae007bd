/*
 * Checks the countdown behind a card's dwell: how much time has run, what share is left, and how
 * pausing holds both. Time comes from a manual dispatcher, so advance() moves the clock by exact
 * amounts and nothing sleeps.
 */
#include "app/notices/VKNoticeClock.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

using platform::seconds;

class VKNoticeClockTest : public ::testing::Test {
protected:
    // Installed as the fixture is built, before a test body creates its clock.
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
};

TEST_F(VKNoticeClockTest, FractionIsTheShareOfTimeRemaining) {
    VKNoticeClock clock(6.5);
    EXPECT_DOUBLE_EQ(clock.fraction(), 1);
    d->advance(seconds(3.25));
    EXPECT_NEAR(clock.fraction(), 0.5, 1e-9);
    d->advance(seconds(3.25));
    EXPECT_NEAR(clock.fraction(), 0, 1e-9);
    d->advance(seconds(10));
    EXPECT_DOUBLE_EQ(clock.fraction(), 0) << "never below 0";

    // A dwell of zero or less counts as already used up, and an infinite one stays full, so
    // neither division yields a NaN.
    for (double dwell : {0.0, -1.0}) EXPECT_DOUBLE_EQ(VKNoticeClock(dwell).fraction(), 0);
    EXPECT_DOUBLE_EQ(VKNoticeClock(std::numeric_limits<double>::infinity()).fraction(), 1);
}

TEST_F(VKNoticeClockTest, PauseBanksTimeAndResumeStartsANewStretch) {
    VKNoticeClock clock(6.5);
    int changes = 0;
    clock.onPausedChanged = [&] { ++changes; };
    d->advance(seconds(2));
    clock.pause();
    EXPECT_TRUE(clock.paused());
    double held = clock.fraction();
    d->advance(seconds(10));
    EXPECT_DOUBLE_EQ(clock.fraction(), held) << "a paused clock holds still";
    EXPECT_NEAR(clock.elapsed(), 2, 1e-9);
    clock.pause(); // already stopped: nothing changes, nobody is told
    EXPECT_EQ(changes, 1);

    clock.resume();
    EXPECT_FALSE(clock.paused());
    d->advance(seconds(1.5));
    clock.resume(); // running: the stretch is not restarted
    d->advance(seconds(0.5));
    // 2 s before the pause plus 1.5 and 0.5 after it; the 10 s spent paused do not count. Had the
    // second resume() restarted the stretch, this would be 2.5.
    EXPECT_NEAR(clock.elapsed(), 4, 1e-9);
    EXPECT_EQ(changes, 2);
}

TEST_F(VKNoticeClockTest, AClockMadeStoppedWaitsForResume) {
    VKNoticeClock clock(1, false);
    d->advance(seconds(5));
    EXPECT_DOUBLE_EQ(clock.elapsed(), 0);
    EXPECT_DOUBLE_EQ(clock.fraction(), 1);
    clock.pause();
    EXPECT_FALSE(clock.paused()) << "pausing a stopped clock does not mark it paused";
    clock.resume();
    d->advance(seconds(0.25));
    EXPECT_NEAR(clock.fraction(), 0.75, 1e-9);
}
