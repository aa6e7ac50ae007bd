/*
 * Checks that PdfTextReader returns the same page text as the document layer, refuses unreadable
 * input, and can be used from several threads. Fixtures are turned into shared, immutable bytes;
 * in the threaded test each thread opens its own reader over them.
 */
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/pdfdoc/PdfTextReader.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <thread>

using platform::pdf::PdfTextReader;
using qmtest::FixtureDamage;
using qmtest::PdfFixture;

namespace {

std::shared_ptr<const std::string> bytesOf(const PdfFixture &f) {
    return std::make_shared<const std::string>(f.bytes());
}

// Page 1 has neither marker nor text, so its text must be empty; the accents on page 0 test
// decoding and page 2 tests a turned page.
PdfFixture mixedPages() {
    PdfFixture f = PdfFixture::pages(0);
    f.add({.marker = "first page", .texts = {{72, 600, 12, "Stra\u00dfe caf\u00e9"}}})
        .add({.useDefaultMarker = false})
        .add({.rotate = 90, .marker = "turned page", .texts = {{72, 500, 12, "a second line"}}})
        .add({});
    return f;
}

} // namespace

// The reader gives the document layer's text for every page, also for a
// damaged file and one with only an owner password.
TEST(PdfTextReader, SameTextAsTheDocumentLayer) {
    for (PdfFixture f : {mixedPages(), PdfFixture::pages(3).damage(FixtureDamage::BadXref),
                         PdfFixture::pages(2).ownerPassword("owner")}) {
        auto reader = PdfTextReader::open(bytesOf(f));
        ASSERT_TRUE(reader);
        auto doc = qmtest::openOk(f);
        ASSERT_EQ(reader->pageCount(), doc->pageCount());
        for (int i = 0; i < doc->pageCount(); ++i)
            EXPECT_EQ(reader->text(i), doc->text(i)) << "page " << i;
        // An index just outside either end gives empty text instead of an error.
        EXPECT_EQ(reader->text(-1), "");
        EXPECT_EQ(reader->text(doc->pageCount()), "");
    }
    auto reader = PdfTextReader::open(bytesOf(mixedPages()));
    EXPECT_NE(reader->text(0).find("Stra\u00dfe caf\u00e9"), std::string::npos);
    EXPECT_EQ(reader->text(1), "");
}

// Refusal is an empty result, also for a null pointer and for a file that has a PDF header but
// nothing behind it.
TEST(PdfTextReader, RefusesWhatItCannotRead) {
    EXPECT_FALSE(PdfTextReader::open(bytesOf(PdfFixture::pages(1).userPassword("pw"))));
    EXPECT_FALSE(PdfTextReader::open(bytesOf(PdfFixture::pages(1).damage(FixtureDamage::Garbage))));
    EXPECT_FALSE(PdfTextReader::open(std::make_shared<const std::string>("%PDF-1.4 nothing else")));
    EXPECT_FALSE(PdfTextReader::open(nullptr));
}

// Readers over the same bytes on several threads at once read the same text.
TEST(PdfTextReader, ReadersOfOneDocumentRunSideBySide) {
    PdfFixture f = PdfFixture::pages(0);
    for (int i = 0; i < 40; ++i)
        f.add({.marker = "page text " + std::to_string(i)});
    auto bytes = bytesOf(f);
    std::vector<std::string> expected;
    auto single = PdfTextReader::open(bytes);
    for (int i = 0; i < 40; ++i)
        expected.push_back(single->text(i));
    // Sized before any thread starts and never resized, so each thread can fill its own element
    // without a lock.
    std::vector<std::vector<std::string>> seen(6);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            // If opening fails, the thread leaves its list empty and the comparison below reports
            // it.
            auto reader = PdfTextReader::open(bytes);
            for (int i = 0; reader && i < 40; ++i)
                seen[t].push_back(reader->text(i));
        });
    // All threads must have finished before their lists are read.
    for (auto &thread : threads)
        thread.join();
    for (const auto &texts : seen)
        EXPECT_EQ(texts, expected);
}
