// The office view's data: a Word document's paragraphs, workbooks' sheets of
// rows (.xlsx and .xls), and the error an unreadable document gives.
#include "app/review/core/OfficeViewData.h"
#include "platform/FileIO.h"
#include "platform/archive/ZipReader.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

namespace {

// Gives the tests a scratch folder of their own, so the archives are built on the spot and no test
// depends on a file another one left.
class OfficeViewDataTest : public ::testing::Test {
protected:
    void SetUp() override { dir = qmtest::makeScratchDir("office").string(); }
    std::string dir;
};

TEST_F(OfficeViewDataTest, WordDocumentsGiveTheirParagraphs) {
    const std::string doc = dir + "/memo.docx";
    // The archive holds a single part, so the paragraphs have to be found without content types or
    // relationships. The escaped &lt;b&gt; must come back as the plain text <b>, not as markup.
    ASSERT_TRUE(platform::archive::writeZip(
        doc, {{"word/document.xml",
               R"(<w:document xmlns:w="w"><w:body><w:p><w:r><w:t>First &lt;b&gt;</w:t></w:r></w:p>)"
               R"(<w:p><w:r><w:t>Second</w:t></w:r></w:p></w:body></w:document>)"}}));
    auto data = OfficeViewData::read(doc);
    EXPECT_EQ(data["kind"], "docx");
    EXPECT_EQ(data["paragraphs"], nlohmann::json::array({"First <b>", "Second"}));
}

TEST_F(OfficeViewDataTest, WorkbooksGiveSheetsOfRows) {
    const std::string book = dir + "/book.xlsx";
    // A cell with t="s" holds an index into the shared strings: 0 is Item and 1 is Paper. The
    // sheet's file is reached from its r:id through the relationships, whose target is relative to
    // xl/.
    ASSERT_TRUE(platform::archive::writeZip(
        book,
        {{"xl/workbook.xml",
          R"(<workbook><sheets><sheet name="Costs" r:id="rId1"/></sheets></workbook>)"},
         {"xl/_rels/workbook.xml.rels",
          R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)"},
         {"xl/sharedStrings.xml", "<sst><si><t>Item</t></si><si><t>Paper</t></si></sst>"},
         {"xl/worksheets/sheet1.xml",
          R"(<worksheet><sheetData><row><c r="A1" t="s"><v>0</v></c><c r="C1"><v>12</v></c></row>)"
          R"(<row><c r="A2" t="s"><v>1</v></c></row></sheetData></worksheet>)"}}));
    auto data = OfficeViewData::read(book);
    ASSERT_EQ(data["kind"], "xlsx") << data.dump();
    ASSERT_EQ(data["sheets"].size(), 1u);
    EXPECT_EQ(data["sheets"][0]["name"], "Costs");
    // B1 is absent from the XML, so an empty string holds its place and 12 stays in the third
    // column. The second row ends at its last cell and is not padded to the width of the first.
    EXPECT_EQ(data["sheets"][0]["rows"], nlohmann::json::parse(R"([["Item","","12"],["Paper"]])"));

    // The old binary format can't be written here, so a stored workbook is read. Its numbers also
    // arrive as text: 3 without decimals, 4.5 with them.
    auto old = OfficeViewData::read(qmtest::sourceRoot() / "app/review/core/tests/data/fruit.xls");
    ASSERT_EQ(old["kind"], "xls") << old.dump();
    EXPECT_EQ(old["sheets"][0]["rows"],
              nlohmann::json::parse(R"([["Name","Amount"],["Apples","3"],["Pears","4.5"]])"));
}

TEST_F(OfficeViewDataTest, UnreadableDocumentsGiveAnError) {
    platform::FileIO::writeAtomic(dir + "/fake.docx", "not a zip");
    platform::FileIO::writeAtomic(dir + "/fake.xls", "not a workbook");
    // The first two exist with the wrong content; the last two are not written at all. Each must
    // give an error entry instead of throwing.
    for (const char *name : {"fake.docx", "fake.xls", "missing.xlsx", "deck.pptx"}) {
        auto data = OfficeViewData::read(dir + "/" + name);
        EXPECT_TRUE(data.contains("error")) << name << ": " << data.dump();
    }
    // The pair is row, then column, both from zero: row 12 gives 11, and AB is 1 * 26 + 2 = 28, so
    // 27.
    EXPECT_EQ(OfficeViewData::cellIndex("AB12"), std::make_pair(11, 27));
    // A reference without letters has no column, and rows count from 1, so row 0 is refused as
    // well.
    EXPECT_FALSE(OfficeViewData::cellIndex("12"));
    EXPECT_FALSE(OfficeViewData::cellIndex("A0"));
}

} // namespace
