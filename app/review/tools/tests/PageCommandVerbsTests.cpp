// Typed page commands ("pagecmd") and sign stops ("signstops") against a fake
// page, a fake file chooser and file manager, real 12-page PDFs, and a
// stand-in quillmar_llm.py that answers what the test says.
#include "app/pagecommands/PageCommandParser.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/tests/ReaderRoadTestUtil.h"
#include "app/review/tools/PageCommandVerbs.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const kModelStandIn = R"PY(import json, os, sys
seen = os.environ.get("QMR_TEST_LLM_SEEN")
if seen:
    with open(seen, "w") as f:
        request = open(sys.argv[2]).read() if len(sys.argv) > 2 and os.path.exists(sys.argv[2]) else None
        json.dump({"args": sys.argv[1:], "request": request,
                   "token": os.environ.get("QMR_ACCOUNT_TOKEN")}, f)
print(os.environ.get("QMR_TEST_LLM_ANSWER", "{}"))
)PY";

class PageCommandVerbsTest : public ReaderRoadTest {
protected:
    fs::path dir;
    fs::path seen;
    std::string doc;
    std::shared_ptr<ReviewWC> wc;
    // The fixture keeps its own references to the two fakes, so a test can prepare answers and
    // inspect calls after the host has received them.
    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    std::shared_ptr<qmtest::FakeWorkspace> workspace = std::make_shared<qmtest::FakeWorkspace>();
    std::vector<std::string> events;
    std::vector<std::pair<std::string, std::string>> asked; // openAsk calls

    void SetUp() override {
        ReaderRoadTest::SetUp();
        // Starts from the host the base class set up and replaces two members, which leaves its
        // other members as they were.
        ReviewWCHost host = reviewWCHost();
        host.filePanels = panels;
        host.workspace = workspace;
        setReviewWCHost(host);
        // Both callbacks capture this fixture, so TearDown must take them out again before the
        // object is gone.
        PageCommandVerbs::setHost({[this](const std::string& path, const std::string& q) { asked.push_back({path, q}); },
                                   [this](const std::string& e) { events.push_back(e); }});
        PageCommandVerbs::install();

        dir = qmtest::makeScratchDir("pagecmd");
        const fs::path resources = dir / "resources";
        fs::create_directories(resources / "engine");
        // The real engine is copied so that a confirmed command writes a PDF whose pages can be
        // counted.
        fs::copy_file(qmtest::sourceRoot() / "engine/quillmar_engine.py", resources / "engine" / "quillmar_engine.py");
        std::ofstream(resources / "engine" / "quillmar_llm.py") << kModelStandIn;
        std::ofstream(resources / "engine" / "launch.sh") << "";
        // The override holds for the whole process and makes the scripts be looked up in the
        // scratch folder until TearDown clears it.
        platform::Bundle::setResourcesDirForTesting(resources);
        seen = dir / "seen.json";
        setenv("QMR_TEST_LLM_SEEN", seen.c_str(), 1);

        doc = qmtest::PdfFixture::pages(12).write(dir / "doc.pdf").string();
        wc = readerTab(doc);
    }
    // Clears the variables that single tests set as well, so a test that stops early cannot pass
    // its answer or token on to the next one. The base class is torn down last, in the reverse
    // order of SetUp.
    void TearDown() override {
        platform::Bundle::setResourcesDirForTesting({});
        PageCommandVerbs::setHost({});
        unsetenv("QMR_TEST_LLM_SEEN");
        unsetenv("QMR_TEST_LLM_ANSWER");
        unsetenv("QMR_ACCOUNT_TOKEN");
        ReaderRoadTest::TearDown();
    }

