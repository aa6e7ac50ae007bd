// The annotation and signing routes over review windows whose fake web views
// play the reader page: where /annotations reads from, what /signassist waits
// for and reports, how /setsignstops finds or opens its reader and when it
// runs its script again, and what /stagesignature hands the page. The clock is
// the manual one, so the page limits and the pauses between runs are exact.
#include "app/agent/AgentBridge.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/AnnotSidecars.h"
#include "app/support/ProcessValues.h"
#include "platform/crypto/Base64.h"
#include "platform/testing/AnnotatedPdf.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;
using platform::ScriptResult;

namespace {

// A one-page PDF with `notes` sticky notes by "Ana", each saying "note <i>".
std::string pdfWithNotes(int notes) {
    // The notes stand below each other, 20 high with gaps of 20: the first spans 700 to 720, the
    // third 620 to 640. Their texts count from 1. With zero notes the result is still a valid
    // page, one without annotations.
    std::vector<qmtest::FixtureAnnot> annots;
    for (int i = 0; i < notes; ++i) {
        qmtest::FixtureAnnot a;
        a.subtype = "Text";
        a.y0 = 700 - 40 * i;
        a.y1 = a.y0 + 20;
        a.contents = "note " + std::to_string(i + 1);
        a.author = "Ana";
        annots.push_back(a);
    }
    return qmtest::withAnnotations(qmtest::PdfFixture::pages(1).bytes(), {}, annots);
}

// Creates the parent folders first, since a sidecar's folder may not exist yet. The stream is a
// temporary, closed at the end of its statement, so the file is complete on return.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The names of what a folder holds, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    // Directory order is unspecified, so without sorting two listings of an unchanged folder could
    // differ.
    std::sort(out.begin(), out.end());
    return out;
}

// Calls the static handlers with a host made of recorders. Windows are real ReviewWC objects over
// fake web views, so a test decides what the page answers, or that it does not answer. Replies and
// application events are collected in lists, where a doubled reply or a wrong order shows.
class SigningRoutesTest : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher = qmtest::ManualDispatcher::install();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::vector<std::shared_ptr<ReviewWC>> windows;
    std::optional<std::string> currentDoc;
    std::vector<std::string> events; // what the routes asked of the application, in order
    std::function<void(const std::string&)> opens; // plays openReader
    std::vector<json> replies;
    // Filled in SetUp with functions that read the fields above at call time, so windows added
    // later are seen.
    AgentBridgeHost host;
    fs::path dir;

    void SetUp() override {
        // Starts from a fresh home, so files an earlier test left there cannot be found by this
        // one.
        qmtest::resetTestHome();
        setProcessValues();
        dir = qmtest::makeScratchDir("signing");
        // Set before any window is created, because the windows take their fake web views from
        // this host.
        ReviewWCHost review;
        review.webViews = std::make_shared<qmtest::FakeWebViewFactory>();
        review.tabs = tabs;
        setReviewWCHost(review);

        host.windows = [this] { return windows; };
        // Returns the first key window of whatever kind. It may show something other than a
        // reader, so the routes have to check for that themselves.
        host.keyReviewWC = [this]() -> std::shared_ptr<ReviewWC> {
            for (const auto& wc : windows)
                if (wc->window() && wc->window()->isKey()) return wc;
            return nullptr;
        };
        host.currentDocPath = [this] { return currentDoc; };
        host.bringToFront = [this](ReviewWC& wc) { events.push_back("front:" + wc.bridgeId); };
        host.activate = [this] { events.push_back("activate"); };
        host.setAgentIsOpening = [this](bool on) { events.push_back(on ? "agent opening" : "agent done"); };
        // Only records the request. No window appears unless the test sets opens, and " at a page"
        // would show in the event if a route passed a page number.
        host.openReader = [this](const std::string& path, std::optional<int> page) {
            events.push_back("open " + path + (page ? " at a page" : ""));
            if (opens) opens(path);
        };
    }
    // The window host is global state, so it is emptied for whichever test runs next.
    void TearDown() override { setReviewWCHost({}); }

    // Adds a window to the end of the list the host returns. The order of these calls therefore
    // decides which one is the first reader.
    std::shared_ptr<ReviewWC> window(const std::string& path, bool reader = true) {
        auto wc = ReviewWC::create("about:blank");
        wc->hasContent = true;
        wc->isReader = reader;
        wc->sourcePaths = {path};
        windows.push_back(wc);
        return wc;
    }
    // The cast to a reference throws if the view is not the fake one, rather than handing back
    // something unusable.
    static qmtest::FakeWebView& page(const std::shared_ptr<ReviewWC>& wc) {
        return dynamic_cast<qmtest::FakeWebView&>(*wc->web);
    }
    // Appends instead of overwriting, so a route that replies twice is caught by the size checks.
    AgentReply collect() {
        return [this](json answer) { replies.push_back(std::move(answer)); };
    }
    static json failure(const std::string& text) { return {{"ok", false}, {"error", text}}; }

    // Expects the reply before the handler returns. That holds when no reader is asked or the fake
    // page answers at once; the tests with a silent page call the handler themselves.
    json annotations(AgentQuery query) {
        replies.clear();
        AgentBridge::handleAnnotations(host, query, collect());
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? json() : replies.back();
    }
};

