// Printing chosen files from a folder page with Word documents among them, in
// a real review window under the virtual display: the boxes are ticked and
// Print is clicked, the documents go through the office suite the opening
// route uses, and the print dialog (a recording fake) gets one job. Without
// the office suite installed the test says so and is skipped.
#include "app/menus/printing/PrintRunner.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/archive/ZipReader.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/WordFixture.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

struct Printed {
    std::vector<int> markers; // each page's marker number, -1 for a page without one
    std::optional<std::string> title;
};

class PrintOfficeDesktop : public ReaderDesktopTest {
protected:
    void SetUp() override {
        suiteInstalled = qmtest::onPath("soffice");
        if (!suiteInstalled)
            GTEST_SKIP()
                << "soffice is not installed on this computer (scripts/bootstrap installs it)";
        qmtest::gtk::useDesktopSettingsInMemory();
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        kept = PrintRunner::hooks();
        PrintRunner::set({[this](ReviewWC &, platform::pdf::PdfDocumentRef doc,
                                 const std::optional<std::string> &title) {
                              printed.push_back({qmtest::markerOrder(*doc), title});
                          },
                          [] {}});
        dir = qmtest::makeScratchDir("print-office-desktop");
    }
    void TearDown() override {
        if (!suiteInstalled)
            return; // the fixture below was never set up
        PrintRunner::set(kept);
        ReaderDesktopTest::TearDown();
    }

    std::string marked(const fs::path &path, const std::vector<int> &markers) {
        qmtest::PdfFixture f = qmtest::PdfFixture::pages(0);
        for (int m : markers) {
            qmtest::FixturePage page;
            page.marker = qmtest::pageMarker(m);
            f.add(page);
        }
        return f.write(path).string();
    }
    bool tick(const std::string &name) {
        return clickOn("input.pick[data-path$=" + nlohmann::json(name).dump() + "]");
    }
    nlohmann::json status() {
        return evaluate("document.getElementById('toolstatus').textContent");
    }

    bool suiteInstalled = false;
    PrintRunner::Hooks kept;
    std::vector<Printed> printed;
    fs::path dir;
};

TEST_F(PrintOfficeDesktop, WordDocumentsPrintInTheirPlaceAndOneThatDoesNotConvertIsNamed) {
    const fs::path folder = dir / "Matter";
    fs::create_directories(folder);
    marked(folder / "A Cover.pdf", {1});
    ASSERT_TRUE(qmtest::writeDocxFixture(folder / "B Memo.docx"));
    marked(folder / "C Exhibit.pdf", {2, 3});
    // A package without a document in it: the office suite makes nothing of it.
    ASSERT_TRUE(platform::archive::writeZip((folder / "D Hollow.docx").string(),
                                            {{"notes.txt", "nothing"}}));
    ASSERT_TRUE(dropFolder(folder, "input.pick", 4)) << evaluate("document.body.innerText");

    ASSERT_TRUE(qmtest::clickUntil(*wc, "input.pick[data-path$='A Cover.pdf']",
                                   "!document.getElementById('toolsbar').hidden", true));
    for (const char *name : {"B Memo.docx", "C Exhibit.pdf", "D Hollow.docx"})
        ASSERT_TRUE(tick(name)) << name;
    ASSERT_EQ(settled("document.querySelector('#toolsbar .count').textContent", "4 files selected"),
              "4 files selected");
    ASSERT_TRUE(clickOn("#fa-print"));

    // The bar tells the person what the wait is for.
    EXPECT_TRUE(pumpUntil(
        [&] { return status().get<std::string>().rfind("Converting B Memo.docx", 0) == 0; }, 30))
        << status();
    // The first conversion starts the office suite: a minute or more on a loaded machine.
    ASSERT_TRUE(pumpUntil([&] { return !printed.empty(); }, 300)) << status() << "\n"
                                                                  << qmtest::readerLogText();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].title, "3 files");
    // The Word document's pages (no markers) sit between the two PDFs, in the chosen order.
    const std::vector<int> &pages = printed[0].markers;
    ASSERT_GE(pages.size(), 4u);
    EXPECT_EQ(pages.front(), 1);
    EXPECT_EQ(std::vector<int>(pages.end() - 2, pages.end()), (std::vector<int>{2, 3}));
    EXPECT_EQ(std::count(pages.begin(), pages.end(), -1), static_cast<long>(pages.size() - 3));
    EXPECT_EQ(settled("document.getElementById('toolstatus').textContent",
                      "Couldn’t convert D Hollow.docx to print it"),
              "Couldn’t convert D Hollow.docx to print it");
    snapshotByDesktopScheme("folder-print-office");
}

} // namespace
