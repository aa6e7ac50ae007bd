// The assistant's commands and on-device requests against a fake page: the
// outline, the suggested contents, the form-link check, the workbench's
// compare and explain, the Ask page's "ai" requests, and translations
// streamed through the local model tool.
#include "app/ai/QmrNativeAI.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/tests/ReaderRoadTestUtil.h"
#include "app/review/tools/AssistVerbs.h"
#include "app/review/tools/ReviewRuns.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/ScriptValue.h"
#include "platform/crypto/Base64.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/FormFixture.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "platform/testing/PdfFixture.h"
#include "platform/url/UrlComponents.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A stand-in engine AI script: it notes its arguments (and the hits file's
// contents and mode) and answers from the mode.
const char* const kStandInAI = R"PY(import json, os, sys
args = sys.argv[1:]
note = {"args": args}
if "--passages" in args:
    p = args[args.index("--passages") + 1]
    note["hits"] = open(p).read()
    note["mode"] = oct(os.stat(p).st_mode & 0o777)
with open(os.environ["QMR_TEST_NOTES"], "a") as f:
    f.write(json.dumps(note) + "\n")
if args[0] == "toc":
    sys.stderr.write("\u00b7 Reading pages 1 to 3 of 3\nplain line\n")
    sys.stderr.flush()
    print(json.dumps({"items": [{"title": "Intro", "page": 1, "level": 0}], "tier": "foundation"}))
elif args[0] == "status":
    print(json.dumps({"running": False, "tier": "none"}))
elif args[0] == "explain":
    print("not json </script>")
else:
    print(json.dumps({"answer": "It is " + args[0] + " </script>", "tier": "foundation"}))
)PY";

// Commands go in through send(), and results are read from three places: the scripts the fake page
// evaluated, the notes file the engine script appends to, and the host callbacks captured in the
// vectors below. Work that a command queues has not run until settle(), so a check placed before
// settle() sees only what dispatch did directly.
class AssistVerbsTest : public ReaderRoadTest {
protected:
    fs::path dir, notes;
    std::vector<std::string> recorded;
    // Each pair holds the file paths and the mode handed to the review engine. Nothing is
    // launched, so tests check the request itself.
    std::vector<std::pair<std::vector<std::string>, std::string>> engineRuns;
    std::vector<std::pair<std::string, std::string>> visualCompares;
    int askChooser = 0;
    std::vector<std::string> askWindows;

    void SetUp() override {
        ReaderRoadTest::SetUp();
        AssistVerbs::install();
        dir = qmtest::makeScratchDir("assist");
        const fs::path resources = dir / "res";
        fs::create_directories(resources / "engine");
        // The temporary stream closes at the end of the statement, so the whole script is on disk
        // before a child process can read it.
        std::ofstream(resources / "engine" / "quillmar_ai.py") << kStandInAI;
        platform::Bundle::setResourcesDirForTesting(resources);
        // Holds one JSON object per engine run. The path reaches the child through the environment
        // variable, so it must be set before a command starts a run.
        notes = dir / "notes.jsonl";
        ::setenv("QMR_TEST_NOTES", notes.c_str(), 1);
        // Starts from a copy of the current host and replaces four callbacks, so whatever the base
        // fixture put in the others stays in force.
        ReviewWCHost host = reviewWCHost();
        host.runEngine = [this](const std::vector<std::string>& p, const std::string& m) { engineRuns.push_back({p, m}); };
        host.openVisualCompare = [this](const std::string& a, const std::string& b) { visualCompares.push_back({a, b}); };
        host.pickAskDoc = [this] { ++askChooser; };
        host.openAsk = [this](const std::string& path, const std::string&) { askWindows.push_back(path); };
        setReviewWCHost(host);
        ReviewRunsHost runs = reviewRunsHost();
        runs.record = [this](const std::string& e) { recorded.push_back(e); };
        setReviewRunsHost(runs);
    }
    void TearDown() override {
        platform::Bundle::setResourcesDirForTesting({});
        ::unsetenv("QMR_TEST_NOTES");
        // The installed callback captures this fixture, so it is dropped before the fixture goes
        // away.
        setReviewRunsHost({});
        ReaderRoadTest::TearDown();
    }

