// Indexes generated text documents and times queries against the index, with
// a plain scan by ripgrep over the same files beside it when `rg` is present.
//
//   build/bench/bench_searchindex [documents=2000] [kilobytes-per-document=100]
//
// Everything is written under a fresh folder in /tmp and removed afterwards.
#include "app/library/search/QMSearchIndex.h"
#include "platform/FileIO.h"
#include "platform/Process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double median, p95;
};

Stats summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

} // namespace

int main(int argc, char** argv) {
    int documents = argc > 1 ? std::atoi(argv[1]) : 2000;
    int kilobytes = argc > 2 ? std::atoi(argv[2]) : 100;
    std::string tmpl = "/tmp/qm-bench-search-XXXXXX";
    fs::path root = mkdtemp(tmpl.data());
    fs::path docs = root / "docs";
    fs::create_directories(docs);

    // A vocabulary of made-up words of random letters, so queries hit some
    // documents and not others and the pieces of words vary as in real text.
    std::mt19937 rng(7);
    std::vector<std::string> words;
    for (int i = 0; i < 20000; ++i) {
        std::string w;
        int n = 3 + static_cast<int>(rng() % 8);
        for (int k = 0; k < n; ++k) w += static_cast<char>('a' + rng() % 26);
        words.push_back(w);
    }
    double totalBytes = 0;
    for (int d = 0; d < documents; ++d) {
        std::string text;
        while (text.size() < static_cast<size_t>(kilobytes) * 1024) {
            for (int w = 0; w < 12; ++w) text += words[rng() % words.size()] + " ";
            text += "\n";
        }
        platform::FileIO::writeAtomic(docs / ("doc" + std::to_string(d) + ".txt"), text);
        totalBytes += static_cast<double>(text.size());
    }

    QMSearchIndex index((root / "searchindex.db").string());
    auto t0 = Clock::now();
    index.reindex({docs.string()}, {}, 8000);
    double indexMs = ms(Clock::now() - t0);
    std::printf("indexed %d documents, %.1f MB of text, in %.1f s: %.1f MB/s\n", documents, totalBytes / 1e6,
                indexMs / 1000, totalBytes / 1e6 / (indexMs / 1000));

    std::vector<std::string> queries;
    for (int q = 0; q < 100; ++q) queries.push_back(words[rng() % words.size()] + " " + words[rng() % words.size()]);
    std::vector<double> exact, fuzzy, rg;
    for (const auto& q : queries) {
        auto a = Clock::now();
        auto results = index.searchExact(q);
        exact.push_back(ms(Clock::now() - a));
        a = Clock::now();
        index.searchFuzzy(q.substr(0, q.find(' ')));
        fuzzy.push_back(ms(Clock::now() - a));
        if (!platform::Process::which("rg").empty()) {
            platform::ProcessSpec spec;
            spec.argv = {"rg", "-i", "-F", "-c", "--", q, docs.string()};
            a = Clock::now();
            platform::Process::run(spec);
            rg.push_back(ms(Clock::now() - a));
        }
    }
    auto e = summarize(exact), f = summarize(fuzzy);
    std::printf("exact query: median %.2f ms, p95 %.2f ms\n", e.median, e.p95);
    std::printf("fuzzy query (one word): median %.2f ms, p95 %.2f ms\n", f.median, f.p95);
    if (!rg.empty()) {
        auto r = summarize(rg);
        std::printf("rg -i -F over the same files: median %.2f ms, p95 %.2f ms\n", r.median, r.p95);
    } else {
        std::printf("rg not installed: no comparison\n");
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
