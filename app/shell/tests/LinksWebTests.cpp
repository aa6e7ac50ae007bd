// Cross-document links on the real reader pages under the virtual display:
// a passage of one tab linked to a passage of another through the Links tab
// and the link-mode banner (real clicks), the link shown in both tabs,
// followed to the other tab, and followed into a document that was closed,
// which opens at the linked page with the link in focus.
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/tests/ReaderOpenTestUtil.h"
#include "app/shell/ui/ShellWindows.h"
#include "app/support/LinksStore.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"
#include "platform/web/TabWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;
using qmtest::gtk::pumpUntil;

namespace {

// The reader opens through the application's own routes.
struct RoutedServices : ShellServices {
    // Set after the delegate exists, because the routes work on the delegate's window list while
    // the delegate itself needs these services to be built. openReader must not be called before
    // that.
    std::unique_ptr<ShellOpenRoutesHost> routes;
    // Holds what was opened through the services, that is, at the delegate's request. The
    // fixture's open() goes to the routes directly and leaves no entry here.
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> opened;
    void openReader(const std::string &path, const ReaderOpening &how) override {
        // Noted first and then really opened, so the test can check the page asked for as well as
        // the reader that results.
        opened.emplace_back(path, how.page);
        OpenDestinations destinations;
        OpeningRoutes(*routes, destinations).openReader(path, how.page, how.restoreView, {}, how.verb);
    }
};

// Runs several real readers at once, all in the delegate's window list. Helpers therefore take the
// tab they work on, and front() is called before real clicks move to another tab.
class LinksWeb : public ::testing::Test {
protected:
    void SetUp() override {
        // Both skips return before the delegate is made, and TearDown uses that to tell whether
        // there is anything to undo.
        if (!qmtest::gtk::ensureGtk()) GTEST_SKIP() << "no display";
        if (!qmtest::gtk::canSynthesizeInput()) GTEST_SKIP() << "no XTEST";
        setProcessValues();
        shell_ui::installWindows();
        // Work posted to the main queue now runs from the toolkit's loop, so it proceeds whenever
        // a helper pumps that loop. TearDown unbinds it after the windows are closed.
        platform::gtk::bindMainQueue();
        dir = qmtest::makeScratchDir("links-web");
        services = std::make_shared<RoutedServices>();
        delegate = std::make_shared<AppDelegate>(app, services);
        delegate->attachReviewWindows();
        // Completes the circle: the services were needed to build the delegate, and the routes
        // need the delegate's window list.
        services->routes = std::make_unique<ShellOpenRoutesHost>(delegate->windows);
    }
    void TearDown() override {
        if (!delegate) return;
        auto all = delegate->windows; // closing a window takes it off the list
        qmtest::closeAll(all);
        ReviewVerbs::resetForTests();
        platform::gtk::unbindMainQueue();
    }

