// A folder page's page previews and the reader's Dropbox rows, end to end: a
// real review window under the virtual display, the controls clicked as a
// person would, the real review script drawing the pages, and a fake rclone
// on PATH standing in for the Dropbox.
#include "app/review/core/ReviewBridgeHost.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "app/support/GeneratedPages.h"
#include "platform/Paths.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/FakeDefaultApps.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

// Swaps the process-wide review bridge host for a copy whose browser and clipboard only record,
// and can put a fake rclone first on PATH. Both changes outlast a test, so TearDown undoes them.
class PreviewsDropboxWeb : public ReaderDesktopTest {
protected:
    void SetUp() override {
        // Goes before the base SetUp, so whatever that starts already finds the in-memory
        // settings.
        qmtest::gtk::useDesktopSettingsInMemory();
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        keptBridge = reviewBridgeHost();
        ReviewBridgeHost bridge = keptBridge;
        bridge.defaultApps = browser;
        // The lambda holds this fixture, so the host must not stay installed once the test is
        // over.
        bridge.copyToClipboard = [this](const std::string &text) {
            clipboard.push_back(text);
            return true;
        };
        setReviewBridgeHost(bridge);
        dir = qmtest::makeScratchDir("previews-desktop");
    }
    void TearDown() override {
        ReaderDesktopTest::TearDown();
        // After a skipped SetUp no host was kept, and installing the empty keptBridge would wipe
        // out the real one.
        if (keptBridge.defaultApps)
            setReviewBridgeHost(keptBridge);
        if (!savedPath.empty())
            ::setenv("PATH", savedPath.c_str(), 1);
    }
    // An rclone on PATH that prints a share link.
    void fakeRclone() {
        const fs::path bin = dir / "bin";
        fs::create_directories(bin);
        // The link ends in the last part of the second argument, taken as it stands: a path ending
        // in "Cases/Brief 1.pdf" gives "Brief 1.pdf?dl=0", space included. The unnamed stream
        // closes at the end of the statement, so the script is complete before it is made
        // executable.
        std::ofstream(bin / "rclone") << "#!/bin/sh\necho \"https://www.dropbox.com/s/t/$(basename \"$2\")?dl=0\"\n";
        fs::permissions(bin / "rclone", fs::perms(0755));
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
    }
    // Tools ▸ the menu open; whether a row with the id is in it.
    bool toolsMenuOpen() {
        if (settled("!document.getElementById('toolsmenu').hidden", true) != true)
            return false;
        return qmtest::clickUntil(*wc, "#toolsmenu", "!!document.querySelector('.qmr-menu')", true);
    }
    // Reads the page once without waiting, and a closed menu gives false for any id. Call
    // toolsMenuOpen first, or a missing row proves nothing.
    bool hasRow(const std::string &id) {
        return evaluate("!!document.querySelector('.qmr-menu [data-id=" + id + "]')") == true;
    }
    void closeMenu() {
        evaluate("document.dispatchEvent(new KeyboardEvent('keydown',{key:'Escape',bubbles:true})),true");
        settled("!document.querySelector('.qmr-menu')", true, 5);
    }
    std::vector<std::string> pagesFilesLeft() const {
        std::vector<std::string> left;
        // The rfind from position 0 matches only names that begin with ".pages-".
        for (const auto &entry : fs::directory_iterator(kArchive))
            if (entry.path().filename().string().rfind(".pages-", 0) == 0)
                left.push_back(entry.path().string());
        return left;
    }

    // Shared with the bridge, so the test can read which addresses the page's commands opened.
    std::shared_ptr<qmtest::FakeDefaultApps> browser = std::make_shared<qmtest::FakeDefaultApps>();
    std::vector<std::string> clipboard;
    ReviewBridgeHost keptBridge;
    // PATH as it was before fakeRclone; empty means the test never changed it.
    std::string savedPath;
    fs::path dir;
};

