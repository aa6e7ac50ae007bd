// The "readersearch" and "search" commands on fakes: the search folders, the
// direct scan for short queries, the stale index answered twice with
// progress between, the fuzzy preview under a stop, over-long queries
// refused, hits of other documents opened through the reader route and
// outlined there, and the converted payload.
#include "app/library/search/QMSearchIndex.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/tests/ReaderRoadTestUtil.h"
#include "app/review/tools/SearchCommands.h"
#include "platform/testing/PdfFixture.h"
#include "platform/url/UrlComponents.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class CrossFolderSearchTest : public ReaderRoadTest {
protected:
    fs::path dir;
    void SetUp() override {
        ReaderRoadTest::SetUp();
        SearchCommands::install();
        dir = qmtest::makeScratchDir("xsearch");
    }
    std::string textDoc(const std::string& name, const std::string& line) {
        auto f = qmtest::PdfFixture::pages(1);
        f.pageList()[0].texts.push_back({72, 700, 12, line});
        fs::create_directories((dir / name).parent_path());
        return f.write(dir / name).string();
    }
    void send(ReviewWC& wc, const std::string& url) {
        wc.decidePolicyFor(platform::NavigationAction{url});
        d->runUntilIdle();
    }
    // The arguments of every call of a page function, in order.
    static std::vector<json> calls(ReviewWC& wc, const std::string& function) {
        std::vector<json> out;
        const std::string head = "if(window." + function + "){try{" + function + "(";
        for (const auto& s : page(wc).evaluatedScripts()) {
            if (s.rfind(head, 0) != 0) continue;
            const std::string tail = ")}catch(e){}}";
            out.push_back(json::parse(s.substr(head.size(), s.size() - head.size() - tail.size()), nullptr, false));
        }
        return out;
    }
};

TEST_F(CrossFolderSearchTest, SearchFoldersFollowTheWindowsPaths) {
    const std::string a = textDoc("one/a.pdf", "alpha text here");
    const std::string b = textDoc("one/b.pdf", "beta text here");
    fs::create_directories(dir / "two");
    auto wc = readerTab(a);
    wc->sourcePaths = {a, (dir / "missing.pdf").string(), b, (dir / "two").string(), (dir / "one").string(),
                       (dir / "Notes.PDF").string()};
    EXPECT_EQ(wc->searchScopeDirs(), (std::vector<std::string>{(dir / "one").string(), (dir / "two").string()}));
    EXPECT_EQ(wc->searchExplicitFiles(),
              (std::vector<std::string>{a, (dir / "missing.pdf").string(), b, (dir / "Notes.PDF").string()}));
}

TEST_F(CrossFolderSearchTest, ReaderSearchAnswersTheOpenDocument) {
    const std::string a = textDoc("a.pdf", "the needle in the document");
    textDoc("b.pdf", "another needle beside it");
    auto wc = readerTab(a);
    send(*wc, "qeliz://readersearch?q=%20Needle%0A");
    auto got = calls(*wc, "qmrReaderSearchResults");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["q"], "Needle");
    ASSERT_EQ(got[0]["docs"].size(), 1u) << "only the open document";
    EXPECT_EQ(got[0]["docs"][0]["path"], a);
    EXPECT_EQ(got[0]["docs"][0]["hits"][0]["rects"].size(), 1u);

    // Another document is not the page's to search: nothing answers.
    page(*wc).evaluations.clear();
    wc->decidePolicyFor(
        platform::NavigationAction{"qeliz://readersearch?q=x&path=%2Fno%2Fsuch.pdf"});
    EXPECT_TRUE(page(*wc).evaluatedScripts().empty());
    // A document that went answers at once, with the short literal.
    fs::remove(a);
    wc->decidePolicyFor(platform::NavigationAction{"qeliz://readersearch?q=x%3C%2Fscript"});
    got = calls(*wc, "qmrReaderSearchResults");
    ASSERT_EQ(page(*wc).evaluatedScripts().size(), 1u);
    EXPECT_EQ(page(*wc).evaluatedScripts()[0],
              "if(window.qmrReaderSearchResults){try{qmrReaderSearchResults({q:\"x\\u003c\\/script\",docs:[],"
              "docCount:0,hitCount:0,scannedNoText:[],ocrUsed:0})}catch(e){}}");
}