    // A document with `passage` alone on page `page` of `pages`.
    std::string document(const std::string &name, int pages, int page, const std::string &passage) {
        auto f = qmtest::PdfFixture::pages(pages);
        // Pages count from 1 in the test and from 0 in the list, so page 2 is entry 1. The page
        // must lie between 1 and the number of pages.
        f.pageList()[page - 1].texts.push_back({72, 600, 16, passage});
        return f.write(dir / name).string();
    }
    // Opens as the application does when it is given a file, then waits until the page is shown.
    // It returns null on failure, so callers assert on the result before using it.
    std::shared_ptr<ReviewWC> open(const std::string &path) {
        OpenDestinations destinations;
        if (!OpeningRoutes(*services->routes, destinations).applicationOpen({path})) return nullptr;
        auto wc = readerOf(path);
        if (!wc) {
            // Names the documents that are open, to tell a reader on an unexpected path from no
            // reader at all.
            for (const auto &w : delegate->windows)
                ADD_FAILURE() << "a window on " << (w->sourcePaths.empty() ? "" : w->sourcePaths[0]);
            return nullptr;
        }
        if (!qmtest::readerDisplayed(*wc)) {
            ADD_FAILURE() << path << " not shown: " << qmtest::pageState(*wc->web) << " at " << wc->web->url();
            return nullptr;
        }
        return wc;
    }
    // Compares the path as an exact string and passes over windows that are not readers. A null
    // result is of use too: the test waits for it after closing a tab, and for its end when the
    // document opens again.
    std::shared_ptr<ReviewWC> readerOf(const std::string &path) {
        for (const auto &wc : delegate->windows)
            if (wc->isReader && wc->linkDocument() == path) return wc;
        return nullptr;
    }
    // Brings the tab forward and lets the toolkit draw it.
    void front(ReviewWC &wc) {
        wc.window()->makeKeyAndOrderFront();
        pumpUntil([&] { return wc.window()->isKey(); }, 5);
        // The condition is never true, so this simply runs the loop for its full 0.3 and lets
        // drawing catch up.
        pumpUntil([] { return false; }, 0.3);
    }
    // Shows `page` and selects its text as a person's drag would leave it.
    bool selectPassage(ReviewWC &wc, int page, const std::string &passage) {
        qmtest::evaluate(wc, "pdfViewer.currentPageNumber=" + std::to_string(page) + ";true");
        // Looks for a span whose whole text equals the passage, which works because the fixture
        // writes the passage as one piece. The passage is inserted as a JSON string, so quotes in
        // it stay inside the script's literal. The script answers false while the span is missing.
        const std::string select =
            "(function(){var s=Array.from(document.querySelectorAll('#viewer .page[data-page-number=\"" +
            std::to_string(page) + "\"] .textLayer span')).find(function(x){return x.textContent===" +
            json(passage).dump() + "});if(!s)return false;var r=document.createRange();"
            "r.selectNodeContents(s);var g=getSelection();g.removeAllRanges();g.addRange(r);"
            "return getSelection().toString().length>0})()";
        // Tried again until it succeeds, since a page's text layer is built some time after the
        // page is chosen.
        return pumpUntil([&] { return qmtest::evaluate(wc, select) == true; }, 30);
    }
    static json bannerShown(ReviewWC &wc) {
        return qmtest::evaluate(wc, "!document.getElementById('linkbanner').hidden");
    }
    static json rowCount(ReviewWC &wc) {
        return qmtest::evaluate(wc, "document.querySelectorAll('#linklist .linkrow').length");
    }

