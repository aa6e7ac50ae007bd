// Search from end to end: a real review window and reader page under the
// virtual display, a document of three text pages and one scanned page,
// searched through the status bar's field (Ctrl+F, typed text, Return) and
// its scope switch, with the hits listed in the Search tab.
#include "app/library/identity/DocIdentity.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/tests/ReaderOpenTestUtil.h"
#include "app/shell/ui/ShellWindows.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/ScannedPdf.h"
#include "platform/testing/TestHome.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class SearchOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk()) GTEST_SKIP() << "no display";
        if (!qmtest::gtk::canSynthesizeInput()) GTEST_SKIP() << "no XTEST";
        setProcessValues();
        shell_ui::installWindows();
        platform::gtk::bindMainQueue();
        dir = qmtest::makeScratchDir("search-desktop");
        routes = std::make_unique<ShellOpenRoutesHost>(windows);
    }
    void TearDown() override {
        qmtest::closeAll(windows);
        platform::gtk::unbindMainQueue();
    }

    // Three text pages (the word "ledger" on pages 1 and 3) and a scan of a
    // page that says "INVOICE TOTAL"; a second document beside it.
    std::string writeDocuments() {
        auto f = qmtest::PdfFixture::pages(3);
        f.pageList()[0].texts.push_back({72, 600, 14, "The ledger of accounts for the year"});
        f.pageList()[1].texts.push_back({72, 600, 14, "Nothing to find on this page"});
        f.pageList()[2].texts.push_back({72, 600, 14, "Closing the ledger"});
        qmtest::FixturePage scan;
        scan.useDefaultMarker = false;
        scan.texts.push_back({72, 600, 28, "INVOICE TOTAL"});
        f.add(scan);
        const fs::path path = dir / "mixed.pdf";
        std::ofstream(path, std::ios::binary) << qmtest::scannedCopy(f.bytes(), {3});
        auto other = qmtest::PdfFixture::pages(1);
        other.pageList()[0].texts.push_back({72, 600, 14, "Another ledger in the same folder"});
        other.write(dir / "other.pdf");
        return path.string();
    }

    nlohmann::json evaluate(const std::string& script) {
        std::optional<platform::ScriptResult> result;
        wc->web->evaluateJavaScript(script, [&](const platform::ScriptResult& r) { result = r; });
        pumpUntil([&] { return result.has_value(); }, 20);
        return result && result->ok ? result->value : nlohmann::json();
    }
    nlohmann::json settled(const std::string& script, const nlohmann::json& want, double seconds = 60) {
        nlohmann::json got;
        pumpUntil([&] { return (got = evaluate(script)) == want; }, seconds);
        return got;
    }
    GtkWidget* widget() { return std::dynamic_pointer_cast<platform::gtk::GtkWebView>(wc->web)->widget(); }
    bool clickOn(const std::string& selector) {
        auto r = evaluate("(function(){var e=document.querySelector(" + nlohmann::json(selector).dump() +
                          ");if(!e)return null;e.scrollIntoView({block:'nearest'});var r=e.getBoundingClientRect();"
                          "return [r.left+r.width/2,r.top+r.height/2]})()");
        double x = 0, y = 0;
        return r.is_array() && qmtest::gtk::rootPoint(widget(), r[0].get<double>(), r[1].get<double>(), &x, &y) &&
               qmtest::gtk::clickWith(x, y, 1);
    }
    // Ctrl+F takes the focus to the field; a click there, the text typed, Return.
    // Under a loaded virtual display the first key after the click can reach
    // the window before the page has the focus, so Ctrl+F is given three tries.
    bool searchFor(const std::string& text) {
        bool focused = false;
        for (int attempt = 0; attempt < 3 && !focused; ++attempt) {
            if (!clickOn("#viewerContainer") || !qmtest::gtk::pressControlKey(XK_f)) return false;
            focused = pumpUntil(
                [&] { return evaluate("document.activeElement && document.activeElement.id") == "searchbox"; }, 5);
        }
        if (!focused) return false;
        // The same can happen to the first typed key: the text is typed again
        // (into an emptied field) until the field holds all of it.
        bool typed = false;
        for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
            evaluate("document.getElementById('searchbox').value='', true");
            if (!clickOn("#searchbox")) return false;
            pumpUntil([] { return false; }, 0.2);
            if (!qmtest::gtk::typeText(text)) return false;
            typed = pumpUntil([&] { return evaluate("document.getElementById('searchbox').value") == text; }, 2);
        }
        return typed && qmtest::gtk::pressKey(XK_Return);
    }
    void snapshotBothThemes(const std::string& name) {
        for (const char* theme : {"light", "dark"}) {
            evaluate(std::string("__qmrScheme('") + theme + "'), true");
            pumpUntil([] { return false; }, 0.4);
            std::optional<std::string> png;
            bool done = false;
            wc->web->snapshot([&](std::optional<std::string> p, const std::string&) {
                png = std::move(p);
                done = true;
            });
            ASSERT_TRUE(pumpUntil([&] { return done; }, 20));
            ASSERT_TRUE(png);
            if (const char* out = std::getenv("QM_TEST_SHOTS"); out && *out)
                std::ofstream(fs::path(out) / (name + "-" + theme + ".png"), std::ios::binary) << *png;
        }
        evaluate("__qmrScheme('light'), true");
    }

    fs::path dir;
    std::shared_ptr<ReviewWC> wc;
    std::vector<std::shared_ptr<ReviewWC>> windows;
    std::unique_ptr<ShellOpenRoutesHost> routes;
    OpenDestinations destinations;
};

