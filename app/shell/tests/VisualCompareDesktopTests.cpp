// The visual comparison from end to end: a reader tab's Tools menu opens the
// two-PDF chooser (scripted panels), the shell opens the compare page in a new
// review tab, and the page, driven through its own buttons and keys under the
// virtual display, asks for pages and shows the answers.
#include "app/library/identity/DocIdentity.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/VisualCompareShell.h"
#include "app/shell/tests/ReaderOpenTestUtil.h"
#include "app/shell/ui/ShellWindows.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class VisualCompare : public ::testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_INPUT();
        setProcessValues();
        shell_ui::installWindows();
        platform::gtk::bindMainQueue();
        keptHost = reviewWCHost();
        ReviewWCHost host = keptHost;
        host.filePanels = panels;
        host.openVisualCompare = [this](const std::string& a, const std::string& b) {
            VisualCompareShell::openVisualCompareDocs(*routes, destinations, a, b);
        };
        setReviewWCHost(std::move(host));
        dir = qmtest::makeScratchDir("visual-compare");
        routes = std::make_unique<ShellOpenRoutesHost>(windows);
    }
    void TearDown() override {
        qmtest::closeAll(windows);
        if (routes) {
            setReviewWCHost(keptHost);
            platform::gtk::unbindMainQueue();
        }
    }

    std::string write(const std::string& name, const std::vector<std::string>& markers) {
        qmtest::PdfFixture f = qmtest::PdfFixture::pages(0);
        for (const auto& m : markers) {
            qmtest::FixturePage page;
            page.marker = m;
            f.add(page);
        }
        return f.write(dir / name).string();
    }

    nlohmann::json evaluate(ReviewWC& wc, const std::string& script) { return qmtest::evaluate(wc, script); }
    nlohmann::json settled(ReviewWC& wc, const std::string& script, const nlohmann::json& want,
                           double seconds = 30) {
        return qmtest::settled(wc, script, want, seconds);
    }
    // Clicks the middle of the element where it stands; a hidden one is missed.
    bool clickOn(ReviewWC& wc, const std::string& selector) {
        auto r = evaluate(wc, "(function(){var e=document.querySelector(" + nlohmann::json(selector).dump() +
                                  ");if(!e||e.hidden)return null;var r=e.getBoundingClientRect();"
                                  "return [r.left+r.width/2,r.top+r.height/2]})()");
        double x = 0, y = 0;
        return r.is_array() &&
               qmtest::gtk::rootPoint(qmtest::webWidget(wc), r[0].get<double>(), r[1].get<double>(), &x, &y) &&
               qmtest::gtk::clickWith(x, y, 1);
    }
    nlohmann::json pageLabel(ReviewWC& wc, const std::string& want) {
        return settled(wc, "document.getElementById('pagelabel').textContent", want);
    }
    nlohmann::json changeLabel(ReviewWC& wc, const std::string& want) {
        return settled(wc, "document.getElementById('change').textContent", want);
    }
    // The picture the page shows now (its mode's image), as the page holds it.
    nlohmann::json shownImage(ReviewWC& wc) {
        return evaluate(wc, "(function(){var i=Array.from(document.querySelectorAll('#stage img'))"
                            ".filter(function(e){return !e.hidden});return i.length===1?i[0].id:null})()");
    }

    // Both themes of the page as PNG files in QM_TEST_SHOTS (when set); each
    // snapshot must succeed either way.
    void snapshotBothThemes(ReviewWC& wc, const std::string& name) {
        qmtest::snapshotBothThemes(*wc.web, name, [&](const std::string& theme) {
            evaluate(wc, "document.documentElement.setAttribute('data-theme','" + theme + "'),true");
        }, 0.3);
    }

    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    ReviewWCHost keptHost;
    fs::path dir;
    std::vector<std::shared_ptr<ReviewWC>> windows;
    std::unique_ptr<ShellOpenRoutesHost> routes;
    OpenDestinations destinations;
};

