// The reader page in a real WebKit view under the virtual display, served by
// the application's own schemes: its scripts, worker and data come through
// "xqengine" from the build's engine folder, the document through "xqpdf";
// the test watches what the page posts
// and drives it with the page functions the application calls.
#include "app/review/core/EngineDataSchemeHandler.h"
#include "app/review/core/PDFPageImageSchemeHandler.h"
#include "app/review/core/PDFSchemeHandler.h"
#include "app/review/core/ReviewWC.h"
#include "engine/tests/ui/PageCommands.h"
#include "engine/tests/ui/RecordingScheme.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/WebView.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <strings.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace platform;
using qmtest::gtk::pumpUntil;
namespace fs = std::filesystem;

namespace {

using Recording = qmtest::RecordingScheme;

// xqpage as the application answers it, or, once told to refuse, as it
// answers for a document it cannot read.
struct PageImages : Recording {
    using Recording::Recording;
    void start(std::shared_ptr<SchemeTask> task) override {
        if (!refuse) {
            Recording::start(std::move(task));
            return;
        }
        asked.push_back(task->request().url);
        task->fail({"xqpage", 2, "the document cannot be opened"});
    }
    bool refuse = false;
};

// xqpdf as the application answers it, for the one document the test opens.
struct OneDocument : Recording {
    using Recording::Recording;
    void start(std::shared_ptr<SchemeTask> task) override {
        ++served;
        std::string range;
        for (const auto &[name, value] : task->request().headers)
            if (strcasecmp(name.c_str(), "Range") == 0) range = value;
        ranges.push_back(range);
        Recording::start(std::move(task));
    }
    int served = 0;
    // The "Range" header of each request ("" for none).
    std::vector<std::string> ranges;
};

class ReaderPage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        doc = (qmtest::makeScratchDir("reader") / "three pages.pdf").string();
        qmtest::PdfFixture::pages(3).write(doc);
        // The schemes and boot scripts of a review window, each handler
        // watched on its way through.
        WebViewConfig config = ReviewWC::makeConfig();
        documents = std::dynamic_pointer_cast<PDFSchemeHandler>(
                        config.handlerFor(PDFSchemeHandler::scheme))
                        ->documents();
        documents->allow(doc);
        engine = std::make_shared<Recording>(config.handlerFor(EngineDataSchemeHandler::scheme));
        pdf = std::make_shared<OneDocument>(config.handlerFor(PDFSchemeHandler::scheme));
        config.registerScheme(EngineDataSchemeHandler::scheme, engine);
        config.registerScheme(PDFSchemeHandler::scheme, pdf);
        pages = std::make_shared<PageImages>(config.handlerFor(PDFPageImageSchemeHandler::scheme));
        config.registerScheme(PDFPageImageSchemeHandler::scheme, pages);
        view = std::make_unique<gtk::GtkWebView>(config);
        // Commands are taken (and confirmed) as the application takes them.
        qmtest::takePageCommands(
            *view, [this](const std::string &url) { commandsSent.push_back(url); },
            [this](const nlohmann::json &m) { messages.push_back(m); });
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, 900, 700);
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

    // The first message of a kind (and, for "firstpage", of a kind of report).
    const nlohmann::json *message(const std::string &action, const std::string &kind = "") const {
        for (const auto &m : messages)
            if (m.value("action", "") == action && (kind.empty() || m.value("kind", "") == kind))
                return &m;
        return nullptr;
    }

    // The reader address of a document in the given chrome.
    static std::string addressOf(const std::string &pdf, const std::string &theme = "light") {
        return "xqengine://pdfjs/page/reader.html?gen=1&pdf=" + percentEncodeQueryPart(pdf) +
               "&orig=" + percentEncodeQueryPart(pdf) + "&theme=" + theme +
               "&sb=1&z=page-width&zw=1&ptmode=system";
    }

    // A fresh document in the test's folder that the tab may read.
    std::string writeDocument(const qmtest::PdfFixture &fixture, const std::string &name) {
        std::string path = (fs::path(doc).parent_path() / name).string();
        fixture.write(path);
        documents->allow(path);
        return path;
    }

    // Thumbnails drawn in the page itself that show a picture.
    int drawnThumbnails() {
        auto n = evaluate("Array.from(document.querySelectorAll('#thumbs img')).filter(i => "
                          "i.dataset.drawn === '1' && i.complete && i.naturalWidth > 0).length");
        return n.is_number() ? n.get<int>() : -1;
    }

    // Pixels of the first thumbnail darker than light grey: the page's ink.
    int inkOfFirstThumbnail() {
        auto n = evaluate("(function(){var i=document.querySelector('#thumbs img');"
                          "var c=document.createElement('canvas');c.width=i.naturalWidth;"
                          "c.height=i.naturalHeight;var x=c.getContext('2d');x.drawImage(i,0,0);"
                          "var d=x.getImageData(0,0,c.width,c.height).data,ink=0;"
                          "for(var k=0;k<d.length;k+=4)if(d[k]+d[k+1]+d[k+2]<600)ink++;return ink})()");
        return n.is_number() ? n.get<int>() : -1;
    }

    // What the view shows, in light and then dark chrome, written as PNG files
    // to the folder QM_TEST_SHOTS names (when it names one) for a person to
    // look at; each snapshot must succeed either way.
    void snapshotBothThemes(const std::string &name) {
        for (const char *theme : {"light", "dark"}) {
            evaluate(std::string("__qmrScheme('") + theme + "'), true");
            pumpUntil([] { return false; }, 0.4);
            std::optional<std::string> png;
            std::string error;
            bool done = false;
            view->snapshot([&](std::optional<std::string> p, const std::string &e) {
                png = std::move(p);
                error = e;
                done = true;
            });
            ASSERT_TRUE(pumpUntil([&] { return done; }, 20));
            ASSERT_TRUE(png) << error;
            if (const char *dir = std::getenv("QM_TEST_SHOTS"); dir && *dir)
                std::ofstream(fs::path(dir) / (name + "-" + theme + ".png"), std::ios::binary) << *png;
        }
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

    std::string doc;
    std::shared_ptr<Recording> engine;
    std::shared_ptr<OneDocument> pdf;
    std::shared_ptr<PageImages> pages;
    std::shared_ptr<TabDocuments> documents;
    std::unique_ptr<gtk::GtkWebView> view;
    GtkWindow *window = nullptr;
    std::vector<nlohmann::json> messages;
    std::vector<std::string> commandsSent; // every "qeliz:" command, in order
};