TEST_F(SearchOnTheDesktop, HitsAreListedAndOutlinedAndFoldersAnswerTwice) {
    const std::string path = writeDocuments();
    ASSERT_TRUE(OpeningRoutes(*routes, destinations).applicationOpen({path}));
    ASSERT_FALSE(windows.empty());
    wc = windows.back();
    ASSERT_TRUE(pumpUntil([&] { return wc->docDisplayed && wc->docDisplayed->gen == wc->loadGen; }, 60))
        << qmtest::pageState(*wc->web);

    // The scanned page is announced first (the text recognition bar).
    ASSERT_EQ(settled("!document.getElementById('ocrbar').hidden", true), true);
    // This document: two hits, on pages 1 and 3, in the Search tab.
    ASSERT_TRUE(searchFor("ledger"));
    const std::string hits = "Array.from(document.querySelectorAll('#searchresults .searchhit .searchwhere'))"
                             ".map(e=>e.textContent).join('|')";
    ASSERT_EQ(settled(hits, "Page 1|Page 3"), "Page 1|Page 3");
    EXPECT_EQ(evaluate("document.body.classList.contains('show-search')"), true);
    EXPECT_EQ(evaluate("document.getElementById('searchsummary').textContent"), "2 matches in 1 document");
    EXPECT_EQ(evaluate("document.querySelector('#searchresults mark').textContent"), "ledger");
    snapshotBothThemes("reader-search-document");

    // A click goes to page 3 and outlines the word there.
    ASSERT_TRUE(clickOn("#searchresults li:nth-child(2) .searchhit"));
    EXPECT_EQ(settled("pdfViewer.currentPageNumber", 3), 3);
    ASSERT_EQ(settled("document.querySelectorAll('.page[data-page-number=\"3\"] .searchoutline').length", 1), 1);
    // The outline stands where the word is drawn: "ledger" after "Closing the ",
    // 140 points below the top of a 792-point page.
    auto box = evaluate("(function(){var p=pdfViewer.getPageView(2),o=document.querySelector('.searchoutline');"
                        "var s=p.viewport.scale;return [o.offsetLeft/s,o.offsetTop/s,o.offsetWidth/s]})()");
    ASSERT_TRUE(box.is_array());
    EXPECT_NEAR(box[0].get<double>(), 72 + 80, 12);
    EXPECT_NEAR(box[1].get<double>(), 792 - 600 - 14, 6);
    EXPECT_NEAR(box[2].get<double>(), 44, 8);

    // Folders: the first answer comes from the direct scan while the index is
    // brought up to date, the second from the index.
    // Switching the scope searches again, now in the folder.
    evaluate("window.__answers=[];var f=window.qmrSearchResults;"
             "window.qmrSearchResults=function(p){__answers.push([p.indexed,p.indexing,p.docCount]);f(p)};true");
    ASSERT_TRUE(clickOn("#searchscope"));
    EXPECT_EQ(settled("document.getElementById('searchscope').textContent", "Folders"), "Folders");
    const nlohmann::json both = {{false, true, 2}, {true, false, 2}};
    EXPECT_EQ(settled("__answers", both), both);
    const std::string listed = "Array.from(document.querySelectorAll('#searchresults .searchdoc'))"
                               ".map(e=>e.textContent).join('|')";
    EXPECT_EQ(settled(listed, "mixed.pdf|other.pdf"), "mixed.pdf|other.pdf");
    snapshotBothThemes("reader-search-folders");

    // The workbench: one hit of each document ticked, Compare puts the two
    // PDFs side by side in the visual comparison.
    std::vector<std::pair<std::string, std::string>> compared;
    ReviewWCHost kept = reviewWCHost();
    ReviewWCHost host = kept;
    host.openVisualCompare = [&](const std::string& a, const std::string& b) { compared.push_back({a, b}); };
    setReviewWCHost(host);
    EXPECT_EQ(evaluate("document.getElementById('searchcompare').disabled"), true);
    ASSERT_TRUE(clickOn("#searchresults li.searchpickrow:nth-child(2) .searchpick"));
    ASSERT_EQ(settled("document.getElementById('searchexplain').disabled", false), false);
    EXPECT_EQ(evaluate("document.getElementById('searchcompare').disabled"), true) << "one document only";
    ASSERT_TRUE(clickOn("#searchresults li.searchpickrow:last-child .searchpick"));
    ASSERT_EQ(settled("document.getElementById('searchcompare').disabled", false), false);
    snapshotBothThemes("reader-search-workbench");
    ASSERT_TRUE(clickOn("#searchcompare"));
    ASSERT_TRUE(pumpUntil([&] { return !compared.empty(); }, 20));
    EXPECT_EQ(compared.front(), std::make_pair((dir / "mixed.pdf").string(), (dir / "other.pdf").string()));
    setReviewWCHost(kept);

    // Explain hands the ticked hits to the assistant and shows its answer
    // (here: why there is none, without a model).
    ASSERT_TRUE(clickOn("#searchexplain"));
    // The click reaches the page in its own time on a busy machine.
    EXPECT_EQ(settled("document.getElementById('searchanswer').hidden", false), false);
    ASSERT_TRUE(pumpUntil([&] {
        auto text = evaluate("document.getElementById('searchanswer').textContent");
        return text.is_string() && !text.get<std::string>().empty() && text != "Asking the assistant\u2026";
    }, 60)) << evaluate("document.getElementById('searchanswer').textContent");
}

