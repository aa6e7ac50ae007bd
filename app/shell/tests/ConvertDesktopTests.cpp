// Office documents, text and tables from end to end: the application's own
// routes and destinations, the engine's generator, the real office suite and
// the real pages in a web view under the virtual display. Without the office
// suite installed each test says so and is skipped.
#include "app/shell/ShellOpenDestinations.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/FileIO.h"
#include "platform/archive/ZipReader.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

// The fixed parts each test document shares. The part name in the Override, the relationship's
// Target and the path writeDocx appends all name word/document.xml, so a change to one has to be
// made in the other two.
const std::vector<std::pair<std::string, std::string>> kPackageParts = {
    {"[Content_Types].xml",
     R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
     R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
     R"(<Default Extension="xml" ContentType="application/xml"/>)"
     R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
    {"_rels/.rels",
     R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
     R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
};

// Builds a one-run paragraph from each string and returns the path as text. The strings go into
// the XML unescaped, so callers pass text without markup characters; xml:space="preserve" keeps
// spaces at either end.
std::string writeDocx(const fs::path& path, const std::vector<std::string>& paragraphs) {
    std::string body;
    for (const auto& p : paragraphs) body += "<w:p><w:r><w:t xml:space=\"preserve\">" + p + "</w:t></w:r></w:p>";
    auto parts = kPackageParts;
    parts.emplace_back("word/document.xml",
                       R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
                           body + "</w:body></w:document>");
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value. The path is returned even when the write failed.
    EXPECT_TRUE(platform::archive::writeZip(path.string(), parts));
    return path.string();
}

// Adds the application's own destinations to the reader fixture. A test writes its files into dir,
// opens them through openFile or the converter, and looks at the newest window through wc.
class ConvertDesktop : public ReaderDesktopTest {
protected:
    void SetUp() override {
        // Recorded before the skip, because the test framework runs TearDown even after a skipped
        // SetUp and it has to know how far this one came.
        suiteInstalled = qmtest::onPath("soffice");
        if (!suiteInstalled)
            GTEST_SKIP() << "soffice is not installed on this computer (scripts/bootstrap installs it)";
        ReaderDesktopTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it is checked here before
        // routes is used.
        if (IsSkipped()) return;
        shell = std::make_unique<ShellOpenDestinations>(*routes, [](const std::vector<std::string>&) {});
        dir = qmtest::makeScratchDir("convert-desktop");
    }
    void TearDown() override {
        if (!suiteInstalled) return; // the fixture below was never set up
        ReaderDesktopTest::TearDown();
        shell.reset();
    }
    // Goes through the same route as a file opened from the desktop. On success wc moves to the
    // newest window, which the tests then examine.
    bool openFile(const std::string& file) {
        if (!OpeningRoutes(*routes, *shell).applicationOpen({file}) || windows.empty()) return false;
        wc = windows.back();
        return true;
    }
    // Anything but a string becomes "(none)", so a missing element fails the comparison readably
    // instead of throwing from get.
    std::string text(const std::string& script) {
        auto t = evaluate(script);
        return t.is_string() ? t.get<std::string>() : std::string("(none)");
    }

    bool suiteInstalled = false;
    std::unique_ptr<ShellOpenDestinations> shell;
    fs::path dir;
};

TEST_F(ConvertDesktop, WordAndTextDocumentsReachTheReaderAsPDF) {
    const std::string memo = writeDocx(dir / "Memo.docx", {"Quarterly memo", "Second paragraph"});
    const std::string notes = (dir / "notes.txt").string();
    ASSERT_TRUE(platform::FileIO::writeAtomic(notes, "Plain notes\nline two\n").ok);
    // The text file comes last on purpose: wc still points at its window after the loop, where the
    // edit probe is checked.
    for (const std::string& file : {memo, notes}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(openFile(file));
        // The conversion runs a real office suite on a loaded machine.
        ASSERT_TRUE(qmtest::readerDisplayed(*wc, 240)) << qmtest::readerLogText();
        EXPECT_TRUE(wc->isReader);
        // The tab remembers the document the person opened, not the PDF made from it.
        EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{file});
        // Counts the .page elements when the page has no PDFViewerApplication object.
        EXPECT_GE(evaluate("window.PDFViewerApplication ? PDFViewerApplication.pagesCount : "
                           "document.querySelectorAll('.page').length")
                      .get<int>(),
                  1);
    }
    // The probe ran beside the conversion and the text file is editable.
    EXPECT_EQ(wc->editProbeEditable, std::optional<bool>(true));
    // The answer files are gone.
    for (const auto& entry : fs::directory_iterator(kArchive)) {
        // rfind with position 0 gives 0 just when the name begins with the prefix: ".topdf-1"
        // gives 0 and fails, "a.topdf-1" gives npos and passes.
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.rfind(".topdf-", 0), 0u) << name;
        EXPECT_NE(name.rfind(".editprobe-", 0), 0u) << name;
    }
}