    void send(const std::string& url) {
        ReviewVerbs::dispatch(ReviewCommand{url, url.substr(8, url.find_first_of("?", 8) - 8), wc.get(), wc->web.get()},
                              {});
    }
    // Encodes byte by byte, so a space becomes %20 and a curly apostrophe becomes %E2%80%99. The
    // loop variable is unsigned because isalnum does not accept negative values.
    static std::string enc(const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
            else out += fmt::format("%{:02X}", c);
        }
        return out;
    }
    // An "ask" for a 12-page PDF showing page 4, with extra items appended.
    void askFor(const std::string& text, const std::string& seq = "1", const std::string& more = "&n=12&cur=4&pdf=1") {
        // The last argument replaces the default items as a whole, so a caller can leave out n,
        // cur or pdf to see what their absence does.
        send("qeliz://pagecmd?op=ask&seq=" + seq + "&text=" + enc(text) + more);
    }
    // Every reply the page got, in order, since the last call.
    std::vector<json> replies() { return repliesIn(page(*wc)); }
    static std::vector<json> repliesIn(qmtest::FakeWebView& view) {
        std::vector<json> out;
        const std::string head = "if(window.qmrPageCmdReply){try{qmrPageCmdReply(";
        // The closing part is searched from the end, so the same characters inside a message would
        // not cut the JSON short.
        for (const auto& s : view.evaluatedScripts())
            if (s.rfind(head, 0) == 0) out.push_back(json::parse(s.substr(head.size(), s.rfind(")}catch") - head.size())));
        // Clearing the log is what makes the next call return new replies only. It also discards
        // every other script recorded on that view.
        view.evaluations.clear();
        return out;
    }
    // Runs the queue dry and expects exactly one reply. With none it returns a null value instead
    // of calling front() on an empty vector, so the test fails with a message and does not crash.
    json onlyReply() {
        d->runUntilIdle();
        auto all = replies();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? json() : all.front();
    }
    // A file that does not open gives -1, which matches no expected page count.
    static int pagesOf(const fs::path& path) {
        auto opened = platform::pdf::PdfDocument::open(path.string());
        return opened.document ? opened.document->pageCount() : -1;
    }
    std::vector<std::string> tempFiles(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(platform::Paths::tempDir()))
            if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
        return out;
    }
};

// ---- replies

TEST_F(PageCommandVerbsTest, EveryReplyKindCarriesTheSeqAsSent) {
    struct Case {
        std::string url;
        json expected; // the keys checked, "seq" included
    };
    const std::string notAFile = "This document isn\u2019t a file Quillmar can change.";
    // The seq is sent back as text: "007" keeps its zeros and an empty one stays empty, so the
    // page can match a reply to its request by plain comparison.
    const Case cases[] = {
        {"qeliz://pagecmd?op=ask&seq=007&text=delete%20everything&n=12&cur=1&pdf=1",
         {{"kind", "refuse"},
          {"message", "That would remove every page. Delete fewer pages, or remove the file in the file manager."},
          {"seq", "007"}}},
        {"qeliz://pagecmd?op=ask&seq=x1&text=duplicate&n=12&cur=4&pdf=1",
         {{"kind", "clarify"}, {"question", "Which page should be duplicated?"}, {"options", {"duplicate page 4"}},
          {"seq", "x1"}}},
        {"qeliz://pagecmd?op=run&seq=2", {{"kind", "error"}, {"message", "That confirm was incomplete, so nothing was done."}, {"seq", "2"}}},
        {"qeliz://pagecmd?op=run&seq=3&id=NO-SUCH-PLAN", {{"kind", "error"}, {"seq", "3"}}},
        // The path check comes before the op is looked at.
        {"qeliz://pagecmd?op=whatever&seq=4&path=%2Fno%2Fsuch.pdf", {{"kind", "refuse"}, {"message", notAFile}, {"seq", "4"}}},
        {"qeliz://pagecmd?op=ask&seq=&path=" + enc((dir / "gone.pdf").string()) + "&text=compress&n=1&pdf=1",
         {{"kind", "refuse"}, {"message", notAFile}, {"seq", ""}}},
    };
    for (const auto& c : cases) {
        send(c.url);
        json reply = onlyReply();
        // Only the listed keys are compared; a row can leave out a message whose wording it does
        // not fix.
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(reply[key], value) << c.url << "\n" << reply.dump();
    }
    // An unknown op for a real file: no reply at all.
    send("qeliz://pagecmd?op=whatever&seq=5");
    // Silence can be trusted only after the queue has run dry, because a late reply would
    // otherwise be missed.
    d->runUntilIdle();
    EXPECT_TRUE(replies().empty());
}

