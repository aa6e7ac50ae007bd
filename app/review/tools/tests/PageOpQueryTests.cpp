/*
 * Checks two sets of helpers that work on plain text and numbers, so no fixture, file or window is
 * needed. The first half feeds pageop links to the query readers and compares the page lists,
 * single numbers and image settings they return. The second half covers the wording shown for
 * pages and the text exchanged with the page rail: the script built for a drop point, then the
 * answer read back as an index. Most cases sit in tables, with the input printed on failure.
 */
#include "app/review/tools/PageOpQuery.h"
#include "app/review/tools/ReaderDropText.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Already holds one query item, so every non-empty case added to it must start with "&".
const std::string kBase = "qeliz://pageop?op=rotate";

// The same link is read two ways: pages1 keeps the numbers as written, while idx0 takes one from
// each. Neither checks the range, so -1 passes through and becomes -2; callers must compare with
// the real page count.
TEST(PageOpQueryTest, PageListsReadWholeNumbersOnly) {
    struct Case {
        std::string query;
        std::vector<int> pages1;
        std::set<int> idx0;
    } cases[] = {
        {"&pages=1,,3", {1, 3}, {0, 2}},
        {"&pages=1,%203", {1}, {0}},           // "1, 3": the piece with a space is skipped
        {"&pages=2,5&page=9", {2, 5}, {1, 4}}, // "pages" wins over "page"
        {"&page=4", {4}, {3}},
        {"&page=4x", {}, {}},
        {"&pages=5,2,5", {5, 2, 5}, {1, 4}}, // order and repeats kept; the set has each once
        {"&pages=+3,-1,0x10,1.5", {3, -1}, {2, -2}},
        {"&pages=", {}, {}},                // present but empty: "page" is not consulted
        {"&pages=99999999999,2", {2}, {1}}, // beyond an int
        {"", {}, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PageOpQuery::pages1(kBase + c.query), c.pages1) << c.query;
        EXPECT_EQ(PageOpQuery::idx0(kBase + c.query), c.idx0) << c.query;
    }
    // An empty "pages" still hides a valid "page=3".
    EXPECT_EQ(PageOpQuery::pages1(kBase + "&pages=&page=3"), std::vector<int>{});
}

// A result of 0 is a real value here and must stay distinct from "no number", which is why the
// failing cases test for an empty optional.
TEST(PageOpQueryTest, SingleNumbersAndLists) {
    EXPECT_EQ(PageOpQuery::wholeItem("qeliz://pageop?from=0&to=-2", "from"), 0);
    EXPECT_EQ(PageOpQuery::wholeItem("qeliz://pageop?from=0&to=-2", "to"), -2);
    EXPECT_FALSE(PageOpQuery::wholeItem("qeliz://pageop?from=1.0", "from"));
    EXPECT_FALSE(PageOpQuery::wholeItem("qeliz://pageop?from=", "from"));
    EXPECT_FALSE(PageOpQuery::wholeItem("qeliz://pageop?to=1", "from"));
    EXPECT_EQ(PageOpQuery::listItem("qeliz://pageop?order=2,0,1", "order"),
              (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(PageOpQuery::listItem("qeliz://pageop?after=3,a,1,", "after"),
              (std::vector<int>{3, 1}));
}

// Numbers outside 36 to 600 are pulled to the nearer limit, so -5 gives 36, while text that is no
// finite number falls back to 150.
TEST(PageOpQueryTest, ImageFormatAndResolution) {
    struct Case {
        std::string query;
        bool jpeg;
        double dpi;
    } cases[] = {
        {"", false, 150},         {"fmt=JPEG", true, 150}, {"fmt=jpg", true, 150},
        {"fmt=Jp", true, 150},    {"fmt=j", false, 150},   {"fmt=tiff", false, 150},
        {"dpi=1000", false, 600}, {"dpi=10", false, 36},   {"dpi=72.5", false, 72.5},
        {"dpi=nan", false, 150},  {"dpi=inf", false, 150}, {"dpi=abc", false, 150},
        {"dpi=-5", false, 36},
    };
    for (const auto &c : cases) {
        auto request = PageOpQuery::imageRequest("qeliz://pageop?op=toimages&" + c.query);
        EXPECT_EQ(request.jpeg, c.jpeg) << c.query;
        EXPECT_DOUBLE_EQ(request.dpi, c.dpi) << c.query;
    }
}

// pagesText takes indexes from zero, so index 3 reads "page 4".
TEST(PageOpQueryTest, PageTexts) {
    EXPECT_EQ(PageOpQuery::pagesText({3}), "page 4");
    EXPECT_EQ(PageOpQuery::pagesText({1, 4}), "2 pages");
    EXPECT_EQ(PageOpQuery::countText(1), "1 page");
    EXPECT_EQ(PageOpQuery::countText(0, "file"), "0 files");
    EXPECT_EQ(PageOpQuery::countText(3, "image"), "3 images");
}

TEST(ReaderDropTextTest, RailProbeFlipsToTopLeftInExactDecimals) {
    EXPECT_EQ(ReaderDropText::decimal(120), "120.0");
    EXPECT_EQ(ReaderDropText::decimal(87.5), "87.5");
    EXPECT_EQ(ReaderDropText::decimal(0.1), "0.1");
    EXPECT_EQ(ReaderDropText::decimal(-3), "-3.0");
    EXPECT_EQ(ReaderDropText::decimal(1e21), "1000000000000000000000.0");
    // A third has no exact decimal form, so the text must carry enough digits to parse back to the
    // identical double.
    EXPECT_EQ(std::stod(ReaderDropText::decimal(1.0 / 3)), 1.0 / 3);
    // The height turns the y axis over: 900 - 812.5 = 87.5. Without the page's function the script
    // yields '', which railIndex reads as no drop.
    EXPECT_EQ(ReaderDropText::railProbe({120, 812.5}, 900),
              "(window.__qmrRailDropIndex?window.__qmrRailDropIndex(120.0,87.5):'')");
}

// Only a boolean true in "over" counts as a hit. Once it does, a missing or non-integer "at" means
// index 0 rather than no drop.
TEST(ReaderDropTextTest, RailAnswers) {
    struct Case {
        std::string answer;
        std::optional<std::int64_t> at;
    } cases[] = {
        {R"({"over":true,"at":1})", 1},
        {R"({"over":true})", 0},
        {R"({"over":true,"at":"2"})", 0},
        {R"({"over":true,"at":2.5})", 0},
        {R"({"over":false,"at":3})", std::nullopt},
        {R"({"at":3})", std::nullopt},
        {R"({"over":"true","at":3})", std::nullopt},
        {R"([{"over":true}])", std::nullopt},
        {"", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReaderDropText::railIndex(c.answer), c.at) << c.answer;
}

} // namespace
