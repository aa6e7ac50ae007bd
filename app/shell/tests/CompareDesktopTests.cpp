// Comparing two versions from end to end, under the virtual display: the
// compare intake page driven through its own controls with real clicks, the
// engine's review generator run for real (launcher, generator, pdftotext),
// the result loaded through the loading page's watch and its pages drawn by
// the tab's own "xqpage" scheme; a folder dropped on a tab becomes a review
// of its documents. Screens of the intake, review and cancelled pages are
// written in light and dark to QM_TEST_SHOTS when it names a folder.
#include "app/library/identity/DocIdentity.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/AssistVerbs.h"
#include "app/review/tools/ReviewRuns.h"
#include "app/shell/AskPage.h"
#include "app/shell/CompareIntakePage.h"
#include "app/support/ProcessValues.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/tests/ReaderOpenTestUtil.h"
#include "app/shell/ui/ShellWindows.h"
#include "app/support/GeneratedPages.h"
#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/AdwAppearance.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class CompareOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::gtk::useDesktopSettingsInMemory();
        QM_REQUIRE_INPUT();
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        setProcessValues();
        shell_ui::installWindows();
        platform::gtk::bindMainQueue();
        platform::gtk::installAdwAppearance();
        keptHost = reviewWCHost();
        ReviewWCHost host = keptHost;
        host.filePanels = panels;
        setReviewWCHost(std::move(host));
        dir = qmtest::makeScratchDir("compare-desktop");
    }
    void TearDown() override {
        if (wc && wc->engineRun) wc->engineRun->signalGroup(SIGKILL);
        qmtest::closeAll(windows);
        setReviewWCHost(keptHost);
        platform::gtk::unbindMainQueue();
    }

    std::shared_ptr<ReviewWC> open(const std::string& url) {
        wc = ReviewWC::create(url);
        windows.push_back(wc);
        return wc;
    }
    nlohmann::json evaluate(const std::string& script) { return qmtest::evaluate(*wc, script); }
    nlohmann::json settled(const std::string& script, const nlohmann::json& want, double seconds = 30) {
        return qmtest::settled(*wc, script, want, seconds);
    }
    bool clickOn(const std::string& selector) { return qmtest::clickOn(*wc, selector); }
    // The page as shown now, light then dark, for a person to look at.
    void snapshotBothThemes(const std::string& name) {
        qmtest::snapshotBothThemes(*wc->web, name, [](const std::string& theme) {
            qmtest::gtk::setDesktopColorScheme("prefer-" + theme);
        }, 0.5);
        qmtest::gtk::setDesktopColorScheme("prefer-light");
    }
    // Two versions that differ in one word on page 2.
    std::pair<std::string, std::string> twoVersions() {
        auto make = [&](const std::string& word, const std::string& name) {
            qmtest::PdfFixture f = qmtest::PdfFixture::pages(0);
            for (const std::string& text : {std::string("Same opening page"), "The fee is " + word}) {
                qmtest::FixturePage page;
                page.marker = text;
                f.add(page);
            }
            return f.write(dir / name).string();
        };
        return {make("ten", "Contract v1.pdf"), make("twelve", "Contract v2.pdf")};
    }

    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    ReviewWCHost keptHost;
    fs::path dir;
    std::shared_ptr<ReviewWC> wc;
    std::vector<std::shared_ptr<ReviewWC>> windows;
};

// The intake page written as the application writes it, with a prefill.
std::string intakeFile(const std::optional<std::string>& prefill) {
    std::error_code ec;
    fs::create_directories(kArchive, ec);
    const std::string file = kArchive + "/.cmpintake-test.html";
    EXPECT_TRUE(platform::FileIO::writeAtomic(file, compareIntakePage(prefill)).ok);
    return file;
}

using CompareIntake = CompareOnTheDesktop;
using AskPageOnTheDesktop = CompareOnTheDesktop;
using CompareReview = CompareOnTheDesktop;

TEST_F(CompareIntake, APrefillNamingAScriptEndRendersAndCompareWaitsForBothSlots) {
    const std::string odd = (dir / "</script><script>document.title='x'</script>").string() + "/old \"v1\".pdf";
    open(platform::fileURLForPath(intakeFile(odd)));
    wc->isCompareIntake = true;
    ASSERT_EQ(settled("window.__intakeReady === true", true), true);
    EXPECT_EQ(evaluate("document.title"), "Compare documents");
    EXPECT_EQ(evaluate("document.querySelector('#slot-a .name').textContent"), "old \"v1\".pdf");
    EXPECT_EQ(evaluate("document.querySelector('#slot-a .name').title"), odd);
    EXPECT_EQ(evaluate("document.querySelector('#slot-b .big').textContent"), "Drop the newer document here");
    EXPECT_EQ(evaluate("document.getElementById('go').getAttribute('aria-disabled')"), "true");
    const size_t loads = evaluate("performance.getEntriesByType('navigation').length").get<size_t>();
    ASSERT_TRUE(clickOn("#go"));
    pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(wc->reviewMode, std::nullopt) << "Compare sends nothing while a slot is empty";
    EXPECT_EQ(evaluate("performance.getEntriesByType('navigation').length"), loads);
    snapshotBothThemes("compare-intake-prefilled");

    // The remove control empties the slot without opening the chooser.
    ASSERT_TRUE(clickOn("#slot-a .rm"));
    EXPECT_EQ(settled("document.querySelector('#slot-a .big').textContent", "Drop the older document here"),
              "Drop the older document here");
    EXPECT_TRUE(panels->openRequests.empty());
}

