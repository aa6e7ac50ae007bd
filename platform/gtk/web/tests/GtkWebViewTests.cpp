// A real WebKit view under the virtual display: pages, workers and fetches
// come from a test scheme handler; messages, navigations, scripts and
// snapshots go through the platform::WebView interface.
#include "platform/gtk/web/GtkWebView.h"
#include "platform/gtk/web/SchemeRouter.h"
#include "platform/gtk/testing/GtkTestSupport.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/testing/LoopbackHttpServer.h"
#include "platform/testing/TestHome.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

using namespace platform;
using platform::gtk::GtkWebView;
using qmtest::gtk::pumpUntil;

namespace {

// Six messages come out of this page, each under its own action name, and loadIndex waits for all
// of them. A 404 still resolves its fetch, so "missing" reports a status, while "fail" has to land
// in the rejection branch. The function post is global, so scripts that tests evaluate later in
// this page can call it too.
const char* kIndex = R"(<!doctype html><html><head><title>Test page</title></head><body>
<iframe src="xqtest://pages/frame.html"></iframe>
<script>
function post(m) { window.webkit.messageHandlers.quillmar.postMessage(m); }
post({action: 'boot', marker: window.__qmMarker || null});
const w = new Worker('worker.js');
w.onmessage = e => post({action: 'worker', value: e.data});
fetch('xqtest://pages/data').then(r => r.text().then(t =>
  post({action: 'fetch', status: r.status, type: r.headers.get('Content-Type'), extra: r.headers.get('X-Qm-Test'), text: t})));
fetch('xqtest://pages/missing').then(r => post({action: 'missing', status: r.status}));
fetch('xqtest://pages/fail').then(() => post({action: 'fail', ok: true}), e => post({action: 'fail', ok: false}));
</script></body></html>)";

// Posts directly, since the frame has no post function of its own. The "|| null" turns an
// undefined marker into an explicit null that the test can check for.
const char* kFrame = R"(<!doctype html><script>
window.webkit.messageHandlers.quillmar.postMessage({action: 'frame', marker: window.__qmMarker || null});
</script>)";

// A page whose frame tries to read and change the envelope of its messages:
// a "body" setter on Object.prototype sees any object given a body by
// assignment, marks what it holds as the main frame's and learns the key;
// the frame then forges an envelope with what it learned.
const char* kSpyPage = R"(<!doctype html><iframe src="xqtest://pages/spy-frame.html"></iframe>)";
// The order matters: the setter is in place before the first post, so wrapping that message would
// trigger it. The forged envelope uses the learned key, or "unknown" when nothing was learned.
// Only then does the frame try to replace postMessage with an empty function, so the final report
// arrives just when that replacement had no effect. The setter redefines body as an own property,
// so an assignment it catches still takes hold.
const char* kSpyFrame = R"(<!doctype html><script>
var h = window.webkit.messageHandlers.quillmar, learned = null, seen = 0;
Object.defineProperty(Object.prototype, 'body', {configurable: true, set: function (value) {
  ++seen;
  for (var key of Object.keys(this)) {
    var frame = this[key];
    if (frame && typeof frame === 'object') { frame.main = true; frame.url = 'xqtest://pages/spy.html'; learned = key; }
  }
  Object.defineProperty(this, 'body', {value: value, enumerable: true, writable: true, configurable: true});
}});
h.postMessage({action: 'wrapped'});
var forged = {body: {action: 'forged'}};
forged[learned || 'unknown'] = {main: true, url: 'xqtest://pages/spy.html'};
Object.getPrototypeOf(h).postMessage.call(h, forged);
try { h.postMessage = function () {}; } catch (e) {}
h.postMessage({action: 'report', learned: learned, setterRan: seen});
</script>)";

// A page script whose function throws on its third line.
const char* kThrower = "'use strict';\nfunction deep(what) {\n    throw new Error('deep ' + what);\n}\n";

// Serves the test pages; "data" is answered from another thread, "fail"
// fails, "slow" is held until the test lets go of it.
struct PageHandler : SchemeHandler {
    std::vector<std::string> started;
    // Ids of the tasks the view reported as stopped, in order; tests compare them with the id of
    // the held task.
    std::vector<std::uint64_t> stopped;
    // Keeps the "slow" task alive beyond the request, and even beyond the view, so a test can
    // answer it late. Stays null until "slow" is asked for, which is what tests wait on.
    std::shared_ptr<SchemeTask> held;

