// Page 1 before pdf.js draws it, in a real WebKit view under the virtual
// display: the application's picture of the page ("xqpage") shows while the
// document is held back, then pdf.js's drawn page takes its place. The
// picture and the drawn page are compared where they stand on the screen,
// and the drawn page is then used as a reader would (selection, zoom).
#include "app/review/core/EngineDataSchemeHandler.h"
#include "app/review/core/PDFPageImageSchemeHandler.h"
#include "app/review/core/PDFSchemeHandler.h"
#include "app/review/core/ReviewWC.h"
#include "engine/tests/ui/PageCommands.h"
#include "engine/tests/ui/RecordingScheme.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/WebView.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

using namespace platform;
using qmtest::gtk::pumpUntil;
namespace fs = std::filesystem;

namespace {

using Recording = qmtest::RecordingScheme;

// A rectangle on the page, in CSS pixels of the view.
struct Box {
    double left = 0, top = 0, width = 0, height = 0;
};

Box boxOf(const nlohmann::json &r) {
    if (!r.is_array() || r.size() != 4)
        return {};
    return {r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
}

// The smallest rectangle holding the pixels of `shot` inside `within` that
// differ from the paper (its colour taken from `paperAt`).
Box inkIn(const image::Bitmap &shot, const Box &within, int paperX, int paperY) {
    const auto *paper = shot.pixel(paperX, paperY);
    const int pr = paper[0], pg = paper[1], pb = paper[2];
    int x0 = std::max(0, static_cast<int>(std::ceil(within.left)));
    int y0 = std::max(0, static_cast<int>(std::ceil(within.top)));
    int x1 = std::min(shot.width, static_cast<int>(within.left + within.width));
    int y1 = std::min(shot.height, static_cast<int>(within.top + within.height));
    int minX = x1, minY = y1, maxX = -1, maxY = -1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto *p = shot.pixel(x, y);
            if (std::abs(p[0] - pr) + std::abs(p[1] - pg) + std::abs(p[2] - pb) < 60)
                continue;
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxX = std::max(maxX, x);
            maxY = std::max(maxY, y);
        }
    if (maxX < 0)
        return {};
    return {double(minX), double(minY), double(maxX - minX + 1), double(maxY - minY + 1)};
}

// The mean of the three colour channels over a rectangle of `shot`.
double brightness(const image::Bitmap &shot, const Box &area) {
    double sum = 0;
    long n = 0;
    for (int y = int(area.top); y < int(area.top + area.height) && y < shot.height; ++y)
        for (int x = int(area.left); x < int(area.left + area.width) && x < shot.width; ++x) {
            const auto *p = shot.pixel(x, y);
            sum += (p[0] + p[1] + p[2]) / 3.0;
            ++n;
        }
    return n ? sum / n : -1;
}

// Where only the middle picture (and bar) of the test documents show: the
// middle of the page below its text, as far as the view shows it.
Box middleOf(const Box &page, const Box &view) {
    Box b{page.left + page.width * 0.2, page.top + page.height * 0.22, page.width * 0.6,
          page.height * 0.78};
    double bottom = std::min(b.top + b.height, view.top + view.height);
    b.height = std::max(0.0, bottom - b.top);
    return b;
}

// The ink in the middle of a page shown in `page`, against its paper.
Box middleInk(const image::Bitmap &shot, const Box &page, const Box &view) {
    return inkIn(shot, middleOf(page, view), int(page.left) + 4, int(page.top) + 4);
}

void expectSameBox(const Box &a, const Box &b, double slack, const std::string &what) {
    EXPECT_NEAR(a.left, b.left, slack) << what;
    EXPECT_NEAR(a.top, b.top, slack) << what;
    EXPECT_NEAR(a.width, b.width, slack) << what;
    EXPECT_NEAR(a.height, b.height, slack) << what;
}

void expectSameEdges(const Box &a, const Box &b, double slack, const std::string &what) {
    EXPECT_NEAR(a.left, b.left, slack) << what << ": left";
    EXPECT_NEAR(a.top, b.top, slack) << what << ": top";
    EXPECT_NEAR(a.left + a.width, b.left + b.width, slack) << what << ": right";
    EXPECT_NEAR(a.top + a.height, b.top + b.height, slack) << what << ": bottom";
}

// Page 1 of the test documents: a picture over its middle and a black bar
// across it (drawn alike by poppler and pdf.js, so they show where each put
// the page), and two lines of text above them to select.
qmtest::PdfFixture document(int rotate = 0) {
    auto fixture = qmtest::PdfFixture::pages(2);
    auto &first = fixture.pageList()[0];
    first.rotate = rotate;
    first.picture = true;
    first.bar = true;
    first.texts = {{72, 700, 20, "Alpha Bravo Charlie"}, {72, 660, 20, "Delta Echo"}};
    return fixture;
}

class ReaderFirstPicture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        folder = qmtest::makeScratchDir("picture");
        WebViewConfig config = ReviewWC::makeConfig();
        documents =
            std::dynamic_pointer_cast<PDFSchemeHandler>(config.handlerFor(PDFSchemeHandler::scheme))
                ->documents();
        engine = std::make_shared<Recording>(config.handlerFor(EngineDataSchemeHandler::scheme));
        pdf = std::make_shared<Recording>(config.handlerFor(PDFSchemeHandler::scheme));
        pages = std::make_shared<Recording>(config.handlerFor(PDFPageImageSchemeHandler::scheme));
        config.registerScheme(EngineDataSchemeHandler::scheme, engine);
        config.registerScheme(PDFSchemeHandler::scheme, pdf);
        config.registerScheme(PDFPageImageSchemeHandler::scheme, pages);
        view = std::make_unique<gtk::GtkWebView>(config);
        qmtest::takePageCommands(
            *view, [](const std::string &) {}, [this](const nlohmann::json &m) { messages.push_back(m); });
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, 1000, 760);
        // The page's view is 1340 x 870 as the cases were drawn, now that the
        // status bar takes two rows (60 px) at this width.
        gtk_widget_set_size_request(view->widget(), 1340, 930);
        gtk_window_set_child(window, view->widget());
        gtk_window_present(window);
    }

    void TearDown() override {
        if (!window)
            return;
        gtk_window_set_child(window, nullptr);
        view.reset();
        qmtest::gtk::destroy(window);
    }

    std::string write(const qmtest::PdfFixture &fixture, const std::string &name) {
        std::string path = (folder / name).string();
        fixture.write(path);
        documents->allow(path);
        return path;
    }

    // Loads the reader on `path` with its document held back, so only the
    // application's picture can show page 1.
    void openHeld(const std::string &path, const std::string &query) {
        messages.clear();
        pdf->holding = true;
        view->loadUrl("xqengine://pdfjs/page/reader.html?gen=" + std::to_string(++gen) +
                      "&pdf=" + percentEncodeQueryPart(path) + "&ptmode=system&" + query);
    }

    bool painted() {
        for (const auto &m : messages)
            if (m.value("action", "") == "firstpage" && m.value("kind", "") == "paint" &&
                m.value("gen", 0) == gen)
                return true;
        return false;
    }

    // The picture has been painted (the page's own step) and shows now.
    bool pictureShown() {
        return evaluate(
                   "(function(){var s=window.__qmrOpenSteps&&__qmrOpenSteps().steps||[];"
                   "var i=document.getElementById('firstpicture');"
                   "return s.some(x=>x.step==='picture')&&!!i&&i.complete&&i.naturalWidth>0})()") ==
               true;
    }

    // What the page shows of the picture, for a failure's message.
    std::string pictureState() {
        return evaluate("JSON.stringify({steps: window.__qmrOpenSteps && __qmrOpenSteps().steps,"
                        "box: !!document.getElementById('firstpage'),"
                        "img: (function(){var i=document.getElementById('firstpicture');"
                        "return i && [i.complete, i.naturalWidth, i.src]})()})")
                   .dump() +
               " xqpage asked: " + nlohmann::json(pages->asked).dump();
    }

    Box rectOf(const std::string &element) {
        return boxOf(evaluate("(function(){var e=" + element +
                              ";if(!e)return null;var r=e.getBoundingClientRect();"
                              "return [r.left,r.top,r.width,r.height]})()"));
    }

    std::optional<image::Bitmap> shot() {
        std::optional<std::string> png;
        bool done = false;
        view->snapshot([&](std::optional<std::string> p, const std::string &) {
            png = std::move(p);
            done = true;
        });
        if (!pumpUntil([&] { return done; }, 20) || !png)
            return std::nullopt;
        return image::decode(*png);
    }

    nlohmann::json evaluate(const std::string &script) {
        std::optional<ScriptResult> result;
        view->evaluateJavaScript(script, [&](const ScriptResult &r) { result = r; });
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }, 30));
        if (!result || !result->ok) {
            ADD_FAILURE() << "script failed: " << (result ? result->error : "no answer");
            return nullptr;
        }
        return result->value;
    }

    // Opens `path` at `zoom` with its document held back, notes where the
    // picture shows page 1, lets the document come and expects pdf.js's drawn
    // page in the same place, showing the same, the view not scrolled.
    void expectThePictureWhereThePageComes(const std::string &path, const std::string &zoom) {
        openHeld(path, "theme=light&z=" + zoom);
        ASSERT_TRUE(pumpUntil([&] { return pictureShown(); }, 60)) << pictureState();
        // pdf.js has drawn nothing: the document has not come.
        EXPECT_EQ(evaluate("document.querySelectorAll('#viewer canvas').length"), 0);
        const Box picture = rectOf(kPicture);
        const Box view = rectOf("document.getElementById('viewerContainer')");
        const auto scrolled = evaluate("document.getElementById('viewerContainer').scrollTop");
        auto before = shot();
        ASSERT_TRUE(before);
        const Box inkBefore = middleInk(*before, picture, view);
        ASSERT_GT(inkBefore.width, picture.width / 4) << "the picture shows the page";

        pdf->release();
        ASSERT_TRUE(pumpUntil(
            [&] { return painted() && evaluate(std::string("!") + kPicture) == true; }, 60));
        pumpUntil([] { return false; }, 0.3);
        const Box drawn = rectOf(kDrawnPage);
        expectSameBox(picture, drawn, 0.5, "the page's box");
        EXPECT_EQ(evaluate("document.getElementById('viewerContainer').scrollTop"), scrolled);
        auto after = shot();
        ASSERT_TRUE(after);
        // Each edge of what the page shows stands within a pixel: poppler
        // fills a pixel an image edge only touches, pdf.js shades it.
        expectSameEdges(inkBefore, middleInk(*after, drawn, view), 1.0, "what the page shows");
    }

    static constexpr const char *kPicture = "document.getElementById('firstpicture')";
    static constexpr const char *kDrawnPage = "pdfViewer.getPageView(0).canvas";

    fs::path folder;
    int gen = 0;
    std::shared_ptr<TabDocuments> documents;
    std::shared_ptr<Recording> engine, pdf, pages;
    std::unique_ptr<gtk::GtkWebView> view;
    GtkWindow *window = nullptr;
    std::vector<nlohmann::json> messages;
};

