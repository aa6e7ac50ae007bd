/*
 * Checks the parts of PageTools that produce output: choosing a free name, writing without
 * replacing, publishing a file or folder item, rendering pages to images, and building a PDF from
 * images. A test that needs the disk makes a scratch folder under its own label, fills it through
 * touch, calls PageTools and reads the outcome back with slurp or PdfDocument::open. Refusals are
 * told apart by comparing failure.message with the PageTools constants, so the tests depend on
 * which reason is given and not only on failure. After publishing, stageLeftovers looks for
 * staging entries that outlived the call.
 */
#include "app/pagecommands/PageTools.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace platform::pdf;
using qmtest::PdfFixture;

namespace {

// The temporary stream closes at the end of the statement, so the content is on disk when this
// returns. An existing file is truncated, and the parent folder must already exist because a
// failed open is not reported.
void touch(const fs::path& p, const std::string& content = "x") {
    std::ofstream(p, std::ios::binary) << content;
}

// A file that can't be opened reads as an empty string, so comparing with non-empty text also
// shows that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Anything the publish left behind besides what the test expects.
std::vector<std::string> stageLeftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) {
        // rfind with position 0 can match only at the start, which makes this a prefix test. The
        // iterator does not descend, so an entry inside a subfolder of dir is not seen.
        if (e.path().filename().string().rfind(".qmr-stage-", 0) == 0) out.push_back(e.path().string());
    }
    return out;
}

} // namespace

TEST(PageToolsOutput, FreeNameBesideTheSource) {
    auto dir = qmtest::makeScratchDir("names");
    auto source = (dir / "Report.final.pdf").string();
    touch(source);
    // Only the last dot separates the extension: "Report.final.pdf" splits into "Report.final" and
    // "pdf", and the suffix goes between them.
    EXPECT_EQ(PageTools::newFileBeside(source, "(merged)"), (dir / "Report.final (merged).pdf").string());
    touch(dir / "Report.final (merged).pdf");
    // Numbering starts at 2, since the unnumbered name counts as the first.
    EXPECT_EQ(PageTools::newFileBeside(source, "(merged)"), (dir / "Report.final (merged) 2.pdf").string());
    fs::create_directory(dir / "Report.final (merged) 2.pdf"); // a folder takes a name too
    EXPECT_EQ(PageTools::newFileBeside(source, "(merged)"), (dir / "Report.final (merged) 3.pdf").string());
    // The third argument replaces the source's extension. An empty one gives a bare name without a
    // dot, which suits a folder.
    EXPECT_EQ(PageTools::newFileBeside(source, "(split)", ""), (dir / "Report.final (split)").string());
    EXPECT_EQ(PageTools::newFileBeside(source, "(images)", "png"), (dir / "Report.final (images).png").string());
}

TEST(PageToolsOutput, WriteNewNeverReplaces) {
    auto dir = qmtest::makeScratchDir("writenew");
    auto path = (dir / "a.bin").string();
    EXPECT_TRUE(PageTools::writeNew("first", path));
    // The refusal alone isn't enough: the content check below shows that the first bytes were not
    // truncated before the call gave up.
    EXPECT_FALSE(PageTools::writeNew("second", path));
    EXPECT_EQ(slurp(path), "first");
    // A missing parent folder is a failure; writeNew does not create it.
    EXPECT_FALSE(PageTools::writeNew("x", (dir / "missing" / "a.bin").string()));
}

TEST(PageToolsOutput, PublishesFilesAndFolders) {
    auto dir = qmtest::makeScratchDir("publish");
    auto doc = qmtest::openOk(PdfFixture::pages(3));

    auto fileResult = PageTools::publishNew(PageTools::NewItem::file((dir / "one.pdf").string(),
                                                                     PageTools::Payload::document(doc)));
    ASSERT_TRUE(fileResult.ok) << fileResult.failure.message;
    EXPECT_EQ(fileResult.path, (dir / "one.pdf").string());
    EXPECT_EQ(PdfDocument::open(fileResult.path).document->pageCount(), 3);

    // Counts the runs of the lazy PDF producer. The closure holds it by reference, so it has to
    // outlive the publishNew call below.
    int made = 0;
    std::vector<std::pair<std::string, PageTools::Payload>> entries;
    entries.emplace_back("a.pdf", PageTools::Payload::lazyPDF([&] {
                             ++made;
                             return PageTools::extract(*doc, {0});
                         }));
    // The three entries use three payload kinds, a lazily made PDF, lazily made data and ready
    // bytes, so one folder item covers them together.
    entries.emplace_back("b.txt", PageTools::Payload::lazyData([] { return std::string("bee"); }));
    entries.emplace_back("c.bin", PageTools::Payload::bytes("sea"));
    auto folderResult = PageTools::publishNew(PageTools::NewItem::folder((dir / "parts").string(), entries));
    ASSERT_TRUE(folderResult.ok) << folderResult.failure.message;
    // The producer may run once only; a second run, for instance to test the payload before
    // writing it, would show up here.
    EXPECT_EQ(made, 1);
    // Page 0 of the source carries marker 0, so this shows that the extracted page itself was
    // written and not just some valid PDF.
    EXPECT_EQ(qmtest::markerOrder(*PdfDocument::open((dir / "parts" / "a.pdf").string()).document),
              (std::vector<int>{0}));
    EXPECT_EQ(slurp(dir / "parts" / "b.txt"), "bee");
    EXPECT_EQ(slurp(dir / "parts" / "c.bin"), "sea");
    EXPECT_TRUE(stageLeftovers(dir).empty());
}

