#include "app/review/core/ReviewWC.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/ScannedPdf.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// A white 40 x 40 bitmap (1600 pixels: more than 4 ink pixels is ink) with
// `count` pixels of the given grey and alpha.
platform::image::Bitmap withPixels(int count, std::uint8_t grey, std::uint8_t alpha = 255) {
    platform::image::Bitmap b{40, 40, std::vector<std::uint8_t>(40 * 40 * 4, 255)};
    for (int i = 0; i < count; ++i) {
        auto* p = &b.rgba[static_cast<size_t>(i) * 4 * 7]; // spread out
        p[0] = p[1] = p[2] = grey;
        p[3] = alpha;
    }
    return b;
}

TEST(ScannedPages, InkNeedsMoreThanOneDarkPixelInFourHundred) {
    struct Case {
        const char* what;
        platform::image::Bitmap image;
        bool ink;
    };
    const Case cases[] = {
        {"at the threshold", withPixels(4, 0), false},
        {"over it", withPixels(5, 0), true},
        {"luminance 199 is dark", withPixels(5, 199), true},
        {"luminance 200 is not", withPixels(5, 200), false},
        {"transparent black lies on white", withPixels(40, 0, 0), false},
        {"white", withPixels(0, 0), false},
        {"no pixels", platform::image::Bitmap{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ReviewWC::imageHasInk(c.image), c.ink) << c.what;
    // Green weighs most: a pure green pixel (luminance 182) is dark, pure blue (18) too,
    // but a light yellow (R 255, G 220, B 0: 224) is not.
    auto coloured = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        auto image = withPixels(5, 0);
        for (int i = 0; i < 5; ++i) {
            auto* p = &image.rgba[static_cast<size_t>(i) * 4 * 7];
            p[0] = r, p[1] = g, p[2] = b;
        }
        return image;
    };
    EXPECT_TRUE(ReviewWC::imageHasInk(coloured(0, 255, 0)));
    EXPECT_FALSE(ReviewWC::imageHasInk(coloured(255, 220, 0)));
}

class ScannedPagesDoc : public ::testing::Test {
protected:
    fs::path dir = qmtest::makeScratchDir("scanned");

    // Page 1 text, 2 white, 3 a drawn bar, 4 a scanned text page, 5 and 6
    // bars again (given cached text by the tests).
    std::string write() {
        auto f = qmtest::PdfFixture::pages(0);
        qmtest::FixturePage text, white, bar, scan;
        white.useDefaultMarker = bar.useDefaultMarker = false;
        bar.bar = true;
        scan.useDefaultMarker = false;
        for (int line = 0; line < 8; ++line) scan.texts.push_back({72, 700.0 - 40 * line, 28, "SCANNED WORDS"});
        f.add(text).add(white).add(bar).add(scan).add(bar).add(bar);
        const fs::path path = dir / "mixed.pdf";
        std::ofstream(path, std::ios::binary) << qmtest::scannedCopy(f.bytes(), {3});
        return path.string();
    }
};

TEST_F(ScannedPagesDoc, ScannedPagesAreThoseWithoutOwnOrCachedTextThatShowInk) {
    const std::string path = write();
    // Blank cached text does not count as text; real cached text does.
    ReviewWC::ocrCacheWrite(path, {{5, " \n "}, {6, "cached words"}});
    EXPECT_EQ(ReviewWC::scanPagesNoText(path, 40), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(ReviewWC::scanPagesNoText(path, 3), (std::vector<int>{3}));
    EXPECT_EQ(ReviewWC::scanPagesNoText(path, 0), (std::vector<int>{}));

    const auto locked = qmtest::PdfFixture::pages(0).add({.useDefaultMarker = false, .bar = true})
                            .userPassword("pw").write(dir / "locked.pdf");
    EXPECT_TRUE(ReviewWC::scanPagesNoText(locked.string(), 40).empty());
    EXPECT_TRUE(ReviewWC::scanPagesNoText((dir / "none.pdf").string(), 40).empty());
}

TEST_F(ScannedPagesDoc, BlankPagesHaveNoTextAndAlmostNoInk) {
    auto doc = platform::pdf::PdfDocument::open(write()).document;
    ASSERT_TRUE(doc);
    EXPECT_DOUBLE_EQ(ReviewWC::pageInkFraction(*doc, 1), 0.0);
    EXPECT_TRUE(ReviewWC::pageIsBlank(*doc, 1));
    // The marker's few dark pixels are under the blank limit, but a page with
    // text is never blank.
    EXPECT_LT(ReviewWC::pageInkFraction(*doc, 0), 0.0016);
    EXPECT_FALSE(ReviewWC::pageIsBlank(*doc, 0));
    // The bar is 8 of 792 points high.
    EXPECT_NEAR(ReviewWC::pageInkFraction(*doc, 2), 8.0 / 792, 0.002);
    EXPECT_FALSE(ReviewWC::pageIsBlank(*doc, 2));
    EXPECT_FALSE(ReviewWC::pageIsBlank(*doc, 3));

    // A page that cannot be measured counts as all ink, so never blank.
    auto tiny = qmtest::openOk(qmtest::PdfFixture::pages(0).add({.width = 1, .height = 1, .useDefaultMarker = false}));
    EXPECT_EQ(ReviewWC::pageInkFraction(*tiny, 0), 1.0);
    EXPECT_FALSE(ReviewWC::pageIsBlank(*tiny, 0));
    EXPECT_EQ(ReviewWC::pageInkFraction(*tiny, 5), 1.0);
}

} // namespace
