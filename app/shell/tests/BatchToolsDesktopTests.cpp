// The file tools from the reader's Tools menu, end to end: a real review
// window under the virtual display, the menu opened and its entry clicked as
// a person would, the new files on disk and the closing sentence in the page.
#include "app/pdf/tests/CompressFixtures.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "app/support/GeneratedPages.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/url/UrlComponents.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class BatchToolsMenu : public ReaderDesktopTest {
protected:
    void SetUp() override {
        qmtest::gtk::useDesktopSettingsInMemory();
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        ReviewWCHost host = keptHost;
        host.workspace = workspace;
        setReviewWCHost(std::move(host));
        dir = qmtest::makeScratchDir("batch-desktop");
    }

    // Tools ▸ the entry, clicked; the menu's first click into a fresh page is
    // made again if it was lost.
    bool chooseTool(const std::string &id) {
        if (settled("!document.getElementById('toolsmenu').hidden", true) != true)
            return false;
        if (!qmtest::clickUntil(*wc, "#toolsmenu", "!!document.querySelector('.qmr-menu')", true))
            return false;
        return clickOn(".qmr-menu [data-id=tool-" + id + "]");
    }

    std::shared_ptr<qmtest::FakeWorkspace> workspace = std::make_shared<qmtest::FakeWorkspace>();
    fs::path dir;
};

TEST_F(BatchToolsMenu, CompressedCopyAndSplitFromTheToolsMenu) {
    // A scanned-looking page that the saved preset shrinks well.
    const fs::path photo = dir / "Scan.pdf";
    std::ofstream(photo, std::ios::binary) << cfix::onePageImage(cfix::photo(600, 600), 600, 600, "144 0 0 144 100 100");
    ASSERT_TRUE(open(photo.string()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    ASSERT_TRUE(chooseTool("toolop-compress"));
    EXPECT_EQ(toastSays("Made 1 compressed copy."), "Made 1 compressed copy.");
    const fs::path copy = dir / "Scan (compressed).pdf";
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(copy); }, 10));
    EXPECT_LT(fs::file_size(copy), fs::file_size(photo));
    EXPECT_EQ(workspace->revealed.back(), std::vector<std::string>{copy.string()});

    const fs::path report = qmtest::PdfFixture::pages(3).write(dir / "Report.pdf");
    ASSERT_TRUE(open(report.string()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    ASSERT_TRUE(chooseTool("toolop-split"));
    EXPECT_EQ(toastSays("Made 1 file split into pages."), "Made 1 file split into pages.");
    snapshotBothThemes("batch-tools-split-done");
    const fs::path pages = dir / "Report (pages)";
    for (const char *name : {"Report p1.pdf", "Report p2.pdf", "Report p3.pdf"})
        EXPECT_TRUE(fs::exists(pages / name)) << name;

    // Split again: a second folder of its own; the document itself unchanged.
    ASSERT_TRUE(chooseTool("toolop-split"));
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(dir / "Report (pages) 2" / "Report p3.pdf"); }, 20));
    EXPECT_EQ(platform::pdf::PdfDocument::open(report.string()).document->pageCount(), 3);
}

// A folder page: ticking documents brings up the tools bar; Merge PDFs makes
// the merged file beside the first and the bar says so.
TEST_F(BatchToolsMenu, TheFolderPageToolsBarMergesTheChosenPdfs) {
    const fs::path folder = dir / "Matter";
    fs::create_directories(folder);
    qmtest::PdfFixture::pages(1).write(folder / "Brief.pdf");
    qmtest::PdfFixture::pages(2).write(folder / "Exhibit.pdf");
    ASSERT_TRUE(dropFolder(folder, "input.pick", 2)) << evaluate("document.body.innerText");
    EXPECT_EQ(evaluate("document.getElementById('toolsbar').hidden"), true);

    ASSERT_TRUE(qmtest::clickUntil(*wc, "input.pick[data-path$='Brief.pdf']",
                                   "!document.getElementById('toolsbar').hidden", true));
    ASSERT_TRUE(clickOn("input.pick[data-path$='Exhibit.pdf']"));
    ASSERT_EQ(settled("document.querySelector('#toolsbar .count').textContent", "2 files selected"),
              "2 files selected");
    snapshotByDesktopScheme("folder-tools-bar");

    ASSERT_TRUE(clickOn("#toolsbar button[data-op=merge]"));
    EXPECT_EQ(settled("document.getElementById('toolstatus').textContent", "Merged 2 PDFs into one 3-page file."),
              "Merged 2 PDFs into one 3-page file.");
    const fs::path merged = folder / "Brief (merged).pdf";
    ASSERT_TRUE(fs::exists(merged));
    EXPECT_EQ(platform::pdf::PdfDocument::open(merged.string()).document->pageCount(), 3);
    EXPECT_EQ(workspace->revealed.back(), std::vector<std::string>{merged.string()});
}

} // namespace