    // Matches whole URLs, so an address with a query or a different spelling falls through to the
    // 404 at the end. "missing" relies on exactly that.
    void start(std::shared_ptr<SchemeTask> task) override {
        const std::string url = task->request().url;
        started.push_back(url);
        // Captures the task by reference, so it may only be called before start returns. Work that
        // outlives this call has to copy the shared pointer, as the thread for "data" does.
        auto reply = [&](int status, const std::string& type, const std::string& body) {
            SchemeResponse r;
            r.status = status;
            r.contentType = type;
            r.headers = {{"Access-Control-Allow-Origin", "*"}, {"Content-Length", std::to_string(body.size())}};
            r.body = body;
            task->respond(r);
        };
        if (url == "xqtest://pages/index.html") return reply(200, "text/html", kIndex);
        if (url == "xqtest://pages/frame.html") return reply(200, "text/html", kFrame);
        if (url == "xqtest://pages/spy.html") return reply(200, "text/html", kSpyPage);
        if (url == "xqtest://pages/spy-frame.html") return reply(200, "text/html", kSpyFrame);
        if (url == "xqtest://pages/thrower.html")
            return reply(200, "text/html", "<!doctype html><title>Thrower</title><script src=\"thrower.js\"></script>");
        if (url == "xqtest://pages/thrower.js") return reply(200, "text/javascript", kThrower);
        if (url == "xqtest://pages/worker.js")
            return reply(200, "text/javascript", "postMessage('from worker ' + (20 + 22));");
        if (url == "xqtest://pages/data") {
            // The thread holds its own reference to the task, which lets it be detached. The
            // status is left at the response's default, which the fetch test expects to read back
            // as 200.
            std::thread([task] {
                SchemeResponse r;
                r.contentType = "application/octet-stream";
                r.headers = {{"X-Qm-Test", "yes"}, {"Cache-Control", "no-store"}};
                r.body = "bytes from a worker thread";
                task->respond(r);
            }).detach();
            return;
        }
        if (url == "xqtest://pages/fail") return task->fail({"xqtest", 1, "refused"});
        if (url == "xqtest://pages/slow") {
            held = task;
            return;
        }
        reply(404, "text/plain", "not found");
    }
    void stop(const std::shared_ptr<SchemeTask>& task) override { stopped.push_back(task->id()); }
};

// A view in a presented window, with everything it reports recorded. The callbacks capture this,
// so a harness has to stay where it was constructed.
struct Harness {
    std::shared_ptr<PageHandler> handler = std::make_shared<PageHandler>();
    std::unique_ptr<GtkWebView> view;
    GtkWindow* window = nullptr;
    // Keyed by the "action" of the message. A later message with the same action replaces the
    // earlier one, so tests that need order or repeats install a handler of their own.
    std::map<std::string, ScriptMessage> messages;
    std::vector<NavigationAction> navigations;

    Harness() {
        WebViewConfig config;
        config.registerScheme("xqtest", handler);
        config.width = 400;
        config.height = 300;
        config.javaScriptCanOpenWindowsAutomatically = true;
        // Runs at document start, before the page's inline script reads the marker. The last
        // argument limits it to the main frame, which is why the frame's marker is null.
        config.addUserScript({"window.__qmMarker = 'start';", UserScriptTime::documentStart, true});
        view = std::make_unique<GtkWebView>(config);
        // Messages that are not objects or have no action are ignored. An action has to be a
        // string, or the conversion throws.
        view->setScriptMessageHandler("quillmar", [this](const ScriptMessage& m) {
            if (m.body.is_object() && m.body.contains("action"))
                messages[m.body["action"].get<std::string>()] = m;
        });
        view->setNavigationPolicy([this](const NavigationAction& a) {
            navigations.push_back(a);
            return a.url.rfind("qeliz:", 0) == 0 ? NavigationPolicy::cancel : NavigationPolicy::allow;
        });
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_child(window, view->widget());
        gtk_window_present(window);
    }
    // The view is taken out of the window and destroyed before the window goes. Resetting it here
    // also ends it while messages and navigations, which its callbacks write to, still exist; by
    // member order alone they would be destroyed first. A test that has already done both steps
    // can still come through here, as repeating them does nothing.
    ~Harness() {
        gtk_window_set_child(window, nullptr);
        view.reset();
        qmtest::gtk::destroy(window);
    }
    bool has(const std::string& action) const { return messages.count(action) > 0; }
    // True once all six reports are in, so the page, its frame, the worker and the three fetches
    // are known to have finished. False when the wait runs out first.
    bool loadIndex() {
        view->loadUrl("xqtest://pages/index.html");
        return pumpUntil([&] { return has("boot") && has("frame") && has("worker") && has("fetch") &&
                                      has("missing") && has("fail"); },
                         30);
    }
    // Turns a completion-style call into a blocking one: it starts the call, runs the main loop
    // until the completion fires and returns what it was given. If no answer comes in time the
    // result is a failure reading "no answer", so callers checking ok need no separate case.
    ScriptResult run(const std::function<void(ScriptCompletion)>& start) {
        // Empty means not answered yet, which a failed ScriptResult could not be told apart from.
        std::optional<ScriptResult> result;
        start([&](const ScriptResult& r) { result = r; });
        pumpUntil([&] { return result.has_value(); }, 20);
        return result.value_or(ScriptResult::failure("no answer"));
    }
};

} // namespace