// ---- /annotations

TEST_F(SigningRoutesTest, AnnotationsReadTheCurrentDocumentWhenNoPathIsGiven) {
    // An absent path and an empty one are treated alike: both fall back to the current document,
    // and there is none yet.
    EXPECT_EQ(annotations({}), failure("path is required (no document is currently open)"));
    EXPECT_EQ(annotations({{"path", ""}}), failure("path is required (no document is currently open)"));

    const fs::path doc = dir / "contract.pdf";
    writeFile(doc, pdfWithNotes(2));
    currentDoc = doc.string();
    json answer = annotations({});
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["path"], doc.string());
    EXPECT_EQ(answer["source"], "file");
    EXPECT_EQ(answer["count"], 2);
    ASSERT_EQ(answer["annotations"].size(), 2u);
    // A sticky note marks no words of the page, so text is empty and its contents go into note.
    // Pages count from 1.
    EXPECT_EQ(answer["annotations"][0], (json{{"page", 1}, {"kind", "Note"}, {"text", ""}, {"note", "note 1"},
                                              {"author", "Ana"}}));
    EXPECT_NE(answer["markdown"].get<std::string>().find("contract.pdf"), std::string::npos);
}

TEST_F(SigningRoutesTest, AnnotationsOfAnOpenReaderComeLiveElseFromTheSidecarElseFromTheFile) {
    const fs::path doc = dir / "lease.pdf";
    // Each source holds a different number of notes: the file none, the page three, the sidecar
    // one. The count therefore confirms what the source field claims.
    writeFile(doc, pdfWithNotes(0));
    auto reader = window(doc.string());
    std::string pageAnswer;
    bool pageFails = false;
    // The responder holds references to the two variables above, so each step below changes the
    // page's answer by assigning them.
    page(reader).asyncResponder = [&](const std::string& body, const json& args) {
        EXPECT_EQ(body, "return await serializeB64();");
        EXPECT_EQ(args, json::object());
        return pageFails ? ScriptResult::failure("TypeError: serializeB64 is not a function")
                         : ScriptResult::success(pageAnswer);
    };

    // The page's bytes, with the marks not saved anywhere yet.
    pageAnswer = platform::crypto::base64Encode(pdfWithNotes(3));
    // Three notes although the file on disk has none: the open page is asked first.
    json live = annotations({{"path", doc.string()}});
    EXPECT_EQ(live["source"], "live");
    EXPECT_EQ(live["count"], 3);

    // The page cannot give them: the file (no annotations), until a sidecar exists.
    struct Case {
        std::string answer;
        bool fails;
    };
    // Four ways the page can let the route down: empty text, a script error, text that is not
    // base64, and proper base64 whose bytes are no PDF. Each must fall through to the stored copy
    // without an error.
    for (const Case& c : {Case{"", false}, Case{"", true}, Case{"not base64!", false},
                          Case{platform::crypto::base64Encode("no PDF at all"), false}}) {
        pageAnswer = c.answer;
        pageFails = c.fails;
        json answer = annotations({{"path", doc.string()}});
        EXPECT_EQ(answer["source"], "file") << c.answer;
        EXPECT_EQ(answer["count"], 0);
        EXPECT_EQ(answer["annotations"], json::array());
    }
    // With a sidecar present and the page still failing, the sidecar is read ahead of the file
    // itself.
    writeFile(annotSidecarPath(doc.string()), pdfWithNotes(1));
    pageFails = true;
    json sidecar = annotations({{"path", doc.string()}});
    EXPECT_EQ(sidecar["source"], "sidecar");
    EXPECT_EQ(sidecar["count"], 1);
    // The answer names the document that was asked for, not the sidecar that was read.
    EXPECT_EQ(sidecar["path"], doc.string());
}

TEST_F(SigningRoutesTest, AnnotationsWithoutAReaderNeedAPdfOrASidecar) {
    // "~" is expanded, and the error names the expanded path.
    const fs::path word = qmtest::testHome() / "Documents" / "memo.docx";
    // A document that is not a PDF, without a sidecar so far, at a place that "~" can reach.
    writeFile(word, "PK not really a Word file");
    EXPECT_EQ(annotations({{"path", "~/Documents/memo.docx"}}),
              failure(word.string() + " is not a PDF and has no Quillmar markup sidecar. Annotations are a PDF feature"));

    // A reader of another document is no reader of this one.
    window((dir / "other.pdf").string());
    // The sidecar is itself a PDF, so from now on the same Word document can be answered, even
    // with no reader open for it.
    writeFile(annotSidecarPath(word.string()), pdfWithNotes(2));
    json fromSidecar = annotations({{"path", word.string()}});
    EXPECT_EQ(fromSidecar["source"], "sidecar");
    EXPECT_EQ(fromSidecar["count"], 2);

    const fs::path broken = dir / "broken.pdf";
    // Starts like a PDF but has no content, so it gets past the check on the kind of file and
    // fails when read. A file that does not exist gets the same message.
    writeFile(broken, "%PDF-1.7 and then nothing");
    EXPECT_EQ(annotations({{"path", broken.string()}}),
              failure("could not read a PDF for " + broken.string() + " (source: file)"));
    EXPECT_EQ(annotations({{"path", (dir / "missing.pdf").string()}}),
              failure("could not read a PDF for " + (dir / "missing.pdf").string() + " (source: file)"));
}