TEST_F(ReaderFirstPicture, TheDrawnPageTakesThePicturesPlaceWithoutAJump) {
    const std::string upright = write(document(), "upright.pdf");
    const std::string turned = write(document(90), "turned.pdf");
    struct Case {
        const char *name;
        bool turned;
        const char *zoom;
    } cases[] = {
        {"page width", false, "page-width"},   {"page fit", false, "page-fit"},
        {"automatic", false, "auto"},          {"150 %", false, "150"},
        {"a turned page", true, "page-width"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectThePictureWhereThePageComes(c.turned ? turned : upright, c.zoom);
    }
}

// Whatever the height of the view (the window's less the status bar), the
// picture stands where pdf.js then draws the page: at pdf.js's scale and its
// page's size, not a picture of about that size stretched into it.
TEST_F(ReaderFirstPicture, ThePictureStandsWhereThePageComesAtOtherViewHeights) {
    const std::string upright = write(document(), "heights.pdf");
    for (int height : {640, 777, 1013}) {
        gtk_widget_set_size_request(view->widget(), 1340, height);
        gtk_window_set_default_size(window, 1340, height);
        pumpUntil([] { return false; }, 0.5);
        for (const char *zoom : {"page-fit", "page-width", "auto"}) {
            SCOPED_TRACE(std::to_string(height) + " px, " + zoom);
            expectThePictureWhereThePageComes(upright, zoom);
        }
    }
}

TEST_F(ReaderFirstPicture, TheNightThemeDarkensThePictureAsItDarkensPages) {
    const std::string path = write(document(), "night.pdf");
    // A dark desktop, followed by the pages: night pages from the start.
    openHeld(path, "theme=dark&z=page-width");
    ASSERT_TRUE(pumpUntil([&] { return pictureShown(); }, 60)) << pictureState();
    EXPECT_EQ(evaluate("document.documentElement.dataset.ptheme"), "night");
    EXPECT_NE(evaluate(std::string("getComputedStyle(") + kPicture + ").filter")
                  .get<std::string>()
                  .find("invert"),
              std::string::npos);
    const Box picture = rectOf(kPicture);
    const Box view = rectOf("document.getElementById('viewerContainer')");
    auto before = shot();
    ASSERT_TRUE(before);
    // Paper beside the text, as the picture shows it and as the drawn page does.
    const Box paper{picture.left + picture.width * 0.6, picture.top + 10, picture.width * 0.3, 40};
    const double dark = brightness(*before, paper);
    EXPECT_LT(dark, 60) << "night paper";
    const Box inkBefore = middleInk(*before, picture, view);

    pdf->release();
    ASSERT_TRUE(
        pumpUntil([&] { return painted() && evaluate(std::string("!") + kPicture) == true; }, 60));
    pumpUntil([] { return false; }, 0.3);
    auto after = shot();
    ASSERT_TRUE(after);
    EXPECT_NEAR(brightness(*after, paper), dark, 8);
    expectSameBox(inkBefore, middleInk(*after, rectOf(kDrawnPage), view), 1.0,
                  "what the page shows");
}

TEST_F(ReaderFirstPicture, ZoomRedrawsThePageAtItsNewPixelSize) {
    const std::string path = write(document(), "zoom.pdf");
    openHeld(path, "theme=light&z=page-width");
    pdf->release();
    ASSERT_TRUE(pumpUntil([&] { return painted(); }, 60));
    const std::string size =
        "(function(){var v=pdfViewer.getPageView(0),c=v.canvas;"
        "if(!c||v.renderingState!==3)return null;var r=c.getBoundingClientRect();"
        "return [c.width,c.height,r.width,r.height,devicePixelRatio]})()";
    for (const char *zoom : {"2", "0.75", "page-fit"}) {
        SCOPED_TRACE(zoom);
        nlohmann::json was = evaluate(size);
        evaluate(std::string("pdfViewer.currentScaleValue='") + zoom + "', true");
        nlohmann::json now;
        // Drawn again, not the old pixels stretched: the canvas holds as many
        // pixels as the page covers on the screen.
        ASSERT_TRUE(pumpUntil(
            [&] {
                now = evaluate(size);
                return now.is_array() && now != was &&
                       std::abs(now[0].get<double>() -
                                now[2].get<double>() * now[4].get<double>()) <= 1 &&
                       std::abs(now[1].get<double>() -
                                now[3].get<double>() * now[4].get<double>()) <= 1;
            },
            30))
            << now.dump();
        EXPECT_EQ(evaluate(std::string("!") + kPicture), true);
    }
}

TEST_F(ReaderFirstPicture, ASelectionOnPageOneTakesTheWordsUnderIt) {
    if (!qmtest::gtk::canSynthesizeInput())
        GTEST_SKIP() << "no XTEST";
    const std::string path = write(document(), "select.pdf");
    openHeld(path, "theme=light&z=page-width");
    pdf->release();
    ASSERT_TRUE(pumpUntil([&] { return painted(); }, 60));
    ASSERT_TRUE(pumpUntil(
        [&] {
            return evaluate("document.querySelectorAll('.page[data-page-number=\"1\"] .textLayer "
                            "span').length > 0") == true;
        },
        30));
    const Box page = rectOf(kDrawnPage);
    const double perPoint = page.width / 612;
    // Double-clicks a word: `x` points from the page's left edge, on the
    // line whose baseline is `baseline` points above the page's foot.
    auto wordAt = [&](double x, double baseline) {
        nlohmann::json selected;
        // Should the page still take it as two single clicks, it selects
        // nothing; it is made again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            evaluate("window.getSelection().removeAllRanges(), true");
            // Past the double-click time of the clicks before.
            pumpUntil([] { return false; }, 0.8);
            double rx = 0, ry = 0;
            EXPECT_TRUE(qmtest::gtk::rootPoint(view->widget(), page.left + x * perPoint,
                                               page.top + (792 - baseline - 6) * perPoint, &rx,
                                               &ry));
            qmtest::gtk::doubleClickAt(rx, ry);
            // The clicks reach the page in their own time on a busy machine.
            if (pumpUntil(
                    [&] {
                        selected = evaluate("window.getSelection().toString().trim()");
                        return selected.is_string() && !selected.get<std::string>().empty();
                    },
                    5))
                break;
        }
        return selected;
    };
    // Helvetica at 20 points: "Alpha " ends near 129, "Bravo" near 181;
    // "Delta " near 133, "Echo" near 178.
    EXPECT_EQ(wordAt(155, 700), "Bravo");
    EXPECT_EQ(wordAt(95, 700), "Alpha");
    EXPECT_EQ(wordAt(155, 660), "Echo");
}