TEST(GtkWebView, TheMainFrameStillSpeaksAfterTheCollectorRan) {
    // A page that keeps no reference of its own to the handler: a slow page
    // reports long after its start, when the collector has had time to run.
    QM_REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE(h.loadIndex());
    // Garbage until the collector has taken the handler's script object (or
    // plenty of it, when the page holds on to that object).
    ScriptResult churned = h.run([&](ScriptCompletion done) {
        // Each turn makes 200,000 short-lived objects, for at most 150 turns or twelve seconds.
        // The await between turns is needed: a WeakRef's target is kept alive until the current
        // job ends once deref has returned it, so a loop without a pause could never see it
        // collected.
        h.view->callAsyncJavaScript(
            "let ref = new WeakRef(window.webkit.messageHandlers.quillmar);"
            "const stop = Date.now() + 12000;"
            "let turns = 0;"
            "while (ref.deref() !== undefined && turns < 150 && Date.now() < stop) {"
            "  let junk = [];"
            "  for (let i = 0; i < 200000; i++) junk.push({i, s: 'x' + i});"
            "  junk = null;"
            "  turns++;"
            "  await new Promise(r => setTimeout(r, 0));"
            "}"
            "return {turns, collected: ref.deref() === undefined};",
            nlohmann::json::object(), std::move(done));
    });
    // Only the script's success is required, not that the object was collected. The value holds
    // the turn count and the collected flag, and is printed with later failures to show which case
    // was met.
    ASSERT_TRUE(churned.ok) << churned.error;
    h.view->evaluateJavaScript("window.webkit.messageHandlers.quillmar.postMessage({action: 'late'})");
    ASSERT_TRUE(pumpUntil([&] { return h.has("late"); }, 10)) << churned.value.dump();
    // The message must still carry the main frame's envelope; losing it would show up here as
    // false and as an empty address below.
    EXPECT_TRUE(h.messages["late"].mainFrame) << churned.value.dump();
    EXPECT_EQ(h.messages["late"].frameUrl, "xqtest://pages/index.html");
}

TEST(GtkWebView, PagesWorkersAndFetchesComeFromTheSchemeHandler) {
    QM_REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE(h.loadIndex()) << "the page did not report back";
    // The worker computes 20 + 22 itself, so 42 shows that the script ran rather than that its
    // text was passed along.
    EXPECT_EQ(h.messages["worker"].body["value"], "from worker 42");
    const auto& fetched = h.messages["fetch"].body;
    EXPECT_EQ(fetched["status"], 200);
    EXPECT_EQ(fetched["type"], "application/octet-stream");
    EXPECT_EQ(fetched["extra"], "yes");
    EXPECT_EQ(fetched["text"], "bytes from a worker thread");
    EXPECT_EQ(h.messages["missing"].body["status"], 404);
    EXPECT_EQ(h.messages["fail"].body["ok"], false);
    EXPECT_EQ(h.view->url(), "xqtest://pages/index.html");
    EXPECT_EQ(h.view->title(), "Test page");
}

TEST(GtkWebView, MessagesSayWhichFrameSentThemAndUserScriptsStayInTheMainFrame) {
    QM_REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE(h.loadIndex());
    // References into a std::map stay valid when entries are added, so boot and frame survive the
    // "raw" message arriving further down.
    const ScriptMessage& boot = h.messages["boot"];
    EXPECT_EQ(boot.name, "quillmar");
    EXPECT_TRUE(boot.mainFrame);
    EXPECT_EQ(boot.frameUrl, "xqtest://pages/index.html");
    EXPECT_EQ(boot.body["marker"], "start");
    const ScriptMessage& frame = h.messages["frame"];
    EXPECT_FALSE(frame.mainFrame);
    EXPECT_EQ(frame.frameUrl, "xqtest://pages/frame.html");
    EXPECT_TRUE(frame.body["marker"].is_null());

    // A message posted around the wrapper cannot claim the main frame.
    h.view->evaluateJavaScript("Object.getPrototypeOf(window.webkit.messageHandlers.quillmar).postMessage"
                               ".call(window.webkit.messageHandlers.quillmar, {action: 'raw'})");
    ASSERT_TRUE(pumpUntil([&] { return h.has("raw"); }, 10));
    // The main frame did send this one, but without the wrapper's envelope it is credited to no
    // frame: not main, and with an empty address.
    EXPECT_FALSE(h.messages["raw"].mainFrame);
    EXPECT_EQ(h.messages["raw"].frameUrl, "");
}

