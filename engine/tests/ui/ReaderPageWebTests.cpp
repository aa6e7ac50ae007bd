// The reader page in a real WebKit view under the virtual display: its
// scripts, worker and data come through "xqengine" from the build's engine
// folder, the document through "xqpdf"; the test watches what the page posts
// and drives it with the page functions the application calls.
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/WebView.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace platform;
using qmtest::gtk::pumpUntil;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

SchemeResponse reply(int status, std::string type, std::string body) {
    SchemeResponse r;
    r.status = status;
    r.contentType = std::move(type);
    r.headers = {{"Access-Control-Allow-Origin", "*"}};
    r.body = std::move(body);
    return r;
}

// The reader folder as the application serves it: the page and what it loads
// beside it under xqengine://pdfjs/page/, the four data folders under
// xqengine://pdfjs/<folder>/<file>; never anything outside the folder.
struct EngineFiles : SchemeHandler {
    fs::path root;
    std::vector<std::string> asked;
    void start(std::shared_ptr<SchemeTask> task) override {
        const std::string url = task->request().url;
        asked.push_back(url);
        const std::string prefix = "xqengine://pdfjs/";
        std::string rel = url.rfind(prefix, 0) == 0 ? url.substr(prefix.size()) : "";
        rel = rel.substr(0, rel.find_first_of("?#"));
        const std::string first = rel.substr(0, rel.find('/'));
        if (first == "page")
            rel = rel.substr(5);
        else if (first != "cmaps" && first != "standard_fonts" && first != "iccs" &&
                 first != "wasm")
            rel.clear();
        fs::path file = fs::weakly_canonical(root / rel);
        if (rel.empty() || file.string().rfind(root.string() + "/", 0) != 0 ||
            !fs::is_regular_file(file))
            return task->respond(reply(404, "text/plain", "not found"));
        const std::string ext = file.extension().string();
        const std::string type = ext == ".html"                  ? "text/html"
                                 : ext == ".js" || ext == ".mjs" ? "text/javascript"
                                 : ext == ".css"                 ? "text/css"
                                 : ext == ".wasm"                ? "application/wasm"
                                 : ext == ".svg"                 ? "image/svg+xml"
                                                                 : "application/octet-stream";
        task->respond(reply(200, type, readFile(file)));
    }
};

// xqpdf://…?p=<path>: the one document of the test.
struct OneDocument : SchemeHandler {
    std::string path;
    int served = 0;
    void start(std::shared_ptr<SchemeTask> task) override {
        auto parts = UrlComponents::split(task->request().url);
        auto items = parts ? parts->queryItems() : std::nullopt;
        std::optional<std::string> asked;
        for (const auto &item : items.value_or(std::vector<QueryItem>{}))
            if (item.name == "p") {
                asked = item.value;
                break;
            }
        if (asked != path)
            return task->respond(reply(404, "", ""));
        ++served;
        task->respond(reply(200, "application/pdf", readFile(path)));
    }
};

class ReaderPage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        doc = (qmtest::makeScratchDir("reader") / "three pages.pdf").string();
        qmtest::PdfFixture::pages(3).write(doc);
        engine->root = fs::canonical(QM_TEST_READER_DIR);
        pdf->path = doc;
        WebViewConfig config;
        config.registerScheme("xqengine", engine);
        config.registerScheme("xqpdf", pdf);
        config.addUserScript({"window.__qmrEngineScheme = 'xqengine://pdfjs/';",
                              UserScriptTime::documentStart, true});
        view = std::make_unique<gtk::GtkWebView>(config);
        view->setScriptMessageHandler(
            "quillmar", [this](const ScriptMessage &m) { messages.push_back(m.body); });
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
    std::shared_ptr<EngineFiles> engine = std::make_shared<EngineFiles>();
    std::shared_ptr<OneDocument> pdf = std::make_shared<OneDocument>();
    std::unique_ptr<gtk::GtkWebView> view;
    GtkWindow *window = nullptr;
    std::vector<nlohmann::json> messages;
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

} // namespace