TEST(PageToolsOutput, FailuresLeaveNothingBehind) {
    auto dir = qmtest::makeScratchDir("publish-fail");
    auto doc = qmtest::openOk(PdfFixture::pages(2));
    using PageTools::NewItem;
    using PageTools::Payload;

    // The target appeared after naming: nothing is replaced.
    touch(dir / "taken.pdf", "keep me");
    auto taken = PageTools::publishNew(NewItem::file((dir / "taken.pdf").string(), Payload::document(doc)));
    EXPECT_FALSE(taken.ok);
    // The message is compared because a general write failure would also make ok false.
    EXPECT_EQ(taken.failure.message, PageTools::kNameAppeared);
    EXPECT_EQ(slurp(dir / "taken.pdf"), "keep me");
    fs::create_directory(dir / "taken-folder");
    touch(dir / "taken-folder" / "inside");
    // This folder has a file in it, while the next case uses an empty one. The empty case matters
    // because a POSIX rename may replace an empty directory without an error.
    auto takenFolder = PageTools::publishNew(
        NewItem::folder((dir / "taken-folder").string(), {{"x", Payload::bytes("x")}}));
    EXPECT_EQ(takenFolder.failure.message, PageTools::kNameAppeared);
    auto emptyFolder = dir / "empty-folder";
    fs::create_directory(emptyFolder);
    auto takenEmpty = PageTools::publishNew(NewItem::folder(emptyFolder.string(), {{"x", Payload::bytes("x")}}));
    EXPECT_EQ(takenEmpty.failure.message, PageTools::kNameAppeared) << "even an empty folder is kept";

    // A folder item whose second part fails keeps neither part.
    std::vector<std::pair<std::string, Payload>> entries;
    entries.emplace_back("1.pdf", Payload::lazyPDF([&] { return PageTools::extract(*doc, {0}); }));
    // A null document is how a lazy PDF producer reports failure. It comes second so that a good
    // part precedes it, which is what makes the missing folder below meaningful.
    entries.emplace_back("2.pdf", Payload::lazyPDF([] { return PdfDocumentRef(); }));
    auto parts = PageTools::publishNew(NewItem::folder((dir / "parts").string(), entries));
    EXPECT_EQ(parts.failure.message, PageTools::kCantWriteEveryPart);
    EXPECT_FALSE(fs::exists(dir / "parts"));

    // A document without pages is not written.
    auto empty = PageTools::publishNew(
        NewItem::file((dir / "empty.pdf").string(), Payload::document(PdfDocument::createEmpty())));
    EXPECT_EQ(empty.failure.message, PageTools::kCantWriteFile);
    auto lazyNothing = PageTools::publishNew(
        NewItem::file((dir / "nothing.bin").string(), Payload::lazyData([] { return std::nullopt; })));
    // An empty optional from a lazy data producer ends in the same message as a document without
    // pages.
    EXPECT_EQ(lazyNothing.failure.message, PageTools::kCantWriteFile);
    EXPECT_FALSE(fs::exists(dir / "empty.pdf"));
    EXPECT_FALSE(fs::exists(dir / "nothing.bin"));

    // No such folder, and a folder we may not write in.
    auto missing = PageTools::publishNew(NewItem::file((dir / "no" / "x.pdf").string(), Payload::document(doc)));
    // The parent "no" doesn't exist. The message is the one used for a folder without write
    // permission, not the one for a payload that can't be written.
    EXPECT_EQ(missing.failure.message, PageTools::kCantWriteInFolder);
    if (::geteuid() != 0) { // root writes anywhere
        auto locked = dir / "locked";
        fs::create_directory(locked);
        ::chmod(locked.c_str(), 0555);
        // Mode 0555 lets the folder be listed and entered but not changed, so creating an entry in
        // it fails. Write permission is put back right afterwards.
        auto denied = PageTools::publishNew(NewItem::file((locked / "x.pdf").string(), Payload::document(doc)));
        EXPECT_EQ(denied.failure.message, PageTools::kCantWriteInFolder);
        ::chmod(locked.c_str(), 0755);
    }
    EXPECT_TRUE(stageLeftovers(dir).empty());
}