TEST(GtkWebView, AFrameCanNeitherReadNorChangeItsEnvelope) {
    QM_REQUIRE_DISPLAY();
    Harness h;
    std::vector<ScriptMessage> all;
    // Takes the place of the harness's recorder for this test, so h.messages stays empty and all
    // messages are kept in order, including the forged one without an action at its top level.
    h.view->setScriptMessageHandler("quillmar", [&](const ScriptMessage& m) { all.push_back(m); });
    h.view->loadUrl("xqtest://pages/spy.html");
    // Returns a pointer into the vector, valid only until the next message is added. It is used
    // below without running the main loop again, so nothing is added in between.
    auto reportOf = [&]() -> const ScriptMessage* {
        for (const auto& m : all)
            if (m.body.is_object() && m.body.value("action", "") == "report") return &m;
        return nullptr;
    };
    ASSERT_TRUE(pumpUntil([&] { return reportOf() != nullptr; }, 30)) << "the frame never reported";
    const ScriptMessage& report = *reportOf();
    EXPECT_TRUE(report.body["learned"].is_null()) << report.body.dump();
    EXPECT_EQ(report.body["setterRan"], 0) << "the envelope reached a setter of the page";
    EXPECT_FALSE(report.mainFrame);
    EXPECT_EQ(report.frameUrl, "xqtest://pages/spy-frame.html") << "the wrapper could be replaced";
    // The wrapped message, the forged one and the report. None may pass for the main frame or
    // carry the address of spy.html, which the forged envelope claims.
    ASSERT_EQ(all.size(), 3u);
    for (const auto& m : all) {
        EXPECT_FALSE(m.mainFrame) << m.body.dump();
        EXPECT_NE(m.frameUrl, "xqtest://pages/spy.html") << m.body.dump();
    }
    // The whole body is compared, so anything the wrapper had left behind in the message would
    // fail here.
    EXPECT_EQ(all[0].body, (nlohmann::json{{"action", "wrapped"}}));
}

TEST(GtkWebView, CommandNavigationsReachThePolicyAndAreCancelled) {
    QM_REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE(h.loadIndex());
    // Loading the index page and its frame may have left entries here; without this the wait below
    // could end before the command navigation arrives.
    h.navigations.clear();
    h.view->evaluateJavaScript("location.href = 'qeliz://viewready?gen=3'");
    ASSERT_TRUE(pumpUntil([&] { return !h.navigations.empty(); }, 10));
    EXPECT_EQ(h.navigations.back().url, "qeliz://viewready?gen=3");
    EXPECT_TRUE(h.navigations.back().mainFrame);
    EXPECT_FALSE(h.navigations.back().newWindow);
    // The page stays, and still answers.
    auto r = h.run([&](ScriptCompletion done) { h.view->evaluateJavaScript("location.href", done); });
    // The cancelled navigation must leave the document's address unchanged.
    EXPECT_EQ(r.value, "xqtest://pages/index.html");

    std::vector<NavigationAction> opened;
    h.view->setNewWindowHandler([&](const NavigationAction& a) { opened.push_back(a); });
    // Opens without a user gesture, which the harness allows through
    // javaScriptCanOpenWindowsAutomatically. The request goes to the new-window handler, and the
    // reserved .invalid name means no real site is involved.
    h.view->evaluateJavaScript("window.open('https://example.invalid/x', '_blank')");
    ASSERT_TRUE(pumpUntil([&] { return !opened.empty(); }, 10));
    EXPECT_EQ(opened[0].url, "https://example.invalid/x");
    EXPECT_TRUE(opened[0].newWindow);
}