TEST_F(ReaderPage, OpensReportsAndTurnsToPageTwo) {
    view->loadUrl("xqengine://pdfjs/page/reader.html?gen=5&pdf=" + percentEncodeQueryPart(doc) +
                  "&orig=" + percentEncodeQueryPart(doc) +
                  "&theme=dark&sb=1&z=page-width&zw=1&ptmode=system");
    ASSERT_TRUE(pumpUntil([&] { return message("viewready") != nullptr; }, 120))
        << "no viewready; scheme requests: " << engine->asked.size();

    const auto *first = message("firstpage", "page");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["gen"], 5);
    EXPECT_EQ((*first)["pages"], 3);
    const auto *shown = message("displayed");
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["gen"], 5);
    EXPECT_EQ((*shown)["pdf"], doc);
    EXPECT_EQ((*shown)["orig"], doc);
    EXPECT_EQ(pdf->served, 1);

    // What the application's go-to-page command evaluates.
    auto turned =
        evaluate("(function(p){if(!window.pdfViewer||!pdfViewer.pagesCount)return '';var "
                 "v=pdfViewer;v.currentPageNumber=Math.max(1,Math.min(v.pagesCount,p));return "
                 "JSON.stringify({page:v.currentPageNumber,pages:v.pagesCount})})(2)");
    ASSERT_TRUE(turned.is_string());
    EXPECT_EQ(nlohmann::json::parse(turned.get<std::string>()),
              (nlohmann::json{{"page", 2}, {"pages", 3}}));

    ASSERT_TRUE(pumpUntil([&] { return message("firstpage", "paint") != nullptr; }, 60));
    EXPECT_EQ((*message("firstpage", "paint"))["gen"], 5);

    // The view the application stores for the tab now names page 2, and the
    // page shows it in its page box.
    auto view2 = evaluate("JSON.stringify(window.__qmrCaptureView())");
    ASSERT_TRUE(view2.is_string());
    EXPECT_EQ(nlohmann::json::parse(view2.get<std::string>())["page"], 2);
    EXPECT_EQ(evaluate("document.getElementById('pagebox').value"), "2");
    EXPECT_EQ(evaluate("document.documentElement.dataset.ptheme"), "night");

    // The page box (Go to Page) jumps and remembers where it came from; Back
    // returns there; a stored view is put back as the application hands it.
    EXPECT_EQ(evaluate("(function(){var b=document.getElementById('pagebox');b.value='3';"
                       "b.dispatchEvent(new KeyboardEvent('keydown',{key:'Enter'}));"
                       "return pdfViewer.currentPageNumber})()"),
              3);
    EXPECT_EQ(evaluate("qmrNav.back(), pdfViewer.currentPageNumber"), 2);
    EXPECT_EQ(evaluate("__qmrRestoreView('{\"page\":1,\"zoom\":\"page-fit\"}'), "
                       "pdfViewer.currentPageNumber + '/' + pdfViewer.currentScaleValue"),
              "1/page-fit");

    // Everything the page needed came from the engine folder: the worker
    // beside the page, the fonts from the data address.
    auto asked = [&](const std::string &url) {
        return std::find(engine->asked.begin(), engine->asked.end(), url) != engine->asked.end();
    };
    EXPECT_TRUE(asked("xqengine://pdfjs/page/build/pdf.worker.mjs"));
}

