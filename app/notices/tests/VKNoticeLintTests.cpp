/*
 * Pins down which lines VKNoticeLint::violations returns for a notice card, and in what order. A
 * card built by textCard goes in and the complete list of lines is compared, so an extra, missing
 * or reordered line fails a test just as a wrong one does. The first test takes mostly one rule at
 * a time, the second checks how length is counted, and the third sets off several rules with one
 * card. Nothing is shared between the tests.
 */
#include "app/notices/VKNoticeLint.h"
#include "app/notices/tests/NoticeTestSupport.h"

#include <gtest/gtest.h>

using noticetest::textCard;

using Lines = std::vector<std::string>;

// The limits are inclusive: 38 and 160 characters pass, 39 and 161 are reported with the actual
// count in the line. An empty list means the card passes. Rows that expect nothing matter as much
// as the others, since they stop a rule from growing too eager: "type" later in a sentence, for
// example, is not an opening instruction.
TEST(VKNoticeLint, RuleTable) {
    const std::string t38(38, 't'), t39(39, 't');
    const std::string b160(160, 'b'), b161(161, 'b');
    struct Case {
        const char* what;
        VKNoticeContent content;
        Lines lines;
    } cases[] = {
        {"a plain card passes", textCard("Archived", "Lease.pdf is in your Vellrose library."), {}},
        {"38-character title passes", textCard(t38, "A body that is long enough."), {}},
        {"39-character title wraps", textCard(t39, "A body that is long enough."),
         {"title over 38 characters (39): it wraps"}},
        {"160-character body passes", textCard("T", b160), {}},
        {"161-character body is a letter", textCard("T", b161),
         {"body over 160 characters (161): the card becomes a letter"}},
        {"empty title", textCard("", "Body"), {"empty title"}},
        {"spaces and tabs are an empty title", textCard(" \t ", "Body"), {"empty title"}},
        {"em dash at the seam of title and body", textCard("Saved \xE2\x80\x94", "done"), {"em dash"}},
        {"currently", textCard("T", "It is currently off."),
         {"'currently' (the card shows the state; the sentence need not)"}},
        {"instruction at the start", textCard("T", "Type \xE2\x8C\x98K to search."),
         {"body opens with an instruction to type (use keycaps)"}},
        {"press at the start", textCard("T", "Press Return."),
         {"body opens with an instruction to type (use keycaps)"}},
        {"instruction further in is fine", textCard("T", "To search, type \xE2\x8C\x98K."), {}},
        {"hypothetical example", textCard("T", "Use a tag, like draft."), {"hypothetical example in the body"}},
        {"e.g.", textCard("T", "Use a tag e.g. draft."), {"hypothetical example in the body"}},
        {"UK spellings in list order", textCard("T", "The centre has a new colour."),
         {"UK spelling 'colour'", "UK spelling 'centre'"}},
        {"Grey at the start of the title is not caught", textCard("Grey pages", "Nothing else here."), {}},
        {"grey after a space is", textCard("Two grey pages", "Nothing else here."), {"UK spelling 'grey'"}},
        {"spelling in the note counts", textCard("T", "Body text", {}, "your favourite key"),
         {"UK spelling 'favourite'"}},
        {"exclamation in the title", textCard("Done!", "Body"), {"exclamation mark"}},
        {"exclamation in title and body is one line", textCard("Done!", "Yes!"), {"exclamation mark"}},
        {"18-character keycap passes", textCard("T", "Body", {std::string(18, 'k')}), {}},
        {"long keycap", textCard("T", "Body", {std::string(25, 'k')}),
         {"keycap '" + std::string(25, 'k') + "' is a sentence, not a key"}},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the label tells
    // which row failed.
    for (const Case& c : cases) EXPECT_EQ(VKNoticeLint::violations(c.content), c.lines) << c.what;
}

TEST(VKNoticeLint, CharactersAreUserPerceived) {
    // 38 accented letters written with combining accents: 76 code points, 38 characters.
    std::string title;
    // Each turn adds three bytes, the letter e and the two-byte combining acute accent, so the
    // title ends up 114 bytes long. A count of bytes or of code points would put it far over 38.
    for (int i = 0; i < 38; ++i) title += "e\xCC\x81";
    EXPECT_EQ(VKNoticeLint::violations(textCard(title, "Body text here")), Lines{});
    // One plain letter more makes 39, which shows that the accented title sat exactly on the
    // limit.
    EXPECT_EQ(VKNoticeLint::violations(textCard(title + "e", "Body text here")),
              Lines{"title over 38 characters (39): it wraps"});
}

TEST(VKNoticeLint, SeveralRulesFireInOrder) {
    // The lines follow the order of the rules, not of the text: "colour" stands before the dash
    // and "currently" in the body, yet is reported after both.
    EXPECT_EQ(VKNoticeLint::violations(textCard("", "Type a colour \xE2\x80\x94 currently!")),
              (Lines{"empty title", "em dash", "'currently' (the card shows the state; the sentence need not)",
                     "body opens with an instruction to type (use keycaps)", "UK spelling 'colour'",
                     "exclamation mark"}));
}
