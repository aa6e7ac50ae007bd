/*
 * Checks stamping labels onto PDF copies, from text encoding and font metrics up to whole
 * documents and images. The pure functions are compared with tables of expected values. The
 * document tests write a source into a scratch directory, stamp it through a file descriptor, then
 * reopen the result by path and read its text, boxes or raw objects. They share labelFor, which
 * the stamper calls per page and the assertions call again to know which label to look for.
 * Several of them also run the external qpdf program on the result, so it must be available.
 */
#include "platform/pdfdoc/PdfStamp.h"

#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/image/ImageCodec.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <fcntl.h>
#include <unistd.h>

using namespace platform::pdf;
using qmtest::FixturePage;
using qmtest::PdfFixture;
namespace fs = std::filesystem;

namespace {

// Starting at 1000 keeps labels at six characters up to i = 8999, so none of them is a substring
// of another and counting occurrences stays exact. Here i counts the stamped pages from 0: the
// third one gets QM1002.
std::string labelFor(int i) { return "QM" + std::to_string(1000 + i); }

// Stamps `source` into `out` with labelFor; the outcome.
StampOutcome stampTo(const fs::path& source, const fs::path& out, const StampStyle& style = {}) {
    // Some tests stamp into the same path repeatedly; truncating keeps the tail of a longer
    // earlier result out of a shorter later one.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    // The descriptor is closed before this helper returns, so a caller can reopen the path by name
    // at once.
    auto outcome = stampPdf(source, fd, labelFor, style);
    ::close(fd);
    return outcome;
}

// The check is not fatal: after a failed open the test goes on with whatever reference came back,
// so assert on it before relying on it.
PdfDocumentRef openPath(const fs::path& path) {
    auto opened = PdfDocument::open(path);
    EXPECT_EQ(opened.status, OpenStatus::Ok) << opened.reason;
    return opened.document;
}

// The "--" ends qpdf's options, so a path can't be taken for one. Both output streams go into the
// failure message.
void expectQpdfCheckPasses(const fs::path& path) {
    auto run = platform::Process::run({{"qpdf", "--check", "--", path.string()}});
    EXPECT_TRUE(run.succeeded()) << run.out << run.err;
}

// The box around every character of the first occurrence of `word` on the
// page, in display space; nothing when it is not there.
std::optional<Rect> wordBox(const PdfDocument& doc, int page, const std::string& word) {
    // The comparison is with a box's whole text, so a word reported as part of a longer box is not
    // found.
    for (const auto& box : doc.textBoxes(page)) {
        if (box.text == word) return box.box;
    }
    return std::nullopt;
}

size_t occurrences(const std::string& text, const std::string& word) {
    size_t n = 0;
    // The search resumes one character after the last hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

} // namespace

// Accepted text comes back as one byte per character: the two UTF-8 bytes of ü become FC, the
// three of the euro sign become 80. One character that can't be shown refuses the whole text.
TEST(PdfStamp, WinAnsiAcceptsWhatTheStandardFontCanShowAndNothingElse) {
    struct Case {
        const char* utf8;
        // No value means refused. That differs from an empty string, which is the accepted result
        // for empty input.
        std::optional<std::string> winAnsi;
    } cases[] = {
        {"ABC-001 x", std::string("ABC-001 x")},
        {"", std::string()},
        {"Müller€“", std::string("M\xFCller\x80\x93")},
        {"Œuvre™", std::string("\x8Cuvre\x99")},
        {"\xC2\xA0", std::string("\xA0")},  // no-break space
        {"Ж", std::nullopt},                 // Cyrillic
        {"日本", std::nullopt},
        {"a\tb", std::nullopt},              // control character
        {"\x7F", std::nullopt},
        {"\xC2\x81", std::nullopt},          // U+0081: a code 1252 leaves empty
        {"\xC3", std::nullopt},              // cut-off sequence
        {"\xC0\xAF", std::nullopt},          // overlong "/"
        {"\xED\xA0\x80", std::nullopt},      // surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toWinAnsi(c.utf8), c.winAnsi) << c.utf8;
    }
}

// Font metrics are in thousandths of the font size, so asking at size 1000 returns the table's own
// number.
TEST(PdfStamp, WidthsComeFromHelveticaBoldMetrics) {
    // Spot checks across the table's rows: digits, capitals, lower case and
    // the codes above 127.
    EXPECT_DOUBLE_EQ(helveticaBoldWidth("0", 1000), 556);
    // The widest and narrowest letters checked here differ by more than a factor of three, so a
    // table shifted by one row would show.
    EXPECT_DOUBLE_EQ(helveticaBoldWidth("W", 1000), 944);
    EXPECT_DOUBLE_EQ(helveticaBoldWidth("i", 1000), 278);
    EXPECT_DOUBLE_EQ(helveticaBoldWidth(" ", 1000), 278);
    EXPECT_DOUBLE_EQ(helveticaBoldWidth("\x80", 1000), 556);  // euro
    EXPECT_DOUBLE_EQ(helveticaBoldWidth("\xC6", 1000), 1000); // AE
    // Three capitals at 722 and six digits at 556 make 5502 thousandths, which is 55.02 points at
    // size 10.
    EXPECT_DOUBLE_EQ(helveticaBoldWidth("ABC000042", 10), (3 * 722 + 6 * 556) / 100.0);
    EXPECT_DOUBLE_EQ(helveticaBoldAscent(10), 7.18);
    // The descent is a positive distance below the baseline; the label origin adds it to the
    // bottom margin.
    EXPECT_DOUBLE_EQ(helveticaBoldDescent(10), 2.07);
}

// The origin is the left end of the baseline. At the bottom it is raised by the descent, so the
// lowest strokes end 24 points from the edge; at the top it is lowered by the ascent: 792 - 24 -
// 7.18 = 760.82. These numbers hold for the default style, and changing its size or margin means
// changing the table.
TEST(PdfStamp, LabelOriginFollowsThePositionAndStaysOnThePage) {
    using H = StampStyle::Horizontal;
    using V = StampStyle::Vertical;
    struct Case {
        H h;
        V v;
        double labelWidth, width, height, x, y;
    } cases[] = {
        {H::Right, V::Bottom, 50, 612, 792, 612 - 24 - 50, 24 + 2.07},
        {H::Center, V::Bottom, 50, 612, 792, (612 - 50) / 2.0, 24 + 2.07},
        {H::Left, V::Bottom, 50, 612, 792, 24, 24 + 2.07},
        {H::Right, V::Top, 50, 612, 792, 612 - 24 - 50, 792 - 24 - 7.18},
        {H::Center, V::Top, 50, 612, 792, (612 - 50) / 2.0, 792 - 24 - 7.18},
        {H::Left, V::Top, 50, 612, 792, 24, 792 - 24 - 7.18},
        // Wider than the page: starts at 2 and runs off the right edge.
        {H::Right, V::Bottom, 700, 612, 792, 2, 24 + 2.07},
        // Lower than the text: the baseline sits at 2.
        {H::Left, V::Top, 50, 612, 6, 24, 2},
    };
    // The last two cases reach the lower limit of 2: right-aligning a label 700 wide would give x
    // = 612 - 24 - 700 = -112, and a page 6 high would give y = 6 - 24 - 7.18 = -25.18.
    for (const auto& c : cases) {
        StampStyle style;
        style.horizontal = c.h;
        style.vertical = c.v;
        auto at = stampOrigin(c.labelWidth, c.width, c.height, style);
        EXPECT_NEAR(at.x, c.x, 1e-9) << c.labelWidth << " " << c.width << "x" << c.height;
        EXPECT_NEAR(at.y, c.y, 1e-9) << c.labelWidth << " " << c.width << "x" << c.height;
    }
}

// The copy has to look like the displayed source without carrying a rotation itself, so positions
// are compared in display space, where turned source and upright copy agree. The angles -90 and
// 450 are the same turns as 270 and 90.
TEST(PdfStamp, EveryRotationComesOutUprightWithTheLabelAtTheDisplayedCorner) {
    auto dir = qmtest::makeScratchDir("stamp-rotate");
    for (int rotate : {0, 90, 180, 270, -90, 450}) {
        SCOPED_TRACE(rotate);
        // Starting from no pages makes the added page the only one, with index 0.
        auto fixture = PdfFixture::pages(0);
        fixture.add({612, 792, rotate});
        auto sourcePath = fixture.write(dir / ("r" + std::to_string(rotate) + ".pdf"));
        auto source = openPath(sourcePath);
        auto out = dir / ("r" + std::to_string(rotate) + "-stamped.pdf");
        auto outcome = stampTo(sourcePath, out);
        ASSERT_TRUE(outcome.ok()) << outcome.reason;
        EXPECT_EQ(outcome.pages, 1);
        expectQpdfCheckPasses(out);

        auto copy = openPath(out);
        ASSERT_TRUE(copy);
        // This relies on a rotation reported as non-negative: 270 % 180 is 90, but -90 % 180 is
        // -90 in C++ and would not count as a quarter turn.
        bool quarter = source->rotation(0) % 180 == 90;
        double w = quarter ? 792 : 612, h = quarter ? 612 : 792;
        // The turn is worked into the page's content and box, so no rotation may be left over to
        // turn the page a second time.
        EXPECT_EQ(copy->rotation(0), 0);
        EXPECT_EQ(*copy->box(0, PageBox::Media), (Rect{0, 0, w, h}));

        // The page's own text sits where the source displayed it...
        auto before = wordBox(*source, 0, qmtest::pageMarker(0));
        auto after = wordBox(*copy, 0, qmtest::pageMarker(0));
        ASSERT_TRUE(before && after);
        EXPECT_NEAR(after->x0, before->x0, 0.5);
        EXPECT_NEAR(after->y0, before->y0, 0.5);
        EXPECT_NEAR(after->x1, before->x1, 0.5);
        EXPECT_NEAR(after->y1, before->y1, 0.5);

        // ...and the label reads left to right in the displayed bottom right
        // corner, 24 points in from both edges.
        auto label = wordBox(*copy, 0, "QM1000");
        ASSERT_TRUE(label);
        // Display space has its origin at the top left, so x1 and y1 are the right and bottom
        // edges. With a quarter turn the page is 792 by 612 and the label must end near 768, 588.
        EXPECT_NEAR(label->x1, w - 24, 1.0);
        EXPECT_NEAR(label->y1, h - 24, 1.0);
        EXPECT_NEAR(label->width(), helveticaBoldWidth("QM1000", 10), 1.0);
        // A label lying sideways would fail here: its four digits alone are 4 * 5.56 = 22.24
        // points long, while ascent and descent together make 9.25.
        EXPECT_LT(label->height(), 12);
    }
}

// Combines a box that doesn't start at 0,0 with a quarter turn, so the offset has to be removed in
// the right direction. The box is still 612 by 792, hence 792 by 612 once turned.
TEST(PdfStamp, MediaBoxOriginIsHonoured) {
    auto dir = qmtest::makeScratchDir("stamp-origin");
    auto doc = qmtest::openOk(PdfFixture::pages(1));
    // The same page shifted: its content moves with the box.
    ASSERT_TRUE(doc->setBox(0, PageBox::Media, {20, 100, 632, 892}));
    // The crop box moves along, so the displayed area is the whole shifted media box.
    ASSERT_TRUE(doc->setBox(0, PageBox::Crop, {20, 100, 632, 892}));
    // Relative to the box the marker at 36,744 is at 16,644, and the clockwise turn shows it about
    // 644 from the left and 16 from the top.
    ASSERT_TRUE(doc->setRotation(0, 90));
    auto sourcePath = dir / "shifted.pdf";
    ASSERT_TRUE(doc->write(sourcePath));
    auto source = openPath(sourcePath);
    auto out = dir / "shifted-stamped.pdf";
    ASSERT_TRUE(stampTo(sourcePath, out).ok());
    auto copy = openPath(out);
    EXPECT_EQ(*copy->box(0, PageBox::Media), (Rect{0, 0, 792, 612}));
    // The marker, drawn at 36,744 in user space, shows at the same spot in both.
    auto before = wordBox(*source, 0, qmtest::pageMarker(0));
    auto after = wordBox(*copy, 0, qmtest::pageMarker(0));
    ASSERT_TRUE(before && after);
    EXPECT_NEAR(after->x0, before->x0, 0.5);
    EXPECT_NEAR(after->y0, before->y0, 0.5);
}

// Labels count the stamped pages, not the source pages: sources 0, 2 and 4 become copies 0, 1 and
// 2 with QM1000, QM1001 and QM1002. A page without area uses up no label.
TEST(PdfStamp, EachPageCarriesItsOwnLabelOnceAndPagesWithoutAreaAreLeftOut) {
    auto dir = qmtest::makeScratchDir("stamp-pages");
    auto fixture = PdfFixture::pages(0);
    fixture.add({});
    fixture.add({0, 792});    // no width
    fixture.add({.width = 612, .height = 792, .picture = true});
    fixture.add({612, 0});    // no height
    fixture.add({300, 400});
    auto sourcePath = fixture.write(dir / "mixed.pdf");
    // Kept for the comparison at the end: stamping must leave the source file unchanged, byte for
    // byte.
    auto sourceBytes = platform::FileIO::read(sourcePath);
    auto out = dir / "mixed-stamped.pdf";
    // Both styles must give one occurrence in the extracted text; a halo drawn as a second run of
    // the same text would make it two.
    for (bool halo : {true, false}) {
        SCOPED_TRACE(halo);
        StampStyle style;
        style.halo = halo;
        auto outcome = stampTo(sourcePath, out, style);
        ASSERT_TRUE(outcome.ok()) << outcome.reason;
        EXPECT_EQ(outcome.pages, 3);
        expectQpdfCheckPasses(out);
        auto copy = openPath(out);
        ASSERT_EQ(copy->pageCount(), 3);
        // Each marker names its source page, so this proves both which pages were kept and that
        // they stayed in order.
        EXPECT_EQ(qmtest::markerOrder(*copy), (std::vector<int>{0, 2, 4}));
        for (int i = 0; i < 3; ++i) {
            std::string text = copy->text(i);
            EXPECT_EQ(occurrences(text, labelFor(i)), 1u) << text;
            for (int j = 0; j < 3; ++j) {
                if (j != i) {
                    EXPECT_EQ(occurrences(text, labelFor(j)), 0u) << text;
                }
            }
        }
    }
    EXPECT_EQ(platform::FileIO::read(sourcePath), sourceBytes);
}

// Gives the source a link, an outline and a form field, then looks for their leftovers in the
// copy. Only what is visible on the pages may survive.
TEST(PdfStamp, CopyHoldsThePagesAndNothingElseOfTheSource) {
    auto dir = qmtest::makeScratchDir("stamp-strip");
    auto fixture = PdfFixture::pages(2);
    fixture.link({0, 72, 72, 200, 100, qmtest::toPage(1)});
    fixture.outline({"Chapter", qmtest::toPage(1)});
    fixture.field({0, "name", "Jane Roe"});
    // A form whose viewer is asked to draw the field's value.
    QPDF source;
    // qpdf reads from this buffer without copying it and loads objects when they are needed, so
    // the string must stay unchanged until the writer is done.
    std::string bytes = fixture.bytes();
    source.processMemoryFile("rich", bytes.data(), bytes.size());
    source.getRoot().getKey("/AcroForm").replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
    auto sourcePath = dir / "rich.pdf";
    QPDFWriter writer(source, sourcePath.c_str());
    writer.write();
    auto out = dir / "rich-stamped.pdf";
    ASSERT_TRUE(stampTo(sourcePath, out).ok());
    expectQpdfCheckPasses(out);

    // Reads the copy's raw objects with qpdf, as the document layer doesn't show whether a
    // dictionary key is present.
    QPDF q;
    q.processFile(out.c_str());
    EXPECT_FALSE(q.getTrailer().hasKey("/Info"));
    EXPECT_FALSE(q.getRoot().hasKey("/Outlines"));
    EXPECT_FALSE(q.getRoot().hasKey("/AcroForm"));
    for (auto page : q.getAllPages()) {
        EXPECT_FALSE(page.hasKey("/Annots"));
        // The label is placed by Helvetica-Bold widths; another font here would shift its right
        // edge away from the margin.
        EXPECT_EQ(page.getKey("/Resources").getKey("/Font").getKey("/QmBatesFont").getKey("/BaseFont").getName(),
                  "/Helvetica-Bold");
    }
    auto copy = openPath(out);
    EXPECT_TRUE(copy->links(0).empty());
    EXPECT_TRUE(copy->outline().empty());
    // The filled-in field's value was drawn into the page.
    EXPECT_NE(copy->text(0).find("Jane Roe"), std::string::npos) << copy->text(0);
}

// Each kind of failure must be told apart, with no pages counted as stamped. The last case is a
// readable document whose two pages have no area, which is NoPages and not Unreadable.
TEST(PdfStamp, DocumentsThatDoNotOpenFailByKind) {
    auto dir = qmtest::makeScratchDir("stamp-fail");
    struct Case {
        const char* name;
        PdfFixture fixture;
        StampFailure failure;
    } cases[] = {
        {"locked.pdf", PdfFixture::pages(1).userPassword("secret"), StampFailure::Locked},
        {"garbage.pdf", PdfFixture::pages(1).damage(qmtest::FixtureDamage::Garbage), StampFailure::Unreadable},
        {"empty-pages.pdf", PdfFixture::pages(2, 0, 0), StampFailure::NoPages},
    };
    for (auto& c : cases) {
        auto path = c.fixture.write(dir / c.name);
        auto outcome = stampTo(path, dir / "out.pdf");
        EXPECT_EQ(outcome.failure, c.failure) << c.name << ": " << outcome.reason;
        EXPECT_EQ(outcome.pages, 0) << c.name;
    }
    EXPECT_EQ(stampTo(dir / "missing.pdf", dir / "out.pdf").failure, StampFailure::Unreadable);
    // Reuses files written by the loop above, so it must come after it. A locked document has no
    // count at all, while a readable one without usable pages has a count of 0.
    EXPECT_EQ(stampablePageCount((dir / "locked.pdf").string()), std::nullopt);
    EXPECT_EQ(stampablePageCount((dir / "empty-pages.pdf").string()), 0);
}

TEST(PdfStamp, AnOwnerPasswordOnlyDocumentIsStampedIntoAnUnencryptedCopy) {
    auto dir = qmtest::makeScratchDir("stamp-owner");
    // With only an owner password a PDF opens without one being given, unlike the user password
    // that yields Locked.
    auto path = PdfFixture::pages(2).ownerPassword("owner").write(dir / "owner.pdf");
    auto out = dir / "owner-stamped.pdf";
    auto outcome = stampTo(path, out);
    ASSERT_TRUE(outcome.ok()) << outcome.reason;
    auto copy = openPath(out);
    EXPECT_FALSE(copy->encrypted());
    EXPECT_NE(copy->text(1).find(labelFor(1)), std::string::npos);
}

TEST(PdfStamp, AnImageBecomesOnePageOfItsPixelSize) {
    auto dir = qmtest::makeScratchDir("stamp-image");
    // Four bytes per pixel, 240000 in all, each 200, so the alpha is 200 as well.
    platform::image::Bitmap bitmap{300, 200, std::vector<std::uint8_t>(300 * 200 * 4, 200)};
    auto png = platform::image::encodePNG(bitmap);
    auto jpeg = platform::image::encodeJPEG(bitmap, 80);
    ASSERT_TRUE(png && jpeg);
    ASSERT_TRUE(platform::FileIO::writeAtomic(dir / "scan.png", *png).ok);
    ASSERT_TRUE(platform::FileIO::writeAtomic(dir / "scan.jpg", *jpeg).ok);
    // A PNG's signature and header chunk take 33 bytes, so 40 bytes still hold the size but no
    // complete image data.
    ASSERT_TRUE(platform::FileIO::writeAtomic(dir / "broken.png", png->substr(0, 40)).ok);

    for (const char* name : {"scan.png", "scan.jpg"}) {
        SCOPED_TRACE(name);
        auto out = dir / (std::string(name) + ".pdf");
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        auto outcome = stampImage(dir / name, fd, "IMG000007", {});
        ::close(fd);
        ASSERT_TRUE(outcome.ok()) << outcome.reason;
        EXPECT_EQ(outcome.pages, 1);
        expectQpdfCheckPasses(out);
        auto copy = openPath(out);
        ASSERT_EQ(copy->pageCount(), 1);
        // One pixel becomes one point, so 300 by 200 pixels give a page of 300 by 200 points.
        EXPECT_EQ(*copy->box(0, PageBox::Media), (Rect{0, 0, 300, 200}));
        EXPECT_NE(copy->text(0).find("IMG000007"), std::string::npos);
    }
    // The JPEG went in as it was.
    QPDF q;
    // Written by the loop above, which appends ".pdf" to the whole image name.
    q.processFile((dir / "scan.jpg.pdf").c_str());
    bool found = false;
    for (auto& object : q.getAllObjects()) {
        if (object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) {
            EXPECT_TRUE(object.getDict().getKey("/Filter").isNameAndEquals("/DCTDecode"));
            auto raw = object.getRawStreamData();
            // Raw data is the stream before its filter is undone, so equality with the encoded
            // file shows that the picture was not compressed again.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()), *jpeg);
            found = true;
        }
    }
    // Without this the loop would pass when the copy holds no image at all.
    EXPECT_TRUE(found);

    int fd = ::open((dir / "broken.pdf").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_EQ(stampImage(dir / "broken.png", fd, "X1", {}).failure, StampFailure::Unreadable);
    ::close(fd);
}