TEST_F(PageCommandVerbsTest, APreviewNamesTheNewFilesAndTheSelectionIsReadPieceByPiece) {
    askFor("delete pages 3 to 5", "11");
    json preview = onlyReply();
    EXPECT_EQ(preview["kind"], "preview");
    EXPECT_EQ(preview["seq"], "11");
    EXPECT_FALSE(preview["id"].get<std::string>().empty());
    EXPECT_FALSE(preview["summary"].get<std::string>().empty());
    ASSERT_EQ(preview["outputs"].size(), 1u);
    EXPECT_EQ(preview["outputs"][0].get<std::string>().find('/'), std::string::npos); // a name, not a path
    EXPECT_EQ(preview["parts"], json::array());
    // These two keys belong to requests the model has reworded, so a command the parser read by
    // itself must not carry them.
    EXPECT_FALSE(preview.contains("via") || preview.contains("readAs"));

    askFor("split after page 4", "12");
    json split = onlyReply();
    EXPECT_EQ(split["kind"], "preview");
    // Splitting 12 pages after page 4 leaves two pieces, pages 1 to 4 and 5 to 12.
    EXPECT_EQ(split["parts"].size(), 2u) << split.dump();

    // "2,,x,5, 7" selects pages 2 and 5: the same plan as naming them.
    askFor("delete the selection", "13", "&n=12&cur=4&pdf=1&sel=2,,x,5,%207");
    json selected = onlyReply();
    askFor("delete pages 2 and 5", "14");
    json named = onlyReply();
    ASSERT_EQ(selected["kind"], "preview") << selected.dump();
    // Summary and file names are compared and not the whole replies, since each request carries
    // its own seq.
    EXPECT_EQ(selected["summary"], named["summary"]);
    EXPECT_EQ(selected["outputs"], named["outputs"]);
}

TEST_F(PageCommandVerbsTest, ConfirmWritesANewFileBesideTheDocumentOnceAndRevealsIt) {
    askFor("delete pages 3 to 5");
    json preview = onlyReply();
    const std::string id = preview["id"];
    send("qeliz://pagecmd?op=run&seq=r1&id=" + id);
    json done = onlyReply();
    EXPECT_EQ(done["kind"], "done");
    EXPECT_EQ(done["seq"], "r1");
    EXPECT_EQ(done["outputs"], preview["outputs"]);
    // Replies hold bare names, so the path is rebuilt from the folder of the document, where the
    // new file must appear.
    const fs::path written = dir / done["outputs"][0].get<std::string>();
    // Taking pages 3, 4 and 5 out of 12 leaves 9, and the source file must keep its 12.
    EXPECT_EQ(pagesOf(written), 9);
    EXPECT_EQ(pagesOf(doc), 12);
    EXPECT_EQ(workspace->revealed, (std::vector<std::vector<std::string>>{{written.string()}}));
    EXPECT_TRUE(logHas("ask-quillmar: run wrote 1 new file(s)"));

    // The same id is sent a second time. A plan can be run once, so the answer is an error, and
    // the file manager is not called again.
    send("qeliz://pagecmd?op=run&seq=r2&id=" + id);
    json again = onlyReply();
    EXPECT_EQ(again["kind"], "error");
    EXPECT_EQ(again["seq"], "r2");
    EXPECT_FALSE(again["message"].get<std::string>().empty());
    EXPECT_TRUE(logHas("ask-quillmar: run refused"));
    EXPECT_EQ(workspace->revealed.size(), 1u);
}

// ---- the view that asked

TEST_F(PageCommandVerbsTest, ARequestFromAnotherWebViewIsAnsweredThereNotInTheWindowsOwn) {
    auto other = std::make_shared<qmtest::FakeWebView>();
    // Answering true means that this view's assistant panel takes the question, which is why o3
    // ends as "asked" without a question window.
    other->asyncResponder = [](const std::string&, const json&) { return platform::ScriptResult::success(true); };
    auto sendFrom = [&](const std::shared_ptr<qmtest::FakeWebView>& view, const std::string& url) {
        // The command names the window but carries a different view, so the reply has to follow
        // the view and not the window's own page.
        ReviewVerbs::dispatch(ReviewCommand{url, "pagecmd", wc.get(), view.get(), view}, {});
    };
    // A refusal answered at once, a preview planned on a global queue, and a
    // question handed to the assistant of the view that typed it.
    sendFrom(other, "qeliz://pagecmd?op=ask&seq=o1&text=delete%20everything&n=12&cur=1&pdf=1");
    sendFrom(other, "qeliz://pagecmd?op=ask&seq=o2&text=" + enc("delete pages 3 to 5") + "&n=12&cur=4&pdf=1");
    sendFrom(other, "qeliz://pagecmd?op=ask&seq=o3&text=" + enc("what does clause 4 say?") + "&n=12&cur=1&pdf=1");
    d->runUntilIdle();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& r : repliesIn(*other)) got.push_back({r.value("seq", ""), r.value("kind", "")});
    std::sort(got.begin(), got.end()); // replies may come in any order
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"o1", "refuse"}, {"o2", "preview"}, {"o3", "asked"}}));
    // The question must have reached the assistant of the asking view, once, and the window's own
    // page must have seen neither a reply nor a call.
    EXPECT_EQ(other->asyncCalls.size(), 1u);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(page(*wc).asyncCalls.empty());

    // A view gone before its answer is ready hears nothing, and no other view does.
    auto brief = std::make_shared<qmtest::FakeWebView>();
    sendFrom(brief, "qeliz://pagecmd?op=ask&seq=b1&text=" + enc("delete pages 3 to 5") + "&n=12&cur=4&pdf=1");
    // The reference is dropped before the queue runs, so the view goes away while its preview is
    // still pending. A job that kept the view alive, or fell back to the window's page, would go
    // against the rule checked here.
    brief.reset();
    d->runUntilIdle();
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(repliesIn(*other).empty());
}