// A document larger than the first piece the page asks for: the first page is
// drawn from the pieces it needs, a page with a large picture fetches its
// picture only when it is shown, and nothing is asked for twice.
TEST_F(ReaderPage, ALargeDocumentIsReadInPiecesAsItsPagesNeedThem) {
    const std::string large = (fs::path(doc).parent_path() / "noise.pdf").string();
    auto fixture = qmtest::PdfFixture::pages(3);
    fixture.pageList()[2].noise = true;
    fixture.write(large);
    const auto size = fs::file_size(large);
    ASSERT_GT(size, 4u * 65536u);
    documents->allow(large);

    view->loadUrl("xqengine://pdfjs/page/reader.html?gen=2&pdf=" + percentEncodeQueryPart(large) +
                  "&theme=light&z=page-width");
    ASSERT_TRUE(pumpUntil([&] { return message("firstpage", "paint") != nullptr; }, 120));
    EXPECT_EQ((*message("firstpage", "page"))["pages"], 3);
    ASSERT_FALSE(pdf->ranges.empty());
    EXPECT_EQ(pdf->ranges.front(), "bytes=0-65535");
    auto bytesAsked = [&] {
        uint64_t total = 0;
        for (const auto &r : pdf->ranges) {
            unsigned long long a = 0, b = 0;
            EXPECT_EQ(std::sscanf(r.c_str(), "bytes=%llu-%llu", &a, &b), 2) << r;
            total += b - a + 1;
        }
        return total;
    };
    const uint64_t beforeNoise = bytesAsked();
    EXPECT_LT(beforeNoise, size / 2);

    auto drawn = evaluate("(function(){pdfViewer.currentPageNumber=3;return 0})()");
    EXPECT_EQ(drawn, 0);
    ASSERT_TRUE(pumpUntil(
        [&] { return evaluate("pdfViewer.getPageView(2).renderingState") == 3; }, 60));
    EXPECT_GT(bytesAsked(), beforeNoise + 512u * 512u);
    auto unique = pdf->ranges;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end()) << "a piece was asked for twice";
    EXPECT_EQ(evaluate("window.__qmrOpenSteps().parts"), static_cast<int>(pdf->ranges.size()) - 1);
}

TEST_F(ReaderPage, MissingDocumentIsSaidInThePage) {
    view->loadUrl(
        "xqengine://pdfjs/page/reader.html?gen=1&pdf=%2Fnowhere%2Fgone.pdf&orig=&theme=light");
    ASSERT_TRUE(pumpUntil(
        [&] {
            auto text = evaluate("(function(){var n=document.getElementById('notice');return "
                                 "n?n.textContent:''})()");
            return text.is_string() &&
                   text.get<std::string>().find("could not be found") != std::string::npos;
        },
        60));
    EXPECT_EQ(message("viewready"), nullptr);
    EXPECT_EQ(message("displayed"), nullptr);
}

TEST_F(ReaderPage, LockedDocumentGetsThumbnailsDrawnInThePage) {
    const std::string locked =
        writeDocument(qmtest::PdfFixture::pages(3).userPassword("sesame"), "locked.pdf");
    view->loadUrl(addressOf(locked));
    ASSERT_TRUE(pumpUntil(
        [&] {
            return evaluate("(function(){var f=document.getElementById('password');"
                            "return !!f && !f.hidden})()") == true;
        },
        60));
    // Nothing acts on a document while none is open.
    EXPECT_EQ(evaluate("document.getElementById('thumbtgl').disabled"), true);

    evaluate("document.getElementById('passwordbox').value = 'sesame';"
             "document.querySelector('#password button').click(); true");
    ASSERT_TRUE(pumpUntil([&] { return message("viewready") != nullptr; }, 60));
    EXPECT_EQ(evaluate("document.getElementById('thumbtgl').disabled"), false);
    evaluate("document.getElementById('thumbtgl').click(); true");

    ASSERT_TRUE(pumpUntil([&] { return drawnThumbnails() == 3; }, 60)) << drawnThumbnails();
    EXPECT_GT(inkOfFirstThumbnail(), 0);
    // The application, which never had the password, was asked for no
    // picture: only for page 1's size, which it could not read.
    for (const auto &url : pages->asked)
        EXPECT_EQ(url.rfind("xqpage://size/", 0), 0u) << url;
    snapshotBothThemes("reader-locked-thumbnails");
}

