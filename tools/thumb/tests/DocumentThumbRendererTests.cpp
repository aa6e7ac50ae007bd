/*
 * Tests thumbnails at three levels: the shrinking of a bitmap, the renderer called directly, and
 * the renderer run through the worker program. Sources are written to scratch folders as generated
 * PDFs, encoded pictures or plain bytes. Where a thumbnail is expected, its PNG is mostly decoded
 * again, so that sizes and single pixels can be checked. Rendering uses scale 2 throughout, so N
 * points ask for a square of 2N pixels.
 */
#include "tools/thumb/DocumentThumbRenderer.h"

#include "platform/FileIO.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/DeclaredImagePdf.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"
#include "tools/thumb/BitmapShrink.h"
#include "tools/thumb/WorkerThumbRenderer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using platform::image::Bitmap;

namespace {

// Rows go in top to bottom, four bytes a pixel in RGBA order. Integer division gives an odd middle
// column to `right`: with width 3, column 0 is left and columns 1 and 2 are right.
Bitmap solid(int width, int height, std::array<uint8_t, 4> left, std::array<uint8_t, 4> right) {
    Bitmap b;
    b.width = width;
    b.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto &c = x < width / 2 ? left : right;
            b.rgba.insert(b.rgba.end(), c.begin(), c.end());
        }
    return b;
}

// Copies the four channels out as ints, so one expectation can compare a whole pixel.
std::array<int, 4> at(const Bitmap &b, int x, int y) {
    const uint8_t *p = b.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// An empty result means that nothing was rendered or that the PNG did not decode. The EXPECTs do
// not stop the test, so callers assert the result before using it.
std::optional<Bitmap> thumbnail(const fs::path &source, double points) {
    auto png = DocumentThumbRenderer().pngThumbnail(source, points, 2);
    if (!png)
        return std::nullopt;
    EXPECT_EQ(platform::image::sniff(*png), platform::image::Format::Png);
    auto decoded = platform::image::decode(*png);
    EXPECT_TRUE(decoded) << "the renderer's output is a PNG that reads back";
    return decoded;
}

// Red alone is enough to tell the black bar from white paper.
bool dark(const Bitmap &b, int x, int y) {
    return at(b, x, y)[0] < 100;
}

} // namespace

TEST(DocumentThumbRenderer, APdfsFirstPageFillsTheSquare) {
    fs::path dir = qmtest::makeScratchDir("render");
    qmtest::PdfFixture fixture;
    qmtest::FixturePage page;
    page.bar = true; // black across the middle
    // The second page does not ask for a bar, so a dark middle also shows that the first page was
    // drawn.
    fixture.add(page).add(qmtest::FixturePage{});
    auto letter = fixture.write(dir / "letter.pdf");

    auto upright = thumbnail(letter, 256);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->height, 512);
    // The long side, 792 points, becomes 512 pixels, so the width is 612 x 512 / 792 = 395.6.
    EXPECT_NEAR(upright->width, 396, 1); // 612 x 792 points, aspect kept
    EXPECT_TRUE(dark(*upright, upright->width / 2, upright->height / 2)) << "the bar is drawn";
    EXPECT_FALSE(dark(*upright, upright->width / 2, upright->height / 4)) << "the paper is white";

    qmtest::PdfFixture turned;
    page.rotate = 90;
    turned.add(page);
    auto sideways = thumbnail(turned.write(dir / "turned.pdf"), 100);
    ASSERT_TRUE(sideways);
    EXPECT_EQ(sideways->width, 200) << "the page's rotation is applied";
    // Turned, the page is 792 wide and 612 high: 612 x 200 / 792 = 154.5, with a pixel allowed for
    // rounding.
    EXPECT_NEAR(sideways->height, 155, 1);
    // The matching spot a quarter of the way down was white on the upright page; here the bar runs
    // through it from top to bottom.
    EXPECT_TRUE(dark(*sideways, sideways->width / 2, sideways->height / 4))
        << "the bar stands upright";
}