// Two characters go to the direct scan only; three go to the index, which,
// stale, answers from the scan first, reports progress and then answers again.
TEST_F(CrossFolderSearchTest, StaleIndexAnswersFromTheScanThenFromTheIndex) {
    const std::string a = textDoc("docs/a.pdf", "the contract of sale");
    textDoc("docs/b.pdf", "another contract here");
    std::ofstream(dir / "docs/notes.txt") << "contract notes in plain text";
    auto wc = readerTab(a);

    send(*wc, "qeliz://search?q=co&mode=Fuzzy");
    auto got = calls(*wc, "qmrSearchResults");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["indexed"], false);
    EXPECT_EQ(got[0]["indexing"], false);
    EXPECT_EQ(got[0]["mode"], "fuzzy");
    EXPECT_TRUE(calls(*wc, "qmrIndexProgress").empty());
    EXPECT_EQ(ReviewWC::sharedSearchIndex().fileCount(), 0) << "a short query leaves the index alone";

    page(*wc).evaluations.clear();
    send(*wc, "qeliz://search?q=contract");
    got = calls(*wc, "qmrSearchResults");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["indexed"], false);
    EXPECT_EQ(got[0]["indexing"], true);
    EXPECT_EQ(got[0]["docCount"], 2) << "the scan reads PDFs only";
    EXPECT_EQ(got[0]["mode"], "exact");
    EXPECT_EQ(got[1]["indexed"], true);
    EXPECT_EQ(got[1]["indexing"], false);
    EXPECT_EQ(got[1]["docCount"], 3) << "the index reads the text file too";
    EXPECT_EQ(got[1]["scope"], "docs");
    EXPECT_EQ(got[1]["scopeCount"], 1);
    auto progress = calls(*wc, "qmrIndexProgress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (json{{"done", 3}, {"total", 3}, {"name", "notes.txt"}}))
        << "the last file is always reported";
    // Order on the page: the scan's answer, the progress, the index's answer.
    const auto scripts = page(*wc).evaluatedScripts();
    ASSERT_GE(scripts.size(), 3u);
    EXPECT_NE(scripts.front().find("\"indexing\":true"), std::string::npos);
    EXPECT_NE(scripts[1].find("qmrIndexProgress"), std::string::npos);
    EXPECT_NE(scripts.back().find("\"indexed\":true"), std::string::npos);

    // Fresh now: one answer, from the index.
    page(*wc).evaluations.clear();
    send(*wc, "qeliz://search?q=notes%20in&mode=odd");
    got = calls(*wc, "qmrSearchResults");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["indexed"], true);
    EXPECT_EQ(got[0]["mode"], "odd");
    EXPECT_EQ(got[0]["docCount"], 1);
    EXPECT_EQ(got[0]["docs"][0]["type"], "text");
}

// A search's answers reach the page from two queues, in either order; each
// carries its place ("seq"), by which the page keeps the newest: every answer
// of a newer search comes after those of an older one, and a search's final
// answer after its direct scan's "indexing" one.
TEST_F(CrossFolderSearchTest, AnswersCarryTheOrderOfTheirSearches) {
    const std::string a = textDoc("docs/a.pdf", "the contract of sale");
    auto wc = readerTab(a);
    struct Step {
        std::string query;
        std::vector<bool> indexing; // of each answer, in the order sent
    } steps[] = {
        {"contract", {true, false}}, // stale: the scan, then the index
        {"co", {false}},             // short: the scan is the answer
        {std::string(QMSearchIndex::kMaxQueryChars + 1, 'w'), {false}}, // refused
        {"contract", {false}},       // the same words again: a newer search
        {"sale", {false}},
    };
    long long last = -1;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.query.substr(0, 12));
        page(*wc).evaluations.clear();
        send(*wc, "qeliz://search?q=" + step.query);
        const auto got = calls(*wc, "qmrSearchResults");
        ASSERT_EQ(got.size(), step.indexing.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i]["indexing"], step.indexing[i]);
            ASSERT_TRUE(got[i].contains("seq") && got[i]["seq"].is_number_integer()) << got[i].dump();
            EXPECT_GT(got[i]["seq"].get<long long>(), last) << "answer " << i;
            last = got[i]["seq"].get<long long>();
        }
    }
}

