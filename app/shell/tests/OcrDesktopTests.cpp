// Text recognition from end to end: a real review window and reader page
// under the virtual display, a document of three text pages and one scanned
// page, and the real recogniser. The page's own controls are driven with
// real input.
#include "app/library/identity/DocIdentity.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/ui/ReviewWindows.h"
#include "app/shell/ProcessValues.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/tests/ReaderOpenTestUtil.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/ScannedPdf.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class OcrOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk()) GTEST_SKIP() << "no display";
        if (!qmtest::gtk::canSynthesizeInput()) GTEST_SKIP() << "no XTEST";
        setProcessValues();
        review_ui::installReviewWindows();
        platform::gtk::bindMainQueue();
        dir = qmtest::makeScratchDir("ocr-desktop");
        routes = std::make_unique<ShellOpenRoutesHost>(windows);
    }
    void TearDown() override {
        qmtest::closeAll(windows);
        platform::gtk::unbindMainQueue();
    }

    // Three text pages and, last, a scan of a page that says "INVOICE TOTAL".
    std::string writeDocument() {
        auto f = qmtest::PdfFixture::pages(3);
        qmtest::FixturePage scan;
        scan.useDefaultMarker = false;
        scan.texts.push_back({72, 600, 28, "INVOICE TOTAL"});
        f.add(scan);
        const fs::path path = dir / "mixed.pdf";
        std::ofstream(path, std::ios::binary) << qmtest::scannedCopy(f.bytes(), {3});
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
    // Clicks the middle of the element, or a point `dy` below its top.
    bool clickOn(const std::string& selector, unsigned button = 1, double dy = -1) {
        auto r = evaluate("(function(){var e=document.querySelector(" + nlohmann::json(selector).dump() +
                          ");if(!e)return null;e.scrollIntoView({block:'nearest'});var r=e.getBoundingClientRect();"
                          "return [r.left+r.width/2," +
                          (dy < 0 ? std::string("r.top+r.height/2") : "Math.max(r.top,0)+" + std::to_string(dy)) +
                          "]})()");
        double x = 0, y = 0;
        return r.is_array() && qmtest::gtk::rootPoint(widget(), r[0].get<double>(), r[1].get<double>(), &x, &y) &&
               qmtest::gtk::clickWith(x, y, button);
    }
    // What the view shows in light and dark chrome, as PNG files in
    // QM_TEST_SHOTS when it names a folder.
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

TEST_F(OcrOnTheDesktop, RecognizeTextLaysASelectableLayerOverTheScannedPage) {
    const std::string path = writeDocument();
    ASSERT_TRUE(OpeningRoutes(*routes, destinations).applicationOpen({path}));
    ASSERT_FALSE(windows.empty());
    wc = windows.back();
    ASSERT_TRUE(pumpUntil([&] { return wc->docDisplayed && wc->docDisplayed->gen == wc->loadGen; }, 60))
        << qmtest::pageState(*wc->web);

    // The scan information arrives by itself and the bar offers to read it.
    EXPECT_EQ(settled("document.querySelector('#ocrbar .ocrmessage').textContent",
                      "Page 4 is scanned images without text."),
              "Page 4 is scanned images without text.");
    EXPECT_EQ(evaluate("!document.getElementById('ocrbar').hidden && !document.getElementById('ocrrecognize').hidden"),
              true);
    snapshotBothThemes("reader-ocr-offer");

    ASSERT_TRUE(clickOn("#ocrrecognize"));
    // While it reads, Cancel is offered.
    EXPECT_EQ(settled("!document.getElementById('ocrcancel').hidden", true, 10), true);
    const std::string done = "Recognized 1 line on 1 page. The text can now be selected and searched.";
    ASSERT_EQ(settled("document.querySelector('#ocrbar .ocrmessage').textContent", done, 120), done);
    snapshotBothThemes("reader-ocr-done");

    // The line lies over page 4, where the words are drawn, and can be selected.
    evaluate("pdfViewer.currentPageNumber = 4, true");
    ASSERT_EQ(settled("(function(){var s=document.querySelector('.page[data-page-number=\"4\"] .ocrLayer span');"
                      "return s?s.textContent:null})()",
                      "INVOICE TOTAL"),
              "INVOICE TOTAL");
    auto placed = evaluate(
        "(function(){var p=document.querySelector('.page[data-page-number=\"4\"]').getBoundingClientRect();"
        "var s=document.querySelector('.page[data-page-number=\"4\"] .ocrLayer span').getBoundingClientRect();"
        "var k=p.width/612;return [(s.left-p.left)/k,(p.bottom-s.bottom)/k,s.width/k]})()");
    ASSERT_TRUE(placed.is_array());
    EXPECT_NEAR(placed[0].get<double>(), 74, 6);  // left edge, points
    EXPECT_NEAR(placed[1].get<double>(), 600, 6); // bottom edge, on the baseline
    EXPECT_NEAR(placed[2].get<double>(), 208, 10); // width
    EXPECT_EQ(evaluate("(function(){var s=document.querySelector('.page[data-page-number=\"4\"] .ocrLayer span');"
                       "var r=document.createRange();r.selectNodeContents(s);var sel=getSelection();"
                       "sel.removeAllRanges();sel.addRange(r);return sel.toString()})()"),
              "INVOICE TOTAL");

    // The scanned page's context menu reads that page alone.
    evaluate("document.querySelectorAll('.ocrLayer').forEach(function(l){l.remove()}), true");
    // Near the page's top: its middle lies behind the bar.
    ASSERT_TRUE(clickOn(".page[data-page-number=\"4\"]", 3, 120));
    ASSERT_TRUE(pumpUntil([&] { return evaluate("!!document.querySelector('.qmr-menu [data-id=ocrreadpage]')") == true; },
                          10));
    ASSERT_TRUE(clickOn(".qmr-menu [data-id=ocrreadpage]"));
    EXPECT_EQ(settled("(function(){var s=document.querySelector('.page[data-page-number=\"4\"] .ocrLayer span');"
                      "return s?s.textContent:null})()",
                      "INVOICE TOTAL", 120),
              "INVOICE TOTAL");
}

} // namespace
