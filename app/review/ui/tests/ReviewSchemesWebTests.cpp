// The review window's schemes in a real WebKit view under the virtual display:
// the reader page and its worker come through "xqengine", the document's bytes
// through "xqpdf", a page picture through "xqpage"; a page of another origin
// cannot read the document.
#include "WebViewWindow.h"
#include "app/review/core/PDFSchemeHandler.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

// The page makes five requests: a data file, the same file through the worker, the shown document,
// its first page at width 200, and the other document. Each answer is posted under its own action
// name, and a failed fetch posts its error the same way, so the test sees a refusal as an answer.
const char* kReader = R"(<!doctype html><html><head><title>reader</title></head><body><script>
function post(m) { window.webkit.messageHandlers.quillmar.postMessage(m); }
const q = new URLSearchParams(location.search);
const pdf = q.get('pdf'), other = q.get('other');
const data = window.__qmrEngineScheme + 'cmaps/test.bcmap';
fetch(data).then(r => r.text()).then(t => post({action: 'pageData', text: t}),
                                     e => post({action: 'pageData', error: String(e)}));
const w = new Worker('build/worker.js');
w.onmessage = e => post({action: 'workerData', text: e.data});
fetch('xqpdf://doc/?p=' + encodeURIComponent(pdf)).then(r => r.arrayBuffer().then(b =>
  post({action: 'pdf', status: r.status, type: r.headers.get('Content-Type'), size: b.byteLength,
        head: String.fromCharCode(...new Uint8Array(b.slice(0, 5)))})),
  e => post({action: 'pdf', error: String(e)}));
fetch('xqpage://doc/?p=' + encodeURIComponent(pdf) + '&i=0&w=200').then(r => r.blob()).then(b =>
  createImageBitmap(b)).then(i => post({action: 'page', width: i.width, height: i.height}),
                             e => post({action: 'page', error: String(e)}));
fetch('xqpdf://doc/?p=' + encodeURIComponent(other)).then(r => post({action: 'other', status: r.status}),
                                                          e => post({action: 'other', error: String(e)}));
</script></body></html>)";

// A worker has no window object to take the scheme prefix from, so the address is written out
// whole. A failure is posted as text too and then fails the comparison with the file's contents.
const char* kWorker = R"(fetch('xqengine://pdfjs/cmaps/test.bcmap').then(r => r.text()).then(
  t => postMessage(t), e => postMessage('error: ' + e));)";

// Lays out a small reader under a scratch resources directory and makes that directory the
// bundle's for as long as the object lives. It has to exist before a view loads the reader and
// outlive the loading, since the destructor clears the setting.
struct ReaderPage {
    fs::path resources = qmtest::makeScratchDir("resources");
    // Built from resources, so it must stay declared after it: members are initialised in the
    // order of declaration.
    fs::path folder = resources / "engine" / "vendor" / "pdfjs";
    fs::path docs = qmtest::makeScratchDir("docs");
    fs::path pdf;
    fs::path other;

    ReaderPage() {
        fs::create_directories(folder / "cmaps");
        fs::create_directories(folder / "build");
        platform::FileIO::writeAtomic(folder / "reader.html", kReader);
        platform::FileIO::writeAtomic(folder / "build" / "worker.js", kWorker);
        platform::FileIO::writeAtomic(folder / "cmaps" / "test.bcmap", "character map");
        // The space in the name checks that the path survives the encoding in address() and again
        // in the page's own requests.
        pdf = qmtest::PdfFixture::pages(1).write(docs / "shown document.pdf");
        // A real file, so that the refusal of it cannot come from the file being absent.
        other = qmtest::PdfFixture::pages(1).write(docs / "other.pdf");
        platform::Bundle::setResourcesDirForTesting(resources);
    }
    ~ReaderPage() { platform::Bundle::setResourcesDirForTesting({}); }

    // Both paths are encoded because a bare ampersand in one would cut the query that the reader
    // splits with URLSearchParams.
    std::string address() const {
        return "file://" + platform::percentEncodeQueryPart((folder / "reader.html").string()) +
               "?pdf=" + platform::percentEncodeQueryPart(pdf.string()) +
               "&other=" + platform::percentEncodeQueryPart(other.string());
    }
};

} // namespace