TEST_F(ReaderPage, ThumbnailsTheApplicationCannotDrawAreDrawnInThePage) {
    pages->refuse = true;
    view->loadUrl(addressOf(doc));
    ASSERT_TRUE(pumpUntil([&] { return message("viewready") != nullptr; }, 120));
    evaluate("document.getElementById('thumbtgl').click(); true");

    ASSERT_TRUE(pumpUntil([&] { return drawnThumbnails() == 3; }, 60)) << drawnThumbnails();
    EXPECT_GT(inkOfFirstThumbnail(), 0);
    EXPECT_FALSE(pages->asked.empty()); // asked first, and refused
}

TEST_F(ReaderPage, DamagedDocumentShowsOnlyItsSentence) {
    const std::string damaged = writeDocument(
        qmtest::PdfFixture::pages(2).damage(qmtest::FixtureDamage::Garbage), "damaged.pdf");
    view->loadUrl(addressOf(damaged));
    const std::string notice = "(function(){var n=document.getElementById('notice');"
                               "return !n || n.hidden ? '' : n.textContent})()";
    ASSERT_TRUE(pumpUntil(
        [&] {
            auto text = evaluate(notice);
            return text.is_string() &&
                   text.get<std::string>().find("could not be shown") != std::string::npos;
        },
        60));
    EXPECT_EQ(evaluate(notice), "This document could not be shown: Invalid PDF structure.");

    EXPECT_EQ(evaluate("['toctgl','thumbtgl','prevpage','pagebox','nextpage','zoomout','zoomin']"
                       ".filter(id => !document.getElementById(id).disabled).join()"),
              "");
    // A click on a disabled control opens nothing over the empty viewer.
    evaluate("document.getElementById('thumbtgl').click(); document.getElementById('zoomin').click(); true");
    EXPECT_EQ(evaluate("document.body.classList.contains('show-thumbs')"), false);
    EXPECT_EQ(evaluate("document.querySelectorAll('#viewer .page').length"), 0);
    EXPECT_EQ(evaluate("document.getElementById('password').hidden"), true);
    EXPECT_EQ(message("viewready"), nullptr);
    snapshotBothThemes("reader-damaged");
}

TEST_F(ReaderPage, AClickOnAPageDrawsNoRingWhileKeyboardFocusShows) {
    if (!qmtest::gtk::canSynthesizeInput())
        GTEST_SKIP() << "no XTEST";
    view->loadUrl(addressOf(doc));
    ASSERT_TRUE(pumpUntil([&] { return message("firstpage", "paint") != nullptr; }, 120));
    // The middle of what shows of the page, above the status bar.
    auto box = evaluate("(function(){var r=document.querySelector('#viewer .page').getBoundingClientRect(),"
                        "c=document.getElementById('viewerContainer').getBoundingClientRect();"
                        "return [r.left+r.width/2, (r.top+Math.min(r.bottom,c.bottom))/2]})()");
    ASSERT_TRUE(box.is_array());
    double x = 0, y = 0;
    ASSERT_TRUE(qmtest::gtk::rootPoint(view->widget(), box[0].get<double>(), box[1].get<double>(), &x, &y));

    const std::string focused = "document.activeElement === document.body ? '' : "
                                "document.activeElement.id + '.' + document.activeElement.className";
    const std::string ring = "getComputedStyle(document.activeElement).outlineStyle";
    ASSERT_TRUE(pumpUntil(
        [&] {
            qmtest::gtk::clickAt(x, y);
            return evaluate(focused) != "";
        },
        20));
    EXPECT_EQ(evaluate(ring), "none") << evaluate(focused);

    // A page chosen by keyboard in the page box hands the focus back to the
    // pages, and there it shows.
    auto box2 = evaluate("(function(){var r=document.getElementById('pagebox')"
                         ".getBoundingClientRect();return [r.left+r.width/2, r.top+r.height/2]})()");
    ASSERT_TRUE(qmtest::gtk::rootPoint(view->widget(), box2[0].get<double>(), box2[1].get<double>(), &x, &y));
    ASSERT_TRUE(pumpUntil(
        [&] {
            qmtest::gtk::clickAt(x, y);
            return evaluate("document.activeElement.id") == "pagebox";
        },
        20));
    // The box's whole text chosen, and still chosen a moment later: a click
    // of the loop above that arrives late puts the caret back into the text,
    // and the typed page then joins the one shown.
    const std::string chooseAll = "(function(){var b=document.getElementById('pagebox');b.select();"
                                  "return true})()";
    const std::string allChosen = "(function(){var b=document.getElementById('pagebox');"
                                  "return b.selectionStart===0&&b.selectionEnd===b.value.length})()";
    ASSERT_TRUE(pumpUntil(
        [&] {
            evaluate(chooseAll);
            pumpUntil([] { return false; }, 0.3);
            return evaluate(allChosen) == true;
        },
        10));
    qmtest::gtk::typeText("2");
    qmtest::gtk::pressKey(XK_Return);
    ASSERT_TRUE(pumpUntil([&] { return evaluate("document.activeElement.id") == "viewerContainer"; }, 20))
        << evaluate(focused);
    EXPECT_EQ(evaluate("pdfViewer.currentPageNumber"), 2);
    EXPECT_NE(evaluate(ring), "none");
}

