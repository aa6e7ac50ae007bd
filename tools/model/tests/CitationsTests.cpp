#include "tools/model/Citations.h"
#include "tools/model/Selftest.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace qmrfm;

namespace {

struct TextCase {
    const char *input;
    const char *expected;
};

} // namespace

TEST(NormalizeCites, FoldsTheCommonShapesAndLeavesTheRest) {
    const TextCase cases[] = {
        {"(p.3)", "[p. 3]"},
        {"(pages 12 - 14)", "[pp. 12-14]"},
        {"(pp. 5 — 6)", "[pp. 5-6]"},
        {"(pp.5–6)", "[pp. 5-6]"},
        {"[page 4-6]", "[pp. 4-6]"},
        {"[ Page 3 ]", "[p. 3]"},
        {"[Pages 7 – 9]", "[pp. 7-9]"},
        // Case-sensitive, and the bracketed plural needs a range.
        {"(Page 3)", "(Page 3)"},
        {"[Pages 3]", "[Pages 3]"},
        {"(pp 3)", "(pp 3)"},
        // Six digits are no page number.
        {"(p. 123456)", "(p. 123456)"},
        {"(p. 12345)", "[p. 12345]"},
        // Several in one text, and canonical ones untouched.
        {"a (p. 1), b [p. 2], c (pages 3-4).", "a [p. 1], b [p. 2], c [pp. 3-4]."},
        {"Ünïcode — (p. 2) ✓", "Ünïcode — [p. 2] ✓"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(normalizeCites(c.input), c.expected) << c.input;
    }
}

TEST(SentPages, ReadsLineStartMarkersInsideTheEnvelope) {
    struct Case {
        const char *prompt;
        PageSet expected;
    };
    const Case cases[] = {
        // No envelope: every marker that opens a line counts.
        {"intro\n<page n=\"4\">a\nx <page n=\"5\">\n<page n=\"6\">", {4, 6}},
        // "<document> " with a trailing blank does not open the envelope.
        {"<document> \n<page n=\"1\">\n</document>\n<page n=\"2\">", {1, 2}},
        // An envelope that is never closed runs to the end.
        {"<page n=\"9\">\n<document>\n<page n=\"1\">\n<page n=\"2\">", {1, 2}},
        // Blanks before the marker, or anything after the digits, do not count.
        {" <page n=\"1\">\n<page n=\"2\" >\n<page n=\"3a\">\n<page n=\"4\">", {4}},
        // Leading zeros read as the plain number; six digits are no marker.
        {"<page n=\"007\">\n<page n=\"123456\">", {7}},
        // Digits of another script match the pattern but are no page number.
        {"<page n=\"٣\">\n<page n=\"2\">", {2}},
        {"", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sentPages(c.prompt), c.expected) << c.prompt;
    }
}

TEST(DropUnsentCites, RemovesOnlyCitesWhollyOutsideTheSentPages) {
    struct Case {
        const char *text;
        PageSet sent;
        const char *expected;
    };
    const Case cases[] = {
        {"A [p. 1]. B [p. 2].", {1}, "A [p. 1]. B."},
        // Ranges are read from the smaller number to the larger.
        {"Spans [pp. 9-3].", {5}, "Spans [pp. 9-3]."},
        {"Spans [pp. 6-9].", {5}, "Spans."},
        // A cite that opens a line takes the line feed before it along.
        {"First [p. 1].\n[p. 4] second.", {1}, "First [p. 1]. second."},
        // Only one white-space character goes with it.
        {"Two  [p. 4].", {1}, "Two ."},
        // Shapes that are not canonical are never removed.
        {"Loose [p.4] and [pp. 4–5].", {1}, "Loose [p.4] and [pp. 4–5]."},
        // Several removals in one text keep the earlier text intact.
        {"[p. 8] a [p. 1] b [pp. 7-8] c [p. 9]", {1}, " a [p. 1] b c"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dropUnsentCites(c.text, c.sent), c.expected) << c.text;
    }
}

TEST(Selftest, PrintsElevenPassLinesAndAllPass) {
    std::ostringstream out;
    EXPECT_EQ(runSelftest(out), 0);
    EXPECT_EQ(out.str(),
              "PASS  (p. N) shapes fold to [p. N]\n"
              "PASS  [Page N] folds to [p. N]\n"
              "PASS  control: a parenthesis that is not a cite is left alone\n"
              "PASS  sentPages reads the <page n> blocks\n"
              "PASS  decoy: a marker mid-line in page text or anywhere after </document> is not "
              "a sent page\n"
              "PASS  decoy: a marker before <document> is not a sent page\n"
              "PASS  decoy: CRLF line ends keep the envelope (found when reviewing prompts from "
              "Windows files)\n"
              "PASS  decoy: a cite to the typed page is removed\n"
              "PASS  decoy: a cite to a page never sent is removed\n"
              "PASS  control: a range touching a sent page stays\n"
              "PASS  control: no page blocks means nothing is removed\n"
              "ALL PASS\n");
}

TEST(Selftest, CountsFailuresWithoutStoppingEarly) {
    int ran = 0;
    auto pass = [&ran] {
        ++ran;
        return true;
    };
    auto failing = [&ran] {
        ++ran;
        return false;
    };
    std::ostringstream out;
    int code =
        runFixtures({{"one", pass}, {"two", failing}, {"three", pass}, {"four", failing}}, out);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(ran, 4);
    EXPECT_EQ(out.str(), "PASS  one\nFAIL  two\nPASS  three\nFAIL  four\n2 FAILED\n");
}
