// The search index's speed, in two modes.
//
//   build/bench/bench_searchindex [documents=2000] [kilobytes-per-document=100]
//     Indexes generated documents of random-letter words (nearly every trigram
//     distinct: the worst case for a trigram index) and times queries, with a
//     plain scan by ripgrep over the same files beside it when `rg` is present.
//
//   build/bench/bench_searchindex corpus FOLDER [indexing]
//     The PDFs under FOLDER (bench/searchindex/run.sh gathers Debian's manuals):
//     extraction alone; the floor, the bare store (same schema, triggers and
//     40-file commits, fed the extracted chunks straight from memory); and
//     `reindex` over the folder, with a check that it stored exactly the
//     extracted chunks in walk order and the times of exact queries asked
//     meanwhile through a second connection; then exact and fuzzy queries of phrases
//     taken from the text ("indexing" stops before them). Prints
//     "text-bytes N" for the script's own comparisons.
//
// Everything is written under a fresh folder in /tmp and removed afterwards.
#include "app/library/search/QMSearchIndex.h"
#include "platform/FileIO.h"
#include "platform/Process.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double median, p95, max;
};

Stats summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.back()};
}

fs::path freshFolder() {
    std::string tmpl = "/tmp/qm-bench-search-XXXXXX";
    return mkdtemp(tmpl.data());
}


struct Document {
    std::string path;
    std::vector<QMSearchIndex::Chunk> chunks;
};

void bind(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The floor: the index's schema and nothing else of the index (none of its
// settings, no extraction), the documents' chunks and file rows stored with
// statements prepared once, 40 documents to a transaction.
double bareStore(const fs::path& dbPath, const std::vector<Document>& documents) {
    sqlite3* db = nullptr;
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) return -1;
    for (const auto& sql : QMSearchIndex::schema()) sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* chunk = nullptr;
    sqlite3_stmt* file = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO chunk(path,atype,anchor,page,body) VALUES(?,?,?,?,?);", -1, &chunk, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO files(path,mtime,size,type,indexed_at) VALUES(?,?,?,?,?);", -1,
                       &file, nullptr);
    auto t0 = Clock::now();
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    int batch = 0;
    for (const Document& d : documents) {
        for (const auto& c : d.chunks) {
            sqlite3_reset(chunk);
            bind(chunk, 1, d.path);
            bind(chunk, 2, c.atype);
            bind(chunk, 3, c.anchor);
            sqlite3_bind_int64(chunk, 4, c.page);
            bind(chunk, 5, c.body);
            sqlite3_step(chunk);
        }
        sqlite3_reset(file);
        bind(file, 1, d.path);
        sqlite3_bind_int64(file, 2, 0);
        sqlite3_bind_int64(file, 3, 0);
        bind(file, 4, "pdf");
        sqlite3_bind_int64(file, 5, 0);
        sqlite3_step(file);
        if (++batch == 40) {
            sqlite3_exec(db, "COMMIT; BEGIN;", nullptr, nullptr, nullptr);
            batch = 0;
        }
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    double took = ms(Clock::now() - t0);
    sqlite3_finalize(chunk);
    sqlite3_finalize(file);
    sqlite3_close(db);
    return took;
}

// Two or three words that stand side by side in the text, each of at least
// four letters, so a phrase is as a person would type it.
std::vector<std::string> phrasesFrom(const std::vector<Document>& documents, size_t wanted, std::mt19937& rng) {
    std::vector<const std::string*> bodies;
    for (const auto& d : documents)
        for (const auto& c : d.chunks)
            if (c.body.size() > 200) bodies.push_back(&c.body);
    std::vector<std::string> out;
    if (bodies.empty()) return out;
    auto isWord = [](const std::string& w) {
        return w.size() >= 4 && std::all_of(w.begin(), w.end(), [](unsigned char c) { return std::isalpha(c); });
    };
    for (int attempt = 0; out.size() < wanted && attempt < 100000; ++attempt) {
        const std::string& body = *bodies[rng() % bodies.size()];
        size_t at = body.find(' ', rng() % body.size());
        if (at == std::string::npos) continue;
        std::vector<std::string> words;
        size_t pos = at + 1;
        int count = 2 + static_cast<int>(rng() % 2);
        while (static_cast<int>(words.size()) < count && pos < body.size()) {
            size_t end = body.find(' ', pos);
            if (end == std::string::npos) end = body.size();
            words.push_back(body.substr(pos, end - pos));
            pos = end + 1;
        }
        if (static_cast<int>(words.size()) != count || !std::all_of(words.begin(), words.end(), isWord)) continue;
        std::string phrase;
        for (const auto& w : words) phrase += (phrase.empty() ? "" : " ") + w;
        out.push_back(phrase);
    }
    return out;
}