// A folder search typed into the reader while the index is updated: the
// index's answer comes before the direct scan's, which came late, and the
// list keeps the index's answer without "Updating the index…".
TEST_F(ReaderPage, AFolderSearchKeepsItsNewestAnswerWhenTheScanComesLate) {
    if (!qmtest::gtk::canSynthesizeInput())
        GTEST_SKIP() << "no XTEST";
    view->loadUrl(addressOf(doc));
    ASSERT_TRUE(pumpUntil([&] { return message("firstpage", "paint") != nullptr; }, 120));
    auto clickOn = [&](const std::string &selector) {
        auto box = evaluate("(function(){var r=document.querySelector('" + selector +
                            "').getBoundingClientRect();return [r.left+r.width/2, r.top+r.height/2]})()");
        double x = 0, y = 0;
        return box.is_array() &&
               qmtest::gtk::rootPoint(view->widget(), box[0].get<double>(), box[1].get<double>(), &x, &y) &&
               (qmtest::gtk::clickAt(x, y), true);
    };
    ASSERT_TRUE(clickOn("#searchscope"));
    ASSERT_TRUE(pumpUntil([&] { return evaluate("document.getElementById('searchscope').textContent") == "Folders"; },
                          20));
    ASSERT_TRUE(pumpUntil(
        [&] {
            clickOn("#searchbox");
            return evaluate("document.activeElement.id") == "searchbox";
        },
        20));
    qmtest::gtk::typeText("tax");
    qmtest::gtk::pressKey(XK_Return);
    ASSERT_TRUE(pumpUntil(
        [&] { return std::count(commandsSent.begin(), commandsSent.end(), "qeliz://search?q=tax&mode=exact") == 1; }, 20));

    auto answer = [&](const nlohmann::json &payload) {
        evaluate("qmrSearchResults(" + payload.dump() + "), true");
        return evaluate("document.getElementById('searchsummary').textContent + '|' + "
                        "document.querySelectorAll('#searchresults .searchhit').length");
    };
    auto hit = [](int page) { return nlohmann::json{{"page", page}, {"snippet", "the tax"}, {"match", "tax"}}; };
    nlohmann::json indexed = {{"q", "tax"}, {"mode", "exact"}, {"indexed", true}, {"indexing", false},
                              {"docs", {{{"path", "/d/a.pdf"}, {"name", "a.pdf"}, {"hits", {hit(1), hit(2)}}}}},
                              {"docCount", 1}, {"hitCount", 2}, {"seq", 7}};
    nlohmann::json scan = indexed;
    scan["indexed"] = false;
    scan["indexing"] = true;
    scan["docs"][0]["hits"] = {hit(1)};
    scan["hitCount"] = 1;
    scan["seq"] = 6;
    EXPECT_EQ(answer(indexed), "2 matches in 1 document|2");
    EXPECT_EQ(answer(scan), "2 matches in 1 document|2") << "the late scan replaced the index's answer";
    // The same words searched again: the newer search's answers show.
    scan["seq"] = 8;
    EXPECT_EQ(answer(scan), "1 match in 1 document Updating the index\u2026|1");
}

TEST_F(ReaderPage, AClickOnAWebLinkHandsItToTheApplication) {
    if (!qmtest::gtk::canSynthesizeInput())
        GTEST_SKIP() << "no XTEST";
    auto fixture = qmtest::PdfFixture::pages(1);
    fixture.link({0, 72, 600, 300, 700, qmtest::toUri("https://example.org/a b?q=1&x=$(id)")});
    const std::string linked = writeDocument(fixture, "linked.pdf");
    view->loadUrl(addressOf(linked));
    ASSERT_TRUE(pumpUntil([&] { return message("firstpage", "paint") != nullptr; }, 120));

    nlohmann::json at;
    ASSERT_TRUE(pumpUntil(
        [&] {
            at = evaluate("(function(){var a=document.querySelector('.annotationLayer a[href]');"
                          "if(!a)return null;var r=a.getBoundingClientRect();"
                          "return [r.left+r.width/2,r.top+r.height/2,a.href]})()");
            return at.is_array();
        },
        30));
    double x = 0, y = 0;
    ASSERT_TRUE(qmtest::gtk::rootPoint(view->widget(), at[0].get<double>(), at[1].get<double>(), &x, &y));
    ASSERT_TRUE(qmtest::gtk::clickAt(x, y));
    ASSERT_TRUE(pumpUntil([&] { return message("openExternal") != nullptr; }, 20));
    EXPECT_EQ((*message("openExternal"))["url"], at[2]);
    EXPECT_EQ(at[2], "https://example.org/a%20b?q=1&x=$(id)");
    // The page itself stays where it was.
    EXPECT_EQ(evaluate("location.pathname"), "/page/reader.html");
}