TEST_F(SigningRoutesTest, AnnotationsOfAPageThatNeverAnswersComeFromTheStoredCopyAfterAMinute) {
    const fs::path doc = dir / "slow.pdf";
    writeFile(doc, pdfWithNotes(1));
    auto reader = window(doc.string());
    AgentBridge::handleAnnotations(host, {{"path", doc.string()}}, collect());
    // No responder is set, so the fake view keeps this call open until the test answers it.
    ASSERT_EQ(page(reader).asyncCalls.size(), 1u);
    // The limit is 60 seconds. Nothing may come at 59.9, and the next step to 60.1 crosses it.
    dispatcher->advance(platform::seconds(59.9));
    EXPECT_TRUE(replies.empty());
    dispatcher->advance(platform::seconds(0.2));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["source"], "file");
    EXPECT_EQ(replies[0]["count"], 1);

    // The page's late answer is dropped: one reply per request.
    page(reader).answerAsyncCall(0, ScriptResult::success(platform::crypto::base64Encode(pdfWithNotes(4))));
    // The late answer holds four notes. Had it been used, a second reply with the source "live"
    // would be here.
    EXPECT_EQ(replies.size(), 1u);

    // An answer in time stops the clock.
    replies.clear();
    AgentBridge::handleAnnotations(host, {{"path", doc.string()}}, collect());
    // Index 1, because the view still keeps the first, already expired call at index 0.
    page(reader).answerAsyncCall(1, ScriptResult::success(platform::crypto::base64Encode(pdfWithNotes(4))));
    // Twice the limit. A timer left running would add a second reply, taken from the file, in this
    // time.
    dispatcher->advance(platform::seconds(120));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["source"], "live");
}

// ---- /signassist

TEST_F(SigningRoutesTest, SignAssistWaitsTheBudgetItIsGivenWithinOneToOneHundredTwentySeconds) {
    auto reader = window((dir / "a.pdf").string());
    // Text that is no whole number gives the default of 30, and so does a number too large to be
    // read. Numbers that can be read are clamped: 0 and -4 become 1, 500 becomes 120.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "30"}, {"", "30"}, {"abc", "30"}, {"12.5", "30"}, {"0", "1"},     {"-4", "1"},
        {"500", "120"},       {"+7", "7"}, {"45", "45"}, {"120", "120"}, {"99999999999999999999", "30"}};
    for (const auto& [wait, budget] : cases) {
        AgentQuery query;
        if (wait) query["wait"] = *wait;
        AgentBridge::handleSignAssist(host, query, collect());
        // The calls stay unanswered. This test reads the script text that was sent and needs no
        // replies.
        const std::string body = page(reader).asyncCalls.back().body;
        EXPECT_EQ(body.substr(0, body.find('\n')), "const budget = " + budget + " * 1000, t0 = Date.now();")
            << wait.value_or("(none)");
    }
    const std::string body = page(reader).asyncCalls.back().body;
    // The script opens the assistant first and then returns its state once detection, model and
    // text recognition are all finished. The budget limits that waiting inside the page.
    EXPECT_NE(body.find("window.QuillmarSignAssist.open();"), std::string::npos);
    EXPECT_NE(body.find("if (!s.detecting && !s.modelPending && !s.ocrPending) return window.__qmrSaState();"),
              std::string::npos);
}