TEST(DocumentThumbRenderer, PicturesShrinkToFitAndNeverGrow) {
    fs::path dir = qmtest::makeScratchDir("render");
    Bitmap redBlue = solid(1000, 500, {255, 0, 0, 255}, {0, 0, 255, 255});
    // Each temporary stream closes at the end of its statement, so the file is complete before it
    // is rendered.
    std::ofstream(dir / "wide.png") << *platform::image::encodePNG(redBlue);
    std::ofstream(dir / "wide.jpg") << *platform::image::encodeJPEG(redBlue, 95);
    std::ofstream(dir / "small.png")
        << *platform::image::encodePNG(solid(50, 40, {0, 128, 0, 255}, {0, 128, 0, 255}));

    for (const char *name : {"wide.png", "wide.jpg"}) {
        auto thumb = thumbnail(dir / name, 100);
        ASSERT_TRUE(thumb) << name;
        // The factor is 200 / 1000 = 0.2, which takes 1000 x 500 to 200 x 100.
        EXPECT_EQ(thumb->width, 200) << name;
        EXPECT_EQ(thumb->height, 100) << name;
        // Columns 20 and 180 lie well inside the red and blue halves, and the loose bound leaves
        // room for JPEG loss.
        EXPECT_GT(at(*thumb, 20, 50)[0], 200) << name;
        EXPECT_GT(at(*thumb, 180, 50)[2], 200) << name;
    }
    // The square is 1024 pixels wide, so this picture already fits and keeps its size.
    auto small = thumbnail(dir / "small.png", 512);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 50);
    EXPECT_EQ(small->height, 40);
}

TEST(DocumentThumbRenderer, WhatItCannotDrawGivesNothing) {
    fs::path dir = qmtest::makeScratchDir("render");
    std::ofstream(dir / "notes.txt") << "just some words";
    std::ofstream(dir / "empty.pdf");
    std::ofstream(dir / "anim.gif") << "GIF89a\x01\x00\x01\x00";
    // The first 60 bytes keep the PNG signature, so this source gets past the kind check and has
    // to fail in decoding.
    std::ofstream(dir / "cut.png")
        << platform::image::encodePNG(solid(64, 64, {1, 2, 3, 255}, {1, 2, 3, 255}))->substr(0, 60);
    qmtest::PdfFixture::pages(1).damage(qmtest::FixtureDamage::Garbage).write(dir / "garbage.pdf");
    qmtest::PdfFixture::pages(1).userPassword("secret").write(dir / "locked.pdf");
    qmtest::PdfFixture::pages(1).write(dir / "fine.pdf");

    for (const char *name : {"notes.txt", "empty.pdf", "anim.gif", "cut.png", "garbage.pdf",
                             "locked.pdf", "missing.pdf"})
        EXPECT_FALSE(DocumentThumbRenderer().pngThumbnail(dir / name, 128, 2)) << name;
    EXPECT_FALSE(DocumentThumbRenderer().pngThumbnail(dir, 128, 2)) << "a folder";

    std::ofstream(dir / "fine.png")
        << *platform::image::encodePNG(solid(64, 64, {1, 2, 3, 255}, {1, 2, 3, 255}));
    // Sizes are refused before anything turns them into whole pixels: 1e300
    // points overflow an int, and a picture must not come back at full size.
    for (const char *name : {"fine.pdf", "fine.png"}) {
        // At scale 2, 0.4 points is 0.8 pixels and 4096.5 points is 8193, one past the limit.
        for (double points : {0.0, -5.0, 0.4, double(NAN), double(INFINITY), -double(INFINITY),
                              4096.5, 1e7, 1e300})
            EXPECT_FALSE(DocumentThumbRenderer().pngThumbnail(dir / name, points, 2))
                << name << " at " << points;
        // Shows that the refusals above come from the size, since the same files can be drawn at
        // 16 pixels.
        EXPECT_TRUE(DocumentThumbRenderer().pngThumbnail(dir / name, 8, 2))
            << name << ": a tiny square is fine";
    }
}

TEST(DocumentThumbRenderer, TheSideInPixelsIsBoundedBeforeAnyCast) {
    EXPECT_EQ(DocumentThumbRenderer::sideInPixels(512, 2), 1024.0);
    EXPECT_EQ(DocumentThumbRenderer::sideInPixels(4096, 2), 8192.0) << "the largest side";
    EXPECT_EQ(DocumentThumbRenderer::sideInPixels(0.5, 2), 1.0) << "the smallest";
    // 4096.01 points gives 8192.02 pixels and 0.49 gives 0.98, both just outside the accepted
    // ends.
    for (double points : {4096.01, 0.49, 0.0, -1.0, 1e300, double(NAN), double(INFINITY)})
        EXPECT_FALSE(DocumentThumbRenderer::sideInPixels(points, 2)) << points;
}

