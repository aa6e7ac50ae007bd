// Search benchmarks:
//   bench_pdfsearch make DIR        writes the corpus: DIR/set (50 documents of
//                                   20 pages) and DIR/long.pdf (500 pages)
//   bench_pdfsearch search WORD PATH...  runPDFSearch over each path (a folder
//                                   or a file), best of three: seconds, matches
//   bench_pdfsearch first DIR       a 2,000-file folder is indexed by one
//                                   window's search while another window
//                                   searches it: seconds to that first answer
#include "app/library/search/QMSearchIndex.h"
#include "app/review/core/ReaderEnvironment.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/tools/SearchCommands.h"
#include "platform/ThreadDispatcher.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/PdfFixture.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a text corpus and times searches over it, with each mode of main() mapped to one
// function. make() and firstAnswer() draw words from a seeded generator through textPage() and
// writeDoc(), so a corpus comes out the same on every run and match counts can be compared.
// search() calls the search directly and blocks on it, while firstAnswer() sends commands through
// two fake windows and reads the answers from the scripts their pages were given.
const char* kWords[] = {"account", "balance", "contract", "delivery", "estimate", "freight", "garment",
                        "harbour", "invoice", "journal", "kilogram", "lading",  "manifest", "notice",
                        "order",   "payment", "quarter", "receipt", "shipment", "tariff"};

// A page of 40 lines of 8 words; one word in 50 is "zephyr".
qmtest::FixturePage textPage(std::mt19937& rng) {
    qmtest::FixturePage p;
    p.useDefaultMarker = false;
    for (int line = 0; line < 40; ++line) {
        std::string text;
        for (int w = 0; w < 8; ++w) {
            if (w) text += ' ';
            // "zephyr" is not in kWords, so this 1-in-50 draw is its only source: a page of 320
            // words holds about 6. The 20 must match the length of kWords.
            text += rng() % 50 == 0 ? "zephyr" : kWords[rng() % 20];
        }
        p.texts.push_back({50, 760 - 18.0 * line, 10, text});
    }
    return p;
}

void writeDoc(const fs::path& path, int pages, std::mt19937& rng) {
    auto f = qmtest::PdfFixture::pages(0);
    for (int i = 0; i < pages; ++i) f.add(textPage(rng));
    f.write(path);
}

int make(const fs::path& dir) {
    // One generator runs through all 51 documents in order, so changing a count or the order here
    // changes the text of everything written later, long.pdf included.
    std::mt19937 rng(7);
    fs::create_directories(dir / "set");
    for (int i = 0; i < 50; ++i) writeDoc(dir / "set" / ("doc" + std::to_string(i) + ".pdf"), 20, rng);
    writeDoc(dir / "long.pdf", 500, rng);
    return 0;
}

int search(const std::string& word, const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        // A path that does not exist is no directory either, so it goes to runPDFSearch as a file.
        const bool folder = fs::is_directory(path);
        double best = 1e9;
        long long matches = 0;
        for (int round = 0; round < 3; ++round) {
            auto t0 = Clock::now();
            auto payload = folder ? ReviewWC::runPDFSearch(word, {path}, {}) : ReviewWC::runPDFSearch(word, {}, {path});
            // The clock is read before the count is taken from the payload. The time kept is the
            // lowest of the rounds, the match count that of the last.
            best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
            matches = payload["hitCount"].get<long long>();
        }
        std::printf("search %s seconds %.3f matches %lld\n", path.c_str(), best, matches);
    }
    return 0;
}

int firstAnswer(const fs::path& dir) {
    // The cast is unchecked: the current dispatcher has to be a ThreadDispatcher.
    auto mainQueue = static_cast<platform::ThreadDispatcher&>(platform::Dispatch::current()).mainQueue();
    // 2,000 files: 1,800 notes and 200 two-page PDFs.
    std::mt19937 rng(11);
    fs::create_directories(dir / "big");
    for (int i = 0; i < 200; ++i) writeDoc(dir / "big" / ("doc" + std::to_string(i) + ".pdf"), 2, rng);
    for (int i = 0; i < 1800; ++i) {
        std::ofstream out(dir / "big" / ("note" + std::to_string(i) + ".txt"));
        // Twelve words a line: 400 words make 33 full lines and a last one of 4. Notes never hold
        // "zephyr", but "invoice" turns up about 20 times in each.
        for (int k = 0; k < 400; ++k) out << kWords[rng() % 20] << (k % 12 == 11 ? "\n" : " ");
    }
    ReviewWCHost host;
    host.webViews = std::make_shared<qmtest::FakeWebViewFactory>();
    host.tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    setReviewWCHost(host);
    SearchCommands::install();
    auto window = [&](const std::string& doc) {
        auto wc = ReviewWC::create("about:blank");
        wc->sourcePaths = {doc};
        return wc;
    };
    auto count = [](ReviewWC& wc, const std::string& fragment) {
        int n = 0;
        // Counts scripts that contain the fragment, not its occurrences. The cast relies on the
        // fake web view factory set in the host above.
        for (const auto& s : static_cast<qmtest::FakeWebView&>(*wc.web).evaluatedScripts())
            n += s.find(fragment) != std::string::npos;
        return n;
    };
    // Has no deadline: it turns the main queue until done() holds, so a script that never comes
    // keeps the benchmark running.
    auto pumpUntil = [&](const std::function<bool()>& done) {
        while (!done()) mainQueue->waitAndDrain(platform::seconds(0.001));
    };
    auto send = [](ReviewWC& wc, const std::string& q) {
        // The query goes into the URL unescaped, so pass plain words only.
        std::string url = "qeliz://search?q=" + q;
        wc.crossFolderSearchV2(ReviewCommand{url, "search", &wc, wc.web.get()});
    };
    auto a = window((dir / "big" / "doc0.pdf").string());
    auto b = window((dir / "big" / "doc1.pdf").string());
    send(*a, "zephyr");
    // The rebuild is under way once A's page hears of its progress.
    pumpUntil([&] { return count(*a, "qmrIndexProgress") > 0; });
    auto t0 = Clock::now();
    send(*b, "invoice");
    pumpUntil([&] { return count(*b, "qmrSearchResults") > 0; });
    const double first = std::chrono::duration<double>(Clock::now() - t0).count();
    // Timed from the same t0 as the first answer, so this figure includes that one. If the first
    // results already say "indexed":true, the loop ends at once and the two nearly agree.
    pumpUntil([&] { return count(*b, "\"indexed\":true") > 0; });
    const double indexed = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("first-answer seconds %.3f indexed-answer seconds %.3f\n", first, indexed);
    ReviewVerbs::resetForTests();
    setReviewWCHost({});
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 3) return make(argv[2]);
    // Needs a word and at least one path: "search zephyr a b" gives argc 5, and the paths start at
    // argv[3].
    if (mode == "search" && argc >= 4) return search(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (mode == "first" && argc == 3) return firstAnswer(argv[2]);
    std::cerr << "usage: bench_pdfsearch make DIR | search WORD PATH... | first DIR\n";
    return 2;
}