TEST(ReviewSchemesWeb, TheReaderGetsItsPageWorkerDocumentAndPagePicture) {
    QM_REQUIRE_DISPLAY();
    setProcessValues();
    ReaderPage reader;
    ReviewWCHost host;
    host.webViews = std::make_shared<platform::gtk::GtkWebViewFactory>();
    setReviewWCHost(host);

    auto wc = ReviewWC::create(reader.address());
    ASSERT_TRUE(wc->web);
    std::map<std::string, nlohmann::json> messages;
    wc->web->setScriptMessageHandler("quillmar", [&](const platform::ScriptMessage& m) {
        // Keyed by action, so a repeated answer replaces the earlier one and the size counts
        // distinct answers.
        if (m.body.is_object() && m.body.contains("action"))
            messages[m.body["action"].get<std::string>()] = m.body;
    });
    WebViewWindow shown(*wc->web);
    ASSERT_TRUE(pumpUntil([&] { return messages.size() == 5; }, 30)) << "got " << messages.size() << " answers";

    // rfind with position 0 tests for a prefix: the view was given a file address, yet the page
    // runs under the engine's scheme.
    EXPECT_EQ(wc->web->url().rfind("xqengine://pdfjs/page/reader.html?", 0), 0u) << wc->web->url();
    EXPECT_EQ(messages["pageData"]["text"], "character map") << messages["pageData"].dump();
    EXPECT_EQ(messages["workerData"]["text"], "character map") << messages["workerData"].dump();

    const auto& pdf = messages["pdf"];
    EXPECT_EQ(pdf["status"], 200) << pdf.dump();
    EXPECT_EQ(pdf["type"], "application/pdf");
    EXPECT_EQ(pdf["size"], fs::file_size(reader.pdf));
    EXPECT_EQ(pdf["head"], "%PDF-");

    EXPECT_EQ(messages["page"]["width"], 200) << messages["page"].dump();
    EXPECT_EQ(messages["page"]["height"], 259) << messages["page"].dump(); // 792 * 200 / 612

    EXPECT_EQ(messages["other"]["status"], 404) << messages["other"].dump(); // not this tab's document

    // Released while messages still exists, because the handler holds it by reference.
    wc.reset();
    setReviewWCHost({});
}

TEST(ReviewSchemesWeb, PagesOfOtherOriginsCannotReadTheDocument) {
    QM_REQUIRE_DISPLAY();
    setProcessValues();
    ReaderPage reader;
    platform::gtk::GtkWebView web(ReviewWC::makeConfig());
    // With no handler the fetch would fail for that reason alone, and the refusal below would
    // prove nothing.
    auto pdfHandler = web.config().handlerFor("xqpdf");
    ASSERT_TRUE(pdfHandler);
    std::optional<nlohmann::json> answer;
    web.setScriptMessageHandler("quillmar", [&](const platform::ScriptMessage& m) { answer = m.body; });
    // Even with the document registered, a page from a file is refused.
    for (const auto& scheme : web.config().schemes)
        if (scheme.scheme == "xqpdf") {
            auto* handler = dynamic_cast<PDFSchemeHandler*>(scheme.handler.get());
            ASSERT_NE(handler, nullptr);
            handler->documents()->allow(reader.pdf.string());
        }
    WebViewWindow shown(web);
    // dump() turns the path into a quoted, escaped JavaScript string. A body that can be read
    // gives "read", even with an error status; a rejected promise gives "refused".
    std::string script = "fetch('xqpdf://doc/?p=' + encodeURIComponent(" +
                         nlohmann::json(reader.pdf.string()).dump() +
                         ")).then(r => r.arrayBuffer()).then(b => window.webkit.messageHandlers.quillmar"
                         ".postMessage({read: b.byteLength}), e => window.webkit.messageHandlers.quillmar"
                         ".postMessage({refused: String(e)}));";
    // The second argument gives the page its file address, and so an origin other than the
    // reader's.
    web.loadHtml("<!doctype html><script>" + script + "</script>", "file:///tmp/page.html");
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }, 30));
    EXPECT_TRUE(answer->contains("refused")) << answer->dump();
}