TEST_F(ConvertDesktop, ATableShowsItsRowsInTheGrid) {
    const std::string table = (dir / "Budget.csv").string();
    // The quoted field holds a comma, so splitting on commas alone would give the Paper line four
    // cells instead of three.
    ASSERT_TRUE(platform::FileIO::writeAtomic(table, "Item,Amount,Note\nPaper,12,\"a, b\"\nInk,7.5,<b>bold</b>\n").ok);
    ASSERT_TRUE(openFile(table));
    EXPECT_TRUE(wc->isGrid);
    EXPECT_FALSE(wc->isReader);
    // The header line is a body row like the others, so three lines make three rows and Paper is
    // the second.
    ASSERT_EQ(settled("document.querySelectorAll('#sheet tbody tr').length", 3, 60), 3) << qmtest::readerLogText();
    EXPECT_EQ(text("document.querySelector('#sheet tbody tr:nth-child(2) td:nth-of-type(3)').textContent"), "a, b");
    // Markup in a cell is text, not markup.
    EXPECT_EQ(text("document.querySelector('#sheet tbody tr:nth-child(3) td:nth-of-type(3)').textContent"),
              "<b>bold</b>");
    // The summary counts the header line too.
    EXPECT_EQ(text("document.getElementById('summary').textContent"), "3 rows · 3 columns");
    snapshotByDataTheme("grid-view");
}

TEST_F(ConvertDesktop, TheOfficeViewShowsItsOwnDocumentOnly) {
    const std::string memo = writeDocx(dir / "Letter.docx", {"Dear reader,", "Kind regards"});
    // A real, readable document beside the first, so the 404 below can't be put down to a file
    // that does not exist.
    const std::string other = writeDocx(dir / "Other.docx", {"Not this one"});
    // Calls the converter directly instead of opening the file by its route, which would take a
    // .docx to the reader as a PDF.
    ASSERT_TRUE(shell->converted().openOfficeView(memo, "no spreadsheet app on this computer"));
    wc = windows.back();
    EXPECT_TRUE(wc->isOffice);
    ASSERT_EQ(settled("document.querySelectorAll('#doc p').length", 2, 60), 2) << qmtest::readerLogText();
    EXPECT_EQ(text("document.querySelector('#doc p').textContent"), "Dear reader,");
    ASSERT_TRUE(pumpUntil([] { return qmtest::readerLogText().find("office view: rendered Letter.docx (docx, 2 paragraphs)") !=
                                      std::string::npos; }, 20));
    // The tab's scheme answers for its own document only.
    auto status = qmtest::callPage(*wc->web,
                                   "const r = await fetch('xqpdf://document/?p=' + encodeURIComponent(p) + "
                                   "'&view=office'); return r.status;",
                                   {{"p", other}});
    // ok says that the script ran; the HTTP status is its value, since fetch resolves for a 404 as
    // well.
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.value, 404);
    snapshotByDataTheme("office-view");

    // A workbook: its sheets are tabs a person clicks.
    const std::string book = (dir / "Book.xlsx").string();
    // Each sheet name leads through its r:id to a worksheet file: Costs to rId1 to sheet1.xml,
    // People to rId2 to sheet2.xml. Inline strings spare the package a shared strings part.
    ASSERT_TRUE(platform::archive::writeZip(
        book,
        {{"xl/workbook.xml", R"(<workbook><sheets><sheet name="Costs" r:id="rId1"/><sheet name="People" r:id="rId2"/></sheets></workbook>)"},
         {"xl/_rels/workbook.xml.rels", R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)"
                                        R"(<Relationship Id="rId2" Target="worksheets/sheet2.xml"/></Relationships>)"},
         {"xl/worksheets/sheet1.xml", R"(<worksheet><sheetData><row><c r="A1" t="inlineStr"><is><t>Paper</t></is></c><c r="B1"><v>12</v></c></row></sheetData></worksheet>)"},
         {"xl/worksheets/sheet2.xml", R"(<worksheet><sheetData><row><c r="A1" t="inlineStr"><is><t>Ada</t></is></c></row><row><c r="A2" t="inlineStr"><is><t>Grace</t></is></c></row></sheetData></worksheet>)"}}));
    ASSERT_TRUE(shell->converted().openOfficeView(book, "no spreadsheet app on this computer"));
    wc = windows.back();
    ASSERT_EQ(settled("document.querySelectorAll('#tabs button').length", 2, 60), 2);
    // The first sheet is shown without a click; Paper is its cell A1.
    EXPECT_EQ(text("document.querySelector('#sheet tbody td').textContent"), "Paper");
    ASSERT_TRUE(clickOn("#tabs button:nth-child(2)"));
    // Costs has one row and People two, so waiting for two rows makes sure the sheet has changed
    // before its first cell is read.
    EXPECT_EQ(settled("document.querySelectorAll('#sheet tbody tr').length", 2), 2);
    EXPECT_EQ(text("document.querySelector('#sheet tbody td').textContent"), "Ada");
    snapshotByDataTheme("office-view-workbook");
}

} // namespace