    void send(ReviewWC& wc, const std::string& url) {
        ReviewVerbs::dispatch(ReviewCommand{url, url.substr(8, url.find_first_of("?") - 8), &wc, wc.web.get()}, {});
    }
    // Runs everything queued, engine children included.
    void settle() { d->runUntilIdle(); }

    // Returns the raw argument text of each script that calls the named page function, in
    // evaluation order. Several arguments stay joined by their commas, and strings keep their
    // quotes, so callers parse or compare the text as JSON.
    static std::vector<std::string> callsOf(ReviewWC& wc, const std::string& name) {
        std::vector<std::string> out;
        for (const auto& s : page(wc).evaluatedScripts()) {
            // The opening parenthesis is part of the search, so a name that merely begins another
            // function's name does not match.
            auto at = s.find("try{" + name + "(");
            if (at == std::string::npos) continue;
            // Skips "try{" (4), the name, and "(" (1).
            at += 5 + name.size();
            // The end is searched from the back, so a ")}catch" inside an argument does not cut it
            // short. For try{f({"a":1})}catch the result is {"a":1}.
            out.push_back(s.substr(at, s.rfind(")}catch") - at));
        }
        return out;
    }
    // The size of the result is the number of engine runs so far. Before the first run the file
    // does not exist, the stream fails to open and the result is empty; a malformed line throws
    // and fails the test.
    std::vector<json> engineNotes() const {
        std::vector<json> out;
        std::ifstream in(notes);
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }
    // Encodes a value for a command's query, so that an "&" or "=" within it cannot be taken for a
    // separator.
    static std::string q(const std::string& v) { return platform::percentEncodeQueryPart(v); }
};

// ---- outline

qmtest::FixtureOutline entry(std::string title, int page, std::vector<qmtest::FixtureOutline> kids = {}) {
    // Pages here count from 0, while the outline sent to the page counts from 1: entry("Chapter",
    // 1) comes back as page 2.
    qmtest::FixtureOutline e;
    e.title = std::move(title);
    e.target = qmtest::toPage(page);
    e.children = std::move(kids);
    return e;
}

// Each parent comes before its children, with the level growing by one per step down, so the
// nested tree becomes a flat list with levels 0, 1, 2 and then 0 again. Titles lose their
// surrounding white space and line ends.
TEST_F(AssistVerbsTest, OutlineIsFlattenedDepthFirstWithLevelsAndPages) {
    auto fixture = qmtest::PdfFixture::pages(4);
    fixture.outline(entry("  Part one\n", 0, {entry("Chapter", 1, {entry("Section", 2)})}));
    // A blank title with no target page is kept, as an empty title with page -1, and does not
    // disturb the entries after it.
    auto nowhere = entry("   ", -1);
    fixture.outline(nowhere);
    fixture.outline(entry("Part two", 3));
    const auto pdf = fixture.write(dir / "outlined.pdf");
    auto wc = readerTab(pdf.string());
    send(*wc, "qeliz://outline");
    EXPECT_TRUE(callsOf(*wc, "qmrOutline").empty()) << "read off the main thread";
    settle();
    auto calls = callsOf(*wc, "qmrOutline");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(json::parse(calls[0]),
              json::parse(R"({"ok":true,"hasOutline":true,"pageCount":4,"items":[
                {"title":"Part one","page":1,"level":0},{"title":"Chapter","page":2,"level":1},
                {"title":"Section","page":3,"level":2},{"title":"","page":-1,"level":0},
                {"title":"Part two","page":4,"level":0}]})"));
}