// Every hit of the document is marked on its page, the one gone to outlined
// apart from the others; a hit in recognised text is marked too, once its
// page's lines are read. Shots of both pages go to QM_TEST_SHOTS.
TEST_F(SearchOnTheDesktop, EveryHitOnThePageIsMarkedAndRecognisedHitsToo) {
    // The reader asks for its links once it shows; the application answers,
    // here nobody does (and the page does not toast over the shots).
    ReviewVerbs::install("links", [](const ReviewCommand&) {});
    auto f = qmtest::PdfFixture::pages(3);
    f.pageList()[0].texts.push_back({72, 600, 14, "The ledger of accounts for the year"});
    f.pageList()[0].texts.push_back({72, 560, 14, "A second ledger for the branch office"});
    f.pageList()[0].texts.push_back({72, 520, 14, "Nothing on this line"});
    f.pageList()[2].texts.push_back({72, 600, 14, "Closing the ledger"});
    qmtest::FixturePage scan;
    scan.useDefaultMarker = false;
    scan.texts.push_back({72, 600, 28, "INVOICE TOTAL"});
    f.add(scan);
    const fs::path path = dir / "marks.pdf";
    std::ofstream(path, std::ios::binary) << qmtest::scannedCopy(f.bytes(), {3});
    ASSERT_TRUE(OpeningRoutes(*routes, destinations).applicationOpen({path.string()}));
    ASSERT_FALSE(windows.empty());
    wc = windows.back();
    ASSERT_TRUE(pumpUntil([&] { return wc->docDisplayed && wc->docDisplayed->gen == wc->loadGen; }, 60))
        << qmtest::pageState(*wc->web);
    ASSERT_EQ(settled("!document.getElementById('ocrbar').hidden", true), true);

    // The answer marks all three hits at once; Return went to the first,
    // the only one outlined.
    ASSERT_TRUE(searchFor("ledger"));
    const std::string hits = "Array.from(document.querySelectorAll('#searchresults .searchhit .searchwhere'))"
                             ".map(e=>e.textContent).join('|')";
    ASSERT_EQ(settled(hits, "Page 1|Page 1|Page 3"), "Page 1|Page 1|Page 3");
    const std::string onPage1 = "document.querySelectorAll('.page[data-page-number=\"1\"] .searchmark').length";
    EXPECT_EQ(settled(onPage1, 2), 2);
    EXPECT_EQ(settled("document.querySelectorAll('.searchoutline').length", 1), 1);
    EXPECT_EQ(evaluate("document.querySelector('#searchresults li:nth-child(1) .searchhit').classList.contains('current')"),
              true);

    // The second hit: both marks of page 1 stay, the second is the outlined one,
    // drawn differently from the other, over "ledger" on the line at 560.
    ASSERT_TRUE(clickOn("#searchresults li:nth-child(2) .searchhit"));
    ASSERT_EQ(settled("document.querySelectorAll('.page[data-page-number=\"1\"] .searchoutline').length", 1), 1);
    EXPECT_EQ(evaluate(onPage1), 2);
    auto box = evaluate("(function(){var p=pdfViewer.getPageView(0),o=p.div.querySelector('.searchoutline');"
                        "var s=p.viewport.scale;return [o.offsetLeft/s,o.offsetTop/s,o.offsetWidth/s]})()");
    ASSERT_TRUE(box.is_array());
    EXPECT_NEAR(box[0].get<double>(), 72 + 60, 14);
    EXPECT_NEAR(box[1].get<double>(), 792 - 560 - 14, 6);
    EXPECT_NEAR(box[2].get<double>(), 44, 8);
    EXPECT_EQ(evaluate("(function(){var p=pdfViewer.getPageView(0).div;"
                       "var cur=getComputedStyle(p.querySelector('.searchmark.searchoutline'));"
                       "var other=getComputedStyle(p.querySelector('.searchmark:not(.searchoutline)'));"
                       "return cur.borderTopWidth!==other.borderTopWidth && other.backgroundColor!=='rgba(0, 0, 0, 0)'})()"),
              true);
    evaluate("pdfViewer.getPageView(0).div.scrollIntoView({block:'start'}),true");
    snapshotBothThemes("reader-search-marks");

    // Going to page 3's hit moves the outline there; page 1 keeps its plain marks.
    ASSERT_TRUE(clickOn("#searchresults li:nth-child(3) .searchhit"));
    EXPECT_EQ(settled("document.querySelectorAll('.page[data-page-number=\"3\"] .searchoutline').length", 1), 1);
    EXPECT_EQ(evaluate("document.querySelectorAll('.page[data-page-number=\"1\"] .searchoutline').length"), 0);
    EXPECT_EQ(evaluate(onPage1), 2);

    // A word only the scanned page shows: recognised and searched again from
    // the bar, its hit clicked; the page's lines are read and the word marked.
    ASSERT_TRUE(searchFor("invoice"));
    EXPECT_EQ(settled("!document.getElementById('ocragain').hidden", true, 30), true);
    EXPECT_EQ(evaluate("document.querySelectorAll('.searchmark').length"), 0) << "the old answer's marks went";
    ASSERT_TRUE(clickOn("#ocragain"));
    ASSERT_EQ(settled(hits, "Page 4", 120), "Page 4");
    ASSERT_TRUE(clickOn("#searchresults li:nth-child(1) .searchhit"));
    const std::string outlined4 = "document.querySelectorAll('.page[data-page-number=\"4\"] .searchoutline').length";
    ASSERT_EQ(settled(outlined4, 1, 120), 1);
    // Over "INVOICE" of the scan: 72 points in, the 28-point line at 600.
    box = evaluate("(function(){var p=pdfViewer.getPageView(3),o=p.div.querySelector('.searchoutline');"
                   "var s=p.viewport.scale;return [o.offsetLeft/s,o.offsetTop/s,o.offsetWidth/s,o.offsetHeight/s]})()");
    ASSERT_TRUE(box.is_array());
    EXPECT_NEAR(box[0].get<double>(), 72, 14);
    EXPECT_NEAR(box[1].get<double>() + box[3].get<double>() / 2, 792 - 600 - 10, 16);
    EXPECT_NEAR(box[2].get<double>(), 125, 35);
    evaluate("pdfViewer.getPageView(3).div.scrollIntoView({block:'start'}),true");
    snapshotBothThemes("reader-search-ocr-mark");
}