// Page operations through the page's own controls, with real input: each
// leaves the page as one "qeliz://pageop" command, which the test keeps
// (and cancels, as the window's router does) instead of changing the file.
class ReaderPageOps : public ReaderPage {
protected:
    void SetUp() override {
        ReaderPage::SetUp();
        if (IsSkipped())
            return;
        if (!qmtest::gtk::canSynthesizeInput())
            GTEST_SKIP() << "no XTEST";
        // Landscape pages: the four thumbnails fit the rail without scrolling.
        four = writeDocument(qmtest::PdfFixture::pages(4, 792, 612), "four pages.pdf");
        qmtest::takePageCommands(
            *view,
            [this](const std::string &url) {
                // What the page asks for by itself once it opens (its form
                // summary, its links) is no page operation.
                if (url.rfind("qeliz://pageop", 0) == 0)
                    commands.push_back(url);
            },
            [this](const nlohmann::json &m) { messages.push_back(m); });
    }

    // The query items of the last command, once one more has come.
    std::map<std::string, std::string> nextCommand() {
        const size_t before = seen;
        EXPECT_TRUE(pumpUntil([&] { return commands.size() > before; }, 10)) << "no command";
        if (commands.size() <= before)
            return {};
        seen = commands.size();
        auto parts = UrlComponents::split(commands.back());
        EXPECT_TRUE(parts && parts->scheme == "qeliz" && parts->host == std::optional<std::string>("pageop"))
            << commands.back();
        std::map<std::string, std::string> items;
        if (parts)
            for (const auto &item : parts->queryItems().value_or(std::vector<QueryItem>{}))
                items[item.name] = item.value.value_or("");
        return items;
    }

    // The middle of the element `selector` names (or a point `dy` below its
    // top), on the screen.
    bool screenPoint(const std::string &selector, double *x, double *y, double dy = -1) {
        auto r = evaluate("(function(){var e=document.querySelector(" + nlohmann::json(selector).dump() +
                          ");if(!e)return null;var r=e.getBoundingClientRect();return [r.left+r.width/2," +
                          (dy < 0 ? "r.top+r.height/2" : "r.top+" + std::to_string(dy)) + "]})()");
        if (!r.is_array())
            return false;
        return qmtest::gtk::rootPoint(view->widget(), r[0].get<double>(), r[1].get<double>(), x, y);
    }
    bool clickOn(const std::string &selector, unsigned button = 1, unsigned modifier = 0) {
        double x = 0, y = 0;
        return screenPoint(selector, &x, &y) && qmtest::gtk::clickWith(x, y, button, modifier);
    }
    std::string thumb(int page) { return ".thumb[data-page=\"" + std::to_string(page) + "\"] button.thumbpage"; }

    // What `script` answers once it answers `want` (the page handles input a
    // moment after it was sent), else its last answer.
    nlohmann::json settled(const std::string &script, const nlohmann::json &want) {
        nlohmann::json got;
        pumpUntil([&] { return (got = evaluate(script)) == want; }, 10);
        return got;
    }
    // The labels of the open menu's entries ("" with none open), and the one
    // with the focus.
    const std::string menuLabels = "(function(){var m=document.querySelector('.qmr-menu');return m?Array.from("
                                   "m.querySelectorAll('[role=menuitem]')).map(b=>b.textContent).join('|'):''})()";
    const std::string focusedLabel = "document.activeElement.getAttribute('role')==='menuitem'?"
                                     "document.activeElement.textContent:''";
    const std::string chosenPages =
        "Array.from(document.querySelectorAll('.thumb.selected')).map(t=>t.dataset.page).join()";

    // Thumbnails whose picture is in.
    const std::string picturesShown = "Array.from(document.querySelectorAll('#thumbs img'))"
                                      ".filter(i=>i.complete&&i.naturalWidth>0).length";
    std::string four;
    std::vector<std::string> commands;
    size_t seen = 0;
};