TEST(PageToolsOutput, TwoPublishesToOneNameOnlyOneWins) {
    auto dir = qmtest::makeScratchDir("publish-race");
    auto target = (dir / "same.bin").string();
    // Atomic because the six threads increment these at the same time.
    std::atomic<int> wins{0}, appeared{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        // i is captured by value because the loop changes it while threads run. The other locals
        // are captured by reference, which holds only because the threads are joined before those
        // locals go away.
        threads.emplace_back([&, i] {
            // Each thread writes 1000 copies of its own letter, 'a' to 'f', so bytes from two
            // writers in one file would be visible.
            auto r = PageTools::publishNew(PageTools::NewItem::file(
                target, PageTools::Payload::bytes(std::string(1000, char('a' + i)))));
            if (r.ok) ++wins;
            else if (r.failure.message == PageTools::kNameAppeared) ++appeared;
        });
    }
    for (auto& t : threads) t.join();
    // One win and five refusals account for all six threads. A thread that failed for another
    // reason is counted in neither total and breaks the second check.
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(appeared.load(), 5);
    auto content = slurp(target);
    EXPECT_EQ(content.size(), 1000u);
    EXPECT_EQ(content, std::string(1000, content[0])) << "one whole file, never a mix";
    EXPECT_TRUE(stageLeftovers(dir).empty());
}

TEST(PageToolsOutput, PageImagesSizesAndRefusals) {
    PdfFixture f = PdfFixture::pages(2);
    // The second page is turned a quarter, so its image must have width and height swapped.
    f.pageList()[1].rotate = 90;
    auto doc = qmtest::openOk(f);

    // An empty page list means all pages. The last argument picks the format: false gives PNG,
    // true gives JPEG.
    auto pngs = PageTools::pageImages(*doc, {}, 150, false);
    ASSERT_TRUE(pngs);
    ASSERT_EQ(pngs->size(), 2u);
    auto first = platform::image::probe((*pngs)[0]);
    auto second = platform::image::probe((*pngs)[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->format, platform::image::Format::Png);
    // Pixels are points / 72 * dpi: 612 / 72 * 150 = 1275 and 792 / 72 * 150 = 1650.
    EXPECT_EQ(first->width, 1275);
    EXPECT_EQ(first->height, 1650);
    EXPECT_EQ(second->width, 1650);
    EXPECT_EQ(second->height, 1275);

    // The list's order and repeats are kept. At 72 dpi a point is one pixel, so the turned page 1
    // is 792 wide and page 0 is 612 wide.
    auto jpegs = PageTools::pageImages(*doc, {1, 0, 1}, 72, true);
    ASSERT_TRUE(jpegs);
    ASSERT_EQ(jpegs->size(), 3u);
    EXPECT_EQ(platform::image::probe((*jpegs)[0])->width, 792);
    EXPECT_EQ(platform::image::probe((*jpegs)[1])->width, 612);
    EXPECT_EQ(platform::image::sniff((*jpegs)[2]), platform::image::Format::Jpeg);

    EXPECT_FALSE(PageTools::pageImages(*doc, {2}, 150, false)) << "index equal to the page count";
    EXPECT_FALSE(PageTools::pageImages(*PdfDocument::createEmpty(), {}, 150, false));
    // A resolution that isn't finite or is negative is refused before it can become an image size.
    EXPECT_FALSE(PageTools::pageImages(*doc, {0}, std::numeric_limits<double>::infinity(), false));
    EXPECT_FALSE(PageTools::pageImages(*doc, {0}, -72, false));
    // 612 x 792 points at 1000 dpi is about 93 million pixels: above the cap.
    EXPECT_FALSE(PageTools::pageImages(*doc, {0}, 1000, true));
}

TEST(PageToolsOutput, ImagesIntoOnePdf) {
    auto dir = qmtest::makeScratchDir("images");
    platform::image::Bitmap bm;
    bm.width = 30;
    bm.height = 20;
    bm.rgba.assign(30 * 20 * 4, 0);
    // Pixels are four bytes in the order red, green, blue, alpha, so offsets 2 and 3 give opaque
    // blue over the zero fill.
    for (size_t i = 0; i < bm.rgba.size(); i += 4) bm.rgba[i + 2] = bm.rgba[i + 3] = 255; // blue
    touch(dir / "a.png", *platform::image::encodePNG(bm));
    // Only the sides are swapped. The buffer still fits because 20 * 30 and 30 * 20 are both 600
    // pixels.
    bm.width = 20;
    bm.height = 30;
    touch(dir / "b.jpg", *platform::image::encodeJPEG(bm, 90));
    touch(dir / "c.png", "not really a png");

    auto doc = PageTools::imagesToPDF({(dir / "a.png").string(), (dir / "b.jpg").string()});
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->pageCount(), 2);
    // One image pixel becomes one point, and the page box starts at the origin.
    EXPECT_EQ(doc->box(0), (Rect{0, 0, 30, 20}));
    EXPECT_EQ(doc->box(1), (Rect{0, 0, 20, 30}));
    auto shown = doc->render(1);
    ASSERT_TRUE(shown);
    // Samples the middle of the 20 x 30 page. The limits leave room for JPEG loss, which keeps
    // blue from being exactly 255 and red from being exactly 0.
    EXPECT_GT(shown->pixel(10, 15)[2], 200);
    EXPECT_LT(shown->pixel(10, 15)[0], 60);

    // The bad image sits between two good ones: one unreadable input refuses the whole call
    // instead of being skipped.
    EXPECT_FALSE(PageTools::imagesToPDF(
        {(dir / "a.png").string(), (dir / "c.png").string(), (dir / "b.jpg").string()}));
    EXPECT_FALSE(PageTools::imagesToPDF({(dir / "missing.png").string()}));
    EXPECT_FALSE(PageTools::imagesToPDF({}));
}

