/*
 * Checks how typed text becomes a page command, from the small steps to the whole: normalised
 * text, typed numbers and page references first, then complete answers, then which rewritten
 * phrases are accepted, and last how size targets are read. Most tests walk a table of inputs and
 * expected values and print the input when a row fails. Page numbers here start at 1, unlike the
 * 0-based indices of PageTools. Answers are compared as whole values, so the wording of a question
 * and the order of its choices are under test as well.
 */
#include "app/pagecommands/PageCommandParser.h"
#include "app/pdf/PDFCompress.h"

#include <gtest/gtest.h>

// Readable failures.
void PrintTo(const PageCommandParse& p, std::ostream* os) {
    // A generic lambda receives whichever alternative the answer holds. The final else stands for
    // the one alternative not named, so a new alternative would print as "unreadable" until it
    // gets its own branch.
    std::visit([&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The alternatives have different members, so the branches must be if constexpr: a plain
        // if would try to compile v.command for a refusal too.
        if constexpr (std::is_same_v<T, PageCommandParse::Command>) *os << "command " << v.command.toJson().dump();
        else if constexpr (std::is_same_v<T, PageCommandParse::Clarify>) {
            *os << "clarify \"" << v.question << "\" [";
            for (const auto& c : v.choices) *os << "\"" << c << "\" ";
            *os << "]";
        } else if constexpr (std::is_same_v<T, PageCommandParse::Refuse>) *os << "refuse \"" << v.message << "\"";
        else if constexpr (std::is_same_v<T, PageCommandParse::NotACommand>) *os << "notACommand";
        else *os << "unreadable";
    }, p.value);
}

namespace PageCommandParser {
// GoogleTest finds PrintTo through the namespace of the printed type, so this overload has to live
// beside PageRef; elsewhere it would not be picked up. References other than page lists and
// out-of-range pages print only their position in the variant.
void PrintTo(const PageRef& r, std::ostream* os) {
    if (auto* p = std::get_if<PageRef::Pages>(&r.value)) {
        *os << "pages";
        for (int x : p->pages) *os << " " << x;
    } else if (auto* o = std::get_if<PageRef::OutOfRange>(&r.value)) *os << "outOfRange " << o->page;
    else *os << "index " << r.value.index();
}
} // namespace PageCommandParser

namespace P = PageCommandParser;
using Op = PageCommand::Op;
using Parse = PageCommandParse;
using Ref = P::PageRef;

namespace {

// Both ends are included, so range(1, 10) gives ten pages; a greater than b gives an empty list.
std::vector<int> range(int a, int b) {
    std::vector<int> v;
    for (int i = a; i <= b; ++i) v.push_back(i);
    return v;
}

Parse cmd(PageCommand c) { return Parse::command(std::move(c)); }
// Each entry is the old number of the page that ends up at that position: swapping pages 2 and 9
// of ten is written 1, 9, 3, 4, 5, 6, 7, 8, 2, 10.
Parse order(std::vector<int> o) { return cmd({.op = Op::reorder, .order = std::move(o)}); }
// p is the page asked for and n the document's length. noPage(12, 1) says "1 page", the only
// length that takes the singular.
Parse noPage(long long p, int n = 10) {
    return Parse::refuse("This document has " + std::to_string(n) + (n == 1 ? " page" : " pages") +
                         ", so there is no page " + std::to_string(p) + ".");
}

// These sentences must match the parser's own letter for letter, so a rewording there has to be
// repeated here.
const char* kExceptions = "Quillmar does one exact change at a time, with no exceptions. Name exactly the pages to "
                          "change, for example \u201cdelete pages 2 and 4\u201d.";
const char* kCondition =
    "Quillmar can't check a condition first. Name exactly the pages to change, for example \u201cdelete page 2\u201d.";
const char* kTwoKinds = "That asks for more than one kind of change. Which one should Quillmar do? Ask for one at a time.";

} // namespace

