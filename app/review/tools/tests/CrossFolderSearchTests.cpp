// The "readersearch" and "search" commands on fakes: the search folders, the
// direct scan for short queries, the stale index answered twice with
// progress between, the fuzzy preview and the converted payload.
#include "app/library/search/QMSearchIndex.h"
#include "app/review/core/tests/ReaderRoadTestUtil.h"
#include "app/review/tools/SearchCommands.h"
#include "platform/testing/PdfFixture.h"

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

    // A path that does not exist answers at once, with the short literal.
    page(*wc).evaluations.clear();
    wc->decidePolicyFor(platform::NavigationAction{"qeliz://readersearch?q=x%3C%2Fscript&path=%2Fno%2Fsuch.pdf"});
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
        EXPECT_EQ(got[0].size(), 11u);
    }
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