TEST_F(AssistVerbsTest, OutlineLimitsAndDocumentsWithoutOne) {
    auto many = qmtest::PdfFixture::pages(1);
    std::vector<qmtest::FixtureOutline> kids;
    // With the root this makes 6000 entries, comfortably more than the limit.
    for (int i = 0; i < 5999; ++i) kids.push_back(entry("k" + std::to_string(i), 0));
    many.outline(entry("root", 0, std::move(kids)));
    auto big = ReviewWC::runOutline(many.write(dir / "many.pdf").string());
    // The list stops at 5001 entries instead of failing, and the rest are dropped.
    EXPECT_EQ(big["items"].size(), 5001u);

    auto plain = ReviewWC::runOutline(qmtest::PdfFixture::pages(2).write(dir / "plain.pdf").string());
    // The whole object is compared, so a readable document with no outline must also leave out
    // pageCount. It still counts as ok, unlike the unreadable file below.
    EXPECT_EQ(plain, json::parse(R"({"ok":true,"hasOutline":false,"items":[]})"));
    std::ofstream(dir / "broken.pdf") << "not a pdf";
    // A file that cannot be parsed gives a plain failure object, not an exception.
    EXPECT_EQ(ReviewWC::runOutline((dir / "broken.pdf").string()), json::parse(R"({"ok":false})"));
}

// ---- suggested contents

TEST_F(AssistVerbsTest, AiTocStreamsProgressWithoutTheDotAndRunsOnceAtATime) {
    // No such file is written: the engine script only notes the path it is given.
    auto wc = readerTab((dir / "doc.pdf").string());
    send(*wc, "qeliz://aitoc");
    send(*wc, "qeliz://aitoc"); // ignored while the first runs
    // The flag is set during dispatch, before the child has run, and that is what makes the second
    // command above a no-op. It must be cleared at the end, or the window could not ask again.
    EXPECT_TRUE(wc->aiTocRunning);
    settle();
    EXPECT_FALSE(wc->aiTocRunning);
    // One note after everything has run shows that the second command was dropped, not queued for
    // later.
    EXPECT_EQ(engineNotes().size(), 1u);
    EXPECT_EQ(engineNotes()[0]["args"], json({"toc", "--doc", (dir / "doc.pdf").string()}));
    // Each line the child writes to its error stream becomes one progress call. The leading dot
    // and space are removed where present, and a line without them passes unchanged. The answer on
    // standard output travels separately, through qmrAiToc.
    EXPECT_EQ(callsOf(*wc, "qmrTocProgress"),
              (std::vector<std::string>{"\"Reading pages 1 to 3 of 3\"", "\"plain line\""}));
    auto answers = callsOf(*wc, "qmrAiToc");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(json::parse(answers[0])["items"][0]["title"], "Intro");
}

// ---- form links

TEST(WebLinkParts, SameAndDifferentLinks) {
    using Parts = std::array<std::string, 6>;
    // The parts are scheme, host, port, path, query and fragment. Outer spaces and tabs are
    // trimmed, a missing scheme becomes https, and a space in the path becomes %20.
    EXPECT_EQ(AssistVerbs::webLinkParts(" example.com/a b?x=1#top\t"),
              (Parts{"https", "example.com", "", "/a%20b", "x=1", "top"}));
    // Two spellings of one link must give equal parts: scheme and host are lower-cased, and 443 is
    // dropped as the default port of https.
    EXPECT_EQ(AssistVerbs::webLinkParts("example.com/a b"),
              AssistVerbs::webLinkParts("HTTPS://Example.COM:443/a%20b"));
    // Port 80 is likewise dropped for http, and an empty path becomes "/".
    EXPECT_EQ(AssistVerbs::webLinkParts("http://example.com:80"), (Parts{"http", "example.com", "", "/", "", ""}));
    EXPECT_NE(AssistVerbs::webLinkParts("http://example.com:8080/"), AssistVerbs::webLinkParts("http://example.com/"));
    EXPECT_EQ(AssistVerbs::webLinkParts("http://example.com:8080/")->at(2), "8080");
    // Without "://" a scheme is a host's user part: "https://" goes in front.
    EXPECT_EQ(AssistVerbs::webLinkParts("mailto:a@example.com")->at(1), "example.com");
    // These give no parts at all: a scheme other than http or https, a missing host, a port that
    // is not a number, and empty or blank text.
    for (const char* refused : {"ftp://example.com/a", "https:///path", "https://example.com:80x/", "", "  "})
        EXPECT_EQ(AssistVerbs::webLinkParts(refused), std::nullopt) << refused;
}

