// The search index's query times on a real folder, with the index kept between
// runs so only the queries are timed.
//
//   build/bench/bench_searchindex_query DB FOLDER [fuzzy-queries=10]
//     Brings the index at DB in line with FOLDER (a no-op when it already is),
//     then times: exact phrases of two or three words taken from the indexed
//     text (median, p95, max); common words (median, max); fuzzy queries of one
//     word and of five words from the text, each with one letter changed as a
//     typing slip would (median, max); and the bounds: a 10,000-character
//     query, a 1,000-character one, and searches cancelled 20 ms in.
#include "app/library/search/QMSearchIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Figures in milliseconds, all three taken from the same sorted list of samples.
struct Stats {
    double median, p95, max;
};

// Takes its own copy because it sorts, so the caller's list keeps its order. An empty list, as
// when no query could be drawn from the text, yields zeros instead of indexing past the end.
Stats summarize(std::vector<double> v) {
    if (v.empty())
        return {0, 0, 0};
    std::sort(v.begin(), v.end());
    // Picks by position without interpolating: 200 samples give the median at index 100 and p95 at
    // index 190, while 10 samples give indexes 5 and 9, so their p95 is the maximum.
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.back()};
}

// Accepts any callable whose result has empty(). found counts the queries that returned something,
// not the results themselves, and restarts at zero on each call, so a caller prints it before
// timing the next list.
template <typename Search>
Stats timeQueries(const std::vector<std::string> &queries, Search search, long long *found) {
    std::vector<double> times;
    *found = 0;
    for (const auto &q : queries) {
        auto a = Clock::now();
        auto results = search(q);
        // The clock is read before the results are counted or destroyed, so neither adds to the
        // sample.
        times.push_back(ms(Clock::now() - a));
        *found += results.empty() ? 0 : 1;
    }
    return summarize(times);
}

// Bodies of chunks longer than 200 bytes, read straight from the database.
std::vector<std::string> bodies(const std::string &dbPath) {
    std::vector<std::string> out;
    sqlite3 *db = nullptr;
    // A separate read-only connection: a failed open or prepare leaves the list empty, and the
    // callers then have no phrases to draw.
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT body FROM chunk WHERE length(body) > 200 ORDER BY id;",
                               -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                out.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)),
                                 static_cast<size_t>(sqlite3_column_bytes(s, 0)));
        sqlite3_finalize(s);
    }
    // Runs after a failed open too, since SQLite normally hands back a handle that must still be
    // closed.
    sqlite3_close(db);
    return out;
}

// `count` words of at least four letters standing side by side in the text.
std::vector<std::string> runsOfWords(const std::vector<std::string> &texts, size_t wanted,
                                     int count, std::mt19937 &rng) {
    std::vector<std::string> out;
    if (texts.empty())
        return out;
    auto isWord = [](const std::string &w) {
        return w.size() >= 4 &&
               std::all_of(w.begin(), w.end(), [](unsigned char c) { return std::isalpha(c); });
    };
    // The cap on attempts ends the loop when the text has few suitable runs, so the caller may get
    // fewer than it wanted. The same run can also be drawn twice.
    for (int attempt = 0; out.size() < wanted && attempt < 200000; ++attempt) {
        const std::string &body = texts[rng() % texts.size()];
        // Landing at a random offset is usually mid-word, so the run starts after the next space.
        // In "alpha bravo delta", offset 2 finds the space at 5 and the run begins with "bravo".
        size_t at = body.find(' ', rng() % body.size());
        if (at == std::string::npos)
            continue;
        std::vector<std::string> words;
        size_t pos = at + 1;
        while (static_cast<int>(words.size()) < count && pos < body.size()) {
            size_t end = body.find(' ', pos);
            if (end == std::string::npos)
                end = body.size();
            words.push_back(body.substr(pos, end - pos));
            pos = end + 1;
        }
        // One unfit word discards the whole run, because skipping it would join words that are not
        // adjacent in the text. Doubled spaces (an empty word), punctuation, digits and line
        // breaks inside a word all fail here.
        if (static_cast<int>(words.size()) != count ||
            !std::all_of(words.begin(), words.end(), isWord))
            continue;
        std::string run;
        for (const auto &w : words)
            run += (run.empty() ? "" : " ") + w;
        out.push_back(run);
    }
    return out;
}