// Windows on two folders take turns: once each folder was searched, a search
// in either answers from the index at once, with its own documents only.
TEST_F(CrossFolderSearchTest, WindowsOnTwoFoldersSearchInTurnWithoutARebuild) {
    const std::string a = textDoc("first/a.pdf", "the contract of the first folder");
    std::ofstream(dir / "first/notes.txt") << "a contract of notes in the first folder";
    const std::string b = textDoc("second/b.pdf", "the contract of the second folder");
    auto first = readerTab(a);
    auto second = readerTab(b);
    auto listed = [](const json& answer) {
        std::vector<std::string> names;
        for (const auto& d : answer["docs"]) names.push_back(d["name"]);
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> firstDocs{"a.pdf", "notes.txt"}, secondDocs{"b.pdf"};

    send(*first, "qeliz://search?q=contract");
    send(*second, "qeliz://search?q=contract");
    ASSERT_EQ(calls(*second, "qmrSearchResults").size(), 2u) << "the second folder is indexed once";
    EXPECT_EQ(listed(calls(*second, "qmrSearchResults").back()), secondDocs);

    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE("turn " + std::to_string(turn));
        for (auto* window : {first.get(), second.get()}) {
            page(*window).evaluations.clear();
            send(*window, "qeliz://search?q=contract%20of");
            auto got = calls(*window, "qmrSearchResults");
            ASSERT_EQ(got.size(), 1u) << "one answer, from the index";
            EXPECT_EQ(got[0]["indexed"], true);
            EXPECT_TRUE(calls(*window, "qmrIndexProgress").empty()) << "nothing rebuilt";
            EXPECT_EQ(listed(got[0]), window == first.get() ? firstDocs : secondDocs);
        }
    }
}

TEST_F(CrossFolderSearchTest, FuzzyPreviewOnlyForAnExactSearchWithoutResults) {
    const std::string a = textDoc("docs/a.pdf", "the agreement was signed");
    auto wc = readerTab(a);
    send(*wc, "qeliz://search?q=agreement"); // brings the index up to date
    struct Case {
        std::string query;
        std::string mode;
        bool preview;
        size_t docs;
    } cases[] = {
        {"agreemnt", "exact", true, 0},
        {"agreemnt", "fuzzy", false, 1},
        {"agreemnt", "other", false, 0},
        {"agreement", "exact", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query + " " + c.mode);
        page(*wc).evaluations.clear();
        send(*wc, "qeliz://search?q=" + c.query + "&mode=" + c.mode);
        auto got = calls(*wc, "qmrSearchResults");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]["docs"].size(), c.docs);
        EXPECT_EQ(got[0]["fuzzyAvailable"], c.preview);
        if (c.preview) EXPECT_GT(got[0]["fuzzyPreview"].get<long long>(), 0);
        else EXPECT_EQ(got[0]["fuzzyPreview"], 0);
        EXPECT_EQ(got[0].size(), 12u);
    }
}

TEST_F(CrossFolderSearchTest, TheFuzzyPreviewRunsUnderTheSearchsStop) {
    const std::string a = textDoc("docs/a.pdf", "the agreement was signed");
    auto wc = readerTab(a);
    send(*wc, "qeliz://search?q=agreement"); // brings the index up to date
    QMSearchIndex &index = ReviewWC::sharedSearchIndex();
    const std::vector<std::string> dirs{(dir / "docs").string()};
    const auto candidates = index.candidates(dirs, {});
    const QMSearchIndex::Within within(candidates.begin(), candidates.end());

    int asked = 0;
    auto counting = [&] {
        ++asked;
        return false;
    };
    json open = SearchCommands::indexedPayload(index, "agreemnt", "exact", dirs, within, counting);
    EXPECT_GT(open["fuzzyPreview"].get<long long>(), 0);
    EXPECT_GT(asked, 0) << "the searches ask the stop";
    asked = 0;
    json fuzzy = SearchCommands::indexedPayload(index, "agreemnt", "fuzzy", dirs, within, counting);
    EXPECT_EQ(fuzzy["docCount"], 1);
    EXPECT_GT(asked, 0) << "the fuzzy pass asks it too";

    // Stopped: no preview is worked out for a search nobody waits for.
    json stopped =
        SearchCommands::indexedPayload(index, "agreemnt", "exact", dirs, within, [] { return true; });
    EXPECT_EQ(stopped["fuzzyPreview"], 0);
    EXPECT_EQ(stopped["fuzzyAvailable"], false);
}