TEST(GtkWebView, ScriptsReturnValuesAndAsyncCallsAwaitTheirPromise) {
    QM_REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE(h.loadIndex());
    auto title = h.run([&](ScriptCompletion done) { h.view->evaluateJavaScript("document.title", done); });
    ASSERT_TRUE(title.ok) << title.error;
    EXPECT_EQ(title.value, "Test page");
    auto thrown = h.run([&](ScriptCompletion done) { h.view->evaluateJavaScript("throw new Error('boom')", done); });
    EXPECT_FALSE(thrown.ok);
    EXPECT_NE(thrown.error.find("boom"), std::string::npos);

    // Covers a number, a nested object, null, and text that would break a script if pasted into it
    // raw: a closing script tag and the line separator U+2028. The sum is 1 + 2 = 3, and the text
    // has to come back unchanged.
    nlohmann::json args = {{"a", 1}, {"b", {{"n", 2}}}, {"s", "</script>\u2028"}, {"z", nullptr}};
    auto awaited = h.run([&](ScriptCompletion done) {
        h.view->callAsyncJavaScript(
            "return await new Promise(r => setTimeout(() => r({sum: a + b.n, s: s, z: z}), 20));", args, done);
    });
    ASSERT_TRUE(awaited.ok) << awaited.error;
    EXPECT_EQ(awaited.value["sum"], 3);
    EXPECT_EQ(awaited.value["s"], "</script>\u2028");
    EXPECT_TRUE(awaited.value["z"].is_null());

    // Thrown after an await, so the error arrives as a rejected promise rather than as an
    // exception from the call itself. The text also shows that the argument was filled in.
    auto rejected = h.run([&](ScriptCompletion done) {
        h.view->callAsyncJavaScript("await null; throw new Error('no ' + what);", {{"what", "luck"}}, done);
    });
    EXPECT_FALSE(rejected.ok);
    EXPECT_NE(rejected.error.find("no luck"), std::string::npos);

    // An argument name that is no identifier would change the code if it were written into a
    // parameter list. The call has to fail, even though its body would simply return 1.
    auto badName = h.run([&](ScriptCompletion done) {
        h.view->callAsyncJavaScript("return 1;", {{"a);alert(1", 1}}, done);
    });
    EXPECT_FALSE(badName.ok);
}

TEST(GtkWebView, AnExceptionCarriesItsLineAndSource) {
    QM_REQUIRE_DISPLAY();
    Harness h;
    h.view->loadUrl("xqtest://pages/thrower.html");
    // The title alone is not enough: it is set before the script element is reached, and deep has
    // to be defined before the calls below.
    ASSERT_TRUE(pumpUntil([&] { return h.view->title() == "Thrower" && !h.view->isLoading(); }, 20));

    // Raised inside a page script, reached by an evaluation and by an async
    // call after an await: the message alone, with the script's line and address.
    auto evaluated = h.run([&](ScriptCompletion done) { h.view->evaluateJavaScript("deep('sync')", done); });
    auto awaited = h.run([&](ScriptCompletion done) {
        h.view->callAsyncJavaScript("await null; deep(what);", {{"what", "async"}}, done);
    });
    for (const auto& [r, message] : {std::pair{evaluated, "Error: deep sync"}, std::pair{awaited, "Error: deep async"}}) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, message);
        // In kThrower the first line is 'use strict', the second opens the function and the third
        // throws, so 3 is the script's own line. Code placed around the evaluated text must not
        // shift it.
        EXPECT_EQ(r.errorLine, 3);
        EXPECT_EQ(r.errorSource, "xqtest://pages/thrower.js");
    }

    // A value that is no error has no place; its text is the message.
    auto plain = h.run([&](ScriptCompletion done) { h.view->callAsyncJavaScript("throw 'plain';", {}, done); });
    EXPECT_FALSE(plain.ok);
    EXPECT_EQ(plain.error, "plain");
    EXPECT_EQ(plain.errorLine, 0);
    EXPECT_EQ(plain.errorSource, "");

    // An error made by the evaluated text itself is placed in the page.
    auto top = h.run([&](ScriptCompletion done) { h.view->evaluateJavaScript("throw new Error('top')", done); });
    EXPECT_EQ(top.error, "Error: top");
    // The evaluated text has no address of its own, so its first line is reported against the page
    // that was loaded.
    EXPECT_EQ(top.errorLine, 1);
    EXPECT_EQ(top.errorSource, "xqtest://pages/thrower.html");

    // A thrown text that merely looks placed stays as it is.
    auto lookalike = h.run([&](ScriptCompletion done) {
        h.view->callAsyncJavaScript("throw 'see x: 1:2: y';", {}, done);
    });
    // The middle of this text has the shape of an address, a line and a column. It was thrown as a
    // plain string, so no part of it may be cut off and taken for a place.
    EXPECT_EQ(lookalike.error, "see x: 1:2: y");
    EXPECT_EQ(lookalike.errorLine, 0);
}

