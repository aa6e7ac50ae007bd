// File ▸ Visual Page Diff (two PDFs)… from the real menu bar of a reader
// window: the same two-PDF chooser the reader's Tools menu opens (scripted
// panels), and the comparison in a new tab of the delegate.
#include "app/shell/VisualCompareShell.h"
#include "app/shell/tests/MenuBarDesktopTest.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using qmtest::PdfFixture;
using qmtest::gtk::pumpUntil;

namespace {

class VisualPageDiffMenu : public MenuBarDesktopTest {
protected:
    void SetUp() override {
        MenuBarDesktopTest::SetUp();
        if (IsSkipped())
            return;
        ReviewWCHost host = reviewWCHost();
        host.filePanels = panels;
        host.openVisualCompare = [this](const std::string &a, const std::string &b) {
            VisualCompareShell::openVisualCompareDocs(*routes, destinations, a, b);
        };
        setReviewWCHost(std::move(host));
    }

    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
};

TEST_F(VisualPageDiffMenu, TheFileMenuItemOpensTheComparisonOfTheTwoChosenPdfs) {
    const fs::path a = PdfFixture::pages(2).write(dir / "Lease v1.pdf");
    const fs::path b = PdfFixture::pages(2).write(dir / "Lease v2.pdf");
    ASSERT_TRUE(openDoc(a));
    ASSERT_TRUE(focus(windowOf(wc)));
    menubar_ui::validate();
    ASSERT_TRUE(pumpUntil([&] { return actionEnabled("openVisualCompare"); }, 5));

    panels->openAnswers = {{a.string(), b.string()}};
    const size_t tabsBefore = delegate->windows.size();
    ASSERT_TRUE(clickLabel("File"));
    ASSERT_TRUE(clickLabel("Visual Page Diff (two PDFs)…"));
    ASSERT_TRUE(pumpUntil(
        [&] {
            panels->answerPending();
            return delegate->windows.size() == tabsBefore + 1;
        },
        20))
        << "no comparison opened";
    EXPECT_TRUE(ranCommand("openVisualCompare"));
    // The reader's own chooser: several PDFs at once, starting beside the document.
    ASSERT_EQ(panels->openRequests.size(), 1u);
    EXPECT_TRUE(panels->openRequests[0].multiple);
    EXPECT_EQ(panels->openRequests[0].extensions, std::vector<std::string>{"pdf"});
    EXPECT_EQ(panels->openRequests[0].prompt, "Compare");
    auto compare = delegate->windows.back();
    EXPECT_EQ(compare->sourcePaths, (std::vector<std::string>{a.string(), b.string()}));
    EXPECT_EQ(qmtest::settled(*compare, "document.title", "Visual compare"), "Visual compare");
    EXPECT_EQ(
        qmtest::settled(*compare, "document.getElementById('nameB').textContent", "Lease v2.pdf"),
        "Lease v2.pdf");
}

} // namespace
