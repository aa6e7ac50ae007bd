/*
 * Checks the value type that describes a card, along with the palette and system theme that colour
 * it. The content tests cover defaults, stickiness derived from the tone, equality, and the way
 * bodyText() turns a body into styled runs. Markdown is parsed when the markdown flag is set, and
 * a body the parser refuses falls back to one literal run. The style tests pin relations between
 * colours more than the colours themselves.
 */
#include "app/notices/VKNoticeContent.h"
#include "app/notices/VKNoticeStyle.h"
#include "app/notices/tests/NoticeTestSupport.h"

#include <gtest/gtest.h>

using noticetest::textCard;

TEST(VKNoticeContent, TitleAndBodyAloneGiveTheDefaults) {
    VKNoticeContent c = textCard("Saved", "The file was saved.");
    EXPECT_EQ(c.tone, VKNoticeTone::neutral);
    EXPECT_TRUE(c.keys.empty());
    EXPECT_TRUE(c.facts.empty());
    EXPECT_TRUE(c.actions.empty());
    EXPECT_FALSE(c.id.has_value());
    EXPECT_FALSE(c.dwell.has_value());
    EXPECT_FALSE(c.isSticky());
}

// An absent sticky value lets the tone decide, and then the negative tone alone is sticky. A value
// that is given wins in both directions, so a negative card can be made to time out and a positive
// one to stay.
TEST(VKNoticeContent, StickinessFollowsTheToneUnlessGiven) {
    struct Case {
        VKNoticeTone tone;
        std::optional<bool> sticky;
        bool want;
    } cases[] = {
        {VKNoticeTone::negative, std::nullopt, true},  {VKNoticeTone::negative, false, false},
        {VKNoticeTone::positive, std::nullopt, false}, {VKNoticeTone::positive, true, true},
        {VKNoticeTone::caution, std::nullopt, false},  {VKNoticeTone::neutral, std::nullopt, false},
    };
    for (const Case& k : cases) {
        VKNoticeContent c = textCard("Saved", "The file was saved.");
        c.tone = k.tone;
        c.sticky = k.sticky;
        EXPECT_EQ(c.isSticky(), k.want) << VKNoticeTones::rawValue(k.tone);
    }
}

// Each copy below differs from the original in a single field, so a comparison that forgot that
// field would fail on its own line.
TEST(VKNoticeContent, EqualityLooksAtEveryFieldAndMarksByIdentity) {
    VKNoticeContent a = textCard("Saved", "The file was saved.");
    a.facts = {VKNoticeFact("Session", "A")};
    a.actions = {VKNoticeAction("open", "Open", true)};
    VKNoticeContent b = a;
    EXPECT_EQ(a, b);

    VKNoticeContent fact = a;
    fact.facts[0].value = "B";
    EXPECT_NE(a, fact);
    VKNoticeContent primary = a;
    primary.actions[0].primary = false;
    EXPECT_NE(a, primary);
    // An absent dwell means the default time, whereas 0 means the card goes at the first tick, so
    // treating them as equal would lose a real difference.
    VKNoticeContent dwellZero = a;
    dwellZero.dwell = 0;
    EXPECT_NE(a, dwellZero) << "absent and 0 differ";
    // Both cards answer isSticky() with false, but equality compares the stored optional, not the
    // derived answer.
    VKNoticeContent stickyFalse = a;
    stickyFalse.sticky = false;
    EXPECT_NE(a, stickyFalse);

    // Two images with the same pixels are still two marks.
    VKNoticeContent m1 = a, m2 = a;
    m1.mark = std::make_shared<VKNoticeImage>(VKNoticeImage{"icon.png"});
    m2.mark = std::make_shared<VKNoticeImage>(VKNoticeImage{"icon.png"});
    EXPECT_NE(m1, m2);
    // Sharing the pointer is what makes the marks equal; the image's contents are not compared.
    m2.mark = m1.mark;
    EXPECT_EQ(m1, m2);
}

TEST(VKNoticeContent, TonesParseOnlyTheirExactNames) {
    for (VKNoticeTone t : VKNoticeTones::all)
        EXPECT_EQ(VKNoticeTones::fromRaw(VKNoticeTones::rawValue(t)), t);
    // Parsing neither folds case nor trims: "NEGATIVE" and "positive " with its trailing space
    // both give an empty optional.
    for (const char* bad : {"Neutral", "", "NEGATIVE", "purple", "positive "})
        EXPECT_FALSE(VKNoticeTones::fromRaw(bad).has_value()) << bad;
}

TEST(VKNoticeContent, MarkdownBodyCarriesInlineStyling) {
    VKNoticeContent c = textCard("t", "Press **Save** or *undo* with `cmd-z`, see [help](https://x.test/h) ~~old~~");
    c.markdown = true;
    VKNoticeText runs = c.bodyText();
    // Finds a run whose text matches exactly, so a run that was split or kept its markers is not
    // found. The pointer refers into runs, which outlives its uses, and each lookup is asserted
    // before it is dereferenced.
    auto find = [&](const std::string& text) -> const VKNoticeRun* {
        for (const auto& r : runs)
            if (r.text == text) return &r;
        return nullptr;
    };
    ASSERT_TRUE(find("Save"));
    EXPECT_TRUE(find("Save")->strong);
    ASSERT_TRUE(find("undo"));
    EXPECT_TRUE(find("undo")->emphasis);
    ASSERT_TRUE(find("cmd-z"));
    EXPECT_TRUE(find("cmd-z")->code);
    ASSERT_TRUE(find("help"));
    EXPECT_EQ(find("help")->link, "https://x.test/h");
    ASSERT_TRUE(find("old"));
    EXPECT_TRUE(find("old")->strikethrough);
    std::string all;
    for (const auto& r : runs) all += r.text;
    // Joining the runs shows that the markers and the link's address have left the text, while
    // words, spaces and order are unchanged.
    EXPECT_EQ(all, "Press Save or undo with cmd-z, see help old");
}

