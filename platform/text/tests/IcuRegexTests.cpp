/*
 * Checks the regex helpers: searching, replacing, capture groups, quoting of literals, and the
 * cache of compiled patterns. Patterns and texts go in as UTF-8, and the pieces around a match
 * must come back with their bytes unchanged. A pattern that does not compile counts as one without
 * matches, so callers get false or the text they passed in.
 */
#include "platform/text/IcuRegex.h"

#include <gtest/gtest.h>

using namespace platform::text;

TEST(IcuRegex, SearchReplaceAndGroupsUseIcuSemantics) {
    EXPECT_TRUE(regexSearch("(?<!counter)\\bclockwise\\b", "turn it clockwise"));
    EXPECT_FALSE(regexSearch("(?<!counter)\\bclockwise\\b", "turn it counterclockwise"));
    EXPECT_EQ(regexReplaceAll("\\bp\\.?\\s*(\\d)", "see p. 5 and p7", "page $1"), "see page 5 and page 7");
    EXPECT_EQ(regexReplaceAll("(\\d+)\\s*(?:-|to)\\s*(\\d+)", "3 to 5, 8 - 9", "$1-$2"), "3-5, 8-9");

    auto m = regexFirstMatch("\\bevery (\\d+) pages\\b|\\bchunks of (\\d+)", "split into chunks of 10");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, "chunks of 10");
    ASSERT_EQ(m->groups.size(), 2u);
    // The first alternative took no part in the match, so its group is absent rather than empty;
    // group numbers still run across both alternatives.
    EXPECT_FALSE(m->groups[0]);
    EXPECT_EQ(m->groups[1], "10");
    EXPECT_EQ(m->before, "split into ");
    EXPECT_EQ(m->after, "");

    auto all = regexAllMatches("\\d+", "a1b22c333");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].text, "333");
    EXPECT_FALSE(regexSearch("([unclosed", "anything")) << "a bad pattern matches nothing";
    EXPECT_EQ(regexReplaceAll("([unclosed", "same", "x"), "same");
}

TEST(IcuRegex, NonAsciiTextKeepsItsBytesAroundMatches) {
    auto m = regexFirstMatch("page (\\d+)", "Größe page 12 – ok");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->before, "Größe ");
    EXPECT_EQ(m->after, " – ok");
    EXPECT_EQ(lowercase("ROTATE P.5 ÄÖ İ"), "rotate p.5 äö i\u0307");
}

TEST(IcuRegex, QuotedLiteralsMatchThemselvesEvenWithQuoteEnders) {
    // A \E inside a literal would end a \Q...\E quotation early, so those literals show that
    // quoting copes with it.
    for (std::string literal : {"a+b", "x\\Ey", "(?i)", "\\E", "end\\"}) {
        auto m = regexFirstMatch(regexQuote(literal), "<<" + literal + ">>");
        ASSERT_TRUE(m) << literal;
        EXPECT_EQ(m->text, literal);
    }
    auto ci = regexAllMatches("(?i)" + regexQuote("Contract"), "contract CONTRACT Contracts");
    // The third match is the start of "Contracts", as quoting adds no word boundary.
    EXPECT_EQ(ci.size(), 3u);
}

// A long session of typed searches, each its own pattern: the cache keeps a
// bounded number of them, and matching goes on as before.
TEST(IcuRegex, TheCacheStaysBoundedThroughManyPatterns) {
    // Eight times the capacity forces the cache to discard patterns many times over.
    const size_t typed = kRegexCacheCapacity * 8;
    for (size_t i = 0; i < typed; ++i) {
        const std::string query = "term" + std::to_string(i);
        ASSERT_TRUE(regexSearch("(?i)" + regexQuote(query), "a TERM" + std::to_string(i) + " here")) << query;
        ASSERT_LE(regexCacheSize(), kRegexCacheCapacity) << "after " << query;
    }
    // Equality, not just a limit: the cache must stay full after discarding, not be left emptied.
    EXPECT_EQ(regexCacheSize(), kRegexCacheCapacity);
    EXPECT_TRUE(regexSearch("(?i)" + regexQuote("term0"), "Term0")) << "a forgotten pattern compiles again";
    EXPECT_FALSE(regexSearch("([unclosed", "anything"));
    EXPECT_LE(regexCacheSize(), kRegexCacheCapacity);
}