TEST(DocumentThumbRenderer, SourcesThatAreNotFilesOrDeclareHugeImagesGiveNothing) {
    fs::path dir = qmtest::makeScratchDir("render");
    // Opening a fifo for reading normally blocks until a writer appears, and /dev/zero never ends,
    // so a plain read of either would hang the test.
    ASSERT_EQ(mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    // At four bytes a pixel, an image of this size would need 40 GB.
    std::ofstream(dir / "huge.pdf") << qmtest::declaredImagePdf(100000, 100000);
    for (fs::path source : {dir / "pipe.pdf", fs::path("/dev/zero"), dir / "huge.pdf"})
        EXPECT_FALSE(DocumentThumbRenderer().pngThumbnail(source, 128, 2)) << source;
}

TEST(WorkerThumbRenderer, DrawsInTheWorkerAndEndsAWorkerPastItsDeadline) {
    fs::path dir = qmtest::makeScratchDir("worker");
    auto pdf = qmtest::PdfFixture::pages(1).write(dir / "one.pdf");
    WorkerThumbRenderer real(qmtest::builtProgram("qelthumb-render"));
    auto png = real.pngThumbnail(pdf, 32, 2);
    ASSERT_TRUE(png) << "the worker built beside qelthumb draws";
    // 32 points at scale 2 is 64 pixels, and the height is the page's longer side.
    EXPECT_EQ(platform::image::decode(*png)->height, 64);
    EXPECT_FALSE(real.pngThumbnail(pdf, 1e300, 2));

    // A worker that never finishes: it notes its process id, then sleeps.
    fs::path slow = dir / "slow-worker";
    // exec keeps the shell's process id, so the number in the file belongs to the sleeping process
    // itself.
    std::ofstream(slow) << "#!/bin/sh\necho $$ > '" << (dir / "pid").string() << "'\nexec sleep 600\n";
    fs::permissions(slow, fs::perms::owner_all);
    // The deadline must leave the script time to write its process id, which is read back below.
    EXPECT_FALSE(WorkerThumbRenderer(slow, std::chrono::milliseconds(500)).pngThumbnail(pdf, 32, 2));
    auto pid = std::stoi(platform::FileIO::read(dir / "pid").value_or("0"));
    // Must hold before the kill below: process id 0 would address the test's own process group.
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists. An unreaped child would
    // still be found, so ESRCH also shows that the worker was collected.
    EXPECT_EQ(kill(pid, 0), -1) << "the worker was ended at its deadline";
    EXPECT_EQ(errno, ESRCH);

    EXPECT_FALSE(WorkerThumbRenderer(dir / "no-such-worker").pngThumbnail(pdf, 32, 2));
}

TEST(BitmapShrink, TransparentPixelsLendNoColour) {
    // Left half clear black, right half opaque red: where they meet, the average
    // is half-transparent red, not a darkened red.
    Bitmap source = solid(4, 2, {0, 0, 0, 0}, {255, 0, 0, 255});
    Bitmap shrunk = shrinkToFit(source, 1);
    ASSERT_EQ(shrunk.width, 1);
    ASSERT_EQ(shrunk.height, 1);
    // Four of eight pixels are opaque, so alpha averages 127.5 and rounds to 128. Weighted by
    // alpha, only the red pixels count towards colour, which stays at 255.
    EXPECT_EQ(at(shrunk, 0, 0), (std::array<int, 4>{255, 0, 0, 128}));

    Bitmap clear = shrinkToFit(solid(10, 10, {9, 9, 9, 0}, {9, 9, 9, 0}), 3);
    // With no alpha at all there is no weight for a colour, so only the alpha is checked.
    EXPECT_EQ(at(clear, 1, 1)[3], 0);
}

TEST(BitmapShrink, AveragesByAreaAndKeepsTheAspect) {
    // Stripes of one white and two black columns average to a third of white.
    Bitmap stripes;
    stripes.width = 300;
    stripes.height = 30;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 300; ++x) {
            uint8_t v = x % 3 == 0 ? 255 : 0;
            stripes.rgba.insert(stripes.rgba.end(), {v, v, v, 255});
        }
    Bitmap shrunk = shrinkToFit(stripes, 100);
    EXPECT_EQ(shrunk.width, 100);
    EXPECT_EQ(shrunk.height, 10);
    // Each result pixel covers one white and two black columns: 255 / 3 = 85. Both edge columns
    // are sampled as well as one inside.
    for (int x : {0, 37, 99})
        EXPECT_EQ(at(shrunk, x, 5), (std::array<int, 4>{85, 85, 85, 255})) << x;

    // The width works out as 3 x 100 / 3000 = 0.1, which is raised to 1.
    Bitmap tall = shrinkToFit(solid(3, 3000, {1, 1, 1, 255}, {1, 1, 1, 255}), 100);
    EXPECT_EQ(tall.width, 1) << "a side never rounds away to nothing";
    EXPECT_EQ(tall.height, 100);
    // A longest side equal to the limit counts as fitting, so the bytes must match exactly.
    EXPECT_EQ(shrinkToFit(stripes, 300).rgba, stripes.rgba) << "what fits is left as it is";
}
