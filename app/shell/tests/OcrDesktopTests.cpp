// Text recognition from end to end: a real review window and reader page
// under the virtual display, a document of three text pages and one scanned
// page, and the real recogniser. The page's own controls are driven with
// real input.
#include "app/shell/tests/ReaderDesktopTest.h"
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

class OcrOnTheDesktop : public ReaderDesktopTest {
protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        dir = qmtest::makeScratchDir("ocr-desktop");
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

    // Recognition takes its time: a minute unless told.
    nlohmann::json settled(const std::string& script, const nlohmann::json& want, double seconds = 60) {
        return qmtest::settled(*wc, script, want, seconds);
    }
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
    fs::path dir;
};

TEST_F(OcrOnTheDesktop, RecognizeTextLaysASelectableLayerOverTheScannedPage) {
    const std::string path = writeDocument();
    ASSERT_TRUE(open(path));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);

    // The scan information arrives by itself and the bar offers to read it.
    EXPECT_EQ(settled("document.querySelector('#ocrbar .ocrmessage').textContent",
                      "Page 4 is a scanned image without text."),
              "Page 4 is a scanned image without text.");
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
    // Bottom edge, on the baseline: the span's box comes from the font's
    // metrics at the page's zoom, so it lands within a few points of it (a
    // window of the tab's default size draws the page smaller than one sized
    // by its view).
    EXPECT_NEAR(placed[1].get<double>(), 600, 8);
    EXPECT_NEAR(placed[2].get<double>(), 208, 10); // width
    EXPECT_EQ(evaluate("(function(){var s=document.querySelector('.page[data-page-number=\"4\"] .ocrLayer span');"
                       "var r=document.createRange();r.selectNodeContents(s);var sel=getSelection();"
                       "sel.removeAllRanges();sel.addRange(r);return sel.toString()})()"),
              "INVOICE TOTAL");

    // The document's search now finds the word on page 4, in recognised text.
    evaluate("window.__seen=null;var shown=window.qmrReaderSearchResults;"
             "window.qmrReaderSearchResults=function(p){window.__seen=p;if(shown)shown(p)};true");
    auto searchFinds = [&](const std::string& q) {
        EXPECT_EQ(settled("!!window.__seen", true, 120), true) << q;
        auto payload = evaluate("window.__seen");
        evaluate("window.__seen=null,true");
        EXPECT_EQ(payload["q"], q);
        ASSERT_EQ(payload["docs"].size(), 1u) << payload.dump();
        ASSERT_EQ(payload["docs"][0]["hits"].size(), 1u) << payload.dump();
        EXPECT_EQ(payload["docs"][0]["hits"][0]["page"], 4);
        EXPECT_EQ(payload["docs"][0]["hits"][0]["ocr"], true);
        EXPECT_FALSE(payload["docs"][0]["hits"][0].contains("rects"));
    };
    evaluate("location.href='qeliz://readersearch?q=invoice',true");
    searchFinds("invoice");

    // A search that found nothing offers to read the scanned pages and
    // search again (the search panel calls the hook).
    ASSERT_EQ(evaluate("__qmrOcr.offerSearchAgain('total')"), true);
    EXPECT_EQ(settled("!document.getElementById('ocragain').hidden", true, 10), true);
    ASSERT_TRUE(clickOn("#ocragain"));
    searchFinds("total");
    EXPECT_EQ(settled("document.getElementById('ocrbar').hidden", true), true);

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