TEST_F(ReaderPageOps, ThumbnailMenusSelectionDragAndThePagesMenuSendTheirCommands) {
    view->loadUrl(addressOf(four));
    ASSERT_TRUE(pumpUntil([&] { return message("viewready") != nullptr; }, 120));
    ASSERT_TRUE(clickOn("#thumbtgl"));
    ASSERT_TRUE(pumpUntil([&] { return evaluate(picturesShown) == 4; }, 60)) << evaluate(picturesShown);
    // Every picture asked of the application carries this load's token.
    ASSERT_FALSE(pages->asked.empty());
    for (const auto &url : pages->asked)
        EXPECT_NE(url.find("&v=1."), std::string::npos) << url;

    // Right-click on page 2: its menu, the first verb focused; Down, Return.
    ASSERT_TRUE(clickOn(thumb(2), 3));
    ASSERT_TRUE(pumpUntil([&] { return evaluate(menuLabels) != ""; }, 10));
    EXPECT_EQ(evaluate(menuLabels), "Rotate left|Rotate right|Duplicate|Delete|Insert blank page before|"
                            "Insert blank page after|Insert PDF here…|Extract…|Save as images…|"
                            "Split after this page");
    EXPECT_EQ(settled(focusedLabel, "Rotate left"), "Rotate left");
    snapshotBothThemes("reader-thumbnail-menu");
    evaluate("__qmrScheme('light'), true");
    qmtest::gtk::pressKey(XK_Down);
    EXPECT_EQ(settled(focusedLabel, "Rotate right"), "Rotate right");
    qmtest::gtk::pressKey(XK_Return);
    EXPECT_EQ(nextCommand(), (std::map<std::string, std::string>{
                                 {"op", "rotate"}, {"path", four}, {"pages", "2"}, {"deg", "90"}}));
    EXPECT_EQ(settled(menuLabels, ""), "");

    // From the keyboard: Shift+F10 on the focused thumbnail opens the same
    // menu, a letter jumps to its verb, Escape closes it and gives the
    // focus back.
    evaluate("document.querySelector(" + nlohmann::json(thumb(3)).dump() + ").focus(), true");
    qmtest::gtk::pressKey(XK_F10, true);
    ASSERT_TRUE(pumpUntil([&] { return evaluate(menuLabels) != ""; }, 10));
    qmtest::gtk::typeText("s");
    EXPECT_EQ(settled(focusedLabel, "Save as images…"), "Save as images…");
    qmtest::gtk::typeText("s");
    EXPECT_EQ(settled(focusedLabel, "Split after this page"), "Split after this page");
    qmtest::gtk::pressKey(XK_Escape);
    EXPECT_EQ(settled(menuLabels, ""), "");
    EXPECT_EQ(settled("document.activeElement.dataset.page", "3"), "3");
    EXPECT_EQ(commands.size(), seen) << commands.back();

    // A plain click turns to page 1; Control-click adds page 3; the Delete
    // key removes both.
    evaluate("pdfViewer.currentPageNumber = 4, true");
    ASSERT_TRUE(clickOn(thumb(1)));
    ASSERT_TRUE(pumpUntil([&] { return evaluate("pdfViewer.currentPageNumber") == 1; }, 10));
    EXPECT_EQ(settled(chosenPages, "1"), "1");
    ASSERT_TRUE(clickOn(thumb(3), 1, XK_Control_L));
    EXPECT_EQ(settled(chosenPages, "1,3"), "1,3");
    EXPECT_EQ(evaluate("pdfViewer.currentPageNumber"), 1) << "a Control-click only chooses";
    qmtest::gtk::pressKey(XK_Delete);
    EXPECT_EQ(nextCommand(),
              (std::map<std::string, std::string>{{"op", "delete"}, {"path", four}, {"pages", "1,3"}}));

    // Page 4 dragged above page 1, past the marker that shows where it goes.
    double x = 0, y = 0, tx = 0, ty = 0;
    ASSERT_TRUE(screenPoint(thumb(4), &x, &y));
    ASSERT_TRUE(screenPoint(thumb(1), &tx, &ty, 6));
    qmtest::gtk::movePointer(x, y);
    qmtest::gtk::pressButton(1, true);
    for (int i = 1; i <= 10; ++i)
        qmtest::gtk::movePointer(x + (tx - x) * i / 10, y + (ty - y) * i / 10);
    EXPECT_EQ(settled("!document.getElementById('railmarker').hidden", true), true);
    EXPECT_EQ(evaluate("document.querySelector('.thumb.moving').dataset.page"), "4");
    snapshotBothThemes("reader-thumbnail-drag");
    evaluate("__qmrScheme('light'), true");
    qmtest::gtk::pressButton(1, false);
    EXPECT_EQ(nextCommand(), (std::map<std::string, std::string>{
                                 {"op", "reorder"}, {"path", four}, {"from", "3"}, {"to", "0"}}));
    EXPECT_EQ(settled("document.getElementById('railmarker').hidden", true), true);
    EXPECT_EQ(evaluate("pdfViewer.currentPageNumber"), 1) << "the drop is no click";

    // The application reloads after an edit and tells the page: nothing is
    // chosen any more. The Pages menu's Extract then takes the page shown.
    evaluate("qmrPageOpDone('reorder', " + nlohmann::json(four).dump() + "), true");
    EXPECT_EQ(evaluate(chosenPages), "");
    ASSERT_TRUE(clickOn("#pagesmenu"));
    ASSERT_TRUE(pumpUntil([&] { return evaluate(menuLabels) != ""; }, 10));
    EXPECT_EQ(evaluate(menuLabels), "Split into single pages…|Merge with other PDFs…|Extract page 1…|"
                            "Save as images…|Insert PDF…");
    EXPECT_EQ(evaluate("document.getElementById('pagesmenu').getAttribute('aria-expanded')"), "true");
    snapshotBothThemes("reader-pages-menu");
    evaluate("__qmrScheme('light'), true");
    ASSERT_TRUE(clickOn(".qmr-menu [data-id=extract]"));
    EXPECT_EQ(nextCommand(),
              (std::map<std::string, std::string>{{"op", "extract"}, {"path", four}, {"pages", "1"}}));
    EXPECT_EQ(settled("document.getElementById('pagesmenu').getAttribute('aria-expanded')", "false"), "false");

    // A click outside closes a menu and sends nothing.
    ASSERT_TRUE(clickOn("#pagesmenu"));
    ASSERT_TRUE(pumpUntil([&] { return evaluate(menuLabels) != ""; }, 10));
    ASSERT_TRUE(clickOn("#docname"));
    EXPECT_EQ(settled(menuLabels, ""), "");
    EXPECT_EQ(commands.size(), seen);

    // Where PDFs dropped from outside would go, in the window's coordinates.
    auto drop = [&](const std::string &where) {
        auto a = evaluate("(function(){var r=document.querySelector(" + nlohmann::json(thumb(2)).dump() +
                          ").getBoundingClientRect(),s=document.getElementById('sidebar')"
                          ".getBoundingClientRect();var p=" + where + ";return __qmrRailDropIndex(p[0],p[1])})()");
        return a.is_string() ? nlohmann::json::parse(a.get<std::string>(), nullptr, false) : nlohmann::json();
    };
    EXPECT_EQ(drop("[r.left+5,r.top+5]"), (nlohmann::json{{"over", true}, {"at", 1}}));
    EXPECT_EQ(drop("[r.left+5,r.bottom-5]"), (nlohmann::json{{"over", true}, {"at", 2}}));
    EXPECT_EQ(drop("[s.left+5,s.bottom-2]"), (nlohmann::json{{"over", true}, {"at", 4}}));
    EXPECT_EQ(drop("[s.right+40,r.top+5]"), (nlohmann::json{{"over", false}, {"at", 0}}));
    ASSERT_TRUE(clickOn("#thumbtgl"));
    // The click reaches the page a moment after it is sent.
    ASSERT_EQ(settled("document.body.classList.contains('show-thumbs')", false), false);
    EXPECT_EQ(drop("[s.left+5,s.top+5]"), (nlohmann::json{{"over", false}, {"at", 0}}))
        << "a closed rail takes nothing";
}

