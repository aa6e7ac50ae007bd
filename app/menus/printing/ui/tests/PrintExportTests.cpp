/*
 * Exports real PDFs through print_ui::exportToPdf and reads the result back to check what landed
 * on each sheet. Fixture pages carry a marker text, and marker() finds it on a sheet and tells its
 * position and reading direction, which shows both the page order and any turn. The tests cover
 * mixed orientations, a job combined from several files, and documents that give no operation.
 */
#include "app/menus/printing/QmrPrintJob.h"
#include "app/menus/printing/ui/QmrPrintOperation.h"
#include "platform/FileIO.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

namespace {

using platform::pdf::PdfDocument;

// Where the page's marker lies on the printed sheet, and which way its
// letters run (display space: y grows downwards).
struct MarkerOnSheet {
    bool found = false;
    double x = 0, y = 0;
    double dx = 0, dy = 0; // from the first letter to the last
};

// Looks for a text box that matches exactly and has at least two characters, since a direction
// needs a first and a last one. Upright text gives a positive dx and a dy near 0; text turned a
// quarter clockwise gives a dx near 0 and a positive dy.
MarkerOnSheet marker(const PdfDocument &sheets, int sheet, const std::string &text) {
    for (const auto &box : sheets.textBoxes(sheet)) {
        if (box.text != text || box.chars.size() < 2)
            continue;
        const auto &first = box.chars.front();
        const auto &last = box.chars.back();
        return {true, first.x0, first.y0, last.x0 - first.x0, last.y0 - first.y0};
    }
    return {};
}

TEST(PrintExport, MixedOrientationsGiveOneUprightSheetPerPage) {
    ASSERT_TRUE(qmtest::gtk::ensureGtk());
    qmtest::PdfFixture fixture = qmtest::PdfFixture::pages(0);
    // Portrait, landscape, portrait: the middle page alone needs a turn to fit the portrait sheet
    // that exportToPdf uses without a setup.
    fixture.add({612, 792}).add({842, 595}).add({612, 792});
    auto doc = qmtest::openOk(fixture);
    const auto out = qmtest::makeScratchDir("print") / "sheets.pdf";
    ASSERT_TRUE(print_ui::exportToPdf(doc, out.string()));

    auto opened = PdfDocument::open(out.string());
    ASSERT_EQ(opened.status, platform::pdf::OpenStatus::Ok);
    const PdfDocument &sheets = *opened.document;
    ASSERT_EQ(sheets.pageCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto box = sheets.box(i);
        ASSERT_TRUE(box);
        EXPECT_NEAR(box->width(), 595.3, 1); // A4 portrait
        EXPECT_NEAR(box->height(), 841.9, 1);
        auto m = marker(sheets, i, qmtest::pageMarker(i));
        ASSERT_TRUE(m.found) << "the page's text is on its sheet, as text";
        if (i == 1) {
            // The landscape page is turned a quarter clockwise: its top left
            // corner is now at the sheet's top right and its lines run down.
            EXPECT_GT(m.dy, 20);
            // All letters of a turned line share nearly the same x, so only dy grows.
            EXPECT_NEAR(m.dx, 0, 1);
            EXPECT_GT(m.x, box->width() / 2);
            EXPECT_LT(m.y, box->height() / 2);
        } else {
            // Portrait pages are upright, near the sheet's top left.
            EXPECT_GT(m.dx, 20);
            EXPECT_NEAR(m.dy, 0, 1);
            EXPECT_LT(m.x, box->width() / 2);
            EXPECT_LT(m.y, box->height() / 4);
        }
    }
}

TEST(PrintExport, CombinedJobPrintsPdfsAndImagesAndLeavesTheWordFileOut) {
    ASSERT_TRUE(qmtest::gtk::ensureGtk());
    const auto dir = qmtest::makeScratchDir("printjob");
    qmtest::PdfFixture::pages(2).write(dir / "a.pdf");
    qmtest::PdfFixture::pages(1, 842, 595).write(dir / "b.pdf");
    platform::image::Bitmap picture;
    picture.width = 400;
    picture.height = 300;
    // Four bytes for each pixel, all set to 90, which gives an even, partly transparent picture.
    picture.rgba.assign(400 * 300 * 4, 90);
    ASSERT_TRUE(
        platform::FileIO::writeAtomic(dir / "photo.png", *platform::image::encodePNG(picture)).ok);
    ASSERT_TRUE(platform::FileIO::writeAtomic(dir / "Letter.docx", "PK\x03\x04 not converted").ok);

    QmrPrintJob job = qmrPrintJob({(dir / "a.pdf").string(), (dir / "Letter.docx").string(),
                                   (dir / "photo.png").string(), (dir / "b.pdf").string()});
    // The left-out file is reported by its name without the folder, and it takes no sheet in the
    // job.
    EXPECT_EQ(job.other, std::vector<std::string>{"Letter.docx"});
    ASSERT_TRUE(print_ui::exportToPdf(job.doc, (dir / "job.pdf").string()));
    auto opened = PdfDocument::open((dir / "job.pdf").string());
    ASSERT_EQ(opened.status, platform::pdf::OpenStatus::Ok);
    // Two pages from a.pdf, one for the picture and one from b.pdf make four; the Word file adds
    // none.
    ASSERT_EQ(opened.document->pageCount(), 4);
    EXPECT_TRUE(marker(*opened.document, 0, qmtest::pageMarker(0)).found);
    EXPECT_TRUE(marker(*opened.document, 1, qmtest::pageMarker(1)).found);
    // Each fixture numbers its markers from zero, so b.pdf's only page carries marker 0 again.
    // Finding it on the last sheet shows that the picture took sheet 2 and the given order was
    // kept.
    EXPECT_TRUE(marker(*opened.document, 3, qmtest::pageMarker(0)).found);
}

TEST(PrintExport, ADocumentWithoutPagesMakesNoOperation) {
    ASSERT_TRUE(qmtest::gtk::ensureGtk());
    // One case has a document with no pages, the other no document at all; both must give null
    // without reaching poppler.
    EXPECT_EQ(print_ui::qmrPrintOperation(PdfDocument::createEmpty()), nullptr);
    EXPECT_EQ(print_ui::qmrPrintOperation(nullptr), nullptr);
}

} // namespace