TEST(VKNoticeContent, MarkdownEdgeCases) {
    struct Case {
        std::string body;
        std::string plain; // concatenated text
        bool anyStyled;
    } cases[] = {
        {"a * b * c", "a * b * c", false},               // spaced asterisks are literal
        {"snake_case_name", "snake_case_name", false},   // intraword underscores
        {"\\*not em\\*", "*not em*", false},             // escapes
        {"unclosed `code", "unclosed `code", false},
        {"``a ` b``", "a ` b", true},                     // longer fence holds a backtick
        {"line one\n  line two", "line one\n  line two", false}, // whitespace kept
        {"***both***", "both", true},
        {"[no link] (x)", "[no link] (x)", false},
    };
    // Text and styling are checked separately, because a parser could keep the right characters
    // and still mark a literal run as styled, or the reverse.
    for (const Case& k : cases) {
        VKNoticeContent c = textCard("t", k.body);
        c.markdown = true;
        std::string all;
        // Becomes true if at least one run carries a style or a link.
        bool styled = false;
        for (const auto& r : c.bodyText()) {
            all += r.text;
            styled = styled || r.strong || r.emphasis || r.code || r.strikethrough || !r.link.empty();
        }
        EXPECT_EQ(all, k.plain) << k.body;
        EXPECT_EQ(styled, k.anyStyled) << k.body;
    }
}

TEST(VKNoticeContent, PlainOrUnparsableBodiesStayLiteral) {
    VKNoticeContent c = textCard("t", "Press **Save** with `cmd-s`");
    // The markdown flag is off by default, so the asterisks and backticks stay in one unstyled
    // run.
    EXPECT_EQ(c.bodyText(), (VKNoticeText{VKNoticeRun{"Press **Save** with `cmd-s`"}}));

    // Not UTF-8: the parser refuses it and the body comes back as given.
    VKNoticeContent bad = textCard("t", std::string("**bold** \xC3\x28 tail"));
    bad.markdown = true;
    EXPECT_EQ(bad.bodyText(), (VKNoticeText{VKNoticeRun{bad.body}}));

    VKNoticeContent empty = textCard("t", "");
    empty.markdown = true;
    // An empty markdown body gives no runs at all, not one run with empty text, so callers cannot
    // count on a first element.
    EXPECT_TRUE(empty.bodyText().empty());
}

TEST(VKNoticeStyle, PaletteSeparatesTheFamilies) {
    using namespace VKNoticeStyle;
    EXPECT_NE(accent(VKNoticeTone::positive), accent(VKNoticeTone::negative));
    EXPECT_NE(accent(VKNoticeTone::neutral), accent(VKNoticeTone::caution));
    EXPECT_NE(accent(VKNoticeTone::caution), accent(VKNoticeTone::negative));
    EXPECT_NE(accent(VKNoticeTone::neutral), accent(VKNoticeTone::negative));
    EXPECT_NE(ground(VKNoticeTone::neutral), ground(VKNoticeTone::caution));
    // Neutral and positive cards share a ground, while caution has a different one from neutral.
    EXPECT_EQ(ground(VKNoticeTone::neutral), ground(VKNoticeTone::positive));
    EXPECT_TRUE(isNotice(VKNoticeTone::positive));
    EXPECT_FALSE(isNotice(VKNoticeTone::caution));
    EXPECT_EQ(symbol(VKNoticeTone::caution), "exclamationmark");
    EXPECT_EQ(rgb(0xE8B45C, 1), gold);
    // Channels are stored as fractions from 0 to 1, so multiplying by 255 gives back the hex byte:
    // E8 is 232 and, for blue, 5C is 92.
    EXPECT_DOUBLE_EQ(gold.red * 255, 232);
    EXPECT_DOUBLE_EQ(gold.blue * 255, 92);
    VKColor ground0 = ground(VKNoticeTone::negative)[0];
    EXPECT_DOUBLE_EQ(ground0.green * 255, 31);
}

TEST(VKNoticeTheme, SystemThemeAccents) {
    VKNoticeTheme t = VKNoticeTheme::system();
    // In the system theme the second and third inks are the same colour. A neutral card takes its
    // accent from that ink, as checked below, instead of having an accent colour of its own.
    EXPECT_EQ(t.ink2, t.ink3);
    EXPECT_NE(t.positive, t.negative);
    EXPECT_EQ(t.cornerRadius, 13);
    EXPECT_EQ(t.accent(VKNoticeTone::neutral), t.ink3);
    EXPECT_EQ(t.accent(VKNoticeTone::caution), t.caution);
}
