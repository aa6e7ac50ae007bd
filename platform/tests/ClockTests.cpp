#include "platform/Clock.h"

#include <gtest/gtest.h>

// Stamps in records and logs drop the fraction of a second: a stamp never
// names a second that has not begun.
TEST(IsoStampUTC, WholeSecondsInUtcWithTheFractionDropped) {
    EXPECT_EQ(platform::isoStampUTC(0.0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(platform::isoStampUTC(1.999), "1970-01-01T00:00:01Z");
    EXPECT_EQ(platform::isoStampUTC(-0.5), "1969-12-31T23:59:59Z");
    EXPECT_EQ(platform::isoStampUTC(1797379199.9), "2026-12-15T23:59:59Z");
    const platform::WallTime t = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(1797379200999LL));
    EXPECT_EQ(platform::isoStampUTC(t), "2026-12-16T00:00:00Z");
}