TEST_F(SigningRoutesTest, SignAssistReportsTheAssistantsStateOrWhyNot) {
    // Both calls run with no window at all. The error differs by whether a path was given.
    AgentBridge::handleSignAssist(host, {}, collect());
    AgentBridge::handleSignAssist(host, {{"path", "/nowhere/x.pdf"}}, collect());
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], failure("no reader window is open"));
    EXPECT_EQ(replies[1], failure("no reader window is showing /nowhere/x.pdf"));

    // Stands first in the list but is not a reader, so the request without a path further down
    // must pass over it.
    window((dir / "grid.csv").string(), false);
    auto first = window((dir / "first.pdf").string());
    auto second = window((dir / "second.pdf").string());
    struct Case {
        ScriptResult result;
        json expected;
    };
    const json state = {{"detecting", false}, {"modelPending", false}, {"ocrPending", false}, {"stops", json::array()}};
    // The page's own error object becomes an ordinary failure with its text. A list, a number and
    // null all count as unreadable, since a JSON object in text form is expected. A script failure
    // without a message gets a general one in its place.
    const std::vector<Case> cases = {
        {ScriptResult::success(state.dump()), {{"ok", true}, {"path", (dir / "second.pdf").string()}, {"state", state}}},
        {ScriptResult::success(R"({"error":"assistant not loaded in this window"})"),
         failure("assistant not loaded in this window")},
        {ScriptResult::success("[1,2]"), failure("the assistant returned nothing readable")},
        {ScriptResult::success(json(42)), failure("the assistant returned nothing readable")},
        {ScriptResult::success(nullptr), failure("the assistant returned nothing readable")},
        {ScriptResult::failure("plain"), failure("javascript failed: plain")},
        {ScriptResult::failure(""), failure("javascript failed: A JavaScript exception occurred")},
    };
    for (const Case& c : cases) {
        replies.clear();
        page(second).asyncResponder = [&](const std::string&, const json&) { return c.result; };
        AgentBridge::handleSignAssist(host, {{"path", (dir / "second.pdf").string()}}, collect());
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], c.expected);
    }
    // Without a path the first reader is asked.
    AgentBridge::handleSignAssist(host, {}, collect());
    // The cases above all named the second document, so this single call shows both that the first
    // reader was chosen now and that it was left alone before.
    EXPECT_EQ(page(first).asyncCalls.size(), 1u);

    // A failure names the line and the script's file when the page says where.
    auto placed = [](int line, std::string source) {
        ScriptResult r = ScriptResult::failure("TypeError: s is null");
        r.errorLine = line;
        r.errorSource = std::move(source);
        return r;
    };
    const std::vector<std::pair<ScriptResult, std::string>> places = {
        {placed(12, "xqengine://reader/reader-signassist.js"), " (line 12, reader-signassist.js)"},
        {placed(3, ""), " (line 3)"},
        {placed(0, "xqengine://reader/reader-signassist.js"), ""},
    };
    for (const auto& [result, suffix] : places) {
        replies.clear();
        page(second).asyncResponder = [&](const std::string&, const json&) { return result; };
        AgentBridge::handleSignAssist(host, {{"path", (dir / "second.pdf").string()}}, collect());
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], failure("javascript failed: TypeError: s is null" + suffix));
    }
}

// ---- /setsignstops

const char* const kEntriesProbe = "window.__qmrSaAgentEntries | 0";

// The reader page for the stops script: how often agentStops was entered
// ("__qmrSaAgentEntries") and what each run of the script gives.
struct StopsPage {
    // Stands for the page's own counter. The route reads it before and after a run, and growth
    // tells it that agentStops was entered.
    long long entries = 0;
    // One entry a run, so its size is also the number of runs so far.
    std::vector<json> arguments;
    // Each run: whether it enters agentStops, and its result.
    std::function<std::pair<bool, ScriptResult>(int run)> runs;

    // Both responders keep a pointer to this object, so it must live as long as the view may be
    // asked.
    void attach(qmtest::FakeWebView& web) {
        // In a real page the "| 0" turns an undefined counter into 0, so a page that has not yet
        // entered agentStops still answers with a number.
        web.evaluateResponder = [this](const std::string& script) {
            // The window's own scripts (identity checks) get nothing.
            return script == kEntriesProbe ? ScriptResult::success(entries) : ScriptResult::success(nullptr);
        };
        web.asyncResponder = [this](const std::string& body, const json& args) {
            EXPECT_NE(body.find("await window.QuillmarSignAssist.agentStops(JSON.parse(stops), { signer: signer, by: "
                                "by });"),
                      std::string::npos);
            arguments.push_back(args);
            // The arguments were stored just before, so the first run is number 1.
            auto [enters, result] = runs(static_cast<int>(arguments.size()));
            // Counted before the result goes back, so the route's look after the run sees the new
            // value even when the run failed.
            if (enters) ++entries;
            return result;
        };
    }
};

TEST_F(SigningRoutesTest, SetSignStopsTakesOnlyANonEmptyListOfAtMost48000Bytes) {
    auto reader = window((dir / "a.pdf").string());
    StopsPage stopsPage;
    stopsPage.runs = [](int) { return std::pair{true, ScriptResult::success(R"({"ok":true,"placed":1})")}; };
    stopsPage.attach(page(reader));

    // A list of exactly 48000 bytes: ["xxx…"].
    const std::string longest = "[\"" + std::string(48000 - 4, 'x') + "\"]";
    // Two brackets and two quotes take four bytes, which leaves 47996 for the filling. The last
    // refused case below has one more and comes to 48001.
    ASSERT_EQ(longest.size(), 48000u);
    for (const std::string& stops : {std::string(), std::string("[]"), std::string("{}"), std::string("abc"),
                                     std::string("[1,"), "[\"" + std::string(48000 - 3, 'x') + "\"]"}) {
        replies.clear();
        AgentBridge::handleSetSignStops(host, {{"stops", stops}}, collect());
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], failure("stops must be a non-empty JSON list")) << stops.size();
    }
    // The refused lists did not reach the page, so the single run counted further down belongs to
    // the longest allowed list.
    EXPECT_TRUE(stopsPage.arguments.empty());
    replies.clear();
    AgentBridge::handleSetSignStops(host, {{"stops", longest}}, collect());
    ASSERT_EQ(stopsPage.arguments.size(), 1u);
    // The page receives the text itself, uncut and byte for byte.
    EXPECT_EQ(stopsPage.arguments[0]["stops"], longest);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["ok"], true);
}