// ---- questions go to the assistant

TEST_F(PageCommandVerbsTest, TextThatIsNotACommandGoesToTheAssistantOrTheQuestionWindow) {
    struct Case {
        std::string more; // items after the text
        std::string text;
        std::optional<bool> panelTakes; // none: the call fails
    };
    // Parsing needs both n and a pdf of exactly "1". Without them even a clear command such as
    // "delete pages 3 to 5" is passed on as a question. The last column is the panel's answer,
    // where none stands for a call that throws.
    const Case cases[] = {
        {"&n=12&cur=1&pdf=1", "what does clause 4 say?", true},
        {"&n=12&cur=1", "delete pages 3 to 5", true},        // no "pdf": never parsed
        {"&n=12&pdf=0", "delete pages 3 to 5", false},       // "pdf" not "1"
        {"&pdf=1", "delete pages 3 to 5", false},            // no "n"
        {"&n=12&pdf=1", "who signed </script> this?", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + c.more);
        asked.clear();
        events.clear();
        page(*wc).asyncCalls.clear();
        // The responder refers to the current row and is replaced in each round, so it must not be
        // used after the loop; the check at the end sets its own.
        page(*wc).asyncResponder = [&](const std::string&, const json&) {
            return c.panelTakes ? platform::ScriptResult::success(*c.panelTakes)
                                : platform::ScriptResult::failure("TypeError");
        };
        const std::string seq = std::to_string(++n);
        askFor(c.text, seq, c.more);
        json reply = onlyReply();
        EXPECT_EQ(events, std::vector<std::string>{"doc.ask"});
        ASSERT_EQ(page(*wc).asyncCalls.size(), 1u);
        const std::string body = page(*wc).asyncCalls[0].body;
        EXPECT_NE(body.find("window.QuillmarMacAI.askQuestion(" + BridgeValues::quote(c.text) + ")"), std::string::npos)
            << body;
        // The typed text becomes part of a script, so its closing tag must not appear there
        // unescaped.
        EXPECT_EQ(body.find("</script>"), std::string::npos);
        // An empty optional does not equal true, so a failed call takes the same path as a panel
        // that declines: the question window gets the document and the text, and the reply has no
        // "where".
        if (c.panelTakes == true) {
            EXPECT_EQ(reply, json({{"kind", "asked"}, {"where", "panel"}, {"seq", seq}}));
            EXPECT_TRUE(asked.empty());
        } else {
            EXPECT_EQ(reply, json({{"kind", "asked"}, {"seq", seq}}));
            EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{doc, c.text}}));
        }
    }
    // Without a question window the page hears that questions are not available yet.
    PageCommandVerbs::setHost({});
    // With the panel declining and no question window set, nobody is left to take the question, so
    // the page gets a refusal.
    page(*wc).asyncResponder = [](const std::string&, const json&) { return platform::ScriptResult::success(false); };
    askFor("what is this?", "q", "&n=12&pdf=1");
    EXPECT_EQ(onlyReply(), json({{"kind", "refuse"}, {"message", ReviewVerbs::kNotAvailableYet}, {"seq", "q"}}));
}

// ---- merge