// One button is checked against one changed condition at a time, so each refusal shows that its
// own condition counts: address, name, page, and the bounds.
TEST_F(AssistVerbsTest, WidgetLinkCheckMatchesNameBoundsAndAddress) {
    qmtest::FormFieldSpec button;
    button.kind = qmtest::FormFieldSpec::Kind::PushButton;
    button.name = "site";
    button.x0 = 100;
    button.y0 = 500;
    button.width = 100;
    button.height = 20;
    // Written with a capital, the default port and an escaped space, so it matches the typed links
    // below only if both sides are compared by their parts and not as text.
    button.uriAction = "https://Example.com:443/form%20a";
    const fs::path pdf = dir / "form.pdf";
    std::ofstream(pdf, std::ios::binary)
        << qmtest::withFormFields(qmtest::PdfFixture::pages(2).bytes(), {button, qmtest::textField("plain")});
    const std::string file = pdf.string();
    // Left, bottom, right and top: the button's corner (100, 500) plus its width 100 and height 20
    // gives 200 and 520.
    const std::vector<double> rect = {100, 500, 200, 520};
    EXPECT_TRUE(ReviewWC::widgetCarriesWebLink(file, 1, "site", rect, "example.com/form a"));
    // Bounds may differ a little: an edge 1.9 away still matches, while the next line's edge,
    // exactly 2 away, does not.
    EXPECT_TRUE(ReviewWC::widgetCarriesWebLink(file, 1, "site", {101.9, 500, 200, 520}, "https://example.com/form%20a"));
    EXPECT_FALSE(ReviewWC::widgetCarriesWebLink(file, 1, "site", {102, 500, 200, 520}, "https://example.com/form%20a"));
    EXPECT_FALSE(ReviewWC::widgetCarriesWebLink(file, 1, "site", rect, "https://example.com/other"));
    EXPECT_FALSE(ReviewWC::widgetCarriesWebLink(file, 1, "other", rect, "https://example.com/form%20a"));
    // Page 2 exists but does not hold the button. Pages count from 1 here, so page 0 on the next
    // line is refused as well.
    EXPECT_FALSE(ReviewWC::widgetCarriesWebLink(file, 2, "site", rect, "https://example.com/form%20a"));
    EXPECT_FALSE(ReviewWC::widgetCarriesWebLink(file, 0, "site", rect, "https://example.com/form%20a"));
    // A rectangle of three numbers is refused, though the ones given are right.
    EXPECT_FALSE(ReviewWC::widgetCarriesWebLink(file, 1, "site", {100, 500, 200}, "https://example.com/form%20a"));
}

TEST_F(AssistVerbsTest, FormLinkOpensOnlyACarriedLinkAndLogsRefusals) {
    qmtest::FormFieldSpec button;
    button.kind = qmtest::FormFieldSpec::Kind::PushButton;
    button.name = "site";
    button.x0 = 100;
    button.y0 = 500;
    button.width = 100;
    button.height = 20;
    button.uriAction = "https://example.com/a";
    const fs::path pdf = dir / "form.pdf";
    std::ofstream(pdf, std::ios::binary) << qmtest::withFormFields(qmtest::PdfFixture::pages(1).bytes(), {button});
    auto wc = readerTab(pdf.string());
    // The doubled comma leaves an empty piece in the rectangle. It is skipped, and the four
    // numbers still match the button.
    send(*wc, "qeliz://formlink?url=" + q("https://example.com/a") + "&page=1&name=site&rect=100,500,,200,520");
    settle();
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a"}));
    // The button does not carry this link, and the page is 0. The log line repeats both as they
    // were sent.
    send(*wc, "qeliz://formlink?url=" + q("https://example.com/b") + "&page=0&name=site&rect=100,500,200,520");
    settle();
    EXPECT_TRUE(logHas("formlink refused: https://example.com/b is not the web-link action of site on page 0"));
    // A punycode host, a link with a user and password, and a scheme that is not a web one. Each
    // is logged as refused under the text that was sent.
    for (const std::string bad : {"https://xn--bcher-kva.example/", "https://user:pw@example.com/a", "javascript:alert(1)"}) {
        send(*wc, "qeliz://formlink?url=" + q(bad) + "&page=1&name=site&rect=100,500,200,520");
        settle();
        EXPECT_TRUE(logHas("formlink refused: " + bad)) << bad;
    }
    auto empty = readerTab("/tmp/x.pdf");
    // With no source path there is no document to look the button up in, so even the link accepted
    // at the start opens nothing.
    empty->sourcePaths.clear();
    send(*empty, "qeliz://formlink?url=" + q("https://example.com/a") + "&page=1&name=site&rect=100,500,200,520");
    settle();
    // Still the one link from the first command, so nothing sent after it was opened.
    EXPECT_EQ(opened.size(), 1u);
}