template <typename Search>
Stats timeQueries(const std::vector<std::string>& queries, Search search, long long* found = nullptr) {
    std::vector<double> times;
    long long hits = 0;
    for (const auto& q : queries) {
        auto a = Clock::now();
        auto results = search(q);
        times.push_back(ms(Clock::now() - a));
        hits += results.empty() ? 0 : 1;
    }
    if (found) *found = hits;
    return summarize(times);
}

// True when the index's chunk rows are the documents' chunks, in order.
bool storedAsExtracted(const fs::path &dbPath, const std::vector<Document> &documents) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt *rows = nullptr;
    sqlite3_prepare_v2(db, "SELECT path, atype, anchor, page, body FROM chunk ORDER BY id;", -1,
                       &rows, nullptr);
    auto text = [&](int column) {
        const unsigned char *t = sqlite3_column_text(rows, column);
        return t ? std::string(reinterpret_cast<const char *>(t),
                               static_cast<size_t>(sqlite3_column_bytes(rows, column)))
                 : std::string();
    };
    bool same = rows != nullptr;
    for (const Document &d : documents)
        for (const auto &c : d.chunks) {
            if (!same)
                break;
            same =
                sqlite3_step(rows) == SQLITE_ROW && text(0) == d.path &&
                QMSearchIndex::Chunk{text(1), text(2), sqlite3_column_int64(rows, 3), text(4)} == c;
        }
    same = same && sqlite3_step(rows) == SQLITE_DONE;
    sqlite3_finalize(rows);
    sqlite3_close(db);
    return same;
}