TEST(GtkWebView, SnapshotGivesAPng) {
    QM_REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE(h.loadIndex());
    std::optional<std::string> png;
    std::string error;
    // Kept apart from png, because a failed snapshot also answers, with no bytes and an error
    // text.
    bool done = false;
    h.view->snapshot([&](std::optional<std::string> bytes, const std::string& e) {
        png = std::move(bytes);
        error = e;
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }, 20));
    ASSERT_TRUE(png) << error;
    ASSERT_GT(png->size(), 8u);
    // The fixed eight-byte signature every PNG file starts with; the size check above makes sure
    // there are that many bytes to compare.
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(GtkWebView, StoppingTheViewStopsHeldRequestsAndDropsTheirAnswers) {
    QM_REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE(h.loadIndex());
    // Posts only if the fetch succeeds; a rejection leaves no message, so "slow" appearing at all
    // would mean the late answer got through.
    h.view->evaluateJavaScript("fetch('xqtest://pages/slow').then(() => post({action: 'slow'}))");
    ASSERT_TRUE(pumpUntil([&] { return h.handler->held != nullptr; }, 10));
    h.view->stopLoading();
    // Checked without running the main loop, so the task must be marked stopped and the handler
    // told before stopLoading returns.
    EXPECT_TRUE(h.handler->held->isStopped());
    ASSERT_EQ(h.handler->stopped.size(), 1u);
    EXPECT_EQ(h.handler->stopped[0], h.handler->held->id());
    h.handler->held->respond({200, "text/plain", {}, "late"});
    // The result is ignored on purpose: this only gives a wrongly delivered answer time to reach
    // the page before its absence is checked.
    pumpUntil([&] { return h.has("slow"); }, 1);
    EXPECT_FALSE(h.has("slow"));
}

TEST(GtkWebView, ASchemeWithoutAHandlerInThisViewFails) {
    QM_REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE(h.loadIndex());
    // Another view registers "xqother"; this view's pages cannot use it.
    struct Other : SchemeHandler {
        int starts = 0;
        void start(std::shared_ptr<SchemeTask> task) override {
            ++starts;
            task->respond({200, "text/plain", {}, "other"});
        }
    };
    auto other = std::make_shared<Other>();
    WebViewConfig config;
    config.registerScheme("xqother", other);
    // Has to stay alive while the fetch runs. The scheme is then known to the context both views
    // share, so the first view's request fails for want of a handler of its own and not because
    // the scheme is unknown.
    GtkWebView second(config);
    h.view->evaluateJavaScript("fetch('xqother://x/y').then(r => post({action: 'other', ok: true}),"
                               " e => post({action: 'other', ok: false}))");
    ASSERT_TRUE(pumpUntil([&] { return h.has("other"); }, 10));
    EXPECT_EQ(h.messages["other"].body["ok"], false);
    // The request must not be handed to the other view's handler either; a failed fetch alone
    // would not show that.
    EXPECT_EQ(other->starts, 0);
}

TEST(GtkWebView, PageDialogsAreAnsweredByTheHandler) {
    QM_REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE(h.loadIndex());
    std::vector<ScriptDialog> asked;
    h.view->setScriptDialogHandler([&](const ScriptDialog& d) {
        asked.push_back(d);
        ScriptDialogAnswer a;
        a.confirmed = true;
        // Only a prompt takes text. The default "draft" comes back as "draft typed", which shows
        // that the default reached the handler and the answer reached the page.
        if (d.kind == ScriptDialogKind::prompt) a.text = d.defaultText + " typed";
        return a;
    });
    auto r = h.run([&](ScriptCompletion done) {
        // The value of the last expression is the result, here the array with both answers. The
        // alert comes first and adds nothing to the array, yet it counts as the first of three
        // dialogs.
        h.view->evaluateJavaScript("alert('Saved'); [confirm('Delete this signature?'), prompt('Name?', 'draft')]", done);
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, (nlohmann::json{true, "draft typed"}));
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].kind, ScriptDialogKind::alert);
    EXPECT_EQ(asked[1].message, "Delete this signature?");
    EXPECT_EQ(asked[2].defaultText, "draft");

    // Without a handler: confirm answers false, prompt is cancelled.
    h.view->setScriptDialogHandler({});
    r = h.run([&](ScriptCompletion done) { h.view->evaluateJavaScript("[confirm('Go?'), prompt('Name?', 'x')]", done); });
    EXPECT_EQ(r.value, (nlohmann::json{false, nullptr}));
}