// ---- workbench

TEST_F(AssistVerbsTest, CompareSendsTwoPdfsToVisualCompareAndOtherPairsToAReviewRun) {
    auto wc = readerTab();
    // The extension is matched without regard to case, so A.PDF counts as a PDF.
    send(*wc, "qeliz://xcompare?a=/d/A.PDF&b=/d/b.pdf");
    send(*wc, "qeliz://xcompare?a=/d/a.pdf&b=/d/b.docx");
    // With the second path missing, the command starts neither kind of compare.
    send(*wc, "qeliz://xcompare?a=/d/a.pdf");
    // There is no settle() before these checks: the host callbacks are called during dispatch.
    EXPECT_EQ(visualCompares, (std::vector<std::pair<std::string, std::string>>{{"/d/A.PDF", "/d/b.pdf"}}));
    ASSERT_EQ(engineRuns.size(), 1u);
    EXPECT_EQ(engineRuns[0].first, (std::vector<std::string>{"/d/a.pdf", "/d/b.docx"}));
    EXPECT_EQ(engineRuns[0].second, "compare");
    EXPECT_EQ(recorded, (std::vector<std::string>{"doc.compare"}));
}

TEST_F(AssistVerbsTest, ExplainPassesAPrivateHitsFileAndRemovesIt) {
    auto wc = readerTab();
    const std::string hits = R"([{"path":"/d/a.pdf","text":"Clause 4"}])";
    // An object instead of a list, an empty list, and a list whose element is not an object.
    for (const std::string& bad : {std::string("{}"), std::string("[]"), std::string("[1]")})
        send(*wc, "qeliz://xexplain?hits=" + q(platform::crypto::base64Encode(bad)));
    send(*wc, "qeliz://xexplain?hits=not-base64!");
    // Base64 text can hold "+", "/" and "=", so it is percent-encoded as well.
    send(*wc, "qeliz://xexplain?hits=" + q(platform::crypto::base64Encode(hits)));
    settle();
    auto runs = engineNotes();
    ASSERT_EQ(runs.size(), 1u) << "malformed hits start nothing";
    EXPECT_EQ(runs[0]["args"][0], "explain");
    // The arguments are "explain", "--passages", the hits file, "--q" and the question, so index 2
    // below is the file's path.
    EXPECT_EQ(runs[0]["args"][3], "--q");
    EXPECT_EQ(runs[0]["args"][4], "") << "no question is an empty one";
    // The script copied the contents and the mode while it ran, since the file is gone by the time
    // the test looks.
    EXPECT_EQ(json::parse(runs[0]["hits"].get<std::string>()), json::parse(hits));
    // Only the owner may read or write the file, which holds text from the user's documents.
    EXPECT_EQ(runs[0]["mode"], "0o600");
    EXPECT_FALSE(fs::exists(runs[0]["args"][2].get<std::string>()));
    // An answer that is not JSON reaches the page as an error object, inert in the script.
    auto calls = callsOf(*wc, "qmrExplain");
    ASSERT_EQ(calls.size(), 1u);
    // The closing tag must not appear literally in the script, yet parsing the argument gives back
    // the same text, so it is escaped and not removed.
    EXPECT_EQ(calls[0].find("</script>"), std::string::npos);
    EXPECT_EQ(json::parse(calls[0])["error"], "not json </script>");
}

// ---- the Ask page's requests

