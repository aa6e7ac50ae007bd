/*
 * Runs PDFCompress end to end on documents built in memory and checks what comes back: the bytes,
 * the report or the error thrown. Results are reopened with PDFRaw to look at single objects and
 * with the platform PDF library to render pages, so both readers have to accept the output. The
 * tests share one cached photo document, and calls expected to throw go through a helper that
 * turns the exception into a comparable value. Several checks compare sizes between runs, so they
 * count on equal input and options giving equally long output.
 */
#include "app/pdf/PDFCompress.h"
#include "app/pdf/tests/CompressFixtures.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

namespace {

// One page drawing a 600 × 600 photo at 144 × 144 points (300 dpi).
const std::string& photoDoc() {
    // Built once and shared by reference. 144 points are 2 inches, and 600 pixels over 2 inches
    // give the 300 dpi. A test that edits the document must copy it first.
    static const std::string doc = cfix::onePageImage(cfix::photo(600, 600), 600, 600, "144 0 0 144 100 100");
    return doc;
}

// A mixed document from the shared fixture builder: text, pictures, noise,
// links and an outline.
std::string mixedDoc() {
    auto f = qmtest::PdfFixture::pages(3);
    f.pageList()[0].picture = true;
    f.pageList()[1].noise = true;
    f.link({0, 72, 72, 200, 100, qmtest::toPage(2)});
    f.outline({"Chapter", qmtest::toPage(1), true, {}});
    return f.bytes();
}

// Runs f and hands back the PDFCompressError it throws, so a test can compare it with EXPECT_EQ.
// When nothing is thrown it records a failure and still returns an error value, because the caller
// needs one. Other exception types pass through to the test framework.
template <typename F>
PDFCompressError errorOf(F&& f) {
    try {
        f();
    } catch (const PDFCompressError& e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return PDFCompressError::unreadable("none");
}

} // namespace

TEST(PDFCompress, EveryPresetReopensAndRenders) {
    using O = PDFCompressOptions;
    for (const std::string& input : {photoDoc(), mixedDoc()}) {
        for (const O* preset : {&O::lossless, &O::highQuality, &O::balanced, &O::small, &O::smallest}) {
            PDFCompress::Result r = PDFCompress::compress(input, *preset);
            EXPECT_EQ(r.report.inSize, int64_t(input.size()));
            EXPECT_EQ(r.report.outSize, int64_t(r.data.size()));
            EXPECT_EQ(r.report.optionsUsed, *preset);
            // No target size was given, so reachedTarget must not read as true.
            EXPECT_FALSE(r.report.reachedTarget);
            EXPECT_GE(r.report.imagesTotal, 1);
            // With picture recompression off, pictures still count in imagesTotal but appear
            // neither as recompressed nor as skipped.
            if (!preset->recompressImages) {
                EXPECT_EQ(r.report.imagesRecompressed, 0);
                EXPECT_TRUE(r.report.skipped.empty());
            }
            // The reader falls back to a repair scan when it cannot use the cross-reference data,
            // so repaired() being false checks the offsets in the output.
            PDFRaw ours(r.data);
            EXPECT_FALSE(ours.repaired());
            auto opened = platform::pdf::PdfDocument::openBytes(r.data);
            ASSERT_EQ(opened.status, platform::pdf::OpenStatus::Ok) << opened.reason;
            EXPECT_FALSE(opened.document->repaired());
            EXPECT_GE(opened.document->pageCount(), 1);
            auto page = opened.document->render(0, {0.25});
            ASSERT_TRUE(page);
            EXPECT_FALSE(page->empty());
        }
    }
}

TEST(PDFCompress, PhotoIsDownsampledAndShrinks) {
    PDFCompress::Result r = PDFCompress::compress(photoDoc(), PDFCompressOptions::balanced);
    EXPECT_EQ(r.report.imagesTotal, 1);
    EXPECT_EQ(r.report.imagesRecompressed, 1);
    EXPECT_LT(r.report.savedFraction(), 1.0);
    EXPECT_GT(r.report.savedFraction(), 0.5);
    PDFRaw out(r.data);
    // 300 pixels over 2 inches is 150 dpi, half the source resolution. Looking up object 5 relies
    // on the rewrite keeping the picture's object number.
    EXPECT_EQ(out.resolveDict(PObj::ref(5, 0))->at("Width"), PObj::num(int64_t(300)));
    // The rendered page still shows the picture, not a blank.
    auto doc = platform::pdf::PdfDocument::openBytes(r.data).document;
    ASSERT_TRUE(doc);
    auto bitmap = doc->render(0, {1.0});
    ASSERT_TRUE(bitmap);
    // The picture covers points 100 to 244 in both directions, so 172 is its middle. PDF
    // coordinates start at the bottom and bitmap rows at the top, hence the subtraction. A white
    // pixel would add up to 765, above the limit of 750.
    const uint8_t* px = bitmap->pixel(172, bitmap->height - 172);
    EXPECT_LT(int(px[0]) + px[1] + px[2], 3 * 250);
}

// Whatever coding the encoder chose (sequential or progressive), the renderer
// draws the new picture like the old one, and a second pass decodes it again.
TEST(PDFCompress, ReencodedPicturesReadBack) {
    const std::string photo = cfix::photo(900, 900);
    const std::string input = cfix::onePageImage(photo, 900, 900, "432 0 0 432 90 180");
    PDFCompress::Result first = PDFCompress::compress(input, PDFCompressOptions::highQuality);
    ASSERT_EQ(first.report.imagesRecompressed, 1);
    auto before = platform::pdf::PdfDocument::openBytes(input).document;
    auto after = platform::pdf::PdfDocument::openBytes(first.data).document;
    ASSERT_TRUE(before && after);
    auto a = before->render(0, {0.5}), b = after->render(0, {0.5});
    ASSERT_TRUE(a && b);
    // The loop below indexes both buffers by the size of the first, so a mismatch has to stop the
    // test here.
    ASSERT_EQ(a->rgba.size(), b->rgba.size());
    double error = 0;
    for (size_t i = 0; i < a->rgba.size(); ++i) error += std::abs(int(a->rgba[i]) - int(b->rgba[i]));
    // This is the mean difference per byte on a scale of 0 to 255. It is taken over the whole
    // page, so the blank margins and the fourth byte of each pixel count in it too.
    EXPECT_LT(error / double(a->rgba.size()), 4);

    PDFCompress::Result second = PDFCompress::compress(first.data, PDFCompressOptions::smallest);
    EXPECT_EQ(second.report.imagesRecompressed, 1);
    EXPECT_TRUE(second.report.skipped.empty());
    EXPECT_LT(second.data.size(), first.data.size());
}

TEST(PDFCompress, UnmeasurableContentKeepsResolution) {
    std::string doc = photoDoc();
    size_t at = doc.find("/Resources <<");
    // 13 is the length of the text searched for. An empty Pattern dictionary is already enough to
    // make the page count as unmeasurable.
    doc.replace(at, 13, "/Resources <</Pattern<<>>");
    // The longer page shifts every offset after it: the reader repairs that.
    PDFCompress::Result r = PDFCompress::compress(doc, PDFCompressOptions::balanced);
    ASSERT_EQ(r.report.warnings.size(), 1u);
    EXPECT_EQ(r.report.warnings[0],
              "Some pages use patterns, Type 3 fonts or content Quillmar could not measure, so image "
              "resolution was kept and only quality was changed.");
    PDFRaw out(r.data);
    // The same photo and preset give a width of 300 when the page can be measured.
    EXPECT_EQ(out.resolveDict(PObj::ref(5, 0))->at("Width"), PObj::num(int64_t(600)));
}

TEST(PDFCompress, MinimumSaving) {
    const std::string& in = photoDoc();
    PDFCompress::Result once = PDFCompress::compress(in, PDFCompressOptions::balanced);
    double saved = double(in.size() - once.data.size());
    // Byte counts are whole, so half a byte either way puts the threshold just below or just above
    // the real saving. With 1000 bytes in and 400 out, the 600 saved give 0.5995 and 0.6005.
    double justUnder = (saved - 0.5) / double(in.size());
    double justOver = (saved + 0.5) / double(in.size());
    EXPECT_NO_THROW(PDFCompress::compressIfSmaller(in, PDFCompressOptions::balanced, justUnder));
    EXPECT_EQ(errorOf([&] { PDFCompress::compressIfSmaller(in, PDFCompressOptions::balanced, justOver); }),
              PDFCompressError::nothingToGain());
    // The same structure-only pass over its own output gains nothing.
    PDFCompress::Result again = PDFCompress::compress(once.data, PDFCompressOptions::lossless);
    EXPECT_EQ(errorOf([&] { PDFCompress::compressIfSmaller(once.data, PDFCompressOptions::lossless); }),
              PDFCompressError::nothingToGain());
    EXPECT_GT(again.data.size(), size_t(0.97 * double(once.data.size())));
}

TEST(PDFCompress, TargetSearch) {
    const std::string& in = photoDoc();
    // A target every step meets: the best-looking step.
    PDFCompress::Result roomy = PDFCompress::compress(in, 1'000'000'000LL, true);
    ASSERT_TRUE(roomy.report.optionsUsed);
    // Passing true as the third argument must show up as stripMetadata in the reported options, so
    // the expected value is the first step with that one field changed.
    PDFCompressOptions step0 = PDFCompressOptions::ladder[0];
    step0.stripMetadata = true;
    EXPECT_EQ(*roomy.report.optionsUsed, step0);
    EXPECT_EQ(roomy.report.reachedTarget, true);
    EXPECT_TRUE(roomy.report.warnings.empty());

    // A target only step 2 and later meet.
    std::vector<size_t> sizes;
    for (const auto& step : PDFCompressOptions::ladder) sizes.push_back(PDFCompress::compress(in, step).data.size());
    // If step 1 were as small as step 2, the search could rightly stop before step 2 and the next
    // check would mean nothing.
    ASSERT_GT(sizes[1], sizes[2]);
    // The target is exactly the size of step 2, so a copy that equals the target counts as meeting
    // it.
    PDFCompress::Result mid = PDFCompress::compress(in, (long long)sizes[2], false);
    EXPECT_EQ(*mid.report.optionsUsed, PDFCompressOptions::ladder[2]);
    EXPECT_EQ(mid.data.size(), sizes[2]);
    EXPECT_EQ(mid.report.reachedTarget, true);

    // A target of one byte: the smallest of steps 3, 5, 6 and 7, with the warning.
    PDFCompress::Result tiny = PDFCompress::compress(in, 1LL, false);
    EXPECT_EQ(tiny.report.reachedTarget, false);
    EXPECT_EQ(tiny.data.size(), std::min({sizes[3], sizes[5], sizes[6], sizes[7]}));
    ASSERT_FALSE(tiny.report.warnings.empty());
    EXPECT_EQ(tiny.report.warnings.back(),
              "Even the smallest setting stays above the target. This is the smallest copy Quillmar can "
              "make; every page is kept.");
}

TEST(PDFCompress, Refusals) {
    // Already compact: the smallest copy run through the search again.
    PDFCompress::Result small = PDFCompress::compress(photoDoc(), PDFCompressOptions::ladder[7]);
    // The target is far above the input size, yet that alone is not enough: a copy that saves
    // nothing is still refused.
    EXPECT_EQ(errorOf([&] { PDFCompress::compress(small.data, 1'000'000'000LL, false); }),
              PDFCompressError::nothingToGain());

    auto f = qmtest::PdfFixture::pages(1);
    f.userPassword("secret");
    std::string locked = f.bytes();
    // Both overloads must name encryption as the cause, even when the target of one byte could not
    // be met anyway.
    EXPECT_EQ(errorOf([&] { PDFCompress::compress(locked, 1LL, false); }), PDFCompressError::encrypted());
    EXPECT_EQ(errorOf([&] { PDFCompress::compress(locked, PDFCompressOptions::balanced); }),
              PDFCompressError::encrypted());
    EXPECT_EQ(errorOf([&] { PDFCompress::compress(std::string("hello"), PDFCompressOptions::balanced); }),
              PDFCompressError::unreadable("not a PDF"));
}
