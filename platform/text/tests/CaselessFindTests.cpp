/*
 * Checks caseless search three ways: match ranges in UTF-16 units, byte offsets into the searched
 * text, and the callback form that can end early. The table cases go through a helper that reduces
 * each match to its pair of unit offsets. Byte offsets get a test of their own, because the two
 * counts drift apart once the text leaves ASCII.
 */
#include "platform/text/CaselessFind.h"

#include <gtest/gtest.h>

using namespace platform::text;

namespace {

std::vector<std::pair<size_t, size_t>> units(const std::string& text, const std::string& query) {
    std::vector<std::pair<size_t, size_t>> out;
    for (const auto& r : CaselessFind(query).all(text)) out.emplace_back(r.utf16Begin, r.utf16End);
    return out;
}

} // namespace

// Matches in UTF-16 units, as the page and the text layout count them.
TEST(CaselessFind, FindsCaselesslyAndCountsUtf16Units) {
    struct Case {
        const char* what;
        std::string text, query;
        // Ranges are half-open. In the emoji row the second emoji starts at unit 6 and takes two
        // units, so with its two letters the match ends at 10.
        std::vector<std::pair<size_t, size_t>> want;
    } cases[] = {
        {"letter case", "Total and TOTAL", "total", {{0, 5}, {10, 15}}},
        {"accented capital finds its small letter", "Caf\u00e9 CAF\u00c9", "caf\u00c9", {{0, 4}, {5, 9}}},
        {"no accent folding", "cafe caf\u00e9", "caf\u00e9", {{5, 9}}},
        {"sharp s after an accent", "\u00e9 Stra\u00dfe", "STRA\u00dfE", {{2, 8}}},
        {"capital sharp s folds to the small one", "STRA\u1e9eE", "stra\u00dfe", {{0, 6}}},
        {"an emoji is two units", "\U0001F600 ok \U0001F600ok", "\U0001F600OK", {{6, 10}}},
        {"resumes after the previous match", "aaaa a", "aa", {{0, 2}, {2, 4}}},
        {"no match inside a combined character", "ne\u0301 ne", "ne", {{4, 6}}},
        {"a combined character matches whole", "ne\u0301", "NE\u0301", {{0, 3}}},
        {"an emoji with a skin tone is not cut", "\U0001F44D\U0001F3FD x \U0001F44D y", "\U0001F44D ",
         {{7, 10}}},
        {"a line break reads as a space", "end of\nline", "OF LINE", {{4, 11}}},
        {"nothing", "abc", "abd", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(units(c.text, c.query), c.want);
    }
}

TEST(CaselessFind, ByteOffsetsCutTheOriginalText) {
    const std::string text = "x \u00c9t\u00c9 \U0001F600!";
    auto found = CaselessFind("\u00e9t\u00e9").all(text);
    ASSERT_EQ(found.size(), 1u);
    // The match spans bytes 2 to 7, as each accented capital takes two bytes, though it is three
    // UTF-16 units long.
    EXPECT_EQ(text.substr(found[0].begin, found[0].end - found[0].begin), "\u00c9t\u00c9");
    found = CaselessFind("\U0001F600!").all(text);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].end, text.size());
    EXPECT_EQ(found[0].utf16End - found[0].utf16Begin, 3u);
}

TEST(CaselessFind, StopsWhenTold) {
    int seen = 0;
    // The callback returns true for the first match (1 < 2) and false for the second, so the other
    // two are not reported.
    CaselessFind("a").forEach("a a a a", [&](const TextRange&) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(CaselessFind("").empty());
    EXPECT_TRUE(CaselessFind("").all("abc").empty());
}