TEST_F(CompareIntake, TheReadersToolsMenuComparesTheShownDocument) {
    auto [older, newer] = twoVersions();
    ShellOpenRoutesHost routes(windows);
    OpenDestinations destinations;
    ASSERT_TRUE(OpeningRoutes(routes, destinations).applicationOpen({older}));
    ASSERT_FALSE(windows.empty());
    wc = windows.back();
    ASSERT_TRUE(qmtest::readerDisplayed(*wc)) << qmtest::pageState(*wc->web);
    const ReviewRunsHost kept = reviewRunsHost();
    std::vector<std::optional<std::string>> asked;
    ReviewRunsHost runs = kept;
    runs.appDelegate = true;
    runs.openCompareIntake = [&](const std::optional<std::string>& prefill) { asked.push_back(prefill); };
    setReviewRunsHost(runs);
    ASSERT_TRUE(clickOn("#toolsmenu"));
    ASSERT_TRUE(pumpUntil([&] { return evaluate("!!document.querySelector('.qmr-menu')") == true; }, 10));
    EXPECT_EQ(evaluate("document.querySelector('.qmr-menu [data-id=tool-comparethis]').textContent"),
              "Compare with another version\u2026");
    ASSERT_TRUE(clickOn(".qmr-menu [data-id=tool-comparethis]"));
    pumpUntil([&] { return !asked.empty(); }, 10);
    setReviewRunsHost(kept);
    EXPECT_EQ(asked, std::vector<std::optional<std::string>>{older});
}

TEST_F(CompareReview, PickingSwappingAndCompareBoxTheChangedWordOnBothSides) {
    if (platform::Process::which("pdftotext").empty()) GTEST_SKIP() << "poppler-utils is not installed";
    auto [older, newer] = twoVersions();
    open(platform::fileURLForPath(intakeFile(std::nullopt)));
    wc->isCompareIntake = true;
    ASSERT_EQ(settled("window.__intakeReady === true", true), true);
    snapshotBothThemes("compare-intake");

    // Slot A gets the newer one by mistake, slot B the older; swap mends it.
    panels->openAnswers = {{newer}, {older}};
    ASSERT_TRUE(clickOn("#slot-a"));
    pumpUntil([&] { return !panels->openRequests.empty(); }, 10);
    panels->answerPending();
    ASSERT_EQ(settled("document.querySelector('#slot-a .name').textContent", "Contract v2.pdf"), "Contract v2.pdf");
    ASSERT_TRUE(clickOn("#slot-b"));
    pumpUntil([&] { return panels->openRequests.size() == 2; }, 10);
    panels->answerPending();
    ASSERT_EQ(settled("document.querySelector('#slot-b .name').textContent", "Contract v1.pdf"), "Contract v1.pdf");
    EXPECT_EQ(panels->openRequests[1].title, "Choose the newer (B) document. PDF, Word, or text.");
    ASSERT_TRUE(clickOn("#swap"));
    ASSERT_EQ(settled("document.querySelector('#slot-a .name').textContent", "Contract v1.pdf"), "Contract v1.pdf");

    ASSERT_TRUE(clickOn("#go"));
    ASSERT_TRUE(pumpUntil([&] { return wc->reviewMode == std::optional<std::string>("compare"); }, 10));
    EXPECT_EQ(wc->sourcePaths, (std::vector<std::string>{older, newer}));
    EXPECT_FALSE(wc->isCompareIntake);
    // The generator rewrites the loading page; the watch loads the result.
    ASSERT_EQ(settled("!!document.getElementById('summary')", true, 90), true) << evaluate("document.body.innerText");
    EXPECT_EQ(evaluate("document.getElementById('summary').textContent"),
              "Compare mode · 1 word removed · 1 word added");
    for (const char* side : {"del", "ins"}) {
        EXPECT_EQ(evaluate("Array.from(document.querySelectorAll('.box." + std::string(side) +
                           "')).map(b=>b.parentElement.dataset.page)"),
                  nlohmann::json::array({"2"}))
            << side;
    }
    // Both documents' pages come from the tab's own page scheme.
    ASSERT_EQ(settled("Array.from(document.querySelectorAll('.pg img')).filter(i=>i.complete&&i.naturalWidth>0).length",
                      4, 60),
              4);
    evaluate("document.querySelector('.box.ins').scrollIntoView({block:'center'}),true");
    snapshotBothThemes("compare-review");
}

