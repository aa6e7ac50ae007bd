/*
 * Checks that counting, boundaries and splitting agree on user-perceived characters rather than on
 * bytes or code points.
 */
#include "platform/text/Graphemes.h"

#include <gtest/gtest.h>

using namespace platform::text;

TEST(Graphemes, CountsWhatAPersonSeesAsOneCharacter) {
    EXPECT_EQ(graphemeCount(""), 0u);
    EXPECT_EQ(graphemeCount("abc"), 3u);
    EXPECT_EQ(graphemeCount("e\u0301t\u00e9"), 3u) << "a combining accent joins its letter";
    EXPECT_EQ(graphemeCount("\U0001F44D\U0001F3FD!"), 2u) << "an emoji with a skin tone is one";
    EXPECT_EQ(graphemeCount("\r\n"), 1u);
    // Boundaries are byte offsets including both ends; the two-byte letter makes the step from 1
    // to 3.
    EXPECT_EQ(graphemeBoundaries("a\u00e9b"), (std::vector<size_t>{0, 1, 3, 4}));
    EXPECT_EQ(graphemes("x\u0301y"), (std::vector<std::string>{"x\u0301", "y"}));
}
