#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The checks that read a fixture back through the PDF layer. Kept apart from
// the builder so that tools writing fixtures (the fuzz seeds) link the builder
// with qpdf alone.
namespace qmtest {

platform::pdf::PdfDocumentRef openOk(const PdfFixture& fixture, const std::string& password) {
    auto opened = platform::pdf::PdfDocument::openBytes(fixture.bytes(), password);
    EXPECT_EQ(opened.status, platform::pdf::OpenStatus::Ok) << opened.reason;
    return opened.document;
}

std::vector<int> markerOrder(const platform::pdf::PdfDocument& doc) {
    std::vector<int> order;
    for (int i = 0; i < doc.pageCount(); ++i) {
        std::string text = doc.text(i);
        auto at = text.find("QMPAGE-");
        if (at == std::string::npos) {
            order.push_back(-1);
            continue;
        }
        order.push_back(std::atoi(text.c_str() + at + 7));
    }
    return order;
}

} // namespace qmtest