TEST_F(SigningRoutesTest, SetSignStopsHandsThePageTheStopsTextSignerAndWhoPlacedThem) {
    auto reader = window((dir / "a.pdf").string());
    StopsPage stopsPage;
    stopsPage.runs = [](int) { return std::pair{true, ScriptResult::success(R"({"ok":true})")}; };
    stopsPage.attach(page(reader));
    // The irregular blanks are deliberate: they would be lost if the list were parsed and written
    // out again on its way to the page.
    const std::string stops = R"([ {"page": 1, "kind": "sign"} ])";
    const std::string fifty(50, 'b');
    // 121 characters in 123 bytes, cut to 120 characters. The limit counts characters: after a cut
    // at 120 bytes the first accented letter would be split in half.
    const std::string signer = std::string(119, 's') + "\u00e9\u00e9";
    struct Case {
        AgentQuery query;
        json expected;
    };
    // An absent and an empty "by" give the same default name. A long one is cut, here from 50
    // characters to 40.
    const std::vector<Case> cases = {
        {{{"stops", stops}}, {{"stops", stops}, {"signer", ""}, {"by", "Claude"}}},
        {{{"stops", stops}, {"by", ""}}, {{"stops", stops}, {"signer", ""}, {"by", "Claude"}}},
        {{{"stops", stops}, {"by", fifty}, {"signer", signer}},
         {{"stops", stops}, {"signer", std::string(119, 's') + "\u00e9"}, {"by", std::string(40, 'b')}}},
    };
    for (const Case& c : cases) AgentBridge::handleSetSignStops(host, c.query, collect());
    ASSERT_EQ(stopsPage.arguments.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(stopsPage.arguments[i], cases[i].expected) << i;
}

TEST_F(SigningRoutesTest, SetSignStopsOpensADocumentThatIsNotOpenAndAnswersWithItsWindow) {
    const fs::path doc = dir / "nda.pdf";
    writeFile(doc, pdfWithNotes(0));
    StopsPage stopsPage;
    stopsPage.runs = [](int) { return std::pair{true, ScriptResult::success(R"({"ok":true,"placed":2})")}; };
    std::shared_ptr<ReviewWC> opened;
    // A reader is open, but for another document. With a path given it must not be used as a
    // substitute.
    window((dir / "other.pdf").string());
    // Plays the application: the window appears during the openReader call, so the route finds it
    // as soon as the call returns.
    opens = [&](const std::string& path) {
        opened = window(path);
        stopsPage.attach(page(opened));
        EXPECT_EQ(events.back(), "open " + path);
    };
    AgentBridge::handleSetSignStops(host, {{"stops", "[{}]"}, {"path", doc.string()}}, collect());
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(replies.size(), 1u);
    // The page's own fields are kept, and the route adds the path and the id of the window it
    // worked in.
    EXPECT_EQ(replies[0], (json{{"ok", true}, {"placed", 2}, {"path", doc.string()}, {"window", opened->bridgeId}}));
    // The flag surrounds just the opening. The window is brought forward only after the page has
    // reported success.
    EXPECT_EQ(events, (std::vector<std::string>{"agent opening", "open " + doc.string(), "agent done",
                                                "front:" + opened->bridgeId, "activate"}));

    // Open now: no second opening.
    events.clear();
    replies.clear();
    AgentBridge::handleSetSignStops(host, {{"stops", "[{}]"}, {"path", doc.string()}}, collect());
    // No opening events this time: the reader is found by its path in the list of windows.
    EXPECT_EQ(events, (std::vector<std::string>{"front:" + opened->bridgeId, "activate"}));

    // The page's own refusal comes back with the path and window, without fronting it.
    events.clear();
    replies.clear();
    // The run does not enter agentStops, yet its answer is readable, so it is final. It arrives
    // without the clock moving, which rules out a repeated run.
    stopsPage.runs = [](int) {
        return std::pair{false, ScriptResult::success(R"({"ok":false,"error":"the document did not finish opening"})")};
    };
    AgentBridge::handleSetSignStops(host, {{"stops", "[{}]"}, {"path", doc.string()}}, collect());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (json{{"ok", false},
                                {"error", "the document did not finish opening"},
                                {"path", doc.string()},
                                {"window", opened->bridgeId}}));
    EXPECT_TRUE(events.empty());
}