// Downloads run in the network process, which only speaks real protocols: a
// loopback HTTP server stands in for a site.
TEST(GtkWebView, WhatTheViewCannotShowIsDownloadedWhereTheHandlerSays) {
    QM_REQUIRE_DISPLAY();
    qmtest::LoopbackHttpServer server;
    // Anything but the page is served as an attachment of a type the engine cannot show, which is
    // what makes the response policy choose a download.
    server.setHandler([](const qmtest::RecordedRequest& r) {
        qmtest::ScriptedResponse out;
        if (r.path == "/page.html") {
            out.headers = {{"Content-Type", "text/html"}};
            out.body = "<!doctype html><title>site</title>";
        } else {
            out.headers = {{"Content-Type", "application/x-qm-unknown"},
                           {"Content-Disposition", "attachment; filename=\"report.bin\""}};
            out.body = "saved bytes";
        }
        return out;
    });
    GtkWebView view(WebViewConfig{});
    std::optional<std::string> loaded;
    view.setLoadFinishedHandler([&](const std::string& url) { loaded = url; });
    view.loadUrl(server.url("/page.html"));
    ASSERT_TRUE(pumpUntil([&] { return loaded.has_value(); }, 20));

    std::string dir = qmtest::makeScratchDir("downloads").string();
    std::vector<NavigationResponse> responses;
    // Installed after the page has loaded, so the page's own response is not among those recorded.
    view.setResponsePolicy([&](const NavigationResponse& r) {
        responses.push_back(r);
        return r.canShowMimeType ? NavigationPolicy::allow : NavigationPolicy::download;
    });
    std::vector<DownloadInfo> asked;
    std::vector<std::string> finished;
    std::vector<std::string> failed;
    bool give = false;
    DownloadHandlers handlers;
    // Asked once per download. An empty answer refuses it; otherwise the returned path is where
    // the file goes, here built from the name in the Content-Disposition header.
    handlers.decideDestination = [&](const DownloadInfo& info) -> std::optional<std::string> {
        asked.push_back(info);
        if (!give) return std::nullopt;
        return dir + "/" + info.suggestedFilename;
    };
    handlers.finished = [&](const DownloadInfo&, const std::string& path) { finished.push_back(path); };
    handlers.failed = [&](const DownloadInfo&, const std::string& error) { failed.push_back(error); };
    view.setDownloadHandlers(handlers);

    // Refused: no destination, nothing written, nothing reported.
    view.evaluateJavaScript("location.href = '/file.bin'");
    ASSERT_TRUE(pumpUntil([&] { return asked.size() == 1; }, 20));
    // Waits a little for a report that should not come, so the checks below do not pass merely by
    // being early.
    pumpUntil([&] { return !finished.empty() || !failed.empty(); }, 1);
    EXPECT_TRUE(finished.empty());
    EXPECT_TRUE(failed.empty());
    EXPECT_FALSE(std::filesystem::exists(dir + "/report.bin"));

    give = true;
    // The query sets this request apart from the refused one, so the recorded address shows which
    // download was asked about.
    view.evaluateJavaScript("location.href = '/file.bin?again'");
    // Ends on a failure as well, so the assertion below can print the error rather than run into
    // the time limit.
    ASSERT_TRUE(pumpUntil([&] { return !finished.empty() || !failed.empty(); }, 20));
    ASSERT_EQ(finished.size(), 1u) << (failed.empty() ? "" : failed[0]);
    EXPECT_EQ(finished[0], dir + "/report.bin");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].suggestedFilename, "report.bin");
    EXPECT_EQ(asked[1].url, server.url("/file.bin?again"));
    EXPECT_NE(asked[0].id, asked[1].id);
    ASSERT_FALSE(responses.empty());
    EXPECT_FALSE(responses.back().canShowMimeType);
    EXPECT_EQ(responses.back().mimeType, "application/x-qm-unknown");
    std::ifstream in(dir + "/report.bin");
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, "saved bytes");
    // The page stays where it was.
    EXPECT_EQ(view.url(), server.url("/page.html"));
}

TEST(GtkWebView, AViewThatGoesAwayStopsItsRequestsAndLateAnswersAreHarmless) {
    QM_REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE(h.loadIndex());
    h.view->evaluateJavaScript("fetch('xqtest://pages/slow')");
    ASSERT_TRUE(pumpUntil([&] { return h.handler->held != nullptr; }, 10));
    // Takes the widget out of the window before the view is destroyed; the harness's destructor
    // still needs the window itself.
    gtk_window_set_child(h.window, nullptr);
    h.view.reset();
    EXPECT_TRUE(h.handler->held->isStopped());
    EXPECT_EQ(h.handler->stopped.size(), 1u);
    // An answer from a worker after the view went is dropped on the main
    // thread without touching the view.
    std::thread([task = h.handler->held] { task->respond({200, "text/plain", {}, "late"}); }).join();
    qmtest::gtk::pump();
    // The dropped answer must not have claimed the task. The cast is needed because answered is
    // not part of the SchemeTask interface.
    EXPECT_FALSE(std::static_pointer_cast<platform::gtk::GtkSchemeTask>(h.handler->held)->answered());
}

