// The direct search of PDF files: caps, snippets, the too-short answers, the
// text-layer test, OCR text from the cache, the folder walk and the
// highlight rectangles.
#include "app/review/core/ReviewWC.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Calls ReviewWC::runPDFSearch directly with a query, a list of folders and a list of files, and
// reads the JSON it returns. The documents come in two kinds: textDoc draws text into the PDF,
// while scannedDoc has pictures only, so its words can be found through the OCR cache and nowhere
// else.
class PdfSearchTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        qmtest::resetTestHome();
        dir = qmtest::makeScratchDir("pdfsearch");
    }

    // A document whose pages carry the given lines of text (one line per
    // entry, 20 points apart from y 700 down, at x 72).
    std::string textDoc(const std::string& name, const std::vector<std::vector<std::string>>& pages,
                        double size = 12) {
        auto f = qmtest::PdfFixture::pages(0);
        for (const auto& lines : pages) {
            qmtest::FixturePage p;
            // Without the marker the page holds just the given lines. The cases that turn on seven
            // or eight characters would change with any extra text.
            p.useDefaultMarker = false;
            for (size_t k = 0; k < lines.size(); ++k)
                p.texts.push_back({72, 700 - 20.0 * static_cast<double>(k), size, lines[k]});
            f.add(p);
        }
        // The name may contain folders, as in "tree/sub/B.PDF".
        fs::create_directories((dir / name).parent_path());
        return f.write(dir / name).string();
    }
    // An image-only document of `pages` pages, with OCR text in the cache when given.
    std::string scannedDoc(const std::string& name, int pages, const std::vector<std::string>& ocr = {},
                           bool cache = true) {
        auto f = qmtest::PdfFixture::pages(0);
        for (int i = 0; i < pages; ++i) {
            qmtest::FixturePage p;
            p.useDefaultMarker = false;
            p.picture = true;
            f.add(p);
        }
        fs::create_directories((dir / name).parent_path());
        std::string path = f.write(dir / name).string();
        if (cache) {
            std::vector<OcrPageRecord> records;
            // Page numbers in the cache count from 1. The records follow the given texts and not
            // the pages, so a document of no pages can still have a cache entry.
            for (size_t i = 0; i < ocr.size(); ++i) records.push_back({static_cast<long long>(i + 1), ocr[i]});
            ReviewWC::ocrCacheWrite(path, records);
        }
        return path;
    }
    static std::string repeat(const std::string& piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    }
    static std::vector<std::string> names(const json& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e["name"].get<std::string>());
        return out;
    }
};

TEST_F(PdfSearchTest, QueriesUnderTwoCharactersTouchNoFile) {
    const std::string doc = textDoc("a.pdf", {{"a b c d e f"}});
    for (auto [q, note] : {std::pair<std::string, std::string>{"", "empty"}, {"x", "short"}, {"\u00e9", "short"},
                           {"e\u0301", "short"}, {"\U0001F44D\U0001F3FD", "short"}}) {
        SCOPED_TRACE(q);
        json p = ReviewWC::runPDFSearch(q, {dir.string()}, {doc});
        EXPECT_EQ(p["note"], note);
        EXPECT_EQ(p["scanned"], 0) << "nothing was collected";
        EXPECT_EQ(p["docs"], json::array());
        // Even without a search the answer describes its scope: the last part of the folder's
        // path, and a count of folders that leaves out the explicit file.
        EXPECT_EQ(p["scope"], dir.filename().string());
        EXPECT_EQ(p["scopeCount"], 1);
        EXPECT_EQ(p["truncated"], false);
    }
    // The space counts as a character and is matched as part of the phrase.
    json two = ReviewWC::runPDFSearch("b c", {}, {doc});
    EXPECT_FALSE(two.contains("note"));
    EXPECT_EQ(two["hitCount"], 1);
    // Matches may start inside a word.
    EXPECT_EQ(ReviewWC::runPDFSearch("ab", {}, {textDoc("b.pdf", {{"xab yab zab"}})})["hitCount"], 3)
        << "two characters are searched";
}