TEST_F(SigningRoutesTest, SetSignStopsFindsNoReaderToWorkIn) {
    // An existing path that is a folder, so it gets past the check for a file that does not exist.
    EXPECT_TRUE(fs::create_directories(dir / "folder"));
    // The opening adds a window that is not a reader, so looking again afterwards must still find
    // nothing to work in.
    opens = [&](const std::string& path) { window(path, false); }; // opened elsewhere, not in a reader
    // Only the first case fails for its path. The other two end in the same message, whether or
    // not a path was given.
    const std::vector<std::pair<AgentQuery, json>> cases = {
        {{{"stops", "[1]"}, {"path", (dir / "gone.pdf").string()}},
         failure("no such file: " + (dir / "gone.pdf").string())},
        {{{"stops", "[1]"}, {"path", (dir / "folder").string()}},
         failure("no reader window is open; pass the document's path")},
        {{{"stops", "[1]"}}, failure("no reader window is open; pass the document's path")},
    };
    for (const auto& [query, expected] : cases) {
        replies.clear();
        AgentBridge::handleSetSignStops(host, query, collect());
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], expected);
    }
    // Without a path, the key window when it is a reader, else the first reader.
    auto first = window((dir / "one.pdf").string());
    auto keyed = window((dir / "two.pdf").string());
    // Makes the second reader the key window, so that position in the list and key state point to
    // different windows.
    keyed->window()->makeKeyAndOrderFront();
    // (The page is first asked how often it placed stops.)
    AgentBridge::handleSetSignStops(host, {{"stops", "[1]"}}, collect());
    // The probe is enough to tell which reader was chosen, so the outcome of the run does not
    // matter here.
    EXPECT_TRUE(page(keyed).evaluatedContaining(kEntriesProbe));
    EXPECT_FALSE(page(first).evaluatedContaining(kEntriesProbe));
    auto grid = window((dir / "sheet.csv").string(), false);
    // Now the key window is no reader, and the choice falls back to the first reader in the list.
    grid->window()->makeKeyAndOrderFront();
    AgentBridge::handleSetSignStops(host, {{"stops", "[1]"}}, collect());
    EXPECT_TRUE(page(first).evaluatedContaining(kEntriesProbe));
}

TEST_F(SigningRoutesTest, SetSignStopsRunsAgainOnlyWhileNoStopsCanHaveBeenPlaced) {
    auto reader = window((dir / "a.pdf").string());
    StopsPage stopsPage;
    stopsPage.attach(page(reader));

    // Failing before agentStops (the page was not there yet): again after
    // half a second, until a run places the stops.
    stopsPage.runs = [](int run) {
        // The first two runs fail differently, once by a script error and once by an unreadable
        // result. Both leave the counter alone, so both may be repeated.
        if (run == 1) return std::pair{false, ScriptResult::failure("the page went away")};
        if (run == 2) return std::pair{false, ScriptResult::success(nullptr)};
        return std::pair{true, ScriptResult::success(R"({"ok":true})")};
    };
    AgentBridge::handleSetSignStops(host, {{"stops", "[1]"}}, collect());
    // The first run starts at once, without waiting for the clock.
    EXPECT_EQ(stopsPage.arguments.size(), 1u);
    dispatcher->advance(platform::seconds(0.4));
    EXPECT_EQ(stopsPage.arguments.size(), 1u);
    // The pause is exactly half a second: nothing at 0.4, the second run at 0.5, and the third at
    // 1.0.
    dispatcher->advance(platform::seconds(0.1));
    EXPECT_EQ(stopsPage.arguments.size(), 2u);
    dispatcher->advance(platform::seconds(0.5));
    EXPECT_EQ(stopsPage.arguments.size(), 3u);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["ok"], true);
    // Three runs but one entry: the stops were placed once.
    EXPECT_EQ(stopsPage.entries, 1);

    // Failing inside agentStops: never a second run.
    for (const ScriptResult& result : {ScriptResult::failure("Error: a stop is off the page"),
                                       ScriptResult::success(nullptr)}) {
        replies.clear();
        stopsPage.arguments.clear();
        // The run enters agentStops and then fails, so some stops may already be there. Another
        // run could place them twice.
        stopsPage.runs = [&](int) { return std::pair{true, result}; };
        AgentBridge::handleSetSignStops(host, {{"stops", "[1]"}}, collect());
        // Longer than the 20 seconds that a full series of repeated runs takes, so one that came
        // late would still be counted.
        dispatcher->advance(platform::seconds(30));
        EXPECT_EQ(stopsPage.arguments.size(), 1u);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], failure(result.ok ? "the assistant returned nothing readable"
                                                : "javascript failed: Error: a stop is off the page"));
    }

    // Failing before agentStops every time: the first run and 40 more, then
    // the last failure, without the line.
    for (const ScriptResult& result : {ScriptResult::failure("ReferenceError: pdfViewer is gone"),
                                       ScriptResult::success("not json")}) {
        replies.clear();
        stopsPage.arguments.clear();
        // The counter is not reset between these parts and stands at 3 by now. The runs go on all
        // the same, so what matters is growth during a run and not a value above zero.
        stopsPage.runs = [&](int run) {
            ScriptResult r = result;
            // Gives every failure a line, so that the expected text without one proves it was left
            // out.
            r.errorLine = run;
            return std::pair{false, r};
        };
        AgentBridge::handleSetSignStops(host, {{"stops", "[1]"}}, collect());
        // The first run is at 0 and the fortieth repetition at 40 times 0.5, which is 20 seconds.
        // There is no reply at 19.9 and the last failure is reported by 20.1.
        dispatcher->advance(platform::seconds(19.9));
        EXPECT_TRUE(replies.empty());
        dispatcher->advance(platform::seconds(0.2));
        dispatcher->advance(platform::seconds(30));
        // The further 30 seconds added no run, so the series ends with its reply.
        EXPECT_EQ(stopsPage.arguments.size(), 41u);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], failure(result.ok ? "the assistant returned nothing readable"
                                                : "javascript failed: ReferenceError: pdfViewer is gone"));
    }
    // Covers every request of this test: neither success nor failure leaves a timer behind.
    EXPECT_EQ(dispatcher->pendingTimers(), 0u);
}