int corpus(const fs::path &folder, bool indexingOnly) {
    fs::path root = freshFolder();
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".pdf") paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());

    // Extraction alone, through the index's own extractors.
    std::vector<Document> documents;
    double textBytes = 0;
    size_t chunks = 0;
    {
        QMSearchIndex scratch((root / "scratch.db").string());
        auto t0 = Clock::now();
        for (const auto& p : paths) {
            documents.push_back({p, scratch.extractChunks(p, QMSearchIndex::typeOfPath(p))});
            for (const auto& c : documents.back().chunks) textBytes += static_cast<double>(c.body.size());
            chunks += documents.back().chunks.size();
        }
        double took = ms(Clock::now() - t0);
        std::printf("corpus: %zu files, %zu chunks, %.1f MB of text\n", paths.size(), chunks, textBytes / 1e6);
        std::printf("text-bytes %.0f\n", textBytes);
        std::printf("%-44s %8.2f s %8.2f MB/s\n", "extraction alone", took / 1000, textBytes / 1e6 / (took / 1000));
    }
    auto line = [&](const char* what, double took) {
        std::printf("%-44s %8.2f s %8.2f MB/s\n", what, took / 1000, textBytes / 1e6 / (took / 1000));
    };
    double floorMs = bareStore(root / "floor.db", documents);
    line("floor: bare store fed the chunks", floorMs);

    // While the folder is indexed, a second connection asks a phrase every
    // 100 ms, as a search from another window does: the reindex commits as
    // it goes, so each answer comes at once from what is stored so far.
    std::mt19937 duringRng(5);
    const auto duringPhrases = phrasesFrom(documents, 50, duringRng);
    QMSearchIndex index((root / "searchindex.db").string());
    QMSearchIndex reader((root / "searchindex.db").string());
    std::atomic<bool> indexing{true};
    std::vector<double> during;
    std::thread asker([&] {
        for (size_t i = 0; indexing && !duringPhrases.empty(); ++i) {
            auto a = Clock::now();
            reader.searchExact(duringPhrases[i % duringPhrases.size()]);
            during.push_back(ms(Clock::now() - a));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto t0 = Clock::now();
    index.reindex({folder.string()}, {}, 8000);
    double reindexMs = ms(Clock::now() - t0);
    indexing = false;
    asker.join();
    line("reindex over the folder", reindexMs);
    if (!during.empty()) {
        const double first = during.front();
        auto d = summarize(during);
        std::printf("exact, %zu queries during the reindex: first answer %.2f ms, median %.2f ms, "
                    "p95 %.2f ms, "
                    "max %.2f ms\n",
                    during.size(), first, d.median, d.p95, d.max);
    }
    std::printf("reindex / floor time: %.2fx\n", reindexMs / floorMs);
    const bool same = storedAsExtracted(root / "searchindex.db", documents);
    std::printf("stored rows match the extraction in walk order: %s\n", same ? "yes" : "NO");
    std::error_code ec;
    std::printf("index size: %.1f MB (floor %.1f MB)\n",
                static_cast<double>(fs::file_size(root / "searchindex.db", ec)) / 1e6,
                static_cast<double>(fs::file_size(root / "floor.db", ec)) / 1e6);

    if (indexingOnly) {
        fs::remove_all(root, ec);
        return same ? 0 : 1;
    }

    std::mt19937 rng(11);
    auto phrases = phrasesFrom(documents, 200, rng);
    const std::vector<std::string> common = {"the", "and", "with", "that", "page", "file", "document", "function",
                                             "this is", "of the"};
    long long found = 0;
    if (!phrases.empty()) {
        auto e = timeQueries(phrases, [&](const std::string& q) { return index.searchExact(q); }, &found);
        std::printf("exact, %zu phrases from the text: median %.2f ms, p95 %.2f ms, max %.2f ms (%lld found)\n",
                    phrases.size(), e.median, e.p95, e.max, found);
    }
    auto c = timeQueries(common, [&](const std::string& q) { return index.searchExact(q); });
    std::printf("exact, %zu common words: median %.2f ms, p95 %.2f ms, max %.2f ms\n", common.size(), c.median,
                c.p95, c.max);
    if (!phrases.empty()) {
        std::vector<std::string> words;
        for (size_t i = 0; i < phrases.size() && words.size() < 5; ++i)
            words.push_back(phrases[i].substr(0, phrases[i].find(' ')));
        auto f = timeQueries(words, [&](const std::string& q) { return index.searchFuzzy(q); });
        std::printf("fuzzy, %zu words from the text: median %.2f ms, p95 %.2f ms, max %.2f ms\n", words.size(),
                    f.median, f.p95, f.max);
    }
    fs::remove_all(root, ec);
    return same && found == static_cast<long long>(phrases.size()) ? 0 : 1;
}

int generated(int documents, int kilobytes) {
    fs::path root = freshFolder();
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
    auto e = timeQueries(queries, [&](const std::string& q) { return index.searchExact(q); });
    std::printf("exact query: median %.2f ms, p95 %.2f ms\n", e.median, e.p95);
    auto f = timeQueries(queries, [&](const std::string& q) { return index.searchFuzzy(q.substr(0, q.find(' '))); });
    std::printf("fuzzy query (one word): median %.2f ms, p95 %.2f ms\n", f.median, f.p95);
    if (!platform::Process::which("rg").empty()) {
        auto r = timeQueries(queries, [&](const std::string& q) {
            platform::ProcessSpec spec;
            spec.argv = {"rg", "-i", "-F", "-c", "--", q, docs.string()};
            return platform::Process::run(spec).out;
        });
        std::printf("rg -i -F over the same files: median %.2f ms, p95 %.2f ms\n", r.median, r.p95);
    } else {
        std::printf("rg not installed: no comparison\n");
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known, also through a pipe
    if (argc > 2 && std::strcmp(argv[1], "corpus") == 0)
        return corpus(argv[2], argc > 3 && std::strcmp(argv[3], "indexing") == 0);
    return generated(argc > 1 ? std::atoi(argv[1]) : 2000, argc > 2 ? std::atoi(argv[2]) : 100);
}