TEST_F(CrossFolderSearchTest, AnOverLongQueryIsRefusedWithASentence) {
    const std::string a = textDoc("docs/a.pdf", "some words");
    auto wc = readerTab(a);
    const std::string tooLong(QMSearchIndex::kMaxQueryChars + 1, 'w');
    const std::string sentence = QMSearchIndex::queryRefusal(tooLong).value_or("");
    ASSERT_FALSE(sentence.empty());
    // The index is the process's own, shared with the cases run before.
    const long long indexed = ReviewWC::sharedSearchIndex().fileCount();

    send(*wc, "qeliz://search?q=" + tooLong + "&mode=fuzzy");
    auto got = calls(*wc, "qmrSearchResults");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["note"], "refused");
    EXPECT_EQ(got[0]["refusal"], sentence);
    EXPECT_EQ(got[0]["q"], tooLong) << "the page matches the answer to its query";
    EXPECT_EQ(got[0]["docs"], json::array());
    EXPECT_TRUE(calls(*wc, "qmrIndexProgress").empty());
    EXPECT_EQ(ReviewWC::sharedSearchIndex().fileCount(), indexed)
        << "a refused query leaves the index alone";

    page(*wc).evaluations.clear();
    send(*wc, "qeliz://readersearch?q=" + tooLong);
    got = calls(*wc, "qmrReaderSearchResults");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["refusal"], sentence);
    EXPECT_EQ(got[0]["hitCount"], 0);

    // At the cap the query is searched.
    page(*wc).evaluations.clear();
    send(*wc, "qeliz://search?q=" + std::string(QMSearchIndex::kMaxQueryChars, 'w'));
    got = calls(*wc, "qmrSearchResults");
    ASSERT_FALSE(got.empty());
    for (const auto &answer : got)
        EXPECT_NE(answer["note"], "refused");
    EXPECT_EQ(got.back()["indexed"], true);
}

// A hit of another document goes to the reader route at its page; that
// document's reader then asks for the hit once and gets its page searched
// for the hit's term, with the page to outline.
TEST_F(CrossFolderSearchTest, AHitOfAnotherDocumentOpensAtItsPageAndIsOutlinedThere) {
    const std::string a = textDoc("docs/a.pdf", "the needle here");
    const std::string b = textDoc("docs/sub/b & c.pdf", "another Needle beside it");
    const std::string outside = textDoc("elsewhere/x.pdf", "a needle outside");
    std::vector<std::string> opened;
    ReviewVerbs::install("reader", [&](const ReviewCommand &c) { opened.push_back(c.url); });
    auto wc = readerTab(a);

    const std::string enc = platform::percentEncodeQueryPart(b);
    send(*wc, "qeliz://search?q=Needle&open=" + enc + "&page=1");
    ASSERT_EQ(opened, std::vector<std::string>{"qeliz://reader?path=" + enc + "&page=1"});
    EXPECT_TRUE(calls(*wc, "qmrSearchResults").empty()) << "opening is no search";

    // Only documents the window's search can list are opened.
    opened.clear();
    const std::string refusedTargets[] = {outside,
                                          (dir / "docs/../elsewhere/x.pdf").string(),
                                          "docs/a.pdf",
                                          (dir / "docs/missing.pdf").string(),
                                          (dir / "docs").string(),
                                          ""};
    for (const auto &target : refusedTargets)
        send(*wc, "qeliz://search?q=needle&open=" + platform::percentEncodeQueryPart(target) +
                      "&page=1");
    EXPECT_TRUE(opened.empty()) << opened.front();
    // Without a page the document opens at its start.
    send(*wc, "qeliz://search?q=needle&open=" + enc);
    EXPECT_EQ(opened, std::vector<std::string>{"qeliz://reader?path=" + enc});

    // The reader of b at page 1 takes the hit kept for it.
    auto tab = readerTab(b);
    send(*tab, "qeliz://readersearch?opened=1&path=" + enc);
    auto got = calls(*tab, "qmrOpenedHit");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["q"], "Needle");
    EXPECT_EQ(got[0]["focus"], 1);
    ASSERT_EQ(got[0]["docs"].size(), 1u);
    EXPECT_EQ(got[0]["docs"][0]["path"], b);
    EXPECT_EQ(got[0]["docs"][0]["hits"][0]["page"], 1);
    EXPECT_EQ(got[0]["docs"][0]["hits"][0]["rects"].size(), 1u) << "what the page outlines";

    // Taken once; a reader at another page, or with nothing kept, hears null.
    send(*wc, "qeliz://search?q=Needle&open=" + enc + "&page=1");
    page(*tab).evaluations.clear();
    const std::string asks[] = {"opened=2&path=" + enc, "opened=x&path=" + enc,
                                "opened=1&path=" + enc, "opened=1&path=" + enc};
    for (const auto &ask : asks)
        send(*tab, "qeliz://readersearch?" + ask);
    const auto scripts = page(*tab).evaluatedScripts();
    ASSERT_EQ(scripts.size(), 4u);
    EXPECT_EQ(scripts[0], "if(window.qmrOpenedHit){try{qmrOpenedHit(null)}catch(e){}}");
    EXPECT_EQ(scripts[1], scripts[0]);
    EXPECT_NE(scripts[2], scripts[0]) << "the kept hit survives asks for other pages";
    EXPECT_EQ(scripts[3], scripts[0]);
}

