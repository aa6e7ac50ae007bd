// Page operations from end to end: a real review window and reader page under
// the virtual display, driven through the page's own controls with real
// input. Each edit goes from the thumbnail rail through the router to the
// file on disk and back to a toast in the reloaded page. The test answers the
// questions (the kit's dialog runner) and the save panel (scripted panels).
#include "app/library/identity/DocIdentity.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/PdfFixture.h"

#include <X11/keysym.h>

#include <filesystem>

namespace fs = std::filesystem;
using platform::pdf::PdfDocument;
using qmtest::gtk::pumpUntil;

namespace {

class PageOpsOnTheDesktop : public ReaderDesktopTest {
protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        ReviewWCHost host = keptHost;
        host.filePanels = panels;
        host.workspace = workspace;
        setReviewWCHost(std::move(host));
        dir = qmtest::makeScratchDir("pageops-desktop");
    }

    // The reader shows the window's current load, with its thumbnails drawn.
    bool readerReady() {
        if (!displayed())
            return false;
        if (evaluate("document.body.classList.contains('show-thumbs')") != true && !clickOn("#thumbtgl"))
            return false;
        return pumpUntil([&] {
            auto drawn = evaluate("Array.from(document.querySelectorAll('#thumbs img'))"
                                  ".filter(i=>i.complete&&i.naturalWidth>0).length");
            return drawn.is_number() && drawn == evaluate("pdfViewer.pagesCount");
        }, 60);
    }

    static std::string thumb(int page) {
        return ".thumb[data-page=\"" + std::to_string(page) + "\"] button.thumbpage";
    }
    // Right-clicks a thumbnail and chooses an entry of its menu.
    bool fromThumbnailMenu(int page, const std::string &entry) {
        if (!clickOn(thumb(page), 3))
            return false;
        if (!pumpUntil([&] { return evaluate("!!document.querySelector('.qmr-menu')") == true; }, 10))
            return false;
        return clickOn(".qmr-menu [data-id=" + entry + "]");
    }
    // The document on disk as it reads back now.
    platform::pdf::PdfDocumentRef onDisk(const std::string &path) { return PdfDocument::open(path).document; }
    // Waits until the file on disk holds `pages` pages.
    bool fileHasPages(int pages) {
        return pumpUntil([&] {
            auto doc = onDisk(path);
            return doc && doc->pageCount() == pages;
        }, 30);
    }

    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    std::shared_ptr<qmtest::FakeWorkspace> workspace = std::make_shared<qmtest::FakeWorkspace>();
    fs::path dir;
    std::string path;
};