TEST_F(SigningRoutesTest, SetSignStopsDoesNotRunAgainWhenThePageCannotSayWhetherStopsWerePlaced) {
    auto reader = window((dir / "a.pdf").string());
    // Counts the looks at the counter apart from the window's own scripts, which go through the
    // same responder.
    int probes = 0;
    int runs = 0;
    page(reader).evaluateResponder = [&](const std::string& script) {
        if (script != kEntriesProbe) return ScriptResult::success(nullptr);
        // The look before the run answers; the look after it fails.
        return ++probes == 1 ? ScriptResult::success(0) : ScriptResult::failure("the page is gone");
    };
    // The run fails just as the page goes, so whether it got as far as placing stops cannot be
    // known.
    page(reader).asyncResponder = [&](const std::string&, const json&) {
        ++runs;
        return ScriptResult::failure("the page is gone");
    };
    AgentBridge::handleSetSignStops(host, {{"stops", "[1]"}}, collect());
    dispatcher->advance(platform::seconds(30));
    // An unknown count is treated like an entry: the route gives up after one run, since another
    // might place the stops again.
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], failure("javascript failed: the page is gone"));
}

// ---- /stagesignature

TEST_F(SigningRoutesTest, StageSignatureChecksTheImageBeforeItLooksForAReader) {
    // No window exists until the end of this test. Errors about the image therefore show that it
    // is judged before a reader is looked for.
    const fs::path empty = dir / "empty.png";
    writeFile(empty, "");
    const fs::path big = dir / "big.jpg";
    // One byte more than 8 times 1024 times 1024.
    writeFile(big, std::string(8388609, 'j'));
    writeFile(dir / "sig.gif", "GIF89a");
    // The extension comes first: the .gif that does not exist is refused for its ending and not
    // for being absent. The folder named like a picture passes the extension check, whatever its
    // letter case, and fails on reading.
    const std::vector<std::pair<std::string, json>> cases = {
        {(dir / "sig.gif").string(), failure("the image must be a .png, .jpg or .jpeg file")},
        {(dir / "nowhere.gif").string(), failure("the image must be a .png, .jpg or .jpeg file")},
        {"", failure("the image must be a .png, .jpg or .jpeg file")},
        {empty.string(), failure("could not read " + empty.string() + " (missing, empty, or over 8 MB)")},
        {big.string(), failure("could not read " + big.string() + " (missing, empty, or over 8 MB)")},
        {(dir / "none.png").string(),
         failure("could not read " + (dir / "none.png").string() + " (missing, empty, or over 8 MB)")},
        {(dir).string() + "/folder.PNG",
         failure("could not read " + dir.string() + "/folder.PNG (missing, empty, or over 8 MB)")},
    };
    // Has to exist before the loop runs, otherwise this case would only repeat the one for an
    // absent file.
    fs::create_directories(dir / "folder.PNG");
    for (const auto& [path, expected] : cases) {
        replies.clear();
        AgentBridge::handleStageSignature(host, {{"path", path}}, collect());
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], expected) << path;
    }
    replies.clear();
    // Four bytes are enough here. The picture is not decoded on this path, so the request gets as
    // far as looking for a reader.
    writeFile(dir / "ok.png", "\x89PNG");
    AgentBridge::handleStageSignature(host, {{"path", (dir / "ok.png").string()}}, collect());
    EXPECT_EQ(replies[0], failure("open a document in Quillmar first: the signature box lives in the reader"));
}

