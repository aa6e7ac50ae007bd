/*
 * Pins the values and texts that the compression options, report and error types expose: preset
 * settings, the eight steps of the ladder, the saved fraction and the message wording. The tests
 * are independent and need no PDF. Expected values are written out in full, so retuning a preset
 * or rewording a message means changing them here too.
 */
#include "app/pdf/PDFCompressError.h"
#include "app/pdf/PDFCompressOptions.h"
#include "app/pdf/PDFCompressReport.h"

#include <gtest/gtest.h>

TEST(CompressOptions, PresetsAndLadder) {
    using O = PDFCompressOptions;
    EXPECT_FALSE(O::lossless.recompressImages);
    EXPECT_FALSE(O::lossless.dpi.has_value());
    for (const O* p : {&O::highQuality, &O::balanced, &O::small, &O::smallest}) {
        EXPECT_TRUE(p->recompressImages);
        EXPECT_FALSE(p->grayscale);
        EXPECT_FALSE(p->stripMetadata);
        EXPECT_NE(*p, O::lossless);
    }
    // Asserted rather than expected, because the loop below indexes eight steps and would read
    // past the end of a shorter ladder.
    ASSERT_EQ(O::ladder.size(), 8u);
    const int dpis[] = {220, 180, 150, 130, 110, 90, 72, 60};
    const double qs[] = {0.85, 0.78, 0.72, 0.66, 0.58, 0.52, 0.45, 0.40};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(O::ladder[i].dpi, dpis[i]);
        EXPECT_DOUBLE_EQ(O::ladder[i].jpegQuality, qs[i]);
        EXPECT_TRUE(O::ladder[i].recompressImages);
    }
    EXPECT_EQ(O::ladder[0], O::highQuality);
    EXPECT_EQ(O::ladder[2], O::balanced);
    EXPECT_EQ(O::ladder[4], O::small);
    EXPECT_EQ(O::ladder[6], O::smallest);
    O stripped = O::ladder[2];
    // Equality has to notice one changed flag: this copy differs from balanced in stripMetadata
    // alone.
    stripped.stripMetadata = true;
    EXPECT_NE(stripped, O::balanced);
    EXPECT_EQ(O(std::nullopt, 1.0, false, false, false), O::lossless);
}

TEST(CompressReport, EmptyAndSavedFraction) {
    PDFCompressReport r;
    EXPECT_EQ(r.inSize, 0);
    EXPECT_TRUE(r.skipped.empty());
    EXPECT_FALSE(r.optionsUsed.has_value());
    EXPECT_FALSE(r.reachedTarget.has_value());
    EXPECT_EQ(r.savedFraction(), 0.0);
    // Growth is reported as a negative fraction and not clamped to zero: (1000 - 1200) / 1000 =
    // -0.2.
    PDFCompressReport grew(1000, 1200, 0, 0, {}, {}, 0, std::nullopt, std::nullopt);
    EXPECT_DOUBLE_EQ(grew.savedFraction(), -0.2);
    PDFCompressReport quarter(1000, 750, 0, 0, {}, {}, 0, std::nullopt, std::nullopt);
    EXPECT_DOUBLE_EQ(quarter.savedFraction(), 0.25);
}

TEST(CompressError, Descriptions) {
    EXPECT_EQ(PDFCompressError::unreadable("the file's structure is damaged").description(),
              "This PDF could not be read for compression (the file's structure is damaged).");
    EXPECT_EQ(PDFCompressError::encrypted().description(),
              "This PDF is password protected. Unlock it first, then compress.");
    EXPECT_EQ(PDFCompressError::nothingToGain().description(), "This PDF is already compact.");
}