TEST_F(AssistVerbsTest, AiRunsForTheWindowsDocumentOrItsFolderAndRefusesTheRest) {
    const fs::path folder = dir / "docs";
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "a.pdf") << "x";
    std::ofstream(folder / "b.txt") << "x";
    std::ofstream(folder / "sub" / "c.txt") << "x";
    auto wc = readerTab(folder.string()); // an Ask window on a folder
    size_t seen = 0;
    // Sends one request and returns the arguments of its reply. Any count other than one gives a
    // marker such as "<0 replies>", which has no comma and so fails the checks below with a
    // readable message.
    auto ask = [&](const std::string& query) {
        send(*wc, "qeliz://ai?" + query);
        settle();
        auto calls = callsOf(*wc, "qmReply");
        const size_t added = calls.size() - seen;
        // Moved on even when the count is wrong, so one bad request does not upset the count for
        // the next.
        seen = calls.size();
        return added == 1 ? calls.back() : std::string("<" + std::to_string(added) + " replies>");
    };
    // Allowed: the folder itself and files directly in it.
    std::string reply = ask("mode=ask&id=m1&doc=" + q(folder.string()) + "&q=" + q("What?"));
    // The reply is the quoted request id, a comma, and the answer object in the escaped form used
    // for scripts.
    EXPECT_EQ(reply, "\"m1\"," + platform::scriptValue(json{{"answer", "It is ask </script>"}, {"tier", "foundation"}}));
    EXPECT_EQ(engineNotes().back()["args"], json({"ask", "--doc", folder.string(), "--q", "What?"}));
    ask("mode=summarize&id=m2&doc=" + q((folder / "b.txt").string()));
    // Only the ask mode passes "--q"; the request for m3 below shows that it does so even when no
    // question was given.
    EXPECT_EQ(engineNotes().back()["args"], json({"summarize", "--doc", (folder / "b.txt").string()}));
    ask("mode=ask&id=m3&doc=" + q((folder / "a.pdf").string()));
    EXPECT_EQ(engineNotes().back()["args"], json({"ask", "--doc", (folder / "a.pdf").string(), "--q", ""}));
    const size_t runs = engineNotes().size();

    // Refused, each with one error reply and no run.
    const std::vector<std::string> refused = {
        "mode=delete&id=r1&doc=" + q((folder / "a.pdf").string()),
        "mode=ask&id=r2&doc=&q=x",
        "mode=terms&id=r3&doc=" + q((folder / "sub" / "c.txt").string()),
        "mode=terms&id=r4&doc=" + q("/etc/passwd"),
        "mode=terms&id=r5&doc=" + q((folder / ".." / "notes.jsonl").string()),
        "mode=terms&id=%27);alert(1);//&doc=",
    };
    // In order: an unknown mode, no document, a file one folder too deep, a file elsewhere, a path
    // that climbs out through "..", and an id made to break out of its quotes. The notes file
    // named by the climbing path exists by now, so a missing file is not what gets it refused.
    for (const auto& query : refused) {
        reply = ask(query);
        // None of the ids holds a comma, so the first one separates the id from the error object.
        const size_t comma = reply.find(',');
        ASSERT_NE(comma, std::string::npos) << query << " gave " << reply;
        EXPECT_TRUE(json::parse(reply.substr(comma + 1)).contains("error")) << query;
    }
    // The variable still holds the reply to the last request, whose id decodes to ');alert(1);//.
    // It must start with that id as one quoted string.
    EXPECT_EQ(reply.rfind(platform::scriptValue(std::string("');alert(1);//")) + ",", 0), 0u)
        << "the id is quoted: " << reply;
    EXPECT_EQ(engineNotes().size(), runs);

    // Status needs no document and answers through its own page function, so ask(), which counts
    // qmReply calls, is not used.
    send(*wc, "qeliz://ai?mode=status&id=status&doc=");
    settle();
    EXPECT_EQ(callsOf(*wc, "qmStatus"), (std::vector<std::string>{R"({"running":false,"tier":"none"})"}));
}

