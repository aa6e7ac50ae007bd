/*
 * Pins down which chunks QMSearchIndex produces for plain text, RTF, document pointer files, PDFs
 * and workbooks. The first test passes strings straight to paragraphChunks(); the others write
 * small files into a scratch directory and extract from there. Expected chunks are mostly compared
 * whole, as kind, anchor, page and body, so a changed anchor fails as surely as changed text. A
 * missing file, a locked or garbled PDF and a workbook that is no archive are expected to give no
 * chunks.
 */
#include "app/library/search/QMSearchIndex.h"
#include "platform/FileIO.h"
#include "platform/archive/ZipReader.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

using Chunk = QMSearchIndex::Chunk;

namespace {
std::string write(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
    auto path = dir / name;
    platform::FileIO::writeAtomic(path, bytes);
    return path.string();
}
} // namespace

// Paragraphs are numbered consecutively however many blank lines part them, while line anchors
// count blank lines too. Carriage return and line feed each end a line, so in "one\r\ntwo" the
// second word is at L3, and in paragraph mode the empty line between splits the text in two. Line
// chunks keep leading blanks; paragraphs are trimmed and their lines joined with a space, which
// with two blanks on either side makes the five between "spaced" and "out".
TEST(SearchExtract, ParagraphAndLineChunking) {
    struct Case {
        std::string text;
        bool lineBased;
        std::vector<Chunk> expected;
    };
    const Case cases[] = {
        {"a\n\n\nb\nc", false, {{"para", "\u00b61", 0, "a"}, {"para", "\u00b62", 0, "b c"}}},
        {"x\n\ny", true, {{"line", "L1", 0, "x"}, {"line", "L3", 0, "y"}}},
        {"  \n   lead\n\t", true, {{"line", "L2", 0, "   lead"}}},
        {"one\r\ntwo", true, {{"line", "L1", 0, "one"}, {"line", "L3", 0, "two"}}},
        {"one\r\ntwo", false, {{"para", "\u00b61", 0, "one"}, {"para", "\u00b62", 0, "two"}}},
        {"  spaced  \n  out  ", false, {{"para", "\u00b61", 0, "spaced     out"}}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        auto got = QMSearchIndex::paragraphChunks(c.text, c.lineBased ? "line" : "para", c.lineBased ? "L" : "\u00b6",
                                                  c.lineBased);
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(SearchExtract, TextRtfAndPointerFiles) {
    auto dir = qmtest::makeScratchDir("extract");
    QMSearchIndex index((dir / "idx.db").string());
    // The bytes e9 and ef do not form valid UTF-8 here, so the expected letters show that they are
    // read as in Latin-1 instead.
    EXPECT_EQ(index.extractChunks(write(dir, "latin.txt", "caf\xe9\nna\xefve"), "text"),
              (std::vector<Chunk>{{"line", "L1", 0, "caf\u00e9"}, {"line", "L2", 0, "na\u00efve"}}));
    EXPECT_EQ(index.extractChunks(write(dir, "n.rtf", R"({\rtf1\ansi First para\par\par Second\par})"), "rtf"),
              (std::vector<Chunk>{{"para", "\u00b61", 0, "First para"}, {"para", "\u00b62", 0, "Second"}}));
    // Pointer files give one chunk whose body is the file name without its extension. With only a
    // doc_id the anchor is built from it; the next check shows that a url wins when both are
    // present.
    EXPECT_EQ(index.extractChunks(write(dir, "Budget.gdoc", R"({"doc_id":"abc123"})"), "gdoc"),
              (std::vector<Chunk>{{"glink", "https://docs.google.com/open?id=abc123", 0, "Budget"}}));
    EXPECT_EQ(index.extractChunks(write(dir, "Plan.gsheet", R"({"url":"https://x.test/s","doc_id":"no"})"), "gsheet"),
              (std::vector<Chunk>{{"glink", "https://x.test/s", 0, "Plan"}}));
    // Without readable JSON the anchor is empty, but the name is still indexed.
    EXPECT_EQ(index.extractChunks(write(dir, "Broken.gslides", "not json"), "gslides"),
              (std::vector<Chunk>{{"glink", "", 0, "Broken"}}));
    EXPECT_TRUE(index.extractChunks(write(dir, ".gdoc", "{}"), "gdoc").empty());
    EXPECT_TRUE(index.extractChunks((dir / "missing.txt").string(), "text").empty());
}

TEST(SearchExtract, PdfTextLayerOrRecognisedText) {
    auto dir = qmtest::makeScratchDir("pdf");
    QMSearchIndex index((dir / "idx.db").string());

    // Short texts on pages 1 and 2 still count once page 3 has a real text layer.
    qmtest::PdfFixture layered;
    layered.add({.marker = "abc", .useDefaultMarker = false})
        .add({.marker = "xyz", .useDefaultMarker = false})
        .add({.marker = "A full paragraph of words", .useDefaultMarker = false})
        .add({.useDefaultMarker = false});
    auto layeredPath = layered.write(dir / "layered.pdf").string();
    auto chunks = index.extractChunks(layeredPath, "pdf");
    // Four pages go in, but the last has no marker and adds no chunk.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].anchor, "1");
    EXPECT_EQ(chunks[2].page, 3);
    EXPECT_NE(chunks[2].body.find("A full paragraph of words"), std::string::npos);

    // Only short labels: no text layer, so the recognised text is used.
    qmtest::PdfFixture scanned;
    scanned.add({.marker = "p. 1", .useDefaultMarker = false}).add({.marker = "p. 2", .useDefaultMarker = false});
    auto scannedPath = scanned.write(dir / "scanned.pdf").string();
    EXPECT_TRUE(index.extractChunks(scannedPath, "pdf").empty()) << "no lookup, no chunks";
    index.setOcrLookup([&](const std::string& path) -> std::optional<std::map<long long, std::string>> {
        if (path != scannedPath) return std::nullopt;
        return std::map<long long, std::string>{{1, "recognised words"}, {2, ""}};
    });
    // Page 2 was recognised as empty text and so leaves no chunk.
    EXPECT_EQ(index.extractChunks(scannedPath, "pdf"), (std::vector<Chunk>{{"page", "1", 1, "recognised words"}}));

    auto locked = qmtest::PdfFixture::pages(1).userPassword("pw").write(dir / "locked.pdf").string();
    EXPECT_TRUE(index.extractChunks(locked, "pdf").empty());
    EXPECT_TRUE(index.extractChunks(write(dir, "fake.pdf", "%PDF-1.4 garbage"), "pdf").empty());
}

TEST(SearchExtract, WorkbookCells) {
    auto dir = qmtest::makeScratchDir("xlsx");
    // The second sheet has no name and shows up as Sheet; rId9 has no relationship, so Orphan is
    // skipped. The two targets below cover a path from the root and one relative to xl.
    const std::string workbook = R"(<workbook><sheets><sheet name="Costs" r:id="rId1"/><sheet r:id="rId2"/>)"
                                 R"(<sheet name="Orphan" r:id="rId9"/></sheets></workbook>)";
    const std::string rels = R"(<Relationships><Relationship Id="rId1" Target="/xl/worksheets/sheet3.xml"/>)"
                             R"(<Relationship Id="rId2" Target="worksheets/second.xml"/></Relationships>)";
    std::string shared = "<sst><si><t>zero</t></si>";
    // Strings 1 to 9 are split over two runs, so index 5 has to come out joined as "rich 5".
    for (int i = 1; i < 10; ++i) shared += "<si><r><t>rich</t></r><r><t> " + std::to_string(i) + "</t></r></si>";
    shared += "</sst>";
    // Only A1, C1 and D1 give chunks: 999 lies past the ten shared strings, E1 is blank and x1 is
    // no number. C1 gives the value stored in v, not the formula, and D1 only its first run, as a
    // cell yields one value.
    const std::string sheet3 =
        R"(<worksheet><sheetData><row><c r="A1" t="s"><v>5</v></c><c r="B1" t="s"><v>999</v></c>)"
        R"(<c r="C1"><f>SUM(A2:A3)</f><v>42</v></c><c r="D1" t="inlineStr"><is><r><t>first</t></r><r><t>second</t></r></is></c>)"
        R"(<c r="E1"><v>   </v></c><c r="F1" t="s"><v>x1</v></c></row></sheetData></worksheet>)";
    const std::string second = R"(<worksheet><sheetData><row><c r="A1" t="b"><v>1</v></c></row></sheetData></worksheet>)";
    auto book = (dir / "book.xlsx").string();
    ASSERT_TRUE(platform::archive::writeZip(book, {{"xl/workbook.xml", workbook},
                                                   {"xl/_rels/workbook.xml.rels", rels},
                                                   {"xl/sharedStrings.xml", shared},
                                                   {"xl/worksheets/sheet3.xml", sheet3},
                                                   {"xl/worksheets/second.xml", second}}));
    EXPECT_EQ(QMSearchIndex::extractXlsx(book),
              (std::vector<Chunk>{{"cell", "Costs!A1", 0, "rich 5"},
                                  {"cell", "Costs!C1", 0, "42"},
                                  {"cell", "Costs!D1", 0, "first"},
                                  {"cell", "Sheet!A1", 0, "1"}}));

    // Without relationships the sheets are numbered in workbook order.
    auto numbered = (dir / "numbered.xlsx").string();
    // The archive has no part for the first sheet, so only the second is found, through its
    // position as sheet2.xml.
    ASSERT_TRUE(platform::archive::writeZip(
        numbered, {{"xl/workbook.xml", R"(<workbook><sheets><sheet name="One"/><sheet name="Two"/></sheets></workbook>)"},
                   {"xl/worksheets/sheet2.xml", second}}));
    EXPECT_EQ(QMSearchIndex::extractXlsx(numbered), (std::vector<Chunk>{{"cell", "Two!A1", 0, "1"}}));
    EXPECT_TRUE(QMSearchIndex::extractXlsx(write(dir, "plain.xlsx", "not a zip")).empty());
}
