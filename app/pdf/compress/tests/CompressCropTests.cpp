// The preview crop: which page, which spot, and the picture of it.
#include "app/pdf/compress/CompressModel.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

namespace {

using qmtest::FixturePage;
using qmtest::PdfFixture;

// A page wide enough for a long one-line marker (text off the page is not read).
FixturePage textPage(size_t chars) {
    FixturePage p;
    p.width = 6000;
    p.height = 400;
    p.marker = std::string(chars, 'x');
    return p;
}

FixturePage blankPage(double w = 612, double h = 792) {
    FixturePage p;
    p.width = w;
    p.height = h;
    p.useDefaultMarker = false;
    return p;
}

TEST(CompressCrop, ABlankPageIsCentredOnTheFirstCell) {
    PdfFixture f;
    f.add(blankPage(600, 800));
    auto c = CompressModel::crop(f.bytes(), std::nullopt);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->anchor.page, 0);
    EXPECT_DOUBLE_EQ(c->anchor.x, 600.0 / 12);
    EXPECT_DOUBLE_EQ(c->anchor.y, 800.0 - 800.0 / 16);
    ASSERT_TRUE(c->image);
    EXPECT_EQ(c->image->width, 420);
    EXPECT_EQ(c->image->height, 300);
    // The crop reaches past the page's left edge, which stays white.
    const uint8_t* corner = c->image->pixel(0, 0);
    EXPECT_EQ(corner[0], 255);
    EXPECT_EQ(corner[3], 255);
}

TEST(CompressCrop, PicksTheFirstPageWithLittleText) {
    PdfFixture f;
    f.add(textPage(450)).add(textPage(450)).add(textPage(10));
    auto c = CompressModel::crop(f.bytes(), std::nullopt);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->anchor.page, 2);

    PdfFixture full;
    for (int i = 0; i < 12; ++i) full.add(textPage(450));
    full.add(blankPage()).add(blankPage()).add(blankPage());
    c = CompressModel::crop(full.bytes(), std::nullopt);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->anchor.page, 0); // only the first 12 pages are read
}

TEST(CompressCrop, TheBusiestRegionWins) {
    PdfFixture f;
    FixturePage p = blankPage();
    p.picture = true; // an image in the middle of the page
    f.add(p);
    auto c = CompressModel::crop(f.bytes(), std::nullopt);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->anchor.x == 612.0 / 12 && c->anchor.y == 792.0 - 792.0 / 16)
        << "the empty first cell was chosen";
    // The spot is a cell centre of the 8 × 6 grid.
    double col = c->anchor.x / (612.0 / 6) - 0.5, band = (792 - c->anchor.y) / (792.0 / 8) - 0.5;
    EXPECT_NEAR(col, std::round(col), 1e-9);
    EXPECT_NEAR(band, std::round(band), 1e-9);
}

TEST(CompressCrop, AnAnchorFixesPageAndSpot) {
    auto bytes = PdfFixture::pages(3).bytes();
    CompressModel::Anchor a{1, 100, 700};
    auto c = CompressModel::crop(bytes, a);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->anchor, a);
    // A page beyond the end is the last page.
    c = CompressModel::crop(bytes, CompressModel::Anchor{9, 10, 10});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->anchor.page, 2);
}

TEST(CompressCrop, NothingForBytesWithoutPages) {
    EXPECT_FALSE(CompressModel::crop("not a pdf", std::nullopt));
    EXPECT_FALSE(CompressModel::crop("", std::nullopt));
}

} // namespace
