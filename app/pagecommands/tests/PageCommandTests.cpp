/*
 * Checks the command value on its own, without any document: how it is worded, reduced to
 * canonical form, written to JSON and read back. Canonical form keeps the fields its operation
 * uses and resets the others, so that equal intentions compare equal. It does not judge whether a
 * command makes sense; odd angles and repeated pages in an order pass through unchanged. The parse
 * result, which may carry a command or another outcome, is compared by kind and content.
 */
#include "app/pagecommands/PageCommand.h"

#include <gtest/gtest.h>

using Op = PageCommand::Op;

TEST(PageCommand, PageListRenderings) {
    struct Case {
        std::vector<int> pages;
        const char* human;
        const char* phrase;
    };
    // The human form uses an en dash and "and", while the phrase uses plain hyphens and commas.
    // Both keep the given order, so {3, 2} is listed as it stands and not shown as a range.
    const Case cases[] = {
        {{}, "no pages", "pages "},
        {{4}, "page 4", "page 4"},
        {{2, 3, 4}, "pages 2\u20134", "pages 2-4"},
        {{1, 3}, "pages 1 and 3", "pages 1,3"},
        {{1, 2, 5}, "pages 1, 2 and 5", "pages 1,2,5"},
        {{3, 2}, "pages 3 and 2", "pages 3,2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PageCommand::pagesHuman(c.pages), c.human);
        EXPECT_EQ(PageCommand::pagesPhrase(c.pages), c.phrase);
    }
    // A run needs at least two pages in ascending order, so a single page and an empty list don't
    // count.
    EXPECT_FALSE(PageCommand::contiguous({5}));
    EXPECT_TRUE(PageCommand::contiguous({5, 6}));
    EXPECT_FALSE(PageCommand::contiguous({6, 5}));
    EXPECT_FALSE(PageCommand::contiguous({}));
}

TEST(PageCommand, CanonicalFormSortsResetsAndKeepsOrder) {
    // Each field is filled so that the comparison shows rotate keeping only its pages and degrees,
    // and resetting the rest.
    PageCommand rotate{Op::rotate, {3, 1, 3}, 90, {7}, {2, 1}, 4, true, {"x.pdf"}, 99};
    EXPECT_EQ(rotate.canonical(), (PageCommand{Op::rotate, {1, 3}, 90}));

    // Others are never sorted, because their order decides the order of the merged document. A
    // repeated path is dropped at its later position.
    PageCommand merge{.op = Op::merge, .pages = {1}, .others = {"a.pdf", "b.pdf", "a.pdf"}};
    EXPECT_EQ(merge.canonical(), (PageCommand{.op = Op::merge, .others = {"a.pdf", "b.pdf"}}));

    EXPECT_EQ((PageCommand{.op = Op::compress, .targetBytes = -5}).canonical().targetBytes, 0);
    EXPECT_EQ((PageCommand{.op = Op::split, .after = {5, 2, 5}}).canonical().after, (std::vector<int>{2, 5}));
    // The repeated 2 has to survive: removing it here would hide a bad order from the planner,
    // which refuses orders that don't list each page once.
    EXPECT_EQ((PageCommand{.op = Op::reorder, .pages = {1}, .order = {2, 2, 1}}).canonical(),
              (PageCommand{.op = Op::reorder, .order = {2, 2, 1}}));
    PageCommand images{.op = Op::toImages, .pages = {2, 1}, .degrees = 90, .jpeg = true};
    EXPECT_EQ(images.canonical(), (PageCommand{.op = Op::toImages, .pages = {1, 2}, .jpeg = true}));
    EXPECT_EQ((PageCommand{.op = Op::rotate, .pages = {1}, .degrees = 270}).canonical().degrees, 270)
        << "not normalised here";
    EXPECT_EQ((PageCommand{.op = Op::insertBlank, .pages = {1}, .at = 12}).canonical(),
              (PageCommand{.op = Op::insertBlank, .at = 12}));
}

TEST(PageCommand, Phrases) {
    // Exactly 180 is worded in degrees; otherwise the sign picks the side, so 270 reads "right"
    // and -180 "left". Duplicate names the first page given, or page 1 if there is none. Sizes use
    // decimal units and drop the remainder: 2'500'000 becomes 2 MB and 999'999 becomes 999 KB, but
    // 999 bytes is raised to 1 KB so the phrase never says zero.
    const std::pair<PageCommand, const char*> cases[] = {
        {{.op = Op::rotate, .pages = {1, 2, 3}, .degrees = -90}, "rotate pages 1-3 left"},
        {{.op = Op::rotate, .pages = {2}, .degrees = 270}, "rotate page 2 right"},
        {{.op = Op::rotate, .pages = {2}, .degrees = -180}, "rotate page 2 left"},
        {{.op = Op::rotate, .pages = {1, 4}, .degrees = 180}, "rotate pages 1,4 180 degrees"},
        {{.op = Op::delete_, .pages = {5}}, "delete page 5"},
        {{.op = Op::extract, .pages = {2, 3}}, "extract pages 2-3"},
        {{.op = Op::reorder, .order = {3, 1, 2}}, "reorder pages 3,1,2"},
        {{.op = Op::duplicate}, "duplicate page 1"},
        {{.op = Op::duplicate, .pages = {4, 6}}, "duplicate page 4"},
        {{.op = Op::insertBlank, .at = 0}, "add a blank page at the beginning"},
        {{.op = Op::insertBlank, .at = 3}, "add a blank page after page 3"},
        {{.op = Op::split}, "split into single pages"},
        {{.op = Op::split, .after = {2, 5}}, "split after pages 2,5"},
        {{.op = Op::compress}, "compress"},
        {{.op = Op::compress, .targetBytes = 999}, "compress to under 1 KB"},
        {{.op = Op::compress, .targetBytes = 1500}, "compress to under 1 KB"},
        {{.op = Op::compress, .targetBytes = 2'500'000}, "compress to under 2 MB"},
        {{.op = Op::compress, .targetBytes = 999'999}, "compress to under 999 KB"},
        {{.op = Op::toImages, .jpeg = true}, "save pages  as jpeg images"},
        {{.op = Op::toImages, .pages = {1}}, "save page 1 as png images"},
        {{.op = Op::merge, .others = {"/a.pdf"}}, "merge"},
    };
    for (const auto& [command, phrase] : cases) EXPECT_EQ(command.phrase(), phrase);
}

TEST(PageCommand, JsonRoundTripAndDecodeRules) {
    PageCommand full{Op::merge, {1, 2}, -90, {3}, {2, 1}, 4, true, {"/x/a b.pdf"}, 1234567};
    nlohmann::json encoded = full.toJson();
    EXPECT_EQ(encoded.size(), 9u);
    EXPECT_EQ(encoded["op"], "merge");
    // Going through text as well as the JSON object shows that negative numbers, large sizes and a
    // path with a space survive serialisation.
    EXPECT_EQ(PageCommand::fromJson(nlohmann::json::parse(encoded.dump())), full);

    auto onlyOp = PageCommand::fromJson(nlohmann::json{{"op", "rotate"}});
    ASSERT_TRUE(onlyOp);
    EXPECT_EQ(*onlyOp, PageCommand{.op = Op::rotate});

    // A null field counts as absent and unknown keys are ignored, but a null op is an error, as
    // listed below.
    auto nulls = PageCommand::fromJson(nlohmann::json::parse(R"({"op":"split","after":null,"jpeg":null,"extra":[1]})"));
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, PageCommand{.op = Op::split});

    // A floating-point number is accepted when it is whole; 1.5 among the failures is not.
    EXPECT_EQ(PageCommand::fromJson(nlohmann::json::parse(R"({"op":"rotate","degrees":90.0})"))->degrees, 90);

    const char* failures[] = {
        R"({"pages":[1]})",                   // no op
        R"({"op":"Rotate"})",                 // raw values are exact
        R"({"op":"spin"})",
        R"({"op":null})",
        R"({"op":"rotate","pages":"1"})",     // wrong types
        R"({"op":"rotate","pages":[1.5]})",
        R"({"op":"rotate","degrees":"90"})",
        R"({"op":"toImages","jpeg":1})",
        R"({"op":"merge","others":[1]})",
        R"({"op":"rotate","degrees":1e20})",  // out of range
        R"([])",
    };
    for (const char* text : failures) {
        // Declared inside the loop so that a reason left by an earlier row can't satisfy the check
        // for this one.
        std::string why;
        EXPECT_FALSE(PageCommand::fromJson(nlohmann::json::parse(text), &why)) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
}

TEST(PageCommandParse, ComparesByCaseAndPayload) {
    using P = PageCommandParse;
    EXPECT_EQ(P::clarify("Which?", {"a", "b"}), P::clarify("Which?", {"a", "b"}));
    // The order of the options is part of the value, so the same choices listed differently are
    // not equal.
    EXPECT_NE(P::clarify("Which?", {"a", "b"}), P::clarify("Which?", {"b", "a"}));
    EXPECT_NE(P::notACommand(), P::unreadable());
    EXPECT_EQ(P::command({.op = Op::merge}).asCommand()->op, Op::merge);
    // Asking any other kind of result for its command gives a null pointer, so callers must test
    // it before use.
    EXPECT_EQ(P::refuse("No.").asCommand(), nullptr);
}
