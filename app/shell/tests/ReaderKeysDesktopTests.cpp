// The page keys of the reader with real keys in a real reader page: End,
// Home, Page Up and Page Down keep moving the document after the viewer has
// redrawn the page that held the focus (a jump to the end, a zoom) and after
// a click on a status-bar button.
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/testing/PdfFixture.h"

#include <X11/keysym.h>

#include <filesystem>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class ReaderKeysOnTheDesktop : public ReaderDesktopTest {
protected:
    static constexpr int kPages = 12;
    const std::string page = "pdfViewer.currentPageNumber";
    const std::string scroll = "document.getElementById('viewerContainer').scrollTop";
    const std::string focusNow = "(function(){var a=document.activeElement;return a?a.tagName+'#'+a.id+'.'+a.className+' connected='+a.isConnected+' page='+(a.closest('.page')?a.closest('.page').dataset.pageNumber:'-'):'none'})()";

    // Presses the key, waits until `test` (a script) comes true, then until
    // the view stops moving: a page key scrolls smoothly, and a position read
    // while it still glides is not where the key takes it.
    bool keyTakes(unsigned keysym, const std::string &test) {
        if (!qmtest::gtk::pressKey(keysym) || !pumpUntil([&] { return evaluate(test) == true; }, 10))
            return false;
        qmtest::gtk::heldValue([&] { return evaluate(scroll); }, 0.3, 5);
        return true;
    }
};

TEST_F(ReaderKeysOnTheDesktop, PageKeysKeepMovingAfterJumpsZoomsAndButtonClicks) {
    const fs::path dir = qmtest::makeScratchDir("reader-keys");
    const std::string path = qmtest::PdfFixture::pages(kPages).write(dir / "twelve.pdf").string();
    ASSERT_TRUE(open(path));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    awaitReaderRequests();

    // A click on page 1, then End: the last page.
    ASSERT_TRUE(clickOn(".page[data-page-number=\"1\"]"));
    ASSERT_TRUE(keyTakes(XK_End, page + "===" + std::to_string(kPages))) << evaluate(page);
    // The viewer lets the far pages go meanwhile; Page Up still moves back,
    // press after press.
    pumpUntil([] { return false; }, 1.0);
    const auto end = evaluate(scroll);
    ASSERT_TRUE(end.is_number());
    ASSERT_TRUE(keyTakes(XK_Page_Up, scroll + "<" + end.dump())) << evaluate(scroll);
    const auto once = evaluate(scroll);
    ASSERT_TRUE(keyTakes(XK_Page_Up, scroll + "<" + once.dump())) << evaluate(scroll) << " " << evaluate(focusNow);
    const auto twice = evaluate(scroll);
    ASSERT_TRUE(keyTakes(XK_Page_Down, scroll + ">" + twice.dump())) << evaluate(scroll) << " " << evaluate(focusNow);
    ASSERT_TRUE(keyTakes(XK_Home, page + "===1")) << evaluate(page);
    ASSERT_TRUE(keyTakes(XK_End, page + "===" + std::to_string(kPages))) << evaluate(page);

    // A zoom from the status bar redraws every page; Home goes to the top.
    const auto scale = evaluate("pdfViewer.currentScale");
    ASSERT_TRUE(clickOn("#zoomin"));
    ASSERT_TRUE(pumpUntil([&] { return evaluate("pdfViewer.currentScale") != scale; }, 10));
    pumpUntil([] { return false; }, 0.5);
    ASSERT_TRUE(keyTakes(XK_Home, scroll + "===0")) << evaluate(scroll);
    EXPECT_EQ(evaluate(page), 1);
    // And the other keys from the button too.
    ASSERT_TRUE(keyTakes(XK_Page_Down, scroll + ">0")) << evaluate(scroll);
    ASSERT_TRUE(keyTakes(XK_End, page + "===" + std::to_string(kPages))) << evaluate(page);

    // Typing in a field is never taken for a page key.
    ASSERT_TRUE(qmtest::typeIntoField(*wc, "#pagebox", "3"));
    ASSERT_TRUE(qmtest::gtk::pressKey(XK_Home));
    pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(evaluate(page), kPages);
    EXPECT_EQ(evaluate("document.activeElement.id"), "pagebox");
}

} // namespace