TEST_F(CompareReview, AFolderDroppedOnATabIsReviewedWithItsDocumentsListed) {
    const fs::path folder = dir / "Matter";
    fs::create_directories(folder / "Exhibits");
    qmtest::PdfFixture::pages(1).write(folder / "Brief.pdf");
    qmtest::PdfFixture::pages(2).write(folder / "Exhibits" / "Exhibit A.pdf");
    std::ofstream(folder / "notes.bin") << "not a document";
    open(platform::fileURLForPath(newLoadingFile()));
    ASSERT_TRUE(wc->container.performDrop({platform::fileURLForPath(folder.string())}, {200, 200}));
    ASSERT_TRUE(pumpUntil([&] { return wc->sourcePaths == std::vector<std::string>{folder.string()}; }, 10));
    ASSERT_EQ(settled("document.querySelectorAll('ul.docs a').length", 2, 90), 2) << evaluate("document.body.innerText");
    EXPECT_EQ(evaluate("Array.from(document.querySelectorAll('ul.docs a')).map(a=>decodeURIComponent(a.getAttribute('href')))"),
              nlohmann::json::array({"qeliz://reader?path=" + (folder / "Brief.pdf").string(),
                                     "qeliz://reader?path=" + (folder / "Exhibits" / "Exhibit A.pdf").string()}));
    snapshotBothThemes("review-folder");

    // Cancelling shows the cancelled page in the tab.
    wc->loadingFile = newLoadingFile();
    wc->doCancel();
    ASSERT_EQ(settled("document.body.innerText.includes('Review canceled. What next?')", true), true);
    snapshotBothThemes("review-cancelled");
}

TEST_F(AskPageOnTheDesktop, AFolderPageAsksOneFileAndShowsTheAnswerWithItsPages) {
    // A real folder: the tab's router lets the page ask only about what the
    // tab shows.
    const fs::path matter = qmtest::makeScratchDir("Matter");
    AskPageFill fill;
    fill.doc = matter.string() + "/";
    fill.name = "Matter </script>";
    fill.isFolder = true;
    fill.files = {{"Brief.pdf", "PDF"}, {"Lease.docx", "DOCX"}};
    fill.count = 3;
    const std::string file = kArchive + "/.ask-test.html";
    std::error_code ec;
    fs::create_directories(kArchive, ec);
    ASSERT_TRUE(platform::FileIO::writeAtomic(file, askPage(fill)).ok);
    open(platform::fileURLForPath(file));
    wc->sourcePaths = {matter.string()};
    ASSERT_EQ(settled("document.getElementById('scopeSub').textContent", "Folder \u00B7 3 documents"),
              "Folder \u00B7 3 documents");
    EXPECT_EQ(evaluate("document.getElementById('scopeName').textContent"), "Matter </script>");
    EXPECT_EQ(evaluate("document.querySelector('#files .muted').textContent"), "+ 1 more not shown");
    EXPECT_EQ(evaluate("getComputedStyle(document.getElementById('strip')).display"), "none")
        << "a folder has no single-document strip";

    // The local model's answer is played by the test: hold the page's
    // questions instead of running them.
    std::vector<std::string> asked;
    ReviewVerbs::install("ai", [&](const ReviewCommand& command) { asked.push_back(command.url); });

    // Focus one file, then ask a suggested question about it.
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#files .row", "document.getElementById('scopeSub').textContent",
                                   "1 of 3 in Matter </script>"))
        << evaluate("document.getElementById('scopeSub').textContent");
    // Focusing the file redraws the scope line and the suggestions, and the
    // page can still move them while the click is on its way; a click that
    // lands beside the button asks nothing, so it is made again (an asked
    // question hides the suggestions, so none is asked twice).
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#greet .sug button", "!!document.getElementById('m1')", true))
        << evaluate("document.getElementById('log').innerText");
    EXPECT_EQ(evaluate("document.getElementById('ask').disabled"), true) << "one question at a time";
    ASSERT_TRUE(pumpUntil([&] {
        return std::any_of(asked.begin(), asked.end(),
                           [](const std::string& url) { return url.find("id=m1") != std::string::npos; });
    }, 10));
    for (const auto& url : asked) {
        if (url.find("id=m1") == std::string::npos) continue;
        EXPECT_NE(url.find("Brief.pdf"), std::string::npos) << "the question names the focused file: " << url;
    }
    evaluate("qmStatus({running:false}),true");
    evaluate("qmReply('m1',{answer:'Rent is due monthly (p. 2, 3).',pages:[2,3],ms:1500}),true");
    EXPECT_EQ(evaluate("document.querySelector('#m1 .cite').textContent"), "(p. 2, 3)");
    EXPECT_EQ(evaluate("document.querySelector('#m1 .meta').textContent"), "Read pages 2, 3 \u00B7 1.5s");
    EXPECT_EQ(evaluate("document.getElementById('ask').disabled"), false);
    EXPECT_EQ(evaluate("document.getElementById('banner').hidden"), false);
    snapshotBothThemes("ask-folder");
    AssistVerbs::install(); // the real handlers again for whatever runs next
}

} // namespace
