// Edit ▸ Undo after a page edit, as a person reaches it: Ctrl+Z on a real
// review window with the real menu bar. The reader's page has nothing of its
// own to undo after a page was deleted, so Undo offers the versions of the
// file kept before each edit; choosing the newest brings the page back.
#include "app/shell/tests/MenuBarDesktopTest.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class UndoOnTheDesktop : public MenuBarDesktopTest {
protected:
    int pagesOnDisk(const std::string &path) {
        auto doc = platform::pdf::PdfDocument::open(path).document;
        return doc ? doc->pageCount() : -1;
    }
    std::vector<int> markersOnDisk(const std::string &path) {
        auto doc = platform::pdf::PdfDocument::open(path).document;
        return doc ? qmtest::markerOrder(*doc) : std::vector<int>{};
    }
};

TEST_F(UndoOnTheDesktop, CtrlZAfterADeletedPageOffersTheVersionBeforeItAndRestoresIt) {
    // Landscape pages: the three thumbnails fit the rail.
    const std::string path =
        qmtest::PdfFixture::pages(3, 792, 612).write(dir / "three.pdf").string();
    ASSERT_TRUE(openDoc(path));
    if (evaluate("document.body.classList.contains('show-thumbs')") != true) {
        ASSERT_TRUE(clickOn("#thumbtgl"));
    }
    const std::string second = ".thumb[data-page=\"2\"] button.thumbpage";
    ASSERT_EQ(settled("!!document.querySelector('" + second + "')", true), true);

    // Delete page 2 from its thumbnail's menu; the question is answered yes.
    ASSERT_TRUE(clickOn(second, 3));
    ASSERT_EQ(settled("!!document.querySelector('.qmr-menu [data-id=delete]')", true), true);
    ASSERT_TRUE(clickOn(".qmr-menu [data-id=delete]"));
    ASSERT_TRUE(pumpUntil([&] { return pagesOnDisk(path) == 2; }, 30));
    ASSERT_EQ(toastSays("Deleted page 2"), "Deleted page 2");
    ASSERT_TRUE(pumpUntil([&] { return qmtest::readerDisplayed(*wc); }, 60));

    // Ctrl+Z with the focus on the document, as a person presses it.
    ASSERT_TRUE(focus(windowOf(wc)));
    ASSERT_TRUE(clickOn("#viewerContainer"));
    ran.clear();
    ASSERT_TRUE(keys("ctrl+z"));
    ASSERT_TRUE(pumpUntil([&] { return ranCommand("undoMenu"); }, 10)) << "Ctrl+Z reached no Undo";
    ASSERT_EQ(settled("!!document.querySelector('.qmr-menu [data-id=version-0]')", true), true)
        << "Undo offered no earlier version";
    EXPECT_EQ(pagesOnDisk(path), 2) << "offering changes nothing yet";

    // The newest version is the one kept just before the delete.
    const size_t asked = questions.size();
    ASSERT_TRUE(clickOn(".qmr-menu [data-id=version-0]"));
    ASSERT_TRUE(pumpUntil([&] { return pagesOnDisk(path) == 3; }, 30));
    EXPECT_EQ(markersOnDisk(path), (std::vector<int>{0, 1, 2}));
    ASSERT_GT(questions.size(), asked);
    EXPECT_EQ(questions.back(), "Restore this version?");
}

} // namespace
