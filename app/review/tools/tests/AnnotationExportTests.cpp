// The note export on generated PDFs: which annotations become items, the
// text under markup, the order on a page, and the Markdown.
#include "app/review/core/ReviewWC.h"
#include "platform/testing/AnnotatedPdf.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

namespace {

using qmtest::FixtureAnnot;
using qmtest::FixtureText;
using Anno = ReviewWC::QMRAnno;

// Starts from no pages and turns the default marker off, so the only words on a page are the lines
// a test adds.
qmtest::PdfFixture blankPages(int count, int rotate = 0) {
    qmtest::PdfFixture f = qmtest::PdfFixture::pages(0);
    for (int i = 0; i < count; ++i)
        f.add({.rotate = rotate, .useDefaultMarker = false});
    return f;
}

// Opens the fixture's pages with the given text lines and annotations written into them, straight
// from memory. A PDF that does not open is reported with the reader's reason.
platform::pdf::PdfDocumentRef annotated(const qmtest::PdfFixture &f,
                                        const std::vector<FixtureText> &lines,
                                        const std::vector<FixtureAnnot> &annots) {
    auto opened =
        platform::pdf::PdfDocument::openBytes(qmtest::withAnnotations(f.bytes(), lines, annots));
    EXPECT_TRUE(opened.document) << opened.reason;
    return opened.document;
}

// Sets both the rectangle and the quadrilateral to the span of the line, so a test can clear or
// replace one of them to see which the export reads.
FixtureAnnot over(const FixtureText &line, std::string subtype) {
    auto s = qmtest::spanOf(line);
    return {.onPage = line.onPage,
            .subtype = std::move(subtype),
            .x0 = s.x0,
            .y0 = s.y0,
            .x1 = s.x1,
            .y1 = s.y1,
            .quadPoints = qmtest::quadOf(s)};
}

// Pins the header's wording for none and for one ("0 annotations", "1 annotation") and the full
// Markdown of a single highlight: the marked text and the comment as one quote, then the type with
// the author in brackets.
TEST(AnnotationExport, CountsInTheHeader) {
    auto none = annotated(blankPages(1), {}, {});
    auto [items, md] = ReviewWC::runAnnotationExport(*none, "Empty.pdf");
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(md, "# Annotations: Empty.pdf\n\n_0 annotations \u00B7 exported by Quillmar_\n");

    FixtureText line{.x = 72, .y = 700, .text = "The quick brown fox"};
    FixtureAnnot hl = over(line, "Highlight");
    hl.contents = "Check this";
    hl.author = "Ana";
    auto one = annotated(blankPages(1), {line}, {hl});
    std::tie(items, md) = ReviewWC::runAnnotationExport(*one, "One.pdf");
    // The fields are page, type, text under the markup, comment and author. The fixture's pages
    // count from 0, the exported ones from 1.
    EXPECT_EQ(items,
              (std::vector<Anno>{{1, "Highlight", "The quick brown fox", "Check this", "Ana"}}));
    EXPECT_EQ(md, "# Annotations: One.pdf\n\n_1 annotation \u00B7 exported by Quillmar_\n"
                  "\n## Page 1\n\n"
                  "> The quick brown fox\n>\n> Check this\n\n_Highlight (Ana)_\n\n");
}

// Thirteen annotations go in and eight come out. The highlight over nothing, the blank sticky
// note, and the link, widget and popup are dropped.
TEST(AnnotationExport, ItemsAndMarkdownOfAMixedDocument) {
    FixtureText top{.x = 72, .y = 700, .text = "Alpha beta gamma"};
    FixtureText mid1{.x = 72, .y = 500, .text = "jumps over the dog"};
    FixtureText mid2{.x = 72, .y = 480, .text = "and runs away"};
    FixtureText low{.x = 72, .y = 300, .text = "Struck words here"};
    FixtureText second{.onPage = 1, .x = 72, .y = 650, .text = "Page two words"};

    std::vector<FixtureAnnot> annots;
    // Listed bottom first on purpose: the export lists the top of the page first.
    FixtureAnnot strike = over(low, "StrikeOut");
    strike.quadPoints.clear(); // no quadrilaterals: the text under its rectangle
    annots.push_back(strike);
    // The blanks around the comment are expected to be trimmed. Its top edge at 420 places it
    // between the free text at 640 and the struck line near 300.
    annots.push_back({.subtype = "Square",
                      .x0 = 400,
                      .y0 = 380,
                      .x1 = 500,
                      .y1 = 420,
                      .contents = "  Needs a stamp \n",
                      .author = "Zo\u00EB"});
    // Two quadrilaterals over two lines, a rectangle that covers neither.
    FixtureAnnot under{
        .subtype = "Underline", .x0 = 10, .y0 = 10, .x1 = 20, .y1 = 20, .contents = "two lines"};
    // The text is expected from the two lines the quadrilaterals cover, joined by a space, while
    // the rectangle near the foot of the page decides only the position.
    auto q1 = qmtest::quadOf(qmtest::spanOf(mid1)), q2 = qmtest::quadOf(qmtest::spanOf(mid2));
    // Two groups of eight numbers and one stray number make 17 in the end.
    under.quadPoints = q1;
    under.quadPoints.insert(under.quadPoints.end(), q2.begin(), q2.end());
    under.quadPoints.push_back(1); // a cut-short group at the end is ignored
    annots.push_back(under);
    // Nothing under it: left out.
    annots.push_back({.subtype = "Highlight",
                      .x0 = 300,
                      .y0 = 200,
                      .x1 = 400,
                      .y1 = 220,
                      .contents = "empty area",
                      .quadPoints = {300, 220, 400, 220, 300, 200, 400, 200}});
    // Sticky note of blanks: left out; free text: a note.
    annots.push_back(
        {.subtype = "Text", .x0 = 500, .y0 = 700, .x1 = 520, .y1 = 720, .contents = " \n\t "});
    // Exported with the type "Note"; the line breaks at both ends go and the one inside stays.
    annots.push_back({.subtype = "FreeText",
                      .x0 = 300,
                      .y0 = 600,
                      .x1 = 500,
                      .y1 = 640,
                      .contents = "\nRemember the\ndeadline\n"});
    // Never exported, whatever they say.
    for (const char *skipped : {"Link", "Widget", "Popup"})
        annots.push_back(
            {.subtype = skipped, .x0 = 72, .y0 = 690, .x1 = 200, .y1 = 720, .contents = "hidden"});
    // The same top edge as the highlight below: the page's order decides.
    FixtureAnnot hl = over(top, "Highlight");
    // The subtype is written as a string here, and the export must still read it as "Ink". Its top
    // edge is copied from the highlight to force a tie.
    annots.push_back({.subtype = "Ink",
                      .subtypeAsString = true,
                      .x0 = 400,
                      .y0 = 650,
                      .x1 = 450,
                      .y1 = hl.y1,
                      .contents = "scribble"});
    // Added after the ink, so the ink must come first in the result.
    annots.push_back(hl);
    // Its top at 720 lies above the highlight near 650, so it leads the second page.
    annots.push_back({.onPage = 1,
                      .subtype = "Note",
                      .x0 = 72,
                      .y0 = 700,
                      .x1 = 90,
                      .y1 = 720,
                      .contents = "on page two",
                      .author = "Ana"});
    annots.push_back(over(second, "Highlight"));

    auto doc = annotated(blankPages(2), {top, mid1, mid2, low, second}, annots);
    auto [items, md] = ReviewWC::runAnnotationExport(*doc, "Mixed.pdf");
    // Sorted by page, then by top edge from high to low. The underline, whose top is at 20, is
    // inserted below as the sixth item, last on page 1.
    std::vector<Anno> expected{
        {1, "Ink", "", "scribble", ""},
        {1, "Highlight", "Alpha beta gamma", "", ""},
        {1, "Note", "", "Remember the\ndeadline", ""},
        {1, "Square", "", "Needs a stamp", "Zo\u00EB"},
        {1, "StrikeOut", "Struck words here", "", ""},
        {2, "Note", "", "on page two", "Ana"},
        {2, "Highlight", "Page two words", "", ""},
    };
    // The underline sits at the very bottom by its rectangle.
    expected.insert(expected.begin() + 5,
                    Anno{1, "Underline", "jumps over the dog and runs away", "two lines", ""});
    EXPECT_EQ(items, expected);

    // An item without text under it is written as "**Note**" whatever its type, so the ink and the
    // square lose theirs here. Only items with marked text get a quote and a closing line naming
    // the type.
    EXPECT_EQ(md, "# Annotations: Mixed.pdf\n\n_8 annotations \u00B7 exported by Quillmar_\n"
                  "\n## Page 1\n\n"
                  "**Note:** scribble\n\n"
                  "> Alpha beta gamma\n\n_Highlight_\n\n"
                  "**Note:** Remember the\ndeadline\n\n"
                  "**Note (Zo\u00EB):** Needs a stamp\n\n"
                  "> Struck words here\n\n_StrikeOut_\n\n"
                  "> jumps over the dog and runs away\n>\n> two lines\n\n_Underline_\n\n"
                  "\n## Page 2\n\n"
                  "**Note (Ana):** on page two\n\n"
                  "> Page two words\n\n_Highlight_\n\n");
}

TEST(AnnotationExport, TextUnderMarkupOnATurnedPage) {
    // On a page turned a quarter, the text layer measures the page as shown;
    // the annotation still speaks in the page's own coordinates.
    FixtureText line{.x = 72, .y = 400, .text = "Sideways text"};
    // A second line on the same page, so that picking text by the wrong coordinates can show up as
    // the wrong words.
    FixtureText other{.x = 72, .y = 200, .text = "Not this"};
    auto doc = annotated(blankPages(1, 90), {line, other}, {over(line, "Highlight")});
    auto [items, md] = ReviewWC::runAnnotationExport(*doc, "Turned.pdf");
    // Stops the test here when the count is wrong, because the next line reads the first item.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "Sideways text");
}

} // namespace