TEST_F(PageCommandVerbsTest, MergeWithoutOtherFilesAsksForThemAndDropsTheDocumentItself) {
    const std::string other = qmtest::PdfFixture::pages(2).write(dir / "other.pdf").string();
    // One entry for each time the chooser opens: the document itself, a cancelled choice, and the
    // document together with another file. The first two leave nothing to merge and must end in
    // the same refusal.
    panels->openAnswers = {{doc}, {}, {doc, other}};
    for (int i = 0; i < 2; ++i) {
        askFor("combine with another pdf", "m" + std::to_string(i));
        // The chooser has to be answered before the reply is read, because the request waits for
        // the choice.
        panels->answerPending();
        json reply = onlyReply();
        EXPECT_EQ(reply, json({{"kind", "refuse"},
                               {"message", "No other PDFs were chosen, so there is nothing to merge."},
                               {"seq", "m" + std::to_string(i)}}));
    }
    askFor("combine with another pdf", "m2");
    panels->answerPending();
    json preview = onlyReply();
    EXPECT_EQ(preview["kind"], "preview") << preview.dump();
    ASSERT_EQ(panels->openRequests.size(), 3u);
    EXPECT_EQ(panels->openRequests[0].prompt, "Merge");
    send("qeliz://pagecmd?op=run&seq=m3&id=" + preview["id"].get<std::string>());
    json done = onlyReply();
    ASSERT_EQ(done["kind"], "done") << done.dump();
    // 12 pages and 2 more make 14. If the document had not been dropped from the choice, its 12
    // pages would be counted twice and give 26.
    EXPECT_EQ(pagesOf(dir / done["outputs"][0].get<std::string>()), 14);
}

// ---- the model rewrite tier

