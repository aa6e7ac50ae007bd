// Typed page commands from end to end: a real review window and reader page
// under the virtual display, a 12-page document, and the Ask panel driven
// through its own controls (the status bar's Ask button, the typed request,
// Return, Confirm).
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class ReaderPageCommands : public ReaderDesktopTest {
protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped()) return;
        dir = qmtest::makeScratchDir("pagecmd-desktop");
        // New files are shown in a file manager of our own.
        ReviewWCHost host = reviewWCHost();
        host.workspace = workspace;
        setReviewWCHost(host);
    }

    static int pagesOf(const fs::path& path) {
        auto opened = platform::pdf::PdfDocument::open(path.string());
        return opened.document ? opened.document->pageCount() : -1;
    }
    std::vector<fs::path> pdfsIn() {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".pdf") out.push_back(e.path());
        return out;
    }
    // The request typed into the panel's box and sent with Return.
    bool typeRequest(const std::string& text) {
        return qmtest::typeIntoField(*wc, "#askbox", text) && qmtest::gtk::pressKey(XK_Return);
    }

    fs::path dir;
    std::shared_ptr<qmtest::FakeWorkspace> workspace = std::make_shared<qmtest::FakeWorkspace>();
};

TEST_F(ReaderPageCommands, DeletePagesPreviewsAndConfirmWritesANewFileBesideTheDocument) {
    const fs::path doc = qmtest::PdfFixture::pages(12).write(dir / "report.pdf");
    ASSERT_TRUE(open(doc.string()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);

    // The Ask button opens the panel with its one box.
    ASSERT_EQ(evaluate("document.getElementById('askpanel').hidden"), true);
    ASSERT_TRUE(clickOn("#vAsk"));
    ASSERT_EQ(settled("!document.getElementById('askpanel').hidden", true, 10), true);
    EXPECT_EQ(evaluate("document.getElementById('askbox').placeholder"), "Type a page command or a question\u2026");
    EXPECT_EQ(evaluate("document.getElementById('vAsk').getAttribute('aria-pressed')"), "true");

    ASSERT_TRUE(typeRequest("delete pages 3 to 5"));
    const std::string preview = "(function(){var p=document.querySelector('#askoutput .askpreview');"
                                "return p?[p.querySelector('.asktitle').textContent,"
                                "Array.from(p.querySelectorAll('.askfiles li')).map(function(l){return l.textContent}),"
                                "!!p.querySelector('.askconfirm'),!!p.querySelector('.askcancel')]:null})()";
    ASSERT_TRUE(pumpUntil([&] { return evaluate(preview).is_array(); }, 30)) << qmtest::readerLogText();
    const auto shown = evaluate(preview);
    EXPECT_FALSE(shown[0].get<std::string>().empty());
    ASSERT_EQ(shown[1].size(), 1u);
    EXPECT_EQ(shown[2], true);
    EXPECT_EQ(shown[3], true);
    const std::string newName = shown[1][0];
    // Nothing is written before the confirm.
    EXPECT_EQ(pdfsIn(), std::vector<fs::path>{doc});
    snapshotBothThemes("reader-ask-preview");

    ASSERT_TRUE(clickOn("#askoutput .askpreview .askconfirm"));
    const std::string done = "(function(){var d=document.querySelector('#askoutput .askdone li');"
                             "return d?d.textContent:null})()";
    ASSERT_EQ(settled(done, newName, 30), newName) << qmtest::readerLogText();
    // The preview no longer says it is working once the command has finished.
    EXPECT_EQ(
        evaluate("(function(){var m=document.querySelectorAll('#askoutput .askpreview .askmuted');"
                 "return m.length?m[m.length-1].textContent:null})()"),
        "Done.");
    EXPECT_EQ(pagesOf(dir / newName), 9);
    EXPECT_EQ(pagesOf(doc), 12);
    EXPECT_EQ(pdfsIn().size(), 2u);
    EXPECT_EQ(workspace->revealed, (std::vector<std::vector<std::string>>{{(dir / newName).string()}}));

    // Escape closes the panel; the address verb and __qmrSetVerb('ask') open it.
    // On a busy display the key can arrive before the click has given the
    // box the focus; it is pressed again then.
    bool closed = false;
    for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
        ASSERT_TRUE(clickOn("#askbox"));
        ASSERT_TRUE(qmtest::gtk::pressKey(XK_Escape));
        closed = settled("document.getElementById('askpanel').hidden", true, 5) == true;
    }
    EXPECT_TRUE(closed);
    evaluate("__qmrSetVerb('ask'), true");
    EXPECT_EQ(settled("!document.getElementById('askpanel').hidden", true, 10), true);
}

} // namespace
