// The Bates page from end to end: a real review window under the virtual
// display, opened from the reader's Tools menu, driven through the page's own
// controls (typing, clicking Stamp) to stamped copies on disk and the report
// in the page. The test answers the folder chooser (scripted panels) and the
// question (the kit's dialog runner).
#include "app/library/bates/BatesManifest.h"
#include "app/menus/tools/ToolWindows.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"
#include "platform/FileIO.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class BatesPage : public ReaderDesktopTest {
protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        ReviewWCHost host = keptHost;
        host.filePanels = panels;
        host.workspace = workspace;
        setReviewWCHost(std::move(host));
        dir = qmtest::makeScratchDir("bates-desktop");
        ToolWindowServices services;
        services.filePanels = panels;
        services.record = [](const std::string &) {};
        ToolWindows::setShared(std::make_shared<ToolWindows>(*routes, destinations, services));
    }
    void TearDown() override {
        ToolWindows::setShared(nullptr);
        ReaderDesktopTest::TearDown();
    }

    std::string text(const std::string &id) {
        auto t = evaluate("document.getElementById('" + id + "').textContent");
        return t.is_string() ? t.get<std::string>() : std::string("(none)");
    }
    // Replaces a field's text by typing, as a person would. A loaded virtual
    // display can drop a key right after a click, so the field is checked
    // and the typing tried again.
    bool typeInto(const std::string &selector, const std::string &value) {
        const std::string field = "document.querySelector('" + selector + "').value";
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!clickOn(selector))
                return false;
            qmtest::gtk::pressControlKey(XK_a);
            qmtest::gtk::pressKey(XK_BackSpace);
            if (settled(field, std::string(), 3) != "")
                continue;
            if (qmtest::gtk::typeText(value) && settled(field, value, 5) == value)
                return true;
        }
        return false;
    }

    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    std::shared_ptr<qmtest::FakeWorkspace> workspace = std::make_shared<qmtest::FakeWorkspace>();
    fs::path dir;
};