TEST_F(AssistVerbsTest, AskCommandOpensTheChooserOrTheDocumentsOwnFolder) {
    auto wc = readerTab("/d/sub/A.pdf");
    send(*wc, "qeliz://ask");
    EXPECT_EQ(askChooser, 1);
    // The trailing slash is dropped before the comparison and from the path that is opened.
    send(*wc, "qeliz://ask?path=" + q("/d/sub/"));
    // The parent of the document's folder is refused like any other folder; being above the
    // document is not enough.
    send(*wc, "qeliz://ask?path=" + q("/d"));
    send(*wc, "qeliz://ask?path=" + q("/etc"));
    EXPECT_EQ(askWindows, (std::vector<std::string>{"/d/sub"}));
    EXPECT_TRUE(logHas("ask refused: /etc is not this document's folder"));
    // A refused path does not fall back to the chooser.
    EXPECT_EQ(askChooser, 1);
}

// ---- on-device requests through the model tool

class NativeAITest : public AssistVerbsTest {
protected:
    qmtest::LoopbackHttpServer server;
    void SetUp() override {
        AssistVerbsTest::SetUp();
        // Answers as a chat server with a single model and wraps the user's message in "T(...)",
        // so a reply shows exactly which text was sent to the model.
        server.setHandler([](const qmtest::RecordedRequest& r) -> qmtest::ScriptedResponse {
            if (r.path == "/v1/models") return {200, {}, R"({"data":[{"id":"m"}]})"};
            if (r.path != "/v1/chat/completions") return {404, {}, "{}"};
            std::string user;
            const json body = json::parse(r.body);
            // Other roles are passed over, so instructions sent with the text do not show up in
            // the echo. If there were several user messages, the last would count.
            for (const auto& m : body["messages"])
                if (m["role"] == "user") user = m["content"].get<std::string>();
            json out = {{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", "T(" + user + ")"}}},
                                                  {"finish_reason", "stop"}}})}};
            return {200, {}, out.dump()};
        });
        ::setenv("QMR_FM_BIN", qmtest::builtProgram("qmr-fm").c_str(), 1);
        ::setenv("QMR_FM_SERVER", server.url("").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QMR_FM_BIN");
        ::unsetenv("QMR_FM_SERVER");
        AssistVerbsTest::TearDown();
    }
    // Keeps the scripts that call the on-device reply object, partial and final alike, in the
    // order the page received them.
    std::vector<std::string> aiScripts(ReviewWC& wc) {
        std::vector<std::string> out;
        for (const auto& s : page(wc).evaluatedScripts())
            if (s.find("QuillmarMacAI._") != std::string::npos) out.push_back(s);
        return out;
    }
};

// Blank lines divide the text into paragraphs, and each goes to the model by itself. Every partial
// repeats all the text so far, so the page can replace what it shows. The last paragraph brings no
// partial, since the final reply carries the full text: four paragraphs give three partials and
// one reply.
TEST_F(NativeAITest, TranslationStreamsThreePartialsThenOneReply) {
    auto wc = readerTab();
    QmrNativeAI::Request request;
    request.action = "translate";
    request.id = "42";
    request.text = "a\n\nb\n\nc\n\nd";
    request.from = "de";
    request.to = "en";
    wc->handleNativeAI(request, wc->web);
    EXPECT_TRUE(aiScripts(*wc).empty()) << "answered off the main thread";
    settle();
    using AI = std::vector<std::string>;
    EXPECT_EQ(aiScripts(*wc), (AI{QmrNativeAI::partialJS("42", "T(a)"), QmrNativeAI::partialJS("42", "T(a)\n\nT(b)"),
                                  QmrNativeAI::partialJS("42", "T(a)\n\nT(b)\n\nT(c)"),
                                  QmrNativeAI::replyJS("42", true, "T(a)\n\nT(b)\n\nT(c)\n\nT(d)", "")}));
}