namespace {

// A 24 x 16 photo, red in its stored top-left cell, the rest white, with an
// EXIF block saying the stored pixels turn a quarter clockwise (a phone held
// upright).
std::string quarterTurnedJpeg() {
    platform::image::Bitmap bm{24, 16, std::vector<uint8_t>(24 * 16 * 4, 255)};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Row y starts at pixel y * 24, with four bytes a pixel: x = 3, y = 1 is pixel 27,
            // byte 108.
            uint8_t* p = bm.rgba.data() + (size_t(y) * 24 + x) * 4;
            // The buffer was filled with 255, so clearing green and blue turns an opaque white
            // pixel red.
            p[1] = p[2] = 0;
        }
    std::string jpeg = *platform::image::encodeJPEG(bm, 95);
    // The length is passed explicitly because the text contains zero bytes; without it the string
    // would end at the first one.
    const std::string exif("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
    // Offset 2 is just past the two-byte start-of-image marker. The segment length 0x22 is 34: the
    // 32 bytes of exif plus the two length bytes themselves.
    return jpeg.insert(2, std::string("\xFF\xE1\0\x22", 4) + exif);
}

} // namespace

TEST(PageToolsOutput, ImagePagesStandUprightAndKeepTheirKindOfCompression) {
    auto dir = qmtest::makeScratchDir("images-upright");
    const std::string jpeg = quarterTurnedJpeg();
    touch(dir / "phone.jpg", jpeg);
    platform::image::Bitmap drawing{5, 3, {}};
    // Gives the 5 x 3 pixels different colours. The values stay within a byte: at i = 14 they are
    // 238 and 186.
    for (int i = 0; i < 15; ++i) drawing.rgba.insert(drawing.rgba.end(), {uint8_t(i * 17), uint8_t(200 - i), 9, 255});
    touch(dir / "drawing.png", *platform::image::encodePNG(drawing));

    auto doc = PageTools::imagesToPDF({(dir / "phone.jpg").string(), (dir / "drawing.png").string()});
    ASSERT_TRUE(doc);
    // Upright: 16 wide, 24 tall, the stored top-left now at the top right.
    EXPECT_EQ(doc->box(0), (Rect{0, 0, 16, 24}));
    auto shown = doc->render(0);
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->width, 16);
    // Turning clockwise moves stored (x, y) to (15 - y, x), so the red cell lands on columns 8 to
    // 15 of rows 0 to 7. The sample points lie well inside their areas, where JPEG blur is small.
    EXPECT_GT(shown->pixel(12, 4)[0], 200);
    EXPECT_LT(shown->pixel(12, 4)[1], 80);
    EXPECT_GT(shown->pixel(4, 4)[1], 200) << "the top left is white";
    EXPECT_GT(shown->pixel(12, 20)[1], 200) << "the bottom right is white";
    // The photo's bytes are in the file unchanged.
    auto bytes = doc->bytes();
    ASSERT_TRUE(bytes);
    // The search covers the whole JPEG, the inserted EXIF segment included, so decoding and
    // encoding the photo again would make it fail.
    EXPECT_NE(bytes->find(jpeg), std::string::npos);
    EXPECT_EQ(doc->box(1), (Rect{0, 0, 5, 3}));
    // Built without the photo, because the photo's page brings its own /DCTDecode, the PDF filter
    // name for JPEG data, and would hide a drawing stored that way.
    auto drawingOnly = PageTools::imagesToPDF({(dir / "drawing.png").string()});
    ASSERT_TRUE(drawingOnly);
    EXPECT_EQ(drawingOnly->bytes()->find("/DCTDecode"), std::string::npos) << "a PNG page stays lossless";
}