TEST_F(BatesPage, FromTheReaderToolsMenuToStampedCopiesAndTheReport) {
    fs::path folder = dir / "Smith Production";
    fs::create_directories(folder);
    const std::string contract = qmtest::PdfFixture::pages(3).write(folder / "Contract.pdf").string();
    qmtest::PdfFixture::pages(2).write(folder / "Exhibit.pdf");
    platform::image::Bitmap scan{40, 30, std::vector<std::uint8_t>(40 * 30 * 4, 180)};
    ASSERT_TRUE(platform::FileIO::writeAtomic(folder / "scan.png", *platform::image::encodePNG(scan)).ok);

    // The reader on one document of the folder; Tools ▸ Bates numbering…
    ASSERT_TRUE(open(contract));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    ASSERT_EQ(settled("!document.getElementById('toolsmenu').hidden", true), true);
    ASSERT_TRUE(clickOn("#toolsmenu"));
    ASSERT_TRUE(pumpUntil([&] { return evaluate("!!document.querySelector('.qmr-menu')") == true; }, 10));
    panels->openAnswers.push_back({folder.string()});
    ASSERT_TRUE(clickOn(".qmr-menu [data-id=tool-bates]"));
    ASSERT_TRUE(pumpUntil([&] {
        panels->answerPending();
        return windows.size() == 2;
    }, 20));
    ASSERT_EQ(panels->openRequests.size(), 1u);
    EXPECT_TRUE(panels->openRequests[0].chooseFolders);
    EXPECT_EQ(panels->openRequests[0].startFolder, std::optional<std::string>(folder.string()))
        << "the chooser opens at the document's folder";

    // The Bates tab: count, pages and the suggested start.
    wc = windows.back();
    EXPECT_TRUE(wc->isBates);
    EXPECT_FALSE(wc->isReader);
    EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{folder.string()});
    EXPECT_EQ(settled("document.getElementById('summary').textContent", "3 documents \u00b7 6 pages"),
              "3 documents \u00b7 6 pages");
    EXPECT_EQ(evaluate("location.href.split('?')[0]"), "xqengine://pdfjs/tool/bates.html");
    EXPECT_EQ(evaluate("document.getElementById('start').value"), "1");
    EXPECT_EQ(text("foldername"), "Smith Production");
    ASSERT_TRUE(wc->documents());
    EXPECT_TRUE(wc->documents()->allowed().empty()) << "the tool page may read no document";

    ASSERT_TRUE(typeInto("#prefix", "SMITH"));
    EXPECT_EQ(settled("document.getElementById('range').textContent", "Numbers used: SMITH000001 \u2013 SMITH000006"),
              "Numbers used: SMITH000001 \u2013 SMITH000006");
    snapshotByDataTheme("bates-settings");

    // Stamp: the question is answered, the run ends in the report.
    ASSERT_TRUE(clickOn("#stamp"));
    ASSERT_EQ(settled("!document.getElementById('report').hidden", true), true) << text("problem");
    EXPECT_EQ(questions, std::vector<std::string>{"Stamp 3 documents?"});
    EXPECT_EQ(text("reporthead"), "Stamped 3 documents, 6 pages.");
    EXPECT_NE(text("reportlines").find("SMITH000001 \u2013 SMITH000006"), std::string::npos) << text("reportlines");
    const fs::path out = folder / "Bates-Stamped";
    for (const char *copy : {"SMITH000001.pdf", "SMITH000004.pdf", "SMITH000006.pdf"})
        EXPECT_TRUE(fs::exists(out / copy)) << copy;
    EXPECT_TRUE(fs::exists(out / BatesStamper::manifestName));
    EXPECT_EQ(settled("document.getElementById('start').value", "7"), "7") << "the next start is suggested";
    snapshotByDataTheme("bates-report");

    // Show in folder hands the output folder to the file manager.
    ASSERT_TRUE(clickOn("#reveal"));
    ASSERT_TRUE(pumpUntil([&] { return !workspace->revealed.empty(); }, 10));
    EXPECT_EQ(workspace->revealed.back(), std::vector<std::string>{fs::canonical(folder).string() + "/Bates-Stamped"});
    EXPECT_EQ(evaluate("document.getElementById('revealnote').hidden"), true);
    // Without a file manager to take it, the report says so under the button.
    workspace->revealShown = false;
    ASSERT_TRUE(clickOn("#reveal"));
    const std::string noteText = "document.getElementById('revealnote').hidden?'':"
                                 "document.getElementById('revealnote').textContent";
    EXPECT_EQ(
        settled(noteText, "No file manager on this computer could show \u201cBates-Stamped\u201d"),
        "No file manager on this computer could show \u201cBates-Stamped\u201d");

    // A second Stamp: every document was already stamped.
    ASSERT_TRUE(clickOn("#stamp"));
    EXPECT_EQ(settled("document.getElementById('problem').textContent",
                      "Every document was already stamped in this folder."),
              "Every document was already stamped in this folder.");
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(evaluate("document.getElementById('stamp').disabled"), false);

    // The progress view, as a run shows it, for a person to look at.
    evaluate("document.getElementById('problem').hidden=true;document.getElementById('report').hidden=true;"
             "document.getElementById('progress').hidden=false;"
             "qmrBatesProgress('Stamping Exhibit.pdf\\u2026',2,3);true");
    snapshotByDataTheme("bates-progress");
}

} // namespace

namespace {

TEST_F(BatesPage, OrganizeAndRedactPagesLoadWithTheirInputsAndOnlyRedactReadsItsDocument) {
    fs::path folder = dir / "Letters";
    fs::create_directories(folder);
    const std::string memo = qmtest::PdfFixture::pages(1).write(folder / "Memo #2.pdf").string();

    ToolWindows::shared()->openOrganizeFolder(folder.string());
    ASSERT_EQ(windows.size(), 1u);
    wc = windows.back();
    EXPECT_TRUE(wc->isOrganize);
    EXPECT_EQ(settled("document.getElementById('folderpath').textContent", folder.string()), folder.string());
    EXPECT_TRUE(wc->documents()->allowed().empty());

    ToolWindows::shared()->openRedactFile(memo);
    ASSERT_EQ(windows.size(), 2u) << "the organize tab has content: a new tab";
    wc = windows.back();
    EXPECT_TRUE(wc->isRedact);
    EXPECT_FALSE(wc->isOrganize);
    EXPECT_EQ(settled("document.getElementById('name').textContent", "Memo #2.pdf"), "Memo #2.pdf");
    EXPECT_EQ(evaluate("document.getElementById('file').textContent"), memo);
    EXPECT_EQ(wc->documents()->allowed(), std::vector<std::string>{memo});
    EXPECT_TRUE(wc->documents()->resolve(memo).has_value());
}

} // namespace