// A translation of many paragraphs whose window closes while the first is
// with the model: the run under way is ended, and no paragraph after it goes
// to the model.
TEST_F(NativeAITest, ATranslationStopsWithItsWindow) {
    // Shared by the server's handler and the test, with every field guarded by the mutex. The one
    // condition variable tells the test that a request came in, and tells the handler that it may
    // answer.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int chats = 0;
        bool open = false;
        // Set when a request was held for the full 20 seconds. The gate opens with it, so in a
        // failing run the later paragraphs answer at once and do not each wait again.
        bool waitedOut = false;
    };
    // Shared ownership, because the handler belongs to the fixture's server and can still be
    // running when the test body ends.
    auto gate = std::make_shared<Gate>();
    server.setHandler([gate](const qmtest::RecordedRequest& r) -> qmtest::ScriptedResponse {
        if (r.path == "/v1/models") return {200, {}, R"({"data":[{"id":"m"}]})"};
        if (r.path != "/v1/chat/completions") return {404, {}, "{}"};
        // The wait below gives the lock up while it sleeps, which lets the test read the count
        // while the request is being held.
        std::unique_lock lock(gate->mutex);
        ++gate->chats;
        gate->changed.notify_all();
        // The model takes its time; a run not ended meanwhile waits it out.
        if (!gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->open; }))
            gate->waitedOut = gate->open = true;
        json out = {{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", "T"}}},
                                              {"finish_reason", "stop"}}})}};
        return {200, {}, out.dump()};
    });
    auto wc = readerTab();
    // Runs whatever opening the window queued, so the later settle() is left with the translation.
    settle();
    // Watches the window without keeping it alive, so that resetting the test's own pointer can
    // really close it.
    std::weak_ptr<ReviewWC> window = wc;
    QmrNativeAI::Request request;
    request.action = "translate";
    request.id = "9";
    request.text = "one\n\ntwo\n\nthree\n\nfour\n\nfive";
    request.from = "de";
    request.to = "en";
    wc->handleNativeAI(request, wc->web);
    // The translation runs on a thread of its own, so that the window can
    // close while the model has the first paragraph.
    std::thread worker([this] { settle(); });
    {
        // The lock is confined to this block. Held through the join, it would stop a timed-out
        // handler from going on, and the worker with it.
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->chats > 0; }))
            << "the first paragraph never reached the model";
    }
    wc.reset();
    // If something else still owned the window, nothing would have closed and the counts below
    // would prove nothing.
    ASSERT_TRUE(window.expired()) << "the test holds the window elsewhere";
    // All queued work has finished after this, so the count of chats is final. An ended run
    // returns here well before the handler's 20 seconds are up.
    worker.join();
    std::lock_guard lock(gate->mutex);
    EXPECT_FALSE(gate->waitedOut) << "the run under way was not ended";
    EXPECT_EQ(gate->chats, 1) << "paragraphs went to the model after the window closed";
    // The handler may still be holding the first request, so it is released and the server need
    // not wait out the time limit.
    gate->open = true;
    gate->changed.notify_all();
}

TEST_F(NativeAITest, AskAndStatusReplyOnceAndAStoppedModelSaysSo) {
    auto wc = readerTab();
    QmrNativeAI::Request ask;
    ask.action = "ask";
    ask.id = "7";
    ask.prompt = "Why?";
    wc->handleNativeAI(ask, wc->web);
    QmrNativeAI::Request status;
    status.action = "aistatus";
    status.id = "8";
    wc->handleNativeAI(status, wc->web);
    settle();
    auto scripts = aiScripts(*wc);
    // One script for each request, in the order they were made: neither action sends partials.
    ASSERT_EQ(scripts.size(), 2u);
    // The tool's ask mode adds its reminder after the question.
    EXPECT_EQ(scripts[0].rfind(R"(if(window.QuillmarMacAI&&QuillmarMacAI._reply)QuillmarMacAI._reply("7",true,"T(Why?)", 0), 0u)
        << scripts[0];
    // The status is itself JSON text passed as a string, hence the escaped quotes inside it.
    EXPECT_NE(scripts[1].find(R"(_reply("8",true,"{\"available\":true)"), std::string::npos) << scripts[1];

    ::unsetenv("QMR_FM_SERVER");
    // A new window starts with no scripts, so the one found below belongs to the request made
    // without a server.
    auto other = readerTab();
    other->handleNativeAI(ask, other->web);
    settle();
    auto refused = aiScripts(*other);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find(R"(_reply("7",false,)"), std::string::npos);
    // The last argument is the failure's reason, which the page gets in place of an answer.
    EXPECT_NE(refused[0].find(R"(,"unavailable");)"), std::string::npos);
}

} // namespace
