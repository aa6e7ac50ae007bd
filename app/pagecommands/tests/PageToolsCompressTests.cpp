/*
 * Runs the compressor through its three inputs: raw bytes, an opened document and a file path.
 * Each gives a result with sizes and data, or nothing when the input can't be used or the saving
 * falls short of the required fraction.
 */
#include "app/pagecommands/PageTools.h"
#include "app/pdf/tests/CompressFixtures.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <fstream>

#include <gtest/gtest.h>

namespace {
// Built once and shared, so size comparisons across calls refer to identical bytes.
const std::string& photoDoc() {
    static const std::string doc = cfix::onePageImage(cfix::photo(600, 600), 600, 600, "144 0 0 144 100 100");
    return doc;
}
} // namespace

TEST(PageToolsCompress, BytesForm) {
    auto r = PageTools::compress(photoDoc());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->inSize, (long long)photoDoc().size());
    EXPECT_EQ(r->outSize, (long long)r->data.size());
    EXPECT_LE(double(r->outSize), 0.9 * double(r->inSize));
    EXPECT_EQ(r->data.substr(0, 5), "%PDF-");

    auto locked = qmtest::PdfFixture::pages(1);
    locked.userPassword("pw");
    EXPECT_FALSE(PageTools::compress(std::string()));
    EXPECT_FALSE(PageTools::compress(std::string("not a pdf at all")));
    EXPECT_FALSE(PageTools::compress(locked.bytes()));
    // The second argument is the smallest saving accepted: 0.99 would need an output of at most 1%
    // of the input.
    EXPECT_FALSE(PageTools::compress(photoDoc(), 0.99)); // too small a saving
    // Structure-only options on a photo that is already Flate: little to gain.
    EXPECT_FALSE(PageTools::compress(photoDoc(), 0.1, PDFCompressOptions::lossless));
}

TEST(PageToolsCompress, DocumentAndFileForms) {
    auto opened = platform::pdf::PdfDocument::openBytes(photoDoc());
    ASSERT_TRUE(opened.document);
    auto fromDoc = PageTools::compress(*opened.document);
    ASSERT_TRUE(fromDoc);
    EXPECT_LT(fromDoc->outSize, fromDoc->inSize);

    auto dir = qmtest::makeScratchDir();
    auto path = dir / "photo.pdf";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // compress opens the path.
    std::ofstream(path, std::ios::binary) << photoDoc();
    auto fromFile = PageTools::compress(PageTools::FileAt{path.string()}, 0.1);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->inSize, (long long)photoDoc().size());
    EXPECT_FALSE(PageTools::compress(PageTools::FileAt{(dir / "missing.pdf").string()}, 0.1));
}
