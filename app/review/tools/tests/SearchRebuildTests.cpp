// The cross-folder search while the shared index is rebuilt, on real threads:
// another window's search answers from the direct scan while the rebuild is
// held on one slow file, a newer search of the rebuilding window stops it
// between two files, and the next rebuild goes on where it stopped.
#include "app/library/search/QMSearchIndex.h"
#include "app/review/core/ReaderEnvironment.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/core/tests/ReviewCoreTestUtil.h"
#include "app/review/tools/SearchCommands.h"
#include "platform/ThreadDispatcher.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Extraction that waits at a gate: each scanned PDF's OCR lookup, which the
// index calls while extracting it, holds until the test opens the gate.
struct SlowExtraction {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool open = false;

    std::optional<std::map<long long, std::string>> lookup() {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        return std::nullopt;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    int enteredCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return entered;
    }
};

class SearchRebuildTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::MainQueue> mainQueue;
    fs::path dir;

    void SetUp() override {
        // The first use makes the threaded dispatcher, with this thread as the main one.
        mainQueue = static_cast<platform::ThreadDispatcher&>(platform::Dispatch::current()).mainQueue();
        qmtest::resetTestHome();
        ReviewWCHost host;
        host.webViews = std::make_shared<qmtest::FakeWebViewFactory>();
        host.tabs = std::make_shared<qmtest::FakeTabGroupHost>();
        setReviewWCHost(host);
        setReaderEnvironment(std::make_shared<TestReaderEnvironment>());
        SearchCommands::install();
        dir = qmtest::makeScratchDir("rebuild");
    }
    void TearDown() override {
        ReviewVerbs::resetForTests();
        setReviewWCHost({});
        setReaderEnvironment(nullptr);
    }

    std::shared_ptr<ReviewWC> windowOn(const std::string& path) {
        auto wc = ReviewWC::create("about:blank");
        wc->isReader = true;
        wc->sourcePaths = {path};
        return wc;
    }
    static qmtest::FakeWebView& page(ReviewWC& wc) { return static_cast<qmtest::FakeWebView&>(*wc.web); }
    static void search(ReviewWC& wc, const std::string& query) {
        const std::string url = "qeliz://search?q=" + query;
        wc.crossFolderSearchV2(ReviewCommand{url, "search", &wc, wc.web.get()});
    }
    static std::vector<json> calls(ReviewWC& wc, const std::string& function) {
        std::vector<json> out;
        const std::string head = "if(window." + function + "){try{" + function + "(";
        const std::string tail = ")}catch(e){}}";
        for (const auto& s : page(wc).evaluatedScripts())
            if (s.rfind(head, 0) == 0)
                out.push_back(json::parse(s.substr(head.size(), s.size() - head.size() - tail.size())));
        return out;
    }
    // Runs the main queue until `done` holds; fails the test after a minute
    // (a search that never answers), which is no measure of speed.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            mainQueue->waitAndDrain(platform::seconds(0.02));
        }
        return true;
    }
    // A page that is only a picture: its extraction asks the OCR lookup.
    static void scannedPdf(const fs::path& path) {
        auto f = qmtest::PdfFixture::pages(0);
        qmtest::FixturePage image;
        image.useDefaultMarker = false;
        image.picture = true;
        f.add(image);
        fs::create_directories(path.parent_path());
        f.write(path);
    }
    std::string textPdf(const fs::path& path, const std::string& line) {
        auto f = qmtest::PdfFixture::pages(1);
        f.pageList()[0].texts.push_back({72, 700, 12, line});
        fs::create_directories(path.parent_path());
        return f.write(path).string();
    }
};