// One letter of the text changed, as a typing slip would.
std::string slip(std::string text, std::mt19937 &rng) {
    // The text must not be empty, as its length is the divisor.
    size_t at = rng() % text.size();
    if (std::isalpha(static_cast<unsigned char>(text[at])))
        text[at] = text[at] == 'e' ? 'a' : 'e';
    return text;
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DB FOLDER [fuzzy-queries=10]\n", argv[0]);
        return 2;
    }
    const std::string dbPath = argv[1];
    // Text that is not a number reads as 0, which leaves both fuzzy lists empty and their figures
    // at zero.
    const size_t fuzzyCount = argc > 3 ? static_cast<size_t>(std::atoi(argv[3])) : 10;
    QMSearchIndex index(dbPath);
    if (!index.isOpen())
        return 1;
    auto t0 = Clock::now();
    index.reindex({argv[2]}, {}, 8000);
    std::printf("index in line with the folder in %.1f s: %lld files\n",
                ms(Clock::now() - t0) / 1000, index.fileCount());

    // Read after the reindex, so the queries come from text the index now holds.
    auto texts = bodies(dbPath);
    double textBytes = 0;
    for (const auto &t : texts)
        textBytes += static_cast<double>(t.size());
    std::printf("%zu chunks of more than 200 bytes, %.1f MB\n", texts.size(), textBytes / 1e6);

    // The fixed seed repeats the same queries while the stored text is unchanged, which keeps runs
    // comparable. The draws share one generator, so reordering them changes the queries; the exact
    // phrases come first and do not depend on the fuzzy count.
    std::mt19937 rng(11);
    std::vector<std::string> phrases = runsOfWords(texts, 100, 2, rng);
    auto threes = runsOfWords(texts, 100, 3, rng);
    phrases.insert(phrases.end(), threes.begin(), threes.end());
    const std::vector<std::string> common = {"the",  "and",      "with",     "that",    "page",
                                             "file", "document", "function", "this is", "of the"};
    long long found = 0;
    auto e = timeQueries(
        phrases, [&](const std::string &q) { return index.searchExact(q); }, &found);
    std::printf(
        "exact, %zu phrases from the text: median %.2f ms, p95 %.2f ms, max %.2f ms (%lld found)\n",
        phrases.size(), e.median, e.p95, e.max, found);
    auto c = timeQueries(
        common, [&](const std::string &q) { return index.searchExact(q); }, &found);
    std::printf("exact, %zu common words: median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                common.size(), c.median, c.p95, c.max);

    std::vector<std::string> ones, fives;
    for (const auto &w : runsOfWords(texts, fuzzyCount, 1, rng))
        ones.push_back(slip(w, rng));
    for (const auto &w : runsOfWords(texts, fuzzyCount, 5, rng))
        fives.push_back(slip(w, rng));
    auto f1 = timeQueries(
        ones, [&](const std::string &q) { return index.searchFuzzy(q); }, &found);
    std::printf(
        "fuzzy, %zu one-word queries with a slip: median %.2f ms, max %.2f ms (%lld found)\n",
        ones.size(), f1.median, f1.max, found);
    auto f5 = timeQueries(
        fives, [&](const std::string &q) { return index.searchFuzzy(q); }, &found);
    std::printf(
        "fuzzy, %zu five-word queries with a slip: median %.2f ms, max %.2f ms (%lld found)\n",
        fives.size(), f5.median, f5.max, found);

    std::string huge;
    // The current length picks the next phrase, which varies the text without drawing from rng.
    // With 200 phrases, a first one of 9 letters and spaces plus its trailing space makes the
    // length 10, so phrases[10] follows.
    while (huge.size() < 10000)
        huge += phrases.empty() ? "word " : phrases[huge.size() % phrases.size()] + " ";
    // Cut at the index's own limit, possibly mid-word, to time the longest query it accepts.
    std::string longest = huge.substr(0, QMSearchIndex::kMaxQueryChars);
    huge.resize(10000);
    // A single query makes median, p95 and max the same sample, so max is printed.
    auto h = timeQueries(
        {huge}, [&](const std::string &q) { return index.searchExact(q); }, &found);
    auto hf = timeQueries(
        {huge}, [&](const std::string &q) { return index.searchFuzzy(q); }, &found);
    std::printf("a 10,000-character query (refused): exact %.2f ms, fuzzy %.2f ms\n", h.max,
                hf.max);
    auto l = timeQueries(
        {longest}, [&](const std::string &q) { return index.searchExact(q); }, &found);
    auto lf = timeQueries(
        {longest}, [&](const std::string &q) { return index.searchFuzzy(q); }, &found);
    std::printf("a 1,000-character query of the text's words: exact %.2f ms, fuzzy %.2f ms\n",
                l.max, lf.max);

    // Cancelled 20 ms after it starts: how long the search takes to return.
    auto cancelled = [&](auto search, const std::string &q) {
        auto start = Clock::now();
        // The search is handed this test and is expected to stop once it turns true, 20 ms after
        // the start.
        search(q, [&] { return Clock::now() - start > std::chrono::milliseconds(20); });
        // Only the time beyond the 20 ms counts: returning at 27.5 ms gives 7.5. A negative figure
        // means the search finished by itself before the cancellation, as 5 ms gives -15.
        return ms(Clock::now() - start) - 20;
    };
    double cf = cancelled(
        [&](const std::string &q, auto stop) { return index.searchFuzzy(q, 200, 20, stop); },
        fives.empty() ? longest : fives[0]);
    double ce = cancelled(
        [&](const std::string &q, auto stop) { return index.searchExact(q, 300, 40, stop); },
        "the");
    double cl = cancelled(
        [&](const std::string &q, auto stop) { return index.searchFuzzy(q, 200, 20, stop); },
        longest);
    std::printf("cancelled after 20 ms, returned within: fuzzy %.2f ms, exact \"the\" %.2f ms, "
                "fuzzy 1,000 characters "
                "%.2f ms\n",
                cf, ce, cl);
    return 0;
}