TEST_F(ReaderFirstPicture, ALockedDocumentOpensAsBeforeWithItsPasswordKeptInThePage) {
    const std::string path = write(document().userPassword("sesame"), "locked.pdf");
    openHeld(path, "theme=light&z=page-width");
    pdf->release();
    ASSERT_TRUE(pumpUntil(
        [&] {
            return evaluate("(function(){var f=document.getElementById('password');return "
                            "!!f&&!f.hidden})()") == true;
        },
        60));
    evaluate("document.getElementById('passwordbox').value='sesame';"
             "document.querySelector('#password button').click(); true");
    ASSERT_TRUE(pumpUntil([&] { return painted(); }, 60));
    EXPECT_EQ(evaluate("pdfViewer.pagesCount"), 2);
    // No picture: the application could not read the document, and was
    // never given what would open it.
    EXPECT_EQ(evaluate("window.__qmrOpenSteps().steps.some(s => s.step === 'picture')"), false);
    EXPECT_EQ(evaluate(std::string("!") + kPicture), true);
    for (const auto *handler : {engine.get(), pdf.get(), pages.get()})
        for (const auto &url : handler->asked) {
            EXPECT_EQ(url.find("sesame"), std::string::npos) << url;
            if (handler == pages.get()) {
                EXPECT_EQ(url.rfind("xqpage://size/", 0), 0u) << url;
            }
        }
}

} // namespace
