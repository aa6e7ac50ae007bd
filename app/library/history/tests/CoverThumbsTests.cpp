/*
 * Runs small PDFs and hand-made bitmaps through CoverThumbs and checks which first pages become a
 * JPEG and which are refused. A fixture is written to a scratch folder, rendered, and the Base64
 * text is decoded and probed for format and pixel size. The blank check is also tried directly on
 * bitmaps, where single pixels show its sampling grid and its tolerance. The last test covers the
 * retry after a failed render, whose outcome depends on the thread that calls.
 */
#include "app/library/history/CoverThumbs.h"
#include "platform/Dispatch.h"
#include "platform/crypto/Base64.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using platform::image::Bitmap;
using qmtest::FixturePage;
using qmtest::PdfFixture;

namespace {

// The folder is created at the first call and shared by later calls in the process, so two
// fixtures with one name would overwrite each other.
std::string fixtureFile(const PdfFixture& f, const std::string& name) {
    static auto dir = qmtest::makeScratchDir("covers");
    return f.write(dir / name).string();
}

// The fill sets all four channels to the grey value; the loop then puts every fourth byte, the
// alpha, back to 255 so that even the black bitmap is opaque.
Bitmap solid(int w, int h, uint8_t grey) {
    Bitmap b;
    b.width = w;
    b.height = h;
    b.rgba.assign(size_t(w) * h * 4, grey);
    for (size_t i = 3; i < b.rgba.size(); i += 4) b.rgba[i] = 255;
    return b;
}

} // namespace

TEST(CoverThumbs, PageOneSizes) {
    struct Case {
        const char* name;
        double width, height;
        int rotate;
        int pixelsWide, pixelsHigh;
    };
    // Pages wider than 240 are scaled to that width: 792 x 240 / 612 = 310.6, so 311. A page 200
    // wide is not enlarged. Turned by 90 degrees the letter page is 792 x 612, and 612 x 240 / 792
    // = 185.5 is expected as 185.
    for (auto c : {Case{"letter", 612, 792, 0, 240, 311}, Case{"narrow", 200, 300, 0, 200, 300},
                   Case{"turned", 612, 792, 90, 240, 185}}) {
        FixturePage p;
        p.width = c.width;
        p.height = c.height;
        p.rotate = c.rotate;
        p.bar = true;
        auto text = CoverThumbs::pageOneJPEGBase64(fixtureFile(PdfFixture().add(p), std::string(c.name) + ".pdf"));
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(text->find('\n'), std::string::npos);
        auto jpeg = platform::crypto::base64Decode(*text).value_or("");
        auto info = platform::image::probe(jpeg);
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->format, platform::image::Format::Jpeg);
        EXPECT_EQ(info->width, c.pixelsWide) << c.name;
        EXPECT_EQ(info->height, c.pixelsHigh) << c.name;
        EXPECT_LE(jpeg.size(), CoverThumbs::maxBytes);
    }
}

TEST(CoverThumbs, NothingForBlankTinyOversizedOrNonPdf) {
    FixturePage white;
    // Without the marker, and with no bar or noise asked for, the page stays white.
    white.useDefaultMarker = false;
    EXPECT_FALSE(CoverThumbs::renderPageOne(fixtureFile(PdfFixture().add(white), "white.pdf")));

    FixturePage sliver;
    sliver.bar = true;
    // The bar gives the page content, so it is the crop box, 1 point wide and 792 high, that has
    // to cause the refusal.
    sliver.cropBox = FixturePage::Box{0, 0, 1, 792};
    EXPECT_FALSE(CoverThumbs::renderPageOne(fixtureFile(PdfFixture().add(sliver), "sliver.pdf")));

    // Random pixels on a very tall page give a JPEG far above 512 KiB.
    FixturePage noisy;
    // At one pixel per point this is 240 x 14400 = 3,456,000 pixels of noise; the second round at
    // 400 high has only 96,000 and fits.
    noisy.width = 240;
    noisy.height = 14400;
    noisy.noise = true;
    EXPECT_FALSE(CoverThumbs::renderPageOne(fixtureFile(PdfFixture().add(noisy), "noisy.pdf")));
    noisy.height = 400;
    EXPECT_TRUE(CoverThumbs::renderPageOne(fixtureFile(PdfFixture().add(noisy), "noisy-small.pdf")))
        << "the same picture at a modest size is kept";

    EXPECT_FALSE(CoverThumbs::renderPageOne(fixtureFile(PdfFixture(), "nopages.pdf")));
    EXPECT_FALSE(CoverThumbs::renderPageOne(fixtureFile(PdfFixture::pages(1).damage(qmtest::FixtureDamage::Garbage), "junk.pdf")));
    EXPECT_FALSE(CoverThumbs::renderPageOne("/nonexistent/x.pdf"));
}

TEST(CoverThumbs, BlankTest) {
    EXPECT_TRUE(CoverThumbs::isBlank(Bitmap{}));
    EXPECT_TRUE(CoverThumbs::isBlank(solid(100, 100, 255)));
    EXPECT_TRUE(CoverThumbs::isBlank(solid(100, 100, 0)));

    // One dark pixel among 160,000 is enough to make a picture count as not blank, provided the
    // sampling meets it.
    auto speck = solid(400, 400, 255);
    speck.rgba[0] = speck.rgba[1] = speck.rgba[2] = 0; // (0, 0) is always sampled
    EXPECT_FALSE(CoverThumbs::isBlank(speck));

    auto offGrid = solid(400, 400, 255);
    auto* p = offGrid.rgba.data() + (size_t(5) * 400 + 5) * 4; // steps are 10: (5, 5) is not sampled
    p[0] = p[1] = p[2] = 0;
    EXPECT_TRUE(CoverThumbs::isBlank(offGrid));

    auto faint = solid(30, 30, 255);
    auto* q = faint.rgba.data() + (size_t(3) * 30 + 7) * 4; // below 40 wide every pixel counts
    q[0] = q[1] = q[2] = 245;                              // 0.039 darker: within 0.05
    EXPECT_TRUE(CoverThumbs::isBlank(faint));
    q[0] = q[1] = q[2] = 240; // 0.059 darker
    EXPECT_FALSE(CoverThumbs::isBlank(faint));
}

TEST(CoverThumbs, OffMainRetryWaitIsBounded) {
    FixturePage p;
    p.bar = true;
    auto good = fixtureFile(PdfFixture().add(p), "retry-good.pdf");
    platform::Dispatch::main(); // this thread is the main queue's thread
    std::optional<std::string> fromWorker;
    // Both results are written by the worker and read only after the join, which orders the
    // accesses, so no atomic is needed.
    bool returned = false;
    std::thread worker([&] {
        // The retry is posted to a main queue that nobody runs here: the
        // worker gives up after the wait instead of blocking for ever.
        auto missing = CoverThumbs::pageOneJPEGBase64("/nonexistent/x.pdf", 0.2);
        returned = !missing.has_value();
        fromWorker = CoverThumbs::pageOneJPEGBase64(good, 0.2);
    });
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(fromWorker) << "a render that works needs no retry";
    // On the main thread a failed render is not retried (it would wait on itself).
    EXPECT_FALSE(CoverThumbs::pageOneJPEGBase64("/nonexistent/x.pdf"));
}