TEST(PageCommandText, Normalize) {
    // The rows pin down what the later steps may rely on: lower case, "p." written as "page", and
    // ranges closed up to the form 3-5 whether typed with "to", "through" or a spaced dash. Number
    // words become digits only in part, since "sixty" stays a word. A full stop goes after "page
    // 3" but stays inside 2.5, and the accented letter of "Café" is dropped, not replaced.
    const std::pair<const char*, const char*> cases[] = {
        {"Rotate P.5 Anti-Clockwise", "rotate page 5 counterclockwise"},
        {"Delete pages three to five", "delete pages 3-5"},
        {"twenty-one", "21"},
        {"twenty one", "21"},
        {"sixty", "sixty"},
        {"Pages 2 & 4", "pages 2 and 4"},
        {"don't", "don t"},
        {"pages 3 \u2013 5", "pages 3-5"},
        {"  ", ""},
        {"turn it UPSIDE-DOWN p7", "turn it upside down page 7"},
        {"compress to 2.5 MB.", "compress to 2.5 mb"},  // a decimal point between digits stays
        {"page 3. Then 4", "page 3 then 4"},
        {"pages 1 through 4, 6 thru 8", "pages 1-4, 6-8"},
        {"Café\tpage\n2", "caf page 2"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(P::normalize(in), out) << in;
}

TEST(PageCommandText, TypedNumbers) {
    // Ordinal words count as typed numbers beside digits, so "third" gives 3.
    EXPECT_EQ(P::typedNumbers("split after the third page and page 10"), (std::set<long long>{3, 10}));
    // Numbers are collected whatever they measure: a count of pages and an angle land in the same
    // set.
    EXPECT_EQ(P::typedNumbers("rotate 2 pages 90 degrees"), (std::set<long long>{2, 90}));
    EXPECT_EQ(P::typedNumbers("compress to 5 MB"), (std::set<long long>{5}));
    EXPECT_TRUE(P::typedNumbers("no numbers here").empty());
    // The twenty-digit number does not fit in a long long, which ends near 9.2 quintillion. It is
    // left out without spoiling the 3 after it.
    EXPECT_EQ(P::typedNumbers("page 99999999999999999999 and 3"), (std::set<long long>{3}));
}

TEST(PageCommandText, PageRef) {
    auto pages = [](std::vector<int> v) { return Ref{Ref::Pages{std::move(v)}}; };
    auto out = [](long long p) { return Ref{Ref::OutOfRange{p}}; };
    // Empty is expected where words or numbers are present but give no exact set, as in "pages
    // 5-3" or "rotate 90". None is for text with no reference at all, as in "rotate left".
    const Ref empty{Ref::Empty{}}, none{Ref::None{}}, needSel{Ref::NeedSelection{}};
    // The defaults let a row name only what differs from a ten-page document with nothing
    // selected.
    struct Case {
        const char* text;
        Ref expected;
        int n = 10;
        std::vector<int> selection = {};
    };
    // Page lists come back sorted and without repeats, so a selection of 7, 3, 7 gives 3 and 7.
    // One page outside the document spoils the whole reference, and the number reported is the
    // offending one: 12 for "pages 8-12", 0 for "pages 0-3", 11 for "the last 11 pages" of ten.
    // Two kinds of reference in one text are not combined, even when they agree: "page 4 and this
    // page" is Empty although the current page is 4.
    const Case cases[] = {
        {"delete the even pages", pages({2, 4, 6, 8, 10})},
        {"the odd pages", pages({1}), 1},
        {"the even pages", empty, 1},
        {"delete pages 2, 4 and 7-9", pages({2, 4, 7, 8, 9})},
        {"pages 5-3", empty},
        {"pages 8-12", out(12)},
        {"pages 0-3", out(0)},
        {"pages 3 and 15", out(15)},
        {"pages 2,2,3", pages({2, 3})},
        {"pages 0 and 15", out(0)},
        {"delete the last 3 pages", pages({8, 9, 10})},
        {"the last 11 pages", out(11)},
        {"the first 0 pages", out(0)},
        {"the first 2 pages", pages({1, 2})},
        {"rotate this page", pages({4})},
        {"page 4 and this page", empty},
        {"page 5 and this page", empty},
        {"rotate the selection", needSel},
        {"rotate the selection", pages({3, 7}), 10, {7, 3, 7}},
        {"rotate the selection", out(12), 10, {12}},
        {"rotate everything", pages(range(1, 10))},
        {"rotate all pages 3", empty},
        {"delete the first page and the last page", empty},
        {"delete page 2 of 5", empty},
        {"rotate left", none},
        {"rotate 90", empty},
        {"the last page", pages({10})},
        {"the odd pages except 3", empty},
    };
    // The current page is fixed at 4 for each row, which is why "this page" expects page 4.
    for (const auto& c : cases) EXPECT_EQ(P::pageRef(c.text, c.n, 4, c.selection), c.expected) << c.text;
}

// Covers the five kinds of answer: a command, a question with choices, a refusal, text that is no
// command, and text that is unreadable. Several inputs appear more than once with another page
// count, current page or selection, because the answer depends on them.
TEST(PageCommandParser, ParseTable) {
    // n is the page count and current the page being viewed; neither is checked against the other,
    // so a row with n = 1 still has current = 4.
    struct Case {
        const char* text;
        Parse expected;
        int n = 10;
        int current = 4;
        std::vector<int> selection = {};
    };
    // Cuts are stored as the page they follow, so "before pages 4 and 8" becomes after 3 and 7,
    // and every 3 pages of ten gives 3, 6 and 9 with page 10 alone at the end. A blank page's
    // position is the number of pages in front of it: 2 for before page 3, 3 for after it. Left
    // turns are negative. The cut offered for a bare "split" follows the current page 4, but moves
    // to 5 when page 10, the last, is current.
    const Case cases[] = {
        // Guards
        {"", Parse::notACommand()},
        {"   ", Parse::notACommand()},
        {"delete page 2", Parse::notACommand(), 0},
        {"please rotate page 2 left", cmd({.op = Op::rotate, .pages = {2}, .degrees = -90})},
        {"can you please delete page 3", cmd({.op = Op::delete_, .pages = {3}})},
        {"what is on page 3", Parse::notACommand()},
        {"do not delete page 3", Parse::notACommand()},
        {"delete all pages except 3", Parse::clarify(kExceptions, {})},
        {"delete page 3 if it is blank", Parse::clarify(kCondition, {})},
        {"rotate and delete page 3", Parse::clarify(kTwoKinds, {})},
        {"keep page 2", Parse::notACommand()},
        // Split
        {"split into single pages", cmd({.op = Op::split})},
        {"split into single pages", Parse::refuse("This document has only one page."), 1},
        {"split after page 10", Parse::refuse("Page 10 is the last page, so there is nothing after it to split off.")},
        {"split before page 1", Parse::refuse("Page 1 is the first page, so there is nothing before it to split off.")},
        {"split before pages 4 and 8", cmd({.op = Op::split, .after = {3, 7}})},
        {"split after page 12", noPage(12)},
        {"split after page 3 and before page 5",
         Parse::clarify("Before or after? Say one, for example \u201csplit after page 5\u201d.", {})},
        {"split after the fun part",
         Parse::clarify("Split after which page? For example \u201csplit after page 5\u201d.", {})},
        {"split every 3 pages", cmd({.op = Op::split, .after = {3, 6, 9}})},
        {"split into chunks of 10", Parse::refuse("Pick a group size smaller than 10 pages.")},
        {"split in half", cmd({.op = Op::split, .after = {5}})},
        {"split in half",
         Parse::clarify("This document has 9 pages, so the halves can't be equal. Where should it split?",
                        {"split after page 4", "split after page 5"}),
         9},
        {"split it into 2", cmd({.op = Op::split, .after = {5}})},
        {"split at page 4", Parse::clarify("Should page 4 start the second file, or end the first one?",
                                           {"split before page 4", "split after page 4"})},
        {"split at page 1",
         Parse::clarify("Should page 1 start the second file, or end the first one?", {"split after page 1"})},
        {"split", Parse::clarify("Where should it split?", {"split into single pages"}), 2},
        {"split", Parse::clarify("Where should it split?", {"split into single pages", "split after page 5"}), 10, 10},
        {"split", Parse::clarify("Where should it split?", {"split into single pages", "split after page 4"})},
        // Rotation
        {"rotate page 2 upside down", cmd({.op = Op::rotate, .pages = {2}, .degrees = 180})},
        {"turn page 2 clockwise", cmd({.op = Op::rotate, .pages = {2}, .degrees = 90})},
        {"rotate page 2 counter-clockwise", cmd({.op = Op::rotate, .pages = {2}, .degrees = -90})},
        {"rotate page 2 90 degrees", Parse::clarify("Which way should page 2 turn?",
                                                    {"rotate page 2 right", "rotate page 2 left",
                                                     "rotate page 2 180 degrees"})},
        {"rotate page 2 left and right",
         Parse::clarify("That names more than one direction. Which way should the pages turn?", {})},
        {"rotate page 2 left -90 degrees",
         Parse::clarify("That angle and direction disagree. Say \u201cleft\u201d or \u201cright\u201d for a quarter turn.", {})},
        {"rotate 270 degrees right",
         Parse::clarify("That angle and direction disagree. Say \u201cleft\u201d or \u201cright\u201d for a quarter turn.", {})},
        {"rotate the selection left",
         Parse::clarify("No pages are selected. Which pages should turn?", {"rotate page 4 left", "rotate pages 1-10 left"})},
        {"rotate left", Parse::clarify("Which pages should turn?", {"rotate page 4 left", "rotate pages 1-10 left"})},
        {"rotate", Parse::clarify("Which pages should turn, and which way?",
                                  {"rotate page 4 right", "rotate page 4 left", "rotate page 4 180 degrees"})},
        {"rotate page 12 left", noPage(12)},
        {"rotate the selection right", cmd({.op = Op::rotate, .pages = {2, 5}, .degrees = 90}), 10, 4, {5, 2}},
        // Images
        {"save as png images", cmd({.op = Op::toImages, .pages = range(1, 10)})},
        {"save pages 1-3 as jpegs", cmd({.op = Op::toImages, .pages = {1, 2, 3}, .jpeg = true})},
        {"turn this into png images", Parse::clarify(kTwoKinds, {})},
        {"convert images to pdf", Parse::unreadable()},
        {"save page 12 as png", noPage(12)},
        {"save page 12 as png", noPage(12, 1), 1},
        {"export the selection as png",
         Parse::clarify("No pages are selected. Which pages should become images?",
                        {"save page 4 as png images", "save pages 1-10 as png images"})},
        // Size
        {"compress to 500 kb", cmd({.op = Op::compress, .targetBytes = 500'000})},
        {"make it small enough to email", cmd({.op = Op::compress, .targetBytes = 20'000'000})},
        {"shrink this pdf", cmd({.op = Op::compress})},
        {"compress to 2.5 MB", cmd({.op = Op::compress, .targetBytes = 2'500'000})},
        // Merge and blank pages
        {"combine with another pdf", cmd({.op = Op::merge})},
        {"add a blank page at the end", cmd({.op = Op::insertBlank, .at = 10})},
        {"insert a blank page before page 3", cmd({.op = Op::insertBlank, .at = 2})},
        {"add a blank page after page 3", cmd({.op = Op::insertBlank, .at = 3})},
        {"add a blank page", Parse::clarify("Where should the blank page go?",
                                            {"add a blank page after page 4", "add a blank page at the beginning",
                                             "add a blank page after page 10"})},
        // Duplicate, copy, extract
        {"duplicate page 2", cmd({.op = Op::duplicate, .pages = {2}})},
        {"duplicate pages 1-6", Parse::clarify("Duplicate works on one page at a time. Which one?",
                                               {"duplicate page 1", "duplicate page 2", "duplicate page 3",
                                                "duplicate page 4"})},
        {"duplicate", Parse::clarify("Which page should be duplicated?", {"duplicate page 4"})},
        {"duplicate page 12", noPage(12)},
        {"copy page 3", Parse::clarify("Do you want a second copy of page 3 inside this PDF, or that page in a new PDF?",
                                       {"duplicate page 3", "extract page 3"})},
        {"copy pages 2-4",
         Parse::clarify("Do you want a second copy of pages 2\u20134 inside this PDF, or those pages in a new PDF?",
                        {"extract pages 2-4"})},
        {"copy pages 2-4 into a new pdf", cmd({.op = Op::extract, .pages = {2, 3, 4}})},
        {"copy", Parse::notACommand()},
        {"extract all pages", Parse::refuse("That is every page; the new PDF would be the same as this one.")},
        {"save pages 2-3 as a pdf", cmd({.op = Op::extract, .pages = {2, 3}})},
        // Delete
        {"delete pages 3 to 5", cmd({.op = Op::delete_, .pages = {3, 4, 5}})},
        {"delete everything",
         Parse::refuse("That would remove every page. Delete fewer pages, or remove the file in the file manager.")},
        {"delete the comments on page 3",
         Parse::clarify("Quillmar removes whole pages here. To remove something ON a page, use Annotate or Edit. "
                        "Which whole pages should go?",
                        {})},
        {"delete the blank pages", Parse::clarify("Which page numbers should be removed?", {})},
        {"delete cover page 7", cmd({.op = Op::delete_, .pages = {7}})},
        {"delete blank page 7", Parse::clarify(kTwoKinds, {})},
        {"delete the selection", Parse::clarify("No pages are selected. Which pages do you mean?", {"delete page 4"})},
        {"remove", Parse::clarify("Which pages should be removed?", {"delete page 4"})},
        // Reverse, reorder, swap, move
        {"reverse the page order", order({10, 9, 8, 7, 6, 5, 4, 3, 2, 1})},
        {"reverse pages 2-4", order({1, 4, 3, 2, 5, 6, 7, 8, 9, 10})},
        {"reverse pages 2 and 5", Parse::clarify("Quillmar can reverse the whole document or one run of pages, like "
                                                 "\u201creverse pages 2-4\u201d. Which pages?",
                                                 {})},
        {"reverse the page order", Parse::refuse("This document has only one page."), 1},
        {"reorder pages 3,1,2", order({3, 1, 2}), 3},
        {"reorder pages 3,1,2", Parse::refuse("A new order has to list every page from 1 to 10 exactly once.")},
        {"reorder pages 1,1,2", Parse::refuse("A new order has to list every page from 1 to 3 exactly once."), 3},
        {"reorder pages 3, 1, 2", Parse::unreadable(), 3},
        {"swap pages 2 and 9", order({1, 9, 3, 4, 5, 6, 7, 8, 2, 10})},
        {"swap page 2", Parse::clarify("Which two pages should swap places?", {})},
        {"swap pages 2 and 2", Parse::refuse("Those are the same page.")},
        {"swap pages 0 and 3", noPage(0)},
        {"move page 5 to the front", order({5, 1, 2, 3, 4, 6, 7, 8, 9, 10})},
        {"move the last page to the front", order({10, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"move page 1 to the front", Parse::refuse("Page 1 is already there.")},
        {"move page 3 after page 7", order({1, 2, 4, 5, 6, 7, 3, 8, 9, 10})},
        {"move page 7 before page 3", order({1, 2, 7, 3, 4, 5, 6, 8, 9, 10})},
        {"move page 5 after the last page", order({1, 2, 3, 4, 6, 7, 8, 9, 10, 5})},
        {"move page 3 after page 3", Parse::refuse("A page can't move next to itself.")},
        {"move page 5", Parse::clarify("Where should page 5 go?", {"move page 5 to the front", "move page 5 to the end"})},
        {"move page 3 after", Parse::clarify("Move page 3 before or after which page?", {})},
        {"move pages 3 and 5 to the end",
         Parse::clarify("Quillmar moves one page to one place at a time. Which page, and where should it go?", {})},
        {"move page 12 to the end", noPage(12)},
        {"move", Parse::clarify("Which page should move, and where to?", {})},
        {"move page 2 3 4", Parse::clarify("Quillmar moves one page at a time. Which page, and where should it go?", {})},
        // The end of the chain
        {"hello there", Parse::notACommand()},
        {"insert something", Parse::unreadable()},
    };
    // The message repeats page count and current page because the text alone does not identify a
    // row.
    for (const auto& c : cases)
        EXPECT_EQ(P::parse(c.text, c.n, c.current, c.selection), c.expected)
            << "\"" << c.text << "\" n=" << c.n << " current=" << c.current;
}

TEST(PageCommandParser, EveryCanonicalFormParsesToOneCommand) {
    for (const auto& form : P::canonicalForms()) {
        // A document with enough pages for every form ("split after page 10").
        auto parsed = P::parse(form, 20, 1, {});
        // The assertion has to stop the test on a null pointer, since the next check dereferences
        // it. Page 1 is current and nothing is selected, so no form may need a selection to be
        // understood.
        ASSERT_NE(parsed.asCommand(), nullptr) << form;
        // A command's own phrase reads back as the same command.
        EXPECT_EQ(P::parse(parsed.asCommand()->phrase(), 20, 1, {}), parsed) << form;
    }
    // Pins the number of forms, so adding or removing one also means changing this line.
    EXPECT_EQ(P::canonicalForms().size(), 22u);
}

TEST(PageCommandParser, LooksLikeCommand) {
    // Only a yes or no is asked here, not a usable command: this text passes although it names no
    // page.
    EXPECT_TRUE(P::looksLikeCommand("please return the file"));
    EXPECT_FALSE(P::looksLikeCommand("hello"));
    EXPECT_TRUE(P::looksLikeCommand("save pages"));
    // Capitals and plurals are matched without the caller normalising the text first.
    EXPECT_TRUE(P::looksLikeCommand("Export PNGs"));
}

TEST(PageCommandParser, AcceptRewrite) {
    // Every rejected rewrite gets this same question, whatever the reason for turning it down.
    const Parse tryAgain = Parse::clarify(P::tryAgainQuestion, {});
    // typed is what the user wrote and phrase the command proposed in its place.
    struct Case {
        const char* typed;
        const char* phrase;
        bool accepted;
    };
    // A rewrite is turned down when it says something the typed text did not. "delete page 3" may
    // not grow to pages 3-5, splitting into 3 files may not invent a cut after page 7, and
    // "smaller for email" may become a plain compress but not one with a 20 MB limit. Direction
    // has to agree too: clockwise is accepted as right and rejected as left. Wording counts even
    // when the pages are the same, since "everything" passes as "all pages" but not as "pages
    // 1-10".
    const Case cases[] = {
        {"get rid of the last page", "delete page 10", true},
        {"delete page 3", "delete pages 3-5", false},
        {"delete pages 3 to 5", "delete pages 3-5", true},
        {"split this into 3 files", "split after pages 3,7", false},
        {"rotate page 2 90 degrees clockwise", "rotate page 2 right", true},
        {"rotate page 2 90 degrees clockwise", "rotate page 2 left", false},
        {"turn page 2 upside down", "rotate page 2 180 degrees", true},
        {"turn page 2", "rotate page 2 180 degrees", false},
        {"get rid of page 2", "extract page 2", false},
        {"delete all pages but page 2", "delete pages 1,3,4,5,6,7,8,9,10", false},
        {"rotate everything left", "rotate all pages left", true},
        {"rotate everything left", "rotate pages 1-10 left", false},
        {"merge this with the contract", "merge", false},
        {"make it smaller for email", "compress", true},
        {"make it smaller for email", "compress to under 20 MB", false},
        {"anything at all", "delete pages", false},
        {"put a blank sheet at the start", "add a blank page at the beginning", true},
        {"put a blank one at the start", "add a blank page at the beginning", false}, // "one" is a typed 1
        {"flip the order of everything", "reverse the page order", true},
        {"put them the other way", "reverse the page order", false},
        {"don't delete page 3, delete page 4", "delete page 4", false},
    };
    for (const auto& c : cases) {
        // Both calls in this loop get the same ten pages, current page 4 and empty selection, so
        // an accepted rewrite must equal what the phrase gives when parsed directly.
        Parse answer = P::acceptRewrite(c.typed, c.phrase, 10, 4, {});
        if (c.accepted)
            EXPECT_EQ(answer, P::parse(c.phrase, 10, 4, {})) << c.typed << " / " << c.phrase;
        else
            EXPECT_EQ(answer, tryAgain) << c.typed << " / " << c.phrase;
    }
}

TEST(PDFCompressTarget, ParseTarget) {
    // Units are decimal, so 5 MB is 5,000,000 bytes. Mentioning email or an attachment without a
    // size means 20,000,000, but a typed size wins, as in "e-mail it at 3mb". "5 mbps" shows that
    // the unit must be a whole word. 20000 gb would fit in a long long and is still refused, so
    // there is an upper limit below it.
    const std::pair<const char*, std::optional<long long>> cases[] = {
        {"under 5 MB", 5'000'000},     {"1.5gb", 1'500'000'000},       {"500k", 500'000},
        {"2 megabytes", 2'000'000},    {"small enough to email", 20'000'000}, {"e-mail it at 3mb", 3'000'000},
        {"0 mb", std::nullopt},        {"make it smaller", std::nullopt}, {"5 mbps", std::nullopt},
        {"0.0001 kb", 0},              {"as an attachment", 20'000'000}, {"20000 gb", std::nullopt},
    };
    // Comparing optionals keeps "no target" apart from a target of zero: "0 mb" expects nothing,
    // while "0.0001 kb", a tenth of a byte, expects the value 0.
    for (auto [text, expected] : cases) EXPECT_EQ(PDFCompress::parseTarget(text), expected) << text;
}
