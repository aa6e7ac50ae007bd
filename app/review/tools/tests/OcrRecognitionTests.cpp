// Recognition with the real engine on generated scans: text drawn into a
// page, the page turned into a picture, the picture read back.
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/ReviewOcr.h"
#include "platform/Defaults.h"
#include "platform/ocr/Ocr.h"
#include "platform/ocr/OcrLanguages.h"
#include "platform/testing/FakeRecognizer.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/ScannedPdf.h"
#include "platform/testing/ScopedEnv.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

// Checks text recognition by drawing known lines into a generated PDF, turning pages into pictures
// and reading them back, one page through ocrPageItems or a whole file through runOCRDoc. Tests of
// what is read use the real engine, while tests of which pages are visited put in a fake
// recognizer and look at its calls. The known lines serve the first two tests, so a changed
// position or size affects both. The language test alters the environment, the stored defaults and
// the installed recognizer, and undoes each change before it ends.
struct KnownLine {
    std::string text;
    double x, baseline, size;
    double inkWidth; // Helvetica capitals from the first letter's ink to the last's
};
// Capitals only: no descenders, so a line's box sits on its baseline and is
// as tall as the capitals (0.718 of the size in Helvetica).
const std::vector<KnownLine> kLines = {
    {"INVOICE TOTAL", 72, 400, 24, 180},
    {"HELLO WORLD", 300, 700, 18, 129},
};

// The default marker is off because its text would be recognized as one more item and break the
// exact item count.
qmtest::FixturePage scannedSource(int rotate) {
    qmtest::FixturePage page;
    page.useDefaultMarker = false;
    page.rotate = rotate;
    for (const auto& l : kLines) page.texts.push_back({l.x, l.baseline, l.size, l.text});
    return page;
}

// Matches the whole string and returns the first hit as a pointer into the caller's vector, so it
// holds only while that vector lives unchanged. No match gives null.
const OcrTextItem* itemNamed(const std::vector<OcrTextItem>& items, const std::string& text) {
    for (const auto& item : items)
        if (item.str == text) return &item;
    return nullptr;
}

TEST(OcrRecognition, ScannedPageGivesItsLinesWithBoxesInUnrotatedPageSpace) {
    for (int rotate : {0, 90}) {
        SCOPED_TRACE("rotation " + std::to_string(rotate));
        auto bytes = qmtest::scannedCopy(qmtest::PdfFixture::pages(0).add(scannedSource(rotate)).bytes(), {0});
        auto doc = platform::pdf::PdfDocument::openBytes(bytes).document;
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->text(0), ""); // a picture only
        ASSERT_EQ(doc->rotation(0), rotate);

        auto items = ReviewWC::ocrPageItems(*doc, 0);
        // Recognition leaves the opened document's page unrotated, which is why the rotation is
        // checked both before and after the call.
        EXPECT_EQ(doc->rotation(0), 0);
        ASSERT_EQ(items.size(), kLines.size());
        for (const auto& line : kLines) {
            const OcrTextItem* item = itemNamed(items, line.text);
            ASSERT_TRUE(item) << line.text << " not among " << nlohmann::json(items).dump();
            // The box starts at the ink, slightly right of the pen position: for the 24-point line
            // that is 72 + 0.08 * 24 = 73.92, give or take 3.
            EXPECT_NEAR(item->x, line.x + 0.08 * line.size, 3) << line.text;
            EXPECT_NEAR(item->y, line.baseline, 3) << line.text;
            EXPECT_NEAR(item->width, line.inkWidth, 5) << line.text;
            EXPECT_NEAR(item->height, 0.718 * line.size, 3) << line.text;
        }
    }
}

TEST(OcrRecognition, WholeDocumentGivesOneRecordPerPage) {
    const fs::path dir = qmtest::makeScratchDir("ocrdoc");
    auto source = qmtest::PdfFixture::pages(0);
    // Only the middle page is scanned. Fixture indexes start at 0 and record pages at 1, so index
    // 1 here is page 2 in the records.
    source.add({}).add(scannedSource(0)).add({});
    const fs::path scan = dir / "scan.pdf";
    {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before runOCRDoc opens it.
        std::ofstream(scan, std::ios::binary) << qmtest::scannedCopy(source.bytes(), {1});
    }
    auto records = ReviewWC::runOCRDoc(scan.string());
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(records[i].page, i + 1);
    EXPECT_NE(records[0].text.find("QMPAGE-0"), std::string::npos) << records[0].text;
    // The order comes from the position on the page: baseline 700 lies above 400, although kLines
    // draws the lower line first.
    EXPECT_EQ(records[1].text, "HELLO WORLD\nINVOICE TOTAL"); // top down
    EXPECT_NE(records[2].text.find("QMPAGE-2"), std::string::npos) << records[2].text;
}