    fs::path dir;
    qmtest::FakeApplication app;
    std::shared_ptr<RoutedServices> services;
    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(LinksWeb, ALinkMadeBetweenTwoTabsShowsInBothIsFollowedAndOpensAClosedDocument) {
    const std::string contractPath = document("contract.pdf", 3, 2, "Term of the agreement");
    const std::string annexPath = document("annex.pdf", 3, 3, "Schedule of payments");
    auto contract = open(contractPath);
    ASSERT_TRUE(contract) << "contract.pdf shown";
    auto annex = open(annexPath);
    ASSERT_TRUE(annex) << "annex.pdf shown";

    // Link from a passage on page 2 of the contract.
    front(*contract);
    ASSERT_TRUE(selectPassage(*contract, 2, "Term of the agreement"));
    ASSERT_TRUE(qmtest::clickUntil(*contract, "#linkstgl", "document.body.classList.contains('show-links')", true));
    // Selected a second time because the click that opened the Links tab came in between, and
    // #linkfrom needs a live selection.
    ASSERT_TRUE(selectPassage(*contract, 2, "Term of the agreement"));
    ASSERT_TRUE(qmtest::clickUntil(*contract, "#linkfrom", "!document.getElementById('linkbanner').hidden", true));
    EXPECT_EQ(qmtest::settled(*annex, "!document.getElementById('linkbanner').hidden", true), true)
        << "every reader enters link mode";
    // The banner in the other tab names the document and the page where the link began, so link
    // mode carries its starting point to each reader.
    EXPECT_EQ(qmtest::evaluate(*annex, "document.getElementById('linkbannertext').textContent"),
              "Linking from contract.pdf \u00B7 p.2: select a passage, then");

    // Link here, on page 3 of the annex.
    front(*annex);
    ASSERT_TRUE(selectPassage(*annex, 3, "Schedule of payments"));
    qmtest::snapshotBothThemes(*annex->web, "links-mode", [&](const std::string &theme) {
        qmtest::evaluate(*annex, "__qmrScheme('" + theme + "'), true");
    }, 0.4);
    // The snapshots end on whichever theme came last; the light one is put back before the test
    // goes on.
    qmtest::evaluate(*annex, "__qmrScheme('light'), true");
    // The banner closing is the sign that the second end was accepted.
    ASSERT_TRUE(qmtest::clickUntil(*annex, "#linkhere", "document.getElementById('linkbanner').hidden", true));
    EXPECT_EQ(qmtest::settled(*annex, "document.getElementById('toast').textContent", "Link created"),
              "Link created");
    EXPECT_EQ(qmtest::settled(*contract, "document.getElementById('linkbanner').hidden", true), true);
    // Read from the store and not from a page. End a is the passage the link started from and end
    // b the one it was completed on, which the focus checks below rely on.
    json links = loadLinks();
    ASSERT_EQ(links.size(), 1u);
    const std::string id = links[0]["id"];
    EXPECT_EQ(links[0]["a"]["path"], contractPath);
    EXPECT_EQ(links[0]["a"]["page"], 2);
    EXPECT_EQ(links[0]["a"]["text"], "Term of the agreement");
    EXPECT_EQ(links[0]["b"]["path"], annexPath);
    EXPECT_EQ(links[0]["b"]["page"], 3);

    // Both tabs list it.
    EXPECT_EQ(qmtest::settled(*contract, "document.querySelectorAll('#linklist .linkrow').length", 1), 1);
    ASSERT_TRUE(qmtest::clickUntil(*annex, "#linkstgl", "document.body.classList.contains('show-links')", true));
    EXPECT_EQ(qmtest::settled(*annex, "document.querySelectorAll('#linklist .linkrow').length", 1), 1);
    // A row shows the far end of the link: seen from the annex, that is the contract on page 2.
    EXPECT_EQ(qmtest::evaluate(*annex, "document.querySelector('#linklist .linkother .linkwhere').textContent"),
              "\u27F6 contract.pdf, p.2");
    qmtest::snapshotBothThemes(*annex->web, "links-tab", [&](const std::string &theme) {
        qmtest::evaluate(*annex, "__qmrScheme('" + theme + "'), true");
    }, 0.4);
    qmtest::evaluate(*annex, "__qmrScheme('light'), true");

    // Follow: the contract's tab comes forward on page 2 with the link in focus.
    qmtest::evaluate(*contract, "pdfViewer.currentPageNumber=1;true");
    ASSERT_TRUE(qmtest::clickOn(*annex, "#linklist .linkfollow"));
    EXPECT_TRUE(pumpUntil([&] { return contract->window()->isKey(); }, 10)) << "the other tab comes forward";
    // The focus names the link and the end that lies in this document, ":a" for the contract.
    EXPECT_EQ(qmtest::settled(*contract, "document.body.dataset.linkFocus", id + ":a"), id + ":a");
    EXPECT_EQ(qmtest::settled(*contract, "pdfViewer.currentPageNumber", 2), 2);
    // The document was already open, so following the link used its tab. Both open() calls above
    // bypassed the services, which is why the list is still empty.
    EXPECT_TRUE(services->opened.empty()) << "nothing was opened";

    // Closed, the contract opens anew at page 2 and shows the link.
    contract->window()->close();
    // The test gives up its own reference and then waits for the tab to leave the delegate's list;
    // while it is listed, a follow would go to the old tab.
    contract.reset();
    ASSERT_TRUE(pumpUntil([&] { return !readerOf(contractPath); }, 10));
    front(*annex);
    // The condition is simply "true", so one click that lands is enough. What it leads to is
    // checked by the waits that follow.
    ASSERT_TRUE(qmtest::clickUntil(*annex, "#linklist .linkfollow", "true", true));
    ASSERT_TRUE(pumpUntil([&] { return readerOf(contractPath) != nullptr; }, 20)) << "the contract opens";
    ASSERT_EQ(services->opened.size(), 1u);
    // The page travels with the request to open, so the reader starts on page 2 and is not sent
    // there later.
    EXPECT_EQ(services->opened[0].second, 2);
    auto reopened = readerOf(contractPath);
    ASSERT_TRUE(qmtest::readerDisplayed(*reopened));
    // The focus can be given only once the new page is ready, hence the longer wait.
    EXPECT_EQ(qmtest::settled(*reopened, "document.body.dataset.linkFocus", id + ":a", 40), id + ":a");
    EXPECT_EQ(qmtest::settled(*reopened, "pdfViewer.currentPageNumber", 2), 2);
    EXPECT_EQ(qmtest::settled(*reopened, "document.querySelectorAll('#linklist .linkrow.focused').length", 1), 1);
    // Nobody pressed the Links button in this new reader; arriving by a link opens the tab.
    EXPECT_EQ(qmtest::evaluate(*reopened, "document.body.classList.contains('show-links')"), true);
    // The delegate holds the focus while the document opens. Left set, it could be applied to a
    // later opening.
    EXPECT_FALSE(delegate->pendingLinkFocus) << "the focus was given";
}

} // namespace
