// The sample document must open cleanly in an outside reader (not only in our
// own), with its pages and text where the welcome text says.
#include "engine/sample/SampleDocument.h"
#include "platform/pdfdoc/PdfDocument.h"

#include <gtest/gtest.h>

using platform::pdf::OpenStatus;
using platform::pdf::PdfDocument;

TEST(SampleDocument, OpensWithoutRepairAndHasThreeTextPages) {
    auto opened = PdfDocument::openBytes(sampleDocument());
    ASSERT_EQ(opened.status, OpenStatus::Ok) << opened.reason;
    const auto &doc = *opened.document;
    EXPECT_FALSE(doc.repaired()) << "the cross-reference table or an object offset is off";
    ASSERT_EQ(doc.pageCount(), 3);
    EXPECT_NE(doc.text(0).find("Welcome to Quillmar"), std::string::npos) << doc.text(0);
    EXPECT_NE(doc.text(1).find("Page 2 of 3"), std::string::npos) << doc.text(1);
    EXPECT_NE(doc.text(2).find("Reading themes"), std::string::npos) << doc.text(2);
}
