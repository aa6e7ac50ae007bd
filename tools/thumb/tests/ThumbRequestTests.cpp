/*
 * Runs a table of request lines through the parser and compares each result with the expected
 * source, destination and size in points. A line without a tab gives no request, while a bad size
 * only falls back to 512.
 */
#include "tools/thumb/ThumbRequest.h"

#include <gtest/gtest.h>

TEST(ThumbRequest, ReadsFieldsWithoutTrimming) {
    struct Case {
        const char *line;
        std::optional<ThumbRequest> expected;
    };
    // A size counts only if its whole field is a number, so "256px" and "256\r" give 512. In
    // "a\tb\t\t128" the third field is empty, which also gives 512, and 128 is an ignored fourth
    // field. Zero and negative sizes pass through, so refusing them is left to later code.
    const Case cases[] = {
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"/docs/a.pdf /out/a.png", std::nullopt},
        {"/docs/a.pdf\t/out/a.png", ThumbRequest{"/docs/a.pdf", "/out/a.png", 512}},
        {"/docs/a.pdf\t/out/a.png\n", ThumbRequest{"/docs/a.pdf", "/out/a.png", 512}},
        {"/docs/a.pdf\t/out/a.png\t256", ThumbRequest{"/docs/a.pdf", "/out/a.png", 256}},
        {"/docs/a.pdf\t/out/a.png\t256\n", ThumbRequest{"/docs/a.pdf", "/out/a.png", 256}},
        {"a\tb\t256\textra\tmore", ThumbRequest{"a", "b", 256}},
        {"a\tb\tbig", ThumbRequest{"a", "b", 512}},
        {"a\tb\t", ThumbRequest{"a", "b", 512}},
        {"a\tb\t\t128", ThumbRequest{"a", "b", 512}},
        {"a\tb\t 256", ThumbRequest{"a", "b", 512}},
        {"a\tb\t256\r", ThumbRequest{"a", "b", 512}},
        {"a\tb\t256px", ThumbRequest{"a", "b", 512}},
        {"a\tb\t0x10", ThumbRequest{"a", "b", 512}},
        {"a\tb\t12.5", ThumbRequest{"a", "b", 12.5}},
        {"a\tb\t+7", ThumbRequest{"a", "b", 7}},
        {"a\tb\t+-7", ThumbRequest{"a", "b", 512}},
        {"a\tb\t1e2", ThumbRequest{"a", "b", 100}},
        {"a\tb\t0", ThumbRequest{"a", "b", 0}},
        {"a\tb\t-5", ThumbRequest{"a", "b", -5}},
        {" my doc.pdf \t out.png \t", ThumbRequest{" my doc.pdf ", " out.png ", 512}},
        {"\t\t300", ThumbRequest{"", "", 300}},
        {"a\tb\r", ThumbRequest{"a", "b\r", 512}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ThumbRequest::parse(c.line), c.expected) << c.line;
}