TEST_F(VisualCompare, FromTheToolsMenuToTheChangedPage) {
    // A quote and a backslash in a name reach the page and come back intact.
    const std::string a = write("contract \"v1\" \\ draft.pdf", {"Parties", "Term: twelve months", "Signatures"});
    const std::string b = write("contract v2.pdf", {"Parties", "Term: TWENTY-FOUR months", "Signatures"});

    // A reader on A; its Tools menu asks for the two PDFs.
    ASSERT_TRUE(OpeningRoutes(*routes, destinations).applicationOpen({a}));
    ASSERT_EQ(windows.size(), 1u);
    auto reader = windows.back();
    ASSERT_TRUE(qmtest::readerDisplayed(*reader)) << qmtest::pageState(*reader->web);
    ASSERT_TRUE(clickOn(*reader, "#toolsmenu"));
    ASSERT_TRUE(pumpUntil([&] { return evaluate(*reader, "!!document.querySelector('.qmr-menu')") == true; }, 10));
    EXPECT_EQ(evaluate(*reader, "document.querySelector('.qmr-menu [data-id=tool-pickvisualcompare]').textContent"),
              "Visual compare…");
    panels->openAnswers = {{a, b}};
    ASSERT_TRUE(clickOn(*reader, ".qmr-menu [data-id=tool-pickvisualcompare]"));
    ASSERT_TRUE(pumpUntil([&] {
        panels->answerPending();
        return windows.size() == 2;
    }, 20));
    auto wc = windows.back();
    EXPECT_EQ(wc->sourcePaths, (std::vector<std::string>{a, b}));

    // Page 1 is the same in both.
    EXPECT_EQ(changeLabel(*wc, "identical"), "identical");
    EXPECT_EQ(pageLabel(*wc, "1 / 3"), "1 / 3");
    EXPECT_EQ(evaluate(*wc, "document.title"), "Visual compare");
    EXPECT_EQ(evaluate(*wc, "document.getElementById('nameA').title"), a);
    EXPECT_EQ(evaluate(*wc, "document.getElementById('nameB').textContent"), "contract v2.pdf");
    EXPECT_EQ(shownImage(*wc), "img-diff");

    // Page 2 changed: a share in bold, then " changed".
    ASSERT_TRUE(clickOn(*wc, "#next"));
    EXPECT_EQ(pageLabel(*wc, "2 / 3"), "2 / 3");
    auto changed = settled(*wc, "/^[1-9][0-9]*% changed$/.test(document.getElementById('change').textContent)", true);
    EXPECT_EQ(changed, true) << evaluate(*wc, "document.getElementById('change').textContent");
    EXPECT_EQ(evaluate(*wc, "document.querySelector('#change b').textContent.slice(-1)"), "%");
    snapshotBothThemes(*wc, "visual-compare");

    // The A and B switches show the other pictures; the keys 1 to 3 as well.
    ASSERT_TRUE(clickOn(*wc, "#seg button[data-mode=a]"));
    EXPECT_EQ(settled(*wc, "document.querySelector('#stage img:not([hidden])').id", "img-a"), "img-a");
    ASSERT_TRUE(qmtest::gtk::pressKey(XK_3));
    EXPECT_EQ(settled(*wc, "document.querySelector('#stage img:not([hidden])').id", "img-b"), "img-b");
    ASSERT_TRUE(qmtest::gtk::pressKey(XK_1));
    EXPECT_EQ(settled(*wc, "document.querySelector('#stage img:not([hidden])').id", "img-diff"), "img-diff");

    // Back on page 1 (from the page's cache, by the Left key), "Next change →"
    // finds page 2.
    ASSERT_TRUE(qmtest::gtk::pressKey(XK_Left));
    EXPECT_EQ(pageLabel(*wc, "1 / 3"), "1 / 3");
    EXPECT_EQ(changeLabel(*wc, "identical"), "identical");
    ASSERT_TRUE(clickOn(*wc, "#nextchange"));
    EXPECT_EQ(pageLabel(*wc, "2 / 3"), "2 / 3");

    // From page 2, the last change, the scan reaches the end without another
    // and says so until the person moves on, where it can be seen however
    // far down the page is scrolled; on the last page it says so at once.
    evaluate(*wc, "document.getElementById('stage').scrollTop=100000,true");
    ASSERT_TRUE(clickOn(*wc, "#nextchange"));
    const std::string noteShown =
        "(function(){var n=document.getElementById('note');if(n.hidden)return '';"
        "var r=n.getBoundingClientRect();"
        "return r.top>=0&&r.bottom<=innerHeight&&r.height>0?n.textContent:'out of view'})()";
    EXPECT_EQ(settled(*wc, noteShown, "This is the last change."), "This is the last change.");
    pumpUntil([] { return false; }, 1.5);
    EXPECT_EQ(evaluate(*wc, noteShown), "This is the last change.") << "still said";
    EXPECT_EQ(evaluate(*wc, "document.getElementById('pagelabel').textContent"), "2 / 3") << "the scan stays put";
    ASSERT_TRUE(clickOn(*wc, "#next"));
    EXPECT_EQ(pageLabel(*wc, "3 / 3"), "3 / 3");
    EXPECT_EQ(changeLabel(*wc, "identical"), "identical");
    EXPECT_EQ(evaluate(*wc, "document.getElementById('note').hidden"), true)
        << "gone once the page changed";
    ASSERT_TRUE(clickOn(*wc, "#nextchange"));
    EXPECT_EQ(settled(*wc, "document.getElementById('note').hidden?'':document.getElementById('note').textContent",
                      "No further changes"),
              "No further changes");
    // Beyond the last page nothing happens.
    ASSERT_TRUE(clickOn(*wc, "#next"));
    pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(evaluate(*wc, "document.getElementById('pagelabel').textContent"), "3 / 3");
}

TEST_F(VisualCompare, APageNeitherSideCanDrawSaysSo) {
    // Pages far over the renderer's size limit in both documents.
    qmtest::PdfFixture huge = qmtest::PdfFixture::pages(1, 14400, 14400);
    const std::string a = huge.write(dir / "huge a.pdf").string();
    const std::string b = huge.write(dir / "huge b.pdf").string();
    VisualCompareShell::openVisualCompareDocs(*routes, destinations, a, b);
    ASSERT_EQ(windows.size(), 1u);
    auto wc = windows.back();
    EXPECT_EQ(settled(*wc, "document.getElementById('msg').textContent", "Could not draw page 1 of either document."),
              "Could not draw page 1 of either document.");
    EXPECT_EQ(evaluate(*wc, "document.getElementById('change').textContent"), "not drawn");
    EXPECT_EQ(evaluate(*wc, "document.getElementById('pagelabel').textContent"), "1 / 1");
    EXPECT_EQ(evaluate(*wc, "document.querySelectorAll('#stage img:not([hidden])').length"), 0) << "no picture shown";
}

} // namespace