TEST(OcrRecognition, DocumentsThatDoNotOpenGiveNoRecords) {
    const fs::path dir = qmtest::makeScratchDir("ocrdoc-bad");
    qmtest::ScopedRecognizer fake;
    const auto locked = qmtest::PdfFixture::pages(2).userPassword("secret").write(dir / "locked.pdf");
    const auto garbage = qmtest::PdfFixture::pages(2).damage(qmtest::FixtureDamage::Garbage).write(dir / "bad.pdf");
    const auto empty = qmtest::PdfFixture::pages(0).write(dir / "empty.pdf");
    for (const auto& path : {locked, garbage, empty, dir / "missing.pdf"})
        EXPECT_TRUE(ReviewWC::runOCRDoc(path.string()).empty()) << path;
    // No calls shows that the files were turned away before any recognition, which empty results
    // alone would not prove.
    EXPECT_TRUE(fake.fake->calls().empty());
}

TEST(OcrRecognition, WholeDocumentStopsAfterAThousandPages) {
    const fs::path dir = qmtest::makeScratchDir("ocrdoc-long");
    qmtest::ScopedRecognizer fake;
    auto fixture = qmtest::PdfFixture::pages(0);
    for (int i = 0; i < 1200; ++i) {
        qmtest::FixturePage page;
        // Tiny pages keep 1200 of them cheap to draw, and without a marker the text in the records
        // can come only from the fake.
        page.width = page.height = 20;
        page.useDefaultMarker = false;
        fixture.add(page);
    }
    auto records = ReviewWC::runOCRDoc(fixture.write(dir / "long.pdf").string());
    ASSERT_EQ(records.size(), 1000u);
    EXPECT_EQ(records.back().page, 1000);
    EXPECT_EQ(records.back().text, "LINE 1000");
    // Pages are read at twice their size in points.
    EXPECT_EQ(fake.fake->calls().front().width, 40);
    // A point is 1/72 inch, so twice the size means 2 * 72 = 144 dpi, and a 20-point page becomes
    // 40 pixels wide.
    EXPECT_EQ(fake.fake->calls().front().dpi, 144);
}

// Recognition in the person's languages with the real packs: English alone
// reads German letters as their nearest English ones; German named by the
// locale, or added by the setting through the application's start-up
// wiring, reads them all, capitals too.
TEST(OcrRecognition, ThePersonsLanguagesReadTheirOwnLetters) {
    if (!platform::ocr::installedLanguages().count("deu"))
        GTEST_SKIP() << "the German pack (scripts/packages/ocr.txt) is not installed";
    const std::string capitals = "GR\u00d6SSE \u00dcBER DIE BR\u00dcCKE";
    const std::string mixed = "Stra\u00dfe M\u00fcller \u00c4pfel";
    qmtest::FixturePage source;
    source.useDefaultMarker = false;
    source.texts.push_back({72, 600, 24, capitals});
    source.texts.push_back({72, 540, 24, mixed});
    auto doc = platform::pdf::PdfDocument::openBytes(
                   qmtest::scannedCopy(qmtest::PdfFixture::pages(0).add(source).bytes(), {0}))
                   .document;
    ASSERT_TRUE(doc);
    auto read = [&] {
        std::set<std::string> lines;
        for (const auto& item : ReviewWC::ocrPageItems(*doc, 0)) lines.insert(item.str);
        return lines;
    };
    auto has = [](const std::set<std::string>& lines, const std::string& line) { return lines.count(line) > 0; };
    // These variables outrank LANG when a locale is chosen, so they are unset to let the LANG
    // values below decide.
    qmtest::ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), list("LANGUAGE", nullptr);

    std::set<std::string> english;
    {
        qmtest::ScopedEnv lang("LANG", "C.UTF-8");
        english = read();
        // Two lines must come back, so that the failed matches below mean misread letters and not
        // lines that were missed.
        ASSERT_EQ(english.size(), 2u) << testing::PrintToString(english);
        EXPECT_FALSE(has(english, mixed)) << "English alone has no \u00df";
        EXPECT_FALSE(has(english, capitals));

        // The setting has to be stored before install() runs, and removed before the second
        // install(), or German would stay on for the locale check below.
        platform::Defaults::standard().set(ReviewOcr::kExtraLanguagesKey, nlohmann::json::array({"de"}));
        ReviewOcr::install();
        const auto added = read();
        platform::Defaults::standard().remove(ReviewOcr::kExtraLanguagesKey);
        ReviewOcr::install();
        ReviewVerbs::resetForTests();
        EXPECT_TRUE(has(added, mixed)) << testing::PrintToString(added);
        EXPECT_TRUE(has(added, capitals));
    }
    {
        // No install() follows this change, so the locale has to be taken up when the page is
        // read.
        qmtest::ScopedEnv lang("LANG", "de_DE.UTF-8");
        const auto german = read();
        EXPECT_TRUE(has(german, capitals)) << testing::PrintToString(german);
        EXPECT_TRUE(has(german, mixed));
    }
    // A pack that is named but does not load leaves English to read with.
    platform::ocr::setRecognizer(platform::ocr::makeTesseractRecognizer({"qqq", "eng"}));
    const auto fallback = read();
    platform::ocr::setRecognizer(nullptr);
    EXPECT_EQ(fallback, english);
}

} // namespace