// The reload after an edit brings the rail back open, and the pictures of the
// changed file are asked for again rather than taken from the last load.
TEST_F(ReaderPageOps, TheRailStaysOpenAcrossTheReloadAfterAnEdit) {
    view->loadUrl(addressOf(four));
    ASSERT_TRUE(pumpUntil([&] { return message("viewready") != nullptr; }, 120));
    ASSERT_TRUE(clickOn("#thumbtgl"));
    // Thumbnails of page 1 (the first picture of the page asks as "first").
    auto firstPages = [&] {
        std::vector<std::string> out;
        for (const auto &url : pages->asked)
            if (url.rfind("xqpage://document/", 0) == 0 && url.find("&i=0&") != std::string::npos)
                out.push_back(url);
        return out;
    };
    ASSERT_TRUE(pumpUntil([&] { return firstPages().size() == 1; }, 30));

    messages.clear();
    view->loadUrl(addressOf(four));
    ASSERT_TRUE(pumpUntil([&] { return message("viewready") != nullptr; }, 120));
    EXPECT_EQ(evaluate("document.body.classList.contains('show-thumbs')"), true);
    ASSERT_TRUE(pumpUntil([&] { return firstPages().size() == 2; }, 30)) << firstPages().size();
    EXPECT_NE(firstPages()[0], firstPages()[1]);
    // Every picture is in before the view goes: a page still rendering when
    // the process ends answers into a torn-down engine.
    EXPECT_TRUE(pumpUntil([&] { return evaluate(picturesShown) == 4; }, 60));
}

} // namespace