TEST_F(PreviewsDropboxWeb, TheFolderPageShowsTheListedFilesPages) {
    const fs::path folder = dir / "Matter";
    fs::create_directories(folder);
    // The page counts differ, so the number of pictures in the panel tells which document it
    // shows.
    qmtest::PdfFixture::pages(1).write(folder / "Brief.pdf");
    qmtest::PdfFixture::pages(2).write(folder / "Exhibit.pdf");
    qmtest::PdfFixture::pages(3).write(folder / "Notes.pdf");
    ASSERT_TRUE(dropFolder(folder, "button.pagesbtn", 3)) << evaluate("document.body.innerText");
    EXPECT_EQ(evaluate("document.getElementById('pagespanel').hidden"), true);

    ASSERT_TRUE(qmtest::clickUntil(*wc, "button.pagesbtn[data-path$='Brief.pdf']",
                                   "!document.getElementById('pagespanel').hidden", true));
    EXPECT_EQ(settled("document.querySelectorAll('#pagespanel .shots img').length", 1, 60), 1);
    EXPECT_EQ(evaluate("document.querySelector('#pagespanel .note').textContent"), "1 page");
    EXPECT_EQ(evaluate("document.querySelector('#pagespanel h2').textContent"), "Brief.pdf");

    // The next documents were drawn ahead: the second shows its two pages.
    ASSERT_TRUE(clickOn("button.pagesbtn[data-path$='Exhibit.pdf']"));
    // Exactly two, not three: the first document's picture must be gone, not merely joined by the
    // new ones.
    EXPECT_EQ(settled("document.querySelectorAll('#pagespanel .shots img').length", 2, 60), 2);
    EXPECT_EQ(evaluate("[...document.querySelectorAll('#pagespanel figcaption')].map(c=>c.textContent).join()"),
              "Page 1,Page 2");
    snapshotByDesktopScheme("folder-page-previews");

    ASSERT_TRUE(clickOn("#pagespanel button.close"));
    EXPECT_EQ(settled("document.getElementById('pagespanel').hidden", true), true);
    // Closing the panel must also lead to the drawn pages' files being removed from the archive
    // folder. That may come later than the panel hiding, so it is waited for.
    ASSERT_TRUE(pumpUntil([&] { return pagesFilesLeft().empty(); }, 60)) << pagesFilesLeft().front();
}

TEST_F(PreviewsDropboxWeb, TheReaderOffersTheDropboxRowsForDropboxDocumentsOnly) {
    fakeRclone();
    // The space in the name shows the two addresses apart: the copied link keeps it as rclone
    // printed it, while the web address carries it as %20.
    const fs::path inside = platform::Paths::home() / "Dropbox" / "Cases" / "Brief 1.pdf";
    fs::create_directories(inside.parent_path());
    qmtest::PdfFixture::pages(1).write(inside);
    ASSERT_TRUE(open(inside.string()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    ASSERT_TRUE(toolsMenuOpen());
    ASSERT_TRUE(hasRow("tool-dropboxhistory"));
    ASSERT_TRUE(clickOn(".qmr-menu [data-id=tool-dropboxlink]"));
    EXPECT_EQ(toastSays("Dropbox link copied"), "Dropbox link copied");
    EXPECT_EQ(clipboard, std::vector<std::string>{"https://www.dropbox.com/s/t/Brief 1.pdf?dl=0"});

    ASSERT_TRUE(toolsMenuOpen());
    ASSERT_TRUE(clickOn(".qmr-menu [data-id=tool-dropboxhistory]"));
    EXPECT_EQ(toastSays("Opening in Dropbox. Click \u22EF \u2192 Version history"),
              "Opening in Dropbox. Click \u22EF \u2192 Version history");
    // The path below the Dropbox folder is split: "Cases" becomes the folder in the address and
    // the file name its preview value.
    EXPECT_EQ(browser->opened, std::vector<std::string>{"https://www.dropbox.com/home/Cases?preview=Brief%201.pdf"});

    // The fake rclone is still on PATH here, so only the document's place can be what hides the
    // rows.
    const fs::path outside = dir / "Elsewhere.pdf";
    qmtest::PdfFixture::pages(1).write(outside);
    ASSERT_TRUE(open(outside.string()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    ASSERT_TRUE(toolsMenuOpen());
    // A row that is present shows the menu has been filled, which gives the two absences below
    // their meaning.
    EXPECT_TRUE(hasRow("tool-openmenu"));
    EXPECT_FALSE(hasRow("tool-dropboxlink"));
    EXPECT_FALSE(hasRow("tool-dropboxhistory"));
}

} // namespace