// What a document contributes, by its text layer, its OCR cache entry and the
// number of its matches.
TEST_F(PdfSearchTest, CountsCapsOcrAndScannedFiles) {
    // count is the number of matches found, shown the number listed as hits, which stops at 40.
    // ocrUsed and listedScanned tell whether the text came from the cache or the file was reported
    // as scanned without text.
    struct Case {
        const char* what;
        std::function<std::string()> make;
        long long count;
        size_t shown;
        int ocrUsed;
        bool listedScanned;
    };
    // 300 matches in total. The 40 hits are full on page 2, but after page 5 the count is 150,
    // still below 161. Page 6 brings it to 180 and the scan ends there, which is why 180 is
    // expected and not 300.
    std::vector<std::string> tenPages(10, repeat("zq ", 30));
    // The text-layer test looks at single pages: "zq 4567" and "zq" have nine characters together,
    // yet the file counts as scanned because neither page reaches eight. One page that does is
    // enough for the whole file, so the two-character "ZQ" page of own.pdf is searched as well. A
    // file of no pages counts as OCR text if it has a cache entry and as scanned if it has none.
    Case cases[] = {
        {"own text", [&] { return textDoc("own.pdf", {{"zq here", "and zq there"}, {"ZQ"}}); }, 3, 3, 0, false},
        {"60 on one page", [&] { return scannedDoc("sixty.pdf", 1, {repeat("zq ", 60)}); }, 60, 40, 1, false},
        {"the scan ends once 40 are shown and 161 counted",
         [&] { return scannedDoc("ten.pdf", 10, tenPages); }, 180, 40, 1, false},
        {"a page stops counting at 5001", [&] { return scannedDoc("many.pdf", 1, {repeat("zq ", 6000)}); }, 5001,
         40, 1, false},
        {"a scanned page with OCR text", [&] { return scannedDoc("ocr.pdf", 2, {"", "the zq word"}); }, 1, 1, 1,
         false},
        {"a scanned page without OCR text", [&] { return scannedDoc("bare.pdf", 2, {}, false); }, 0, 0, 0, true},
        {"seven characters are no text layer", [&] { return textDoc("short.pdf", {{"zq 4567"}, {"zq"}}); }, 0, 0, 0,
         true},
        {"eight characters are", [&] { return textDoc("eight.pdf", {{"zq 45678"}}); }, 1, 1, 0, false},
        {"no pages, cached", [&] { return scannedDoc("empty.pdf", 0, {"zq"}); }, 0, 0, 1, false},
        {"no pages, not cached", [&] { return scannedDoc("none.pdf", 0, {}, false); }, 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.make();
        json p = ReviewWC::runPDFSearch("zq", {}, {path});
        EXPECT_EQ(p["ocrUsed"], c.ocrUsed);
        EXPECT_EQ(p["scannedNoText"].size(), c.listedScanned ? 1u : 0u);
        EXPECT_EQ(p["scanned"], 1);
        // A document without matches is left out of docs, so there are no hits to look at.
        if (c.count == 0) {
            EXPECT_EQ(p["docs"], json::array());
            continue;
        }
        ASSERT_EQ(p["docs"].size(), 1u);
        const json& d = p["docs"][0];
        EXPECT_EQ(d["count"], c.count);
        EXPECT_EQ(d["shown"], c.shown);
        EXPECT_EQ(d["hits"].size(), c.shown);
        EXPECT_EQ(p["hitCount"], c.count);
        for (const auto& h : d["hits"]) {
            EXPECT_EQ(h["ocr"], c.ocrUsed == 1);
            EXPECT_EQ(h.contains("rects"), c.ocrUsed == 0) << "only own text has rectangles";
        }
    }
}

TEST_F(PdfSearchTest, SnippetsLabelsAndMatches) {
    const std::string a48 = repeat("a", 48), a49 = repeat("a", 49);
    // A snippet keeps up to 48 characters on either side of the match and has an ellipsis only on
    // a side that was cut. "\r\n" becomes two spaces, one for each character. In the last row 50
    // characters stand before the match, 49 letters and a space; the 48 kept are the space and 47
    // letters.
    struct Case {
        const char* what;
        std::string text;
        std::string snippet;
    } cases[] = {
        {"48 before and after: no ellipsis", a48 + "Zq" + a48, a48 + "Zq" + a48},
        {"49 before and after", a49 + "Zq" + a49, "\u2026" + a48 + "Zq" + a48 + "\u2026"},
        {"line breaks become spaces, spaces at the ends go", "  one\ntwo zq three\r\nfour \t",
         "one two zq three  four"},
        {"counted in characters as seen", repeat("e\u0301", 49) + " zq", "\u2026" + repeat("e\u0301", 47) + " zq"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file name per case, so no case can meet OCR text cached for an earlier one.
        const std::string path = scannedDoc("s" + std::to_string(++n) + ".pdf", 1, {c.text});
        json p = ReviewWC::runPDFSearch("zq", {}, {path});
        ASSERT_EQ(p["docs"].size(), 1u);
        EXPECT_EQ(p["docs"][0]["hits"][0]["snippet"], c.snippet);
    }
    // Three pages labelled i, ii and 1, with two matches on each, so hits 0, 2 and 4 are the first
    // of their page.
    auto labelled = qmtest::PdfFixture::pages(3).pageLabels(true);
    for (auto& p : labelled.pageList()) p.texts.push_back({72, 700, 12, "Total sum TOTAL"});
    json p = ReviewWC::runPDFSearch("total", {}, {labelled.write(dir / "labels.pdf").string()});
    ASSERT_EQ(p["docs"].size(), 1u);
    const json& hits = p["docs"][0]["hits"];
    ASSERT_EQ(hits.size(), 6u);
    EXPECT_EQ(hits[0]["label"], "i");
    EXPECT_EQ(hits[2]["label"], "ii");
    EXPECT_EQ(hits[4]["label"], "1");
    // page is the position in the file counted from 1, whatever the label says: the third page is
    // labelled "1".
    EXPECT_EQ(hits[4]["page"], 3);
    // match gives the text as the document spells it, not as it was typed.
    EXPECT_EQ(hits[0]["match"], "Total");
    EXPECT_EQ(hits[1]["match"], "TOTAL");
}

// Accented letters and the sharp s are found in the document's own text, with
// their case ignored but their accents kept.
TEST_F(PdfSearchTest, AccentsAndSharpSInOwnText) {
    const std::string doc = textDoc("latin.pdf", {{"Caf\u00e9 CAF\u00c9 cafe", "Stra\u00dfe strasse"}});
    json p = ReviewWC::runPDFSearch("caf\u00e9", {}, {doc});
    ASSERT_EQ(p["docs"].size(), 1u);
    // "cafe" is not counted, because the accent has to match.
    EXPECT_EQ(p["docs"][0]["count"], 2);
    EXPECT_EQ(p["docs"][0]["hits"][1]["match"], "CAF\u00c9");
    p = ReviewWC::runPDFSearch("STRA\u00dfE", {}, {doc});
    ASSERT_EQ(p["docs"].size(), 1u);
    // The sharp s is not treated as "ss", so "strasse" is no match.
    EXPECT_EQ(p["docs"][0]["count"], 1);
    EXPECT_EQ(p["docs"][0]["hits"][0]["match"], "Stra\u00dfe");
}

// A phrase broken over two lines: one rectangle per line, where the fixture
// drew it (Helvetica 12: "alpha bravo " is 66.04 points wide, "charlie"
// 35.34 and "delta" 26.02).
TEST_F(PdfSearchTest, AMatchOverTwoLinesGivesARectanglePerLine) {
    const std::string doc = textDoc("lines.pdf", {{"alpha bravo charlie", "delta echo"}});
    // The space in the query matches the line break. match keeps the break as it is in the text,
    // while the snippet shows a space.
    json p = ReviewWC::runPDFSearch("Charlie Delta", {}, {doc});
    ASSERT_EQ(p["docs"].size(), 1u);
    const json& hit = p["docs"][0]["hits"][0];
    EXPECT_EQ(hit["match"], "charlie\ndelta");
    EXPECT_EQ(hit["snippet"], "alpha bravo charlie delta echo");
    ASSERT_EQ(hit["rects"].size(), 2u);
    const json& first = hit["rects"][0];
    const json& second = hit["rects"][1];
    // The match starts after "alpha bravo ", so at 72 + 66.04 = 138.04; the second line starts at
    // the margin of 72.
    EXPECT_NEAR(first["x"].get<double>(), 72 + 66.04, 1.0);
    EXPECT_NEAR(first["w"].get<double>(), 35.34, 1.0);
    EXPECT_NEAR(second["x"].get<double>(), 72, 1.0);
    EXPECT_NEAR(second["w"].get<double>(), 26.02, 1.0);
    // textDoc puts the first line at 700 and the second 20 points lower, at 680. The height is
    // only bounded, between 8 and 16 for a font of 12 points.
    for (auto [rect, baseline] : {std::pair{first, 700.0}, std::pair{second, 680.0}}) {
        EXPECT_GT(rect["y"].get<double>(), baseline - 5) << "origin at the bottom: the line's bottom near its baseline";
        EXPECT_LT(rect["y"].get<double>(), baseline + 1);
        EXPECT_GT(rect["h"].get<double>(), 8);
        EXPECT_LT(rect["h"].get<double>(), 16);
    }
}

TEST_F(PdfSearchTest, FolderWalkSkipsHiddenEntriesAndLinksAndTakesAFileOnce) {
    const std::string a = textDoc("tree/a.pdf", {{"needle one here"}});
    textDoc("tree/sub/B.PDF", {{"needle two here"}});
    textDoc("tree/.hidden.pdf", {{"needle hidden"}});
    textDoc("tree/.dir/c.pdf", {{"needle in hidden folder"}});
    textDoc("tree/notes.txt.pdf.bak", {{"needle wrong name"}});
    textDoc("outside/d.pdf", {{"needle outside"}});
    // Points back at its own ancestor: a walk that followed links to folders would come round to
    // the same files again.
    fs::create_directory_symlink(dir / "tree", dir / "tree/sub/loop");
    fs::create_directory_symlink(dir / "outside", dir / "tree/elsewhere");
    fs::create_symlink(dir / "outside/d.pdf", dir / "tree/link.pdf");
    std::ofstream(dir / "tree/broken.pdf") << "not a pdf";

    // a.pdf is given twice, as a file and through its folder, and must be searched once. The
    // extension is compared without regard to case, which lets B.PDF in.
    json p = ReviewWC::runPDFSearch("needle", {(dir / "tree").string()}, {a});
    EXPECT_EQ(names(p["docs"]), (std::vector<std::string>{"a.pdf", "B.PDF"}));
    EXPECT_EQ(p["scanned"], 3) << "a.pdf once, B.PDF and the unreadable file";
    EXPECT_EQ(p["scope"], "tree");
    EXPECT_EQ(p["scannedNoText"], json::array()) << "a file that does not open is never reported";
}

TEST_F(PdfSearchTest, MostMatchesFirstEqualCountsInScanOrder) {
    const std::string one = textDoc("1.pdf", {{"kw once only"}});
    const std::string three = textDoc("3.pdf", {{"kw kw kw thrice"}});
    const std::string otherOne = textDoc("1b.pdf", {{"kw also once"}});
    qmtest::PdfFixture locked = qmtest::PdfFixture::pages(1);
    // Four matches would put this file first if it could be read. It needs a password, so it
    // counts as scanned but adds no document and no hits.
    locked.pageList()[0].texts.push_back({72, 700, 12, "kw kw kw kw locked"});
    const std::string lockedPath = locked.userPassword("secret").write(dir / "locked.pdf").string();
    json p = ReviewWC::runPDFSearch("KW", {}, {one, three, lockedPath, (dir / "gone.pdf").string(), otherOne});
    // Equal counts keep the order in which the files were given: 1.pdf before 1b.pdf, with one
    // match each.
    EXPECT_EQ(names(p["docs"]), (std::vector<std::string>{"3.pdf", "1.pdf", "1b.pdf"}));
    // 3 + 1 + 1, without the four in the locked file.
    EXPECT_EQ(p["hitCount"], 5);
    EXPECT_EQ(p["docCount"], 3);
    EXPECT_EQ(p["scanned"], 4) << "a missing explicit file is no candidate";
    EXPECT_EQ(p["scopeCount"], 0);
    EXPECT_EQ(p["scope"], "");
}

} // namespace