TEST_F(PageCommandVerbsTest, AnUnreadableRequestIsRewrittenByTheModelAndCheckedAgainstTheTypedWords) {
    const std::string typed = "insert a blank sheet after page 3";
    // Makes sure the parser really cannot read this sentence. If it learned to, the model would no
    // longer be asked and the cases below would test nothing.
    ASSERT_TRUE(std::holds_alternative<PageCommandParse::Unreadable>(PageCommandParser::parse(typed, 12, 4, {}).value));
    const std::string generic = "I couldn't tell exactly what to do. Try, for example, \u201cdelete pages 3 to 5\u201d "
                                "or \u201csplit after page 10\u201d.";
    struct Case {
        json answer;
        std::string log;
        std::optional<std::string> via; // none: the generic clarification
    };
    // A known tier is shown under a friendly name and an unknown one under its own. An answer
    // without a phrase, or one that is not an object at all, ends in the general clarification.
    const Case cases[] = {
        {{{"tier", "ollama"}, {"phrase", "add a blank page after page 3"}}, "tier ollama, answered", "Ollama"},
        {{{"tier", "foundation"}, {"phrase", "add a blank page after page 3"}}, "tier foundation, answered", "the on-device model"},
        {{{"tier", "apikey"}, {"phrase", "add a blank page after page 3"}}, "tier apikey, answered", "your AI key"},
        {{{"tier", "homebrew"}, {"phrase", "add a blank page after page 3"}}, "tier homebrew, answered", "homebrew"},
        {json::object(), "tier none, no phrase (no reason)", std::nullopt},
        {{{"tier", "none"}, {"reason", "no model here"}}, "tier none, no phrase (no model here)", std::nullopt},
        {json::array({1}), "tier none, no phrase (no reason)", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        // setenv copies the string, so the temporary may go away after this line, and the script
        // started later inherits the value.
        setenv("QMR_TEST_LLM_ANSWER", c.answer.dump().c_str(), 1);
        const std::string seq = "w" + std::to_string(++n);
        askFor(typed, seq);
        json reply = onlyReply();
        EXPECT_TRUE(logHas("ask-quillmar: model rewrite " + c.log));
        if (c.via) {
            EXPECT_EQ(reply["kind"], "preview");
            EXPECT_EQ(reply["via"], *c.via);
            // The page is shown the reworded phrase, so the person can see what was understood
            // before confirming.
            EXPECT_EQ(reply["readAs"], "add a blank page after page 3");
        } else {
            EXPECT_EQ(reply, json({{"kind", "clarify"}, {"question", generic}, {"options", json::array()}, {"seq", seq}}));
        }
        // The request file must be gone after each run, whether or not the model gave a phrase.
        EXPECT_TRUE(tempFiles("qmr-pagecmd-").empty());
    }
    // What the script was given: its flag, a private request file, the text.
    json given = json::parse(std::ifstream(seen));
    ASSERT_EQ(given["args"].size(), 2u);
    EXPECT_EQ(given["args"][0], "--page-command");
    EXPECT_EQ(fs::path(given["args"][1].get<std::string>()).filename().string().rfind("qmr-pagecmd-", 0), 0u);
    EXPECT_EQ(json::parse(given["request"].get<std::string>()),
              json({{"text", typed}, {"pageCount", 12}, {"current", 4}}));

    // A phrase the typed words do not support is turned down.
    setenv("QMR_TEST_LLM_ANSWER", R"({"tier":"ollama","phrase":"extract page 2"})", 1);
    // The typed words ask for a blank sheet after page 3. Extracting and page 2 occur nowhere in
    // them, so this phrase must not become a preview.
    askFor(typed, "w9");
    json turnedDown = onlyReply();
    EXPECT_EQ(turnedDown["kind"], "clarify");
    EXPECT_EQ(turnedDown["options"], json::array());
}

// ---- sign stops

class SignStopsTest : public PageCommandVerbsTest {
protected:
    // Sets what the page gives as its texts; no value stands for a page that never set them and
    // answers null. The lambda keeps its own copy because it is called after this function has
    // returned.
    void pagesOut(std::optional<std::string> texts) {
        page(*wc).evaluateResponder = [texts](const std::string& script) {
            if (script == "window.__qmrSaPagesOut || ''")
                return texts ? platform::ScriptResult::success(*texts) : platform::ScriptResult::success(nullptr);
            return platform::ScriptResult::success(nullptr);
        };
    }
    // The arguments of each qmrSignStopsResult call: answer, token, tier.
    std::vector<std::tuple<json, std::string, std::string>> results() {
        std::vector<std::tuple<json, std::string, std::string>> out;
        const std::string head = "if(window.qmrSignStopsResult)try{qmrSignStopsResult(";
        for (const auto& s : page(*wc).evaluatedScripts()) {
            if (s.rfind(head, 0) != 0) continue;
            // The text between the parentheses is an argument list, so brackets make it a JSON
            // array with the answer, the token and the tier. The log is cleared afterwards, so
            // each call returns new results only.
            json args = json::parse("[" + s.substr(head.size(), s.rfind(")}catch") - head.size()) + "]");
            out.emplace_back(args[0], args[1], args[2]);
        }
        page(*wc).evaluations.clear();
        return out;
    }
};

TEST_F(SignStopsTest, EmptyPageTextsAnswerAtOnceWithoutARun) {
    // An empty string and a null are both taken as no text, and both must answer with an empty
    // stop list.
    for (const auto& texts : {std::optional<std::string>(""), std::optional<std::string>()}) {
        pagesOut(texts);
        send("qeliz://signstops");
        d->runUntilIdle();
        // A URL without a token is answered with "0", and since no model was asked the tier is
        // "none".
        EXPECT_EQ(results(), (std::vector<std::tuple<json, std::string, std::string>>{{json({{"stops", json::array()}}), "0", "none"}}));
        EXPECT_FALSE(wc->signStopsRunning);
    }
    EXPECT_FALSE(fs::exists(seen));
}

TEST_F(SignStopsTest, TheAnswerIsLoggedByTierAndHandedBackWithTheToken) {
    // Put into the application's environment so that the last check of this test can show that the
    // script does not inherit it.
    setenv("QMR_ACCOUNT_TOKEN", "the application's token", 1);
    const json two = json::array({{{"page", 1}, {"kind", "sign"}}, {{"page", 2}, {"kind", "date"}}});
    struct Case {
        std::string answer;
        std::string log;
        std::string tier;
    };
    // The stop list may arrive under "stops" or "result", and entries are counted as they come, so
    // a repeated stop makes 3. When another tier answered, the log gives the cloud's reason and,
    // if present, the detail in brackets. Output that is not JSON counts as tier "none".
    const Case cases[] = {
        {json({{"tier", "cloud"}, {"stops", two}}).dump(), "sign-stops: Quillmar AI answered (2 stops)", "cloud"},
        {json({{"tier", "cloud"}, {"stops", {two[0]}}}).dump(), "sign-stops: Quillmar AI answered (1 stop)", "cloud"},
        {json({{"tier", "cloud"}, {"result", {two[0], two[1], two[0]}}}).dump(), "sign-stops: Quillmar AI answered (3 stops)", "cloud"},
        {json({{"tier", "cloud"}}).dump(), "sign-stops: Quillmar AI answered (no stop list)", "cloud"},
        {json({{"tier", "local"}, {"cloud", "R"}, {"cloudDetail", "D"}, {"stops", two}}).dump(),
         "sign-stops: Quillmar AI did not answer: R [D] (tier that did: local)", "local"},
        {json({{"tier", "foundation"}, {"cloud", "R"}}).dump(), "sign-stops: Quillmar AI did not answer: R (tier that did: foundation)", "foundation"},
        {"not json at all", "sign-stops: tier none, no cloud reason reported", "none"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        setenv("QMR_TEST_LLM_ANSWER", c.answer.c_str(), 1);
        pagesOut(R"({"pages":[{"page":1,"text":"Sign here"}]})");
        const std::string token = "t" + std::to_string(++n);
        send("qeliz://signstops?token=" + token);
        d->runUntilIdle();
        auto got = results();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(std::get<1>(got[0]), token);
        EXPECT_EQ(std::get<2>(got[0]), c.tier);
        // Even output that is not JSON reaches the page as an object, so the page can read its
        // keys without a check.
        EXPECT_TRUE(std::get<0>(got[0]).is_object());
        EXPECT_TRUE(logHas(c.log));
        EXPECT_FALSE(wc->signStopsRunning);
        EXPECT_TRUE(tempFiles("qmr-signstops-").empty());
    }
    json given = json::parse(std::ifstream(seen));
    EXPECT_EQ(given["args"][0], "--sign-stops");
    // Compared as a string: the page's texts must reach the script exactly as the page gave them.
    EXPECT_EQ(given["request"], R"({"pages":[{"page":1,"text":"Sign here"}]})");
    EXPECT_TRUE(given["token"].is_null()); // never handed to the script
}

TEST_F(SignStopsTest, OneRunAtATimeUntilItsGuardIsAbandoned) {
    // What the page was asked for this feature: the route call and the texts.
    auto signCalls = [&] {
        // Lists the positions of this feature's scripts in the page's log, in order: the route
        // call first, then the request for texts. It is worked out anew each time and relies on
        // the log not being cleared in between.
        std::vector<size_t> at;
        const auto& all = page(*wc).evaluations;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].script.find("qmrSignStopsRoute") != std::string::npos ||
                all[i].script == "window.__qmrSaPagesOut || ''")
                at.push_back(i);
        return at;
    };
    // The page never answers the text request: the run stays in flight.
    send("qeliz://signstops?token=12ab34");
    ASSERT_EQ(signCalls().size(), 2u);
    // Only the digits of the token go into the route script, so "12ab34" becomes '1234'. The log
    // line and the final answer keep the token as it was sent.
    EXPECT_EQ(page(*wc).evaluations[signCalls()[0]].script,
              "window.qmrSignStopsRoute && window.qmrSignStopsRoute('local', '1234')");
    // Remembered so that this one request can be answered later, after a second run has added its
    // own.
    const size_t firstTexts = signCalls()[1];
    EXPECT_TRUE(logHas("sign-stops: request received (token 12ab34; a run already in flight: no)"));

    d->advance(platform::seconds(10));
    send("qeliz://signstops?token=2");
    EXPECT_TRUE(logHas("sign-stops: request received (token 2; a run already in flight: yes, 10 s)"));
    EXPECT_TRUE(logHas("sign-stops: REFUSED, a run started 10 s ago is still in flight"));
    // A refused request must not touch the page, so the count stays at the two scripts of the
    // first run.
    EXPECT_EQ(signCalls().size(), 2u); // nothing more asked of the page

    // 10 + 190 = 200 seconds since the first run began. By then its guard counts as abandoned and
    // the new request goes through, although 10 seconds were not enough.
    d->advance(platform::seconds(190));
    send("qeliz://signstops?token=3");
    EXPECT_TRUE(logHas("sign-stops: released a guard a run left set 200 s ago without calling back"));
    EXPECT_EQ(signCalls().size(), 4u); // route and texts again

    // The first request's page texts arrive late; it still answers its own token.
    page(*wc).answerEvaluation(firstTexts, platform::ScriptResult::success(""));
    d->runUntilIdle();
    auto got = results();
    // One result only, because the second run is still waiting for its texts.
    ASSERT_EQ(got.size(), 1u);
    // Each run keeps the token it began with, so a late answer cannot be taken for the reply to
    // token 3.
    EXPECT_EQ(std::get<1>(got[0]), "12ab34");
}

} // namespace