TEST_F(SearchRebuildTest, ASearchDuringARebuildAnswersAtOnceAndANewerSearchStopsIt) {
    // 2,000 files: a scanned PDF first (its extraction is the slow one), the
    // document of window A, and text files.
    const fs::path big = dir / "big";
    scannedPdf(big / "a-scan.pdf");
    const std::string docA = textPdf(big / "b-contract.pdf", "the contract of sale");
    for (int i = 0; i < 1997; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "c%04d.txt", i);
        std::ofstream(big / name) << "filler text number " << i;
    }
    const std::string docB = textPdf(big / "d-other.pdf", "a contract elsewhere");

    auto gate = std::make_shared<SlowExtraction>();
    ReviewWC::sharedSearchIndex().setOcrLookup([gate](const std::string&) { return gate->lookup(); });

    auto a = windowOn(docA);
    auto b = windowOn(docB);
    search(*a, "contract");
    ASSERT_TRUE(pumpUntil([&] { return gate->enteredCount() > 0 && !calls(*a, "qmrSearchResults").empty(); }));
    auto first = calls(*a, "qmrSearchResults");
    EXPECT_EQ(first[0]["indexing"], true);
    EXPECT_EQ(first[0]["docCount"], 2);

    // The rebuild is held on its first file; window B's search answers anyway.
    search(*b, "contract");
    ASSERT_TRUE(pumpUntil([&] { return !calls(*b, "qmrSearchResults").empty(); }));
    auto answerB = calls(*b, "qmrSearchResults");
    ASSERT_EQ(answerB.size(), 1u);
    EXPECT_EQ(answerB[0]["indexed"], false);
    EXPECT_EQ(answerB[0]["indexing"], true);
    EXPECT_EQ(answerB[0]["docCount"], 2);

    // While one file holds the rebuild, its report is repeated: the page hears
    // from it at least once a second.
    // (Window A's own document, given explicitly, is indexed first.)
    const json held = {{"done", 2}, {"total", 2000}, {"name", "a-scan.pdf"}};
    ASSERT_TRUE(pumpUntil([&] {
        auto reports = calls(*a, "qmrIndexProgress");
        return std::count(reports.begin(), reports.end(), held) >= 2;
    }));
    EXPECT_EQ(gate->enteredCount(), 1);

    // A newer search of window A stops the rebuild after the file in hand.
    // The next search in line (B's) rebuilds the other 1,998 files, and A's
    // newer search then finds the index up to date.
    search(*a, "contract%20of");
    gate->release();
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& r : calls(*a, "qmrSearchResults"))
            if (r["indexed"] == true) return true;
        return false;
    }));
    ASSERT_TRUE(pumpUntil([&] { return calls(*b, "qmrSearchResults").size() >= 2; }));

    std::vector<json> indexedA;
    for (const auto& r : calls(*a, "qmrSearchResults"))
        if (r["indexed"] == true) indexedA.push_back(r);
    ASSERT_EQ(indexedA.size(), 1u) << "the stopped search gets no indexed answer";
    EXPECT_EQ(indexedA[0]["q"], "contract of");
    EXPECT_EQ(indexedA[0]["docCount"], 1) << "only A's document has the phrase";
    auto totals = [&](ReviewWC& wc) {
        std::set<long long> out;
        for (const auto& p : calls(wc, "qmrIndexProgress")) out.insert(p["total"].get<long long>());
        return out;
    };
    EXPECT_EQ(totals(*a), std::set<long long>{2000});
    EXPECT_EQ(totals(*b), std::set<long long>{1998}) << "the second rebuild skipped the files already stored";

    auto laterB = calls(*b, "qmrSearchResults");
    EXPECT_EQ(laterB.back()["indexed"], true) << "B's indexed answer came once the rebuild ended";
    EXPECT_EQ(laterB.back()["docCount"], 2);
}

// Closing the window stops its rebuild too.
TEST_F(SearchRebuildTest, ClosingTheWindowStopsItsRebuild) {
    const fs::path folder = dir / "folder";
    scannedPdf(folder / "a-scan.pdf");
    const std::string doc = textPdf(folder / "b-doc.pdf", "searching for words");
    for (int i = 0; i < 20; ++i) std::ofstream(folder / ("c" + std::to_string(i) + ".txt")) << "words";

    // The index is the process's own: count what this window adds to it.
    long long before = -1;
    ReviewWC::searchIndexQ()->sync([&] { before = ReviewWC::sharedSearchIndex().fileCount(); });
    auto gate = std::make_shared<SlowExtraction>();
    ReviewWC::sharedSearchIndex().setOcrLookup([gate](const std::string&) { return gate->lookup(); });
    auto a = windowOn(doc);
    std::weak_ptr<platform::WebView> web = a->web;
    search(*a, "words");
    ASSERT_TRUE(pumpUntil([&] { return gate->enteredCount() > 0; }));
    a.reset();
    gate->release();
    // The index queue runs one job at a time: once this one ran, the rebuild ended.
    std::atomic<bool> drained{false};
    ReviewWC::searchIndexQ()->async([&] { drained = true; });
    ASSERT_TRUE(pumpUntil([&] { return drained.load(); }));
    long long files = -1;
    ReviewWC::searchIndexQ()->sync([&] { files = ReviewWC::sharedSearchIndex().fileCount(); });
    EXPECT_EQ(files - before, 2) << "the window's own document and the file in hand when it closed";
}

} // namespace