TEST_F(SigningRoutesTest, AStagedSignatureWaitsInTheReaderAndNothingIsSaved) {
    const fs::path doc = dir / "deed.pdf";
    writeFile(doc, pdfWithNotes(0));
    window((dir / "grid.csv").string(), false);
    auto reader = window(doc.string());
    // Exactly 8 MB is taken, as a PNG data address.
    const std::string picture = "\x89PNG" + std::string(8388608 - 4, '\x01');
    writeFile(dir / "Sig.PNG", picture);
    // Listed after every input was written, so a difference later can come only from the route.
    const auto before = namesIn(dir);
    // Creating the window may already have run scripts, so the later check compares with this
    // number and not with zero.
    const size_t evaluationsBefore = page(reader).evaluations.size();

    // The responder refers to this variable, so the second half changes the page's answer by
    // assigning it.
    json staged = {{"ok", true}, {"staged", true}};
    page(reader).asyncResponder = [&](const std::string&, const json&) {
        return ScriptResult::success(staged.dump());
    };
    AgentBridge::handleStageSignature(host, {{"path", (dir / "Sig.PNG").string()}, {"signer", std::string(130, 'n')}},
                                      collect());
    ASSERT_EQ(page(reader).asyncCalls.size(), 1u);
    // A reference into the view's list of calls, used up before the next request adds to that
    // list.
    const auto& call = page(reader).asyncCalls[0];
    EXPECT_EQ(call.body, "return window.__qmrStageSignature ? window.__qmrStageSignature(img, signer) : "
                         "JSON.stringify({ ok: false, error: 'this window cannot take a signature' });");
    // The upper-case .PNG still gives the PNG type, and a picture of exactly the allowed size goes
    // through whole.
    EXPECT_EQ(call.arguments["img"], "data:image/png;base64," + platform::crypto::base64Encode(picture));
    // Cut from 130 characters to 120, the same limit as for the signer of the stops.
    EXPECT_EQ(call.arguments["signer"], std::string(120, 'n'));
    ASSERT_EQ(replies.size(), 1u);
    // The route adds window, saved and next to the page's own fields. Here saved is false although
    // staging succeeded, because the person still has to confirm.
    EXPECT_EQ(replies[0], (json{{"ok", true},
                                {"staged", true},
                                {"window", reader->bridgeId},
                                {"saved", false},
                                {"next", "the person checks the image and chooses Use signature; nothing is saved "
                                         "before that"}}));
    EXPECT_EQ(events, (std::vector<std::string>{"front:" + reader->bridgeId, "activate"}));
    // Nothing was written beside the document or the picture, and the page
    // was asked nothing else (no save).
    EXPECT_EQ(namesIn(dir), before);
    EXPECT_EQ(page(reader).evaluations.size(), evaluationsBefore);

    // A page without the staging function answers through the script itself.
    events.clear();
    replies.clear();
    staged = {{"ok", false}, {"error", "this window cannot take a signature"}};
    writeFile(dir / "s.jpeg", "\xff\xd8\xff");
    AgentBridge::handleStageSignature(host, {{"path", (dir / "s.jpeg").string()}}, collect());
    // The ending .jpeg gives the type image/jpeg. The three bytes FF D8 FF make exactly four
    // base64 characters, so there is no padding.
    EXPECT_EQ(page(reader).asyncCalls.back().arguments["img"], "data:image/jpeg;base64,/9j/");
    EXPECT_EQ(page(reader).asyncCalls.back().arguments["signer"], "");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["ok"], false);
    EXPECT_EQ(replies[0]["error"], "this window cannot take a signature");
    // Stays false in a refusal as well, and the window is still named so the caller knows which
    // one declined.
    EXPECT_EQ(replies[0]["saved"], false);
    EXPECT_EQ(replies[0]["window"], reader->bridgeId);
    // The window is brought forward only for a picture that was staged.
    EXPECT_TRUE(events.empty());
}

TEST_F(SigningRoutesTest, StageSignatureFailuresAndAPageThatNeverAnswers) {
    auto reader = window((dir / "deed.pdf").string());
    writeFile(dir / "s.jpg", "\xff\xd8\xff");
    const AgentQuery query = {{"path", (dir / "s.jpg").string()}};
    // Carries a line and a source, yet the expected message has neither. This route leaves them
    // out, while /signassist adds them.
    ScriptResult failed = ScriptResult::failure("TypeError: pad is null");
    failed.errorLine = 40;
    failed.errorSource = "xqengine://reader/reader-signassist.js";
    // Besides the script error, two successful but unusable results: text that is not JSON, and a
    // bare true where text is expected.
    for (const auto& [result, expected] :
         std::vector<std::pair<ScriptResult, json>>{{failed, failure("javascript failed: TypeError: pad is null")},
                                                    {ScriptResult::success("yes"),
                                                     failure("the reader returned nothing readable")},
                                                    {ScriptResult::success(true),
                                                     failure("the reader returned nothing readable")}}) {
        replies.clear();
        page(reader).asyncResponder = [&](const std::string&, const json&) { return result; };
        AgentBridge::handleStageSignature(host, query, collect());
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], expected);
    }

    replies.clear();
    // Without a responder the next call stays open, which plays a page that hangs.
    page(reader).asyncResponder = nullptr;
    AgentBridge::handleStageSignature(host, query, collect());
    // The same limit of one minute as for /annotations, tested from both sides at 59.9 and 60.1
    // seconds.
    dispatcher->advance(platform::seconds(59.9));
    EXPECT_TRUE(replies.empty());
    dispatcher->advance(platform::seconds(0.2));
    ASSERT_EQ(replies.size(), 1u);
    // Silence gets the same words as an unreadable answer, so a caller cannot tell the two apart
    // by the text.
    EXPECT_EQ(replies[0], failure("the reader returned nothing readable"));
    // Answers the call that has just expired, the last in the list. This success must be dropped,
    // as the request has its reply already.
    page(reader).answerAsyncCall(page(reader).asyncCalls.size() - 1, ScriptResult::success(R"({"ok":true})"));
    EXPECT_EQ(replies.size(), 1u);
    // Holds for the whole test: no failure, nor the late success, brought a window forward.
    EXPECT_TRUE(events.empty());
}

} // namespace