TEST_F(PageOpsOnTheDesktop, RotateDeleteMoveAndExtractReachTheFileOnDisk) {
    // Landscape pages: the four thumbnails fit the rail without scrolling.
    path = qmtest::PdfFixture::pages(4, 792, 612).write(dir / "four.pdf").string();
    ASSERT_TRUE(open(path));
    ASSERT_TRUE(readerReady()) << qmtest::pageState(*wc->web);

    // Rotate page 2 to the right, from its thumbnail's menu.
    long long gen = wc->loadGen;
    ASSERT_TRUE(fromThumbnailMenu(2, "rotateright"));
    ASSERT_TRUE(pumpUntil([&] {
        auto doc = onDisk(path);
        return doc && doc->rotation(1) == 90;
    }, 30));
    EXPECT_EQ(toastSays("Rotated page 2"), "Rotated page 2");
    EXPECT_GT(wc->loadGen, gen) << "the reader reloads the changed file";
    EXPECT_EQ(questions.back(), "Rotate page 2 in “four.pdf”?");
    ASSERT_TRUE(readerReady());

    // Delete page 3: the question is answered, the page goes.
    ASSERT_TRUE(fromThumbnailMenu(3, "delete"));
    ASSERT_TRUE(fileHasPages(3));
    EXPECT_EQ(questions.back(), "Delete page 3 from “four.pdf”?");
    EXPECT_EQ(qmtest::markerOrder(*onDisk(path)), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(toastSays("Deleted page 3"), "Deleted page 3");
    ASSERT_TRUE(readerReady());

    // Drag the last page (the old page 4) to the front.
    double x = 0, y = 0, tx = 0, ty = 0;
    ASSERT_TRUE(screenPoint(thumb(3), &x, &y));
    ASSERT_TRUE(screenPoint(thumb(1), &tx, &ty, 6));
    qmtest::gtk::movePointer(x, y);
    qmtest::gtk::pressButton(1, true);
    for (int i = 1; i <= 10; ++i)
        qmtest::gtk::movePointer(x + (tx - x) * i / 10, y + (ty - y) * i / 10);
    qmtest::gtk::pressButton(1, false);
    ASSERT_TRUE(pumpUntil([&] {
        auto doc = onDisk(path);
        return doc && qmtest::markerOrder(*doc) == std::vector<int>{3, 0, 1};
    }, 30));
    EXPECT_EQ(questions.back(), "Move page 3 in “four.pdf”?");
    EXPECT_EQ(toastSays("Moved page 3"), "Moved page 3");
    EXPECT_EQ(onDisk(path)->rotation(2), 90) << "the rotated page kept its turn";
    ASSERT_TRUE(readerReady());

    // Extract page 1 into a new file through the save panel; the document
    // stays as it is.
    const std::string extracted = (dir / "front page.pdf").string();
    panels->saveAnswers.push_back(extracted);
    const size_t asked = questions.size();
    ASSERT_TRUE(fromThumbnailMenu(1, "extract"));
    ASSERT_TRUE(pumpUntil([&] {
        panels->answerPending();
        return fs::exists(extracted);
    }, 30));
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(panels->saveRequests[0].suggestedName, "four - pages.pdf");
    auto front = onDisk(extracted);
    ASSERT_TRUE(front);
    EXPECT_EQ(qmtest::markerOrder(*front), (std::vector<int>{3}));
    EXPECT_EQ(toastSays("Extracted 1 page"), "Extracted 1 page");
    EXPECT_EQ(workspace->revealed, (std::vector<std::vector<std::string>>{{extracted}}));
    EXPECT_EQ(questions.size(), asked) << "a new file needs no question";
    EXPECT_EQ(qmtest::markerOrder(*onDisk(path)), (std::vector<int>{3, 0, 1}));

    // No hidden temporary file is left beside the document.
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind(".qmr-pageop-", 0), std::string::npos)
            << entry.path();
}

// A page operation that fails while the offer to become the default
// application is up: its message stands clear above the offer, not under it.
TEST_F(PageOpsOnTheDesktop, AFailureShowsAboveTheDefaultOffer) {
    path = qmtest::PdfFixture::pages(2).write(dir / "two.pdf").string();
    ASSERT_TRUE(open(path));
    ASSERT_TRUE(readerReady()) << qmtest::pageState(*wc->web);
    awaitReaderRequests();
    // The application makes its offer, as it does once a document shows.
    evaluate("qmrOfferDefault(0, 4), true");
    ASSERT_EQ(settled("!document.getElementById('defaultOffer').hidden", true), true);

    // Extract into a folder that cannot take the file: the write fails.
    panels->saveAnswers.push_back((dir / "gone" / "page.pdf").string());
    ASSERT_TRUE(fromThumbnailMenu(1, "extract"));
    ASSERT_TRUE(pumpUntil([&] {
        panels->answerPending();
        return evaluate("document.getElementById('toast').classList.contains('shown')") == true;
    }, 30));
    EXPECT_EQ(toastSays("Couldn\u2019t extract pages"), "Couldn\u2019t extract pages");
    const std::string clear =
        "(function(){var t=document.getElementById('toast').getBoundingClientRect(),"
        "c=document.getElementById('defaultOffer').getBoundingClientRect();"
        "return t.height>0&&t.top>=0&&t.bottom<=c.top})()";
    EXPECT_EQ(settled(clear, true, 5), true);
    snapshotBothThemes("reader-toast-over-default-offer");
}

} // namespace