// Return goes to the first hit and on to the next; the list names pages by
// the numbers the page box counts in, with the document's own label beside
// them where it differs; a hit gone to stands inside the visible view, even
// near the foot of a page taller than the window.
TEST_F(SearchOnTheDesktop, ReturnGoesFromHitToHitAndEachHitShowsInView) {
    ReviewVerbs::install("links", [](const ReviewCommand&) {});
    auto f = qmtest::PdfFixture::pages(5);
    f.pageLabels(true); // i, ii, 1, 2, 3
    f.pageList()[2].texts.push_back({72, 70, 14, "The ledger at the foot of the page"});
    f.pageList()[4].texts.push_back({72, 90, 14, "Another ledger near the end"});
    const fs::path path = dir / "labelled.pdf";
    f.write(path);
    ASSERT_TRUE(OpeningRoutes(*routes, destinations).applicationOpen({path.string()}));
    ASSERT_FALSE(windows.empty());
    wc = windows.back();
    ASSERT_TRUE(pumpUntil([&] { return wc->docDisplayed && wc->docDisplayed->gen == wc->loadGen; }, 60))
        << qmtest::pageState(*wc->web);
    // Pages wider than the view is tall: a hit near a page's foot lies
    // below the view while the page's top is in it.
    evaluate("pdfViewer.currentScaleValue='page-width',true");
    ASSERT_EQ(settled("(function(){var c=document.getElementById('viewerContainer');"
                      "return pdfViewer.getPageView(0).div.offsetHeight>c.clientHeight*1.2})()", true, 10),
              true);

    const std::string inView =
        "(function(){var o=document.querySelector('.searchoutline');if(!o)return false;"
        "var c=document.getElementById('viewerContainer').getBoundingClientRect(),r=o.getBoundingClientRect();"
        "return r.top>=c.top&&r.bottom<=c.bottom})()";
    const std::string outlinedOn = "(function(){var o=document.querySelector('.searchoutline');"
                                   "return o?Number(o.closest('.page').dataset.pageNumber):0})()";
    ASSERT_TRUE(searchFor("ledger"));
    const std::string hits = "Array.from(document.querySelectorAll('#searchresults .searchhit .searchwhere'))"
                             ".map(e=>e.textContent).join('|')";
    const std::string listed = "Page 3 (labelled \u201c1\u201d)|Page 5 (labelled \u201c3\u201d)";
    ASSERT_EQ(settled(hits, listed), listed);
    // Return went to the first hit: page 3 in the page box, its hit in view.
    EXPECT_EQ(settled(outlinedOn, 3), 3);
    EXPECT_EQ(settled("document.getElementById('pagebox').value", "3"), "3");
    EXPECT_EQ(settled(inView, true, 10), true);
    EXPECT_EQ(evaluate("document.activeElement.id"), "searchbox");
    snapshotBothThemes("reader-search-labels");

    // Return again: the next hit, then round to the first.
    ASSERT_TRUE(qmtest::gtk::pressKey(XK_Return));
    EXPECT_EQ(settled(outlinedOn, 5), 5);
    EXPECT_EQ(settled(inView, true, 10), true);
    ASSERT_TRUE(qmtest::gtk::pressKey(XK_Return));
    EXPECT_EQ(settled(outlinedOn, 3), 3);

    // A click on a hit from the top of its page: the hit is in view.
    evaluate("document.getElementById('viewerContainer').scrollTop=0,true");
    ASSERT_TRUE(clickOn("#searchresults li:nth-child(2) .searchhit"));
    EXPECT_EQ(settled(outlinedOn, 5), 5);
    EXPECT_EQ(settled(inView, true, 10), true);
    evaluate("document.getElementById('viewerContainer').scrollTop=0,true");
    ASSERT_TRUE(clickOn("#searchresults li:nth-child(1) .searchhit"));
    EXPECT_EQ(settled(outlinedOn, 3), 3);
    EXPECT_EQ(settled(inView, true, 10), true);
}

} // namespace