TEST_F(CrossFolderSearchTest, ConvertedPayloadKeys) {
    json scan = {{"q", "zz"},
                 {"docs",
                  {{{"path", "/d/a.pdf"},
                    {"name", "a.pdf"},
                    {"count", 7},
                    {"shown", 2},
                    {"ocr", false},
                    {"hits", {{{"page", 12}, {"label", "xii"}, {"snippet", "s"}, {"match", "zz"}}, {{"snippet", "t"}}}}}}},
                 {"scanned", 4},
                 {"truncated", true},
                 {"scannedNoText", {{{"path", "/d/s.pdf"}, {"name", "s.pdf"}}}},
                 {"ocrUsed", 1},
                 {"scope", "d"},
                 {"scopeCount", 2}};
    json up = ReviewWC::upgradePayload(scan, "zz", "exact", true);
    EXPECT_EQ(up.size(), 15u);
    EXPECT_FALSE(up.contains("truncated"));
    EXPECT_EQ(up["indexed"], false);
    EXPECT_EQ(up["indexing"], true);
    EXPECT_EQ(up["hitCount"], 7);
    EXPECT_EQ(up["docCount"], 1);
    EXPECT_EQ(up["scanned"], 4);
    EXPECT_EQ(up["ocrUsed"], 1);
    EXPECT_EQ(up["scope"], "d");
    EXPECT_EQ(up["scopeCount"], 2);
    EXPECT_EQ(up["note"], "");
    EXPECT_EQ(up["scannedNoText"], scan["scannedNoText"]);
    const json& doc = up["docs"][0];
    EXPECT_EQ(doc["type"], "pdf");
    EXPECT_EQ(doc["fuzzy"], false);
    EXPECT_EQ(doc["hits"][0]["anchor"], "12");
    EXPECT_EQ(doc["hits"][0]["atype"], "page");
    EXPECT_EQ(doc["hits"][0]["fuzzy"], false);
    EXPECT_EQ(doc["hits"][0]["label"], "xii") << "the scan's own keys stay";
    EXPECT_EQ(doc["hits"][1]["anchor"], "") << "a hit without a page";

    json empty = ReviewWC::upgradePayload(json{{"docs", "not a list"}, {"note", "short"}}, "z", "fuzzy", false);
    EXPECT_EQ(empty["docs"], json::array());
    EXPECT_EQ(empty["note"], "short");
    EXPECT_EQ(empty["scope"], "");
    EXPECT_EQ(empty["scannedNoText"], json::array());
}

} // namespace
