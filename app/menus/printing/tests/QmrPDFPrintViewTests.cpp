/*
 * Checks the geometry of printed pages and the log text built on it. Placement, margins and sheet
 * size are plain functions, so the tests pass numbers in and compare numbers out, mostly on A4 in
 * points. The log test needs a real document, because its line includes where page 1 goes.
 */
#include "app/menus/printing/QmrPDFPrintView.h"
#include "app/menus/printing/QmrPrintLog.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

namespace {

using platform::pdf::Rect;
using QmrPDFPrintView::Box;
using QmrPDFPrintView::Size;

const Size a4{595, 842};

// Each row fixes the turn and the scale. The first shows the tighter side deciding: turned, the
// page is 595 x 842, so 559 / 595 = 0.939 and 770 / 842 = 0.914, and the smaller is used. The
// nearly square row would be turned for its 0.8 point of extra height if the 1 point allowance did
// not exist.
TEST(PrintPlacement, TurnsScalesAndCentres) {
    const Box a4Margins{18, 36, 559, 770}; // 18 pt sides, 36 pt top and bottom
    struct Case {
        const char *what;
        Rect crop;
        int rotation;
        Size paper;
        Box printable;
        bool turn;
        double scale;
        // The expected area; a width of 0 means the row checks only turn and scale.
        Box rect;
    } cases[] = {
        {"landscape on portrait A4 is turned and reduced",
         {0, 0, 842, 595},
         0,
         a4,
         a4Margins,
         true,
         std::min(559.0 / 595, 770.0 / 842),
         {0, 0, 0, 0}},
        {"landscape on full-page A4 turned, fits exactly",
         {0, 0, 842, 595},
         0,
         a4,
         {0, 0, 595, 842},
         true,
         1,
         {0, 0, 595, 842}},
        {"nearly square is never turned",
         {0, 0, 600, 600.8},
         0,
         {842, 595},
         {0, 0, 842, 595},
         false,
         595 / 600.8,
         {0, 0, 0, 0}},
        {"small page keeps its size, centred on the paper",
         {0, 0, 200, 100},
         0,
         {300, 400},
         {0, 0, 300, 400},
         true,
         1,
         {150 - 50, 200 - 100, 100, 200}},
        {"rotation 90 swaps the sides before comparing",
         {0, 0, 842, 595},
         90,
         a4,
         {0, 0, 595, 842},
         false,
         1,
         {0, 0, 595, 842}},
        {"no printable area: the whole paper",
         {0, 0, 1190, 1684},
         0,
         a4,
         {0, 0, 0, 0},
         false,
         0.5,
         {0, 0, 595, 842}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto p = QmrPDFPrintView::placement(c.crop, c.rotation, c.paper, c.printable);
        EXPECT_EQ(p.turn, c.turn);
        EXPECT_NEAR(p.scale, c.scale, 1e-9);
        if (c.rect.width > 0) {
            EXPECT_NEAR(p.rect.x, c.rect.x, 1e-6);
            EXPECT_NEAR(p.rect.y, c.rect.y, 1e-6);
            EXPECT_NEAR(p.rect.width, c.rect.width, 1e-6);
            EXPECT_NEAR(p.rect.height, c.rect.height, 1e-6);
        }
        // Whatever the case, the page lies within the printable area (or paper).
        Box r = c.printable.width > 0 ? c.printable : Box{0, 0, c.paper.width, c.paper.height};
        // Half a point of slack, the same amount by which a page may cross the printable area
        // before it is moved.
        EXPECT_GE(p.rect.minX(), r.minX() - 0.5);
        EXPECT_LE(p.rect.maxX(), r.maxX() + 0.5);
    }
}

// Two margins just either side of the half-point limit, with a page that needs neither turning nor
// reducing, so only the horizontal position can change.
TEST(PrintPlacement, UnevenMarginsMoveThePageOnlyPastHalfAPoint) {
    // A 500 pt wide page on 600 pt paper: centred on the paper it starts at 50.
    const Rect page{0, 0, 500, 700};
    const Size paper{600, 800};
    struct Case {
        double left;
        double expectedX;
    } cases[] = {
        {50.4, 50},                       // crosses by 0.4: stays centred on the paper
        {50.6, 50.6 + (549.4 - 500) / 2}, // crosses by 0.6: centred in the printable area
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.left);
        // Only the left margin grows; the area still reaches the paper's right edge. At 50.6 it is
        // 549.4 wide, leaving 49.4 to share, so the page starts at 50.6 + 24.7 = 75.3.
        Box printable{c.left, 0, 600 - c.left, 800};
        auto p = QmrPDFPrintView::placement(page, 0, paper, printable);
        EXPECT_NEAR(p.rect.x, c.expectedX, 1e-9);
        EXPECT_DOUBLE_EQ(p.scale, 1);
        // The vertical position is the same in both rows: (800 - 700) / 2.
        EXPECT_NEAR(p.rect.y, 50, 1e-9);
    }
}

TEST(PrintMargins, TheImageableAreaBecomesTheMargins) {
    auto m = QmrPDFPrintView::matchMargins(a4, {18, 36, 559, 770});
    ASSERT_TRUE(m);
    EXPECT_DOUBLE_EQ(m->left, 18);
    EXPECT_DOUBLE_EQ(m->bottom, 36);
    // What remains on the far sides: 595 - 18 - 559 = 18 here, and 842 - 36 - 770 = 36 at the top.
    EXPECT_DOUBLE_EQ(m->right, 18);
    EXPECT_DOUBLE_EQ(m->top, 36);
    // An area wider than the paper gives no negative margin.
    auto wide = QmrPDFPrintView::matchMargins(a4, {-5, 0, 700, 842});
    ASSERT_TRUE(wide);
    EXPECT_DOUBLE_EQ(wide->left, 0);
    EXPECT_DOUBLE_EQ(wide->right, 0);
    EXPECT_FALSE(QmrPDFPrintView::matchMargins(a4, {0, 0, 0, 842}));
    EXPECT_FALSE(QmrPDFPrintView::matchMargins({0, 842}, {0, 0, 595, 842}));

    // One side of 0 replaces both: the valid 700 is not kept.
    auto letter = QmrPDFPrintView::sheetSize({0, 700});
    EXPECT_EQ(letter.width, 612);
    EXPECT_EQ(letter.height, 792);
}

// The page is landscape on portrait A4, so the line has to show the turn, while the turned size
// fits at 100%.
TEST(PrintLog, LayoutLineDescribesPaperPageOneAndTheChosenSettings) {
    auto doc = qmtest::openOk(qmtest::PdfFixture::pages(3, 842, 595));
    QmrPrintLog::PrintInfo info;
    info.printer = "Print to File";
    info.paperName = "iso_a4";
    info.paper = a4;
    info.imageable = {0, 0, 595, 842};
    // Deliberately unsorted, with one key that does not qualify: output-uri must be missing from
    // the expected text.
    info.settings = {{"scale", "100"},
                     {"output-uri", "file:///x.pdf"},
                     {"number-up", "2"},
                     {"n-copies", "3"},
                     {"com.apple.print.PageToPaperMappingType", "1"},
                     {"number-up-layout", "lrtb"}};
    // Reused below as the tail of the opened and closed lines, which must repeat it unchanged.
    const std::string layout = QmrPrintLog::layout(info, doc.get());
    EXPECT_EQ(layout,
              "printer Print to File; paper iso_a4 595.0x842.0; printable x0.0 y0.0 595.0x842.0; "
              "orientation portrait; page 1 at 100.0% turned, x0.0 y0.0 595.0x842.0; "
              "panel PageToPaperMappingType=1, n-copies=3, number-up-layout=lrtb, number-up=2, "
              "scale=100");
    EXPECT_EQ(QmrPrintLog::openedLine(info, *doc),
              "print: panel opened for 3 page(s), first page 842x595; " + layout);
    EXPECT_EQ(QmrPrintLog::closedLine(info, doc.get(), false),
              "print: panel closed, canceled; " + layout);
    EXPECT_EQ(QmrPrintLog::closedLine(info, doc.get(), true),
              "print: panel closed, sent to print; " + layout);

    // No paper name, landscape, nothing qualifying, no document.
    info.paperName.reset();
    info.landscape = true;
    info.settings = {{"output-uri", "file:///x.pdf"}};
    // With a null document the page part disappears, and with no qualifying setting the panel part
    // does too; the missing paper name shows as "?".
    EXPECT_EQ(QmrPrintLog::layout(info, nullptr),
              "printer Print to File; paper ? 595.0x842.0; printable x0.0 y0.0 595.0x842.0; "
              "orientation landscape");
}

} // namespace