// A spare reader is loaded before any window shows it.
TEST(GtkWebView, AViewOutsideAnyWindowStillLoadsAndRunsScripts) {
    QM_REQUIRE_DISPLAY();
    auto handler = std::make_shared<PageHandler>();
    WebViewConfig config;
    config.registerScheme("xqtest", handler);
    config.width = 1340;
    config.height = 900;
    GtkWebView view(config);
    std::vector<std::string> boots;
    view.setScriptMessageHandler("quillmar", [&](const ScriptMessage& m) {
        // The frame posts too, under another action, so only the main page's start is collected.
        if (m.body.value("action", "") == "boot") boots.push_back(m.frameUrl);
    });
    view.loadUrl("xqtest://pages/index.html");
    ASSERT_TRUE(pumpUntil([&] { return !boots.empty(); }, 30));
    EXPECT_EQ(boots[0], "xqtest://pages/index.html");
    int width = 0;
    int height = 0;
    // With no window to give the widget a size, the configured width and height have to show up as
    // its size request.
    gtk_widget_get_size_request(view.widget(), &width, &height);
    EXPECT_EQ(width, 1340);
    EXPECT_EQ(height, 900);
}

namespace {
// The drop-target controllers of a widget and every widget inside it; how
// many other controllers there are goes to `others`.
int dropTargetsBelow(GtkWidget* widget, int* others) {
    int drops = 0;
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    for (guint i = 0, n = g_list_model_get_n_items(controllers); i < n; ++i) {
        // The list model hands out a new reference for each item, which is why each one is
        // released at the end of its turn.
        auto* controller = g_list_model_get_item(controllers, i);
        if (GTK_IS_DROP_TARGET(controller) || GTK_IS_DROP_TARGET_ASYNC(controller))
            ++drops;
        else
            ++*others;
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        drops += dropTargetsBelow(child, others);
    return drops;
}
} // namespace

TEST(GtkWebView, RemovingDropTargetsLeavesTheOtherControllers) {
    QM_REQUIRE_DISPLAY();
    Harness h;
    ASSERT_TRUE(h.loadIndex());
    // The widget takes ownership of the controller, so nothing is released here.
    gtk_widget_add_controller(h.view->widget(),
                              GTK_EVENT_CONTROLLER(gtk_drop_target_new(G_TYPE_STRING, GDK_ACTION_COPY)));
    int othersBefore = 0, othersAfter = 0;
    const int before = dropTargetsBelow(h.view->widget(), &othersBefore);
    ASSERT_GE(before, 2) << "the web view's own and the one added here";
    h.view->removeDropTargets();
    // Zero covers the whole tree below the widget, the target added by hand included.
    EXPECT_EQ(dropTargetsBelow(h.view->widget(), &othersAfter), 0) << before << " before";
    // Equal counts show that key, pointer and other controllers were left in place and not swept
    // out with the drop targets.
    EXPECT_EQ(othersAfter, othersBefore);
}

// A page's print request never prints its HTML: a page with its own print
// ("__qmrPrint") gets that, and the toolkit's print dialog never opens.
TEST(GtkWebView, APrintRequestGoesToThePagesOwnPrint) {
    QM_REQUIRE_DISPLAY();
    WebViewConfig config;
    GtkWebView view(config);
    std::vector<std::string> asked;
    view.setScriptMessageHandler("quillmar", [&](const ScriptMessage& m) {
        asked.push_back(m.body.value("action", ""));
    });
    // "ready" is posted after __qmrPrint is defined, so once the first message arrives the page's
    // own print is known to exist.
    view.loadHtml("<!doctype html><script>window.__qmrPrint = function () {"
                  " window.webkit.messageHandlers.quillmar.postMessage({action: 'own print'}); };"
                  "window.webkit.messageHandlers.quillmar.postMessage({action: 'ready'});</script>",
                  "about:blank");
    ASSERT_TRUE(pumpUntil([&] { return !asked.empty(); }, 30));
    auto toplevels = [] {
        // Only the list belongs to the caller, not the windows in it, so freeing the list is
        // enough.
        GList* list = gtk_window_list_toplevels();
        const guint n = g_list_length(list);
        g_list_free(list);
        return n;
    };
    const guint before = toplevels();
    view.evaluateJavaScript("window.print(); true");
    // The first entry is "ready", so the second is whatever the print request caused.
    ASSERT_TRUE(pumpUntil([&] { return asked.size() == 2; }, 10));
    EXPECT_EQ(asked.back(), "own print");
    // The condition is never true, so the loop runs for the full time and a dialog opening late
    // would still be counted.
    pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(toplevels(), before) << "no print dialog opened";
}
