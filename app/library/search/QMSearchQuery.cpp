// Searching the index: the exact phrase search and the trigram fuzzy search,
// grouped per document with snippets.
//
// The exact search reads one narrow row per matching chunk (its id, path, rank
// and number of occurrences, the last from the full-text index's own match
// positions) and the body only of the chunks whose hits are shown, so a word
// in every chunk costs a scan of the index, not a text search of every chunk.
// The fuzzy search scores its chunks with integer trigram keys worked out once
// per chunk, and cuts snippets only for the hits it returns.
#include "app/library/search/QMSearchIndex.h"

#include "platform/text/Graphemes.h"
#include "platform/text/IcuRegex.h"
#include "platform/text/Utf8.h"

#include <sqlite3.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace {

// One FTS5 phrase: the text in double quotes, inner quotes doubled, so no
// operator, column filter or prefix mark in it can change the query.
std::string ftsPhrase(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Where each character (grapheme cluster) starts, followed by the text's
// length, as platform::text::graphemeBoundaries gives them. ASCII text has a
// character per byte but for "\r\n"; other text goes through one break
// iterator per thread instead of a new one per call.
std::vector<size_t> boundaries(std::string_view text) {
    std::vector<size_t> out;
    out.reserve(text.size() + 1);
    if (isAscii(text)) {
        for (size_t i = 0; i < text.size(); ++i) {
            out.push_back(i);
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        }
        out.push_back(text.size());
        return out;
    }
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? nullptr : std::move(it);
    }();
    if (!iterator)
        return platform::text::graphemeBoundaries(std::string(text));
    UErrorCode status = U_ZERO_ERROR;
    UText *utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    iterator->setText(utext, status);
    if (U_FAILURE(status)) {
        utext_close(utext);
        return platform::text::graphemeBoundaries(std::string(text));
    }
    for (int32_t b = iterator->first(); b != icu::BreakIterator::DONE; b = iterator->next())
        out.push_back(static_cast<size_t>(b));
    // The iterator must not keep the text it is about to lose.
    iterator->setText(icu::UnicodeString());
    utext_close(utext);
    if (out.empty() || out.back() != text.size())
        out.push_back(text.size());
    return out;
}

size_t characterCount(std::string_view text) {
    return boundaries(text).size() - 1;
}

size_t codePointCount(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Text around a byte range, `radius` characters each side, newlines as
// blanks, "…" where the text goes on.
// `b` are the text's character boundaries, worked out once per chunk by
// callers that cut several snippets from it.
std::string snippet(const std::string& text, const std::vector<size_t>& b, size_t from, size_t to,
                    size_t radius = 48) {
    size_t startIndex = static_cast<size_t>(std::upper_bound(b.begin(), b.end(), from) - b.begin()) - 1;
    size_t endIndex = static_cast<size_t>(std::lower_bound(b.begin(), b.end(), to) - b.begin());
    size_t lo = startIndex > radius ? startIndex - radius : 0;
    size_t hi = std::min(endIndex + radius, b.size() - 1);
    std::string part = text.substr(b[lo], b[hi] - b[lo]);
    for (char& c : part)
        if (c == '\n' || c == '\r') c = ' ';
    size_t s = part.find_first_not_of(" \t");
    size_t e = part.find_last_not_of(" \t");
    part = s == std::string::npos ? std::string() : part.substr(s, e - s + 1);
    return (lo > 0 ? "\u2026" : "") + part + (hi < b.size() - 1 ? "\u2026" : "");
}

struct Located {
    std::string snippet;
    std::string match;
};

std::vector<Located> exactLocate(const std::string& body, const std::string& query, int cap) {
    std::vector<Located> out;
    size_t most = static_cast<size_t>(std::max(cap, 1));
    std::vector<size_t> b;
    for (const auto& m : platform::text::regexAllMatches("(?i)" + platform::text::regexQuote(query), body)) {
        if (b.empty())
            b = boundaries(body);
        size_t from = m.before.size();
        out.push_back({snippet(body, b, from, from + m.text.size()), m.text});
        if (out.size() >= most) break;
    }
    return out;
}

// The query's trigrams for the fuzzy matcher: each by a hash of its bytes, so
// a chunk's trigrams are looked up without building their strings, and a
// bitmap of hashes turns most of a chunk's trigrams away at one test.
class TrigramSet {
public:
    explicit TrigramSet(const std::vector<std::string> &pieces)
        : pieces_(pieces), bits_(kBits / 64, 0) {
        for (size_t i = 0; i < pieces_.size(); ++i) {
            unsigned long long h = hash(pieces_[i]);
            byHash_.emplace(h, static_cast<int>(i));
            bits_[(h % kBits) / 64] |= 1ULL << (h % 64);
        }
    }
    bool empty() const { return pieces_.empty(); }
    size_t size() const { return pieces_.size(); }

    static constexpr unsigned long long kBase = 0x100000001b3ULL;
    static unsigned long long hash(std::string_view s) {
        unsigned long long h = 0;
        for (char c : s)
            h = h * kBase + static_cast<unsigned char>(c) + 1;
        return h;
    }
    static unsigned long long power(size_t n) {
        unsigned long long p = 1;
        while (n--)
            p *= kBase;
        return p;
    }
    // The index of the trigram whose bytes are a + b + c, or -1; `h` is the
    // hash of that concatenation.
    int find(unsigned long long h, std::string_view a, std::string_view b,
             std::string_view c) const {
        if (!(bits_[(h % kBits) / 64] >> (h % 64) & 1))
            return -1;
        auto [lo, hi] = byHash_.equal_range(h);
        for (auto it = lo; it != hi; ++it) {
            const std::string &p = pieces_[static_cast<size_t>(it->second)];
            if (p.size() == a.size() + b.size() + c.size() && p.compare(0, a.size(), a) == 0 &&
                p.compare(a.size(), b.size(), b) == 0 &&
                p.compare(a.size() + b.size(), c.size(), c) == 0)
                return it->second;
        }
        return -1;
    }

private:
    static constexpr unsigned long long kBits = 1 << 16;
    std::vector<std::string> pieces_;
    std::unordered_multimap<unsigned long long, int> byHash_;
    std::vector<unsigned long long> bits_;
};

// The best run of one to three words of a chunk for a fuzzy query: the run
// sharing the most of the query's trigrams, less an eighth of the difference
// in length; the first of equal runs wins.
struct FuzzyLocated {
    size_t from = 0, to = 0; // where `match` stands in the body, when it does
    bool found = false;
    std::string match;
    long long score = 0;
};

std::optional<FuzzyLocated> fuzzyLocate(const std::string &body, long long queryLength,
                                        const TrigramSet &q) {
    if (q.empty())
        return std::nullopt;
    std::vector<std::string_view> words;
    {
        size_t start = 0;
        bool inWord = false;
        for (size_t i = 0; i <= body.size(); ++i) {
            // "\r\n" is one character that is neither of its parts, so it joins.
            bool crlf = i + 1 < body.size() && body[i] == '\r' && body[i + 1] == '\n';
            bool separator = i == body.size() || (!crlf && (body[i] == ' ' || body[i] == '\n' ||
                                                            body[i] == '\t' || body[i] == '\r'));
            if (separator) {
                if (inWord)
                    words.emplace_back(body.data() + start, i - start);
                inWord = false;
            } else {
                if (!inWord)
                    start = i;
                inWord = true;
                if (crlf)
                    ++i;
            }
        }
    }
    if (words.empty()) return std::nullopt;

    // The words' lower-cased characters in one sequence, a blank between
    // words, so a run of words is a stretch of it; each character as a place
    // in `lower` with the hash of its bytes.
    struct Char {
        unsigned offset, size;
        unsigned long long hash, power;
    };
    std::string lower;
    lower.reserve(body.size() + 16);
    std::vector<Char> chars;
    chars.reserve(body.size());
    std::vector<size_t> wordStart(words.size()), wordEnd(words.size());
    std::vector<long long> lengths(words.size());
    auto add = [&](size_t offset, size_t size, unsigned long long power) {
        chars.push_back({static_cast<unsigned>(offset), static_cast<unsigned>(size),
                         TrigramSet::hash(std::string_view(lower).substr(offset, size)), power});
    };
    const unsigned long long one = TrigramSet::kBase;
    for (size_t w = 0; w < words.size(); ++w) {
        if (w) {
            lower += ' ';
            add(lower.size() - 1, 1, one);
        }
        std::string_view word = words[w];
        wordStart[w] = chars.size();
        if (isAscii(word)) {
            // One character a byte but for "\r\n"; lower-casing keeps them all.
            for (size_t i = 0; i < word.size(); ++i) {
                char c = word[i];
                if (c == '\r' && i + 1 < word.size() && word[i + 1] == '\n') {
                    lower += "\r\n";
                    add(lower.size() - 2, 2, one * one);
                    ++i;
                    continue;
                }
                lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                add(lower.size() - 1, 1, one);
            }
            lengths[w] = static_cast<long long>(chars.size() - wordStart[w]);
        } else {
            std::string l = platform::text::lowercase(std::string(word));
            auto b = boundaries(l);
            size_t base = lower.size();
            lower += l;
            for (size_t k = 0; k + 1 < b.size(); ++k)
                add(base + b[k], b[k + 1] - b[k], TrigramSet::power(b[k + 1] - b[k]));
            lengths[w] = static_cast<long long>(characterCount(word));
        }
        wordEnd[w] = chars.size();
    }
    // Which of the query's trigrams starts at each position, or -1.
    std::vector<int> piece(chars.size(), -1);
    const std::string_view all(lower);
    for (size_t i = 0; i + 3 <= chars.size(); ++i) {
        const Char &a = chars[i], &b = chars[i + 1], &c = chars[i + 2];
        piece[i] =
            q.find((a.hash * b.power + b.hash) * c.power + c.hash, all.substr(a.offset, a.size),
                   all.substr(b.offset, b.size), all.substr(c.offset, c.size));
    }

    std::vector<size_t> seenAt(q.size(), static_cast<size_t>(-1));
    long long best = -1;
    size_t bestStart = 0, bestCount = 0;
    for (size_t s = 0; s < words.size(); ++s) {
        long long shared = 0, length = 0;
        size_t next = wordStart[s]; // the first trigram position not yet counted
        for (size_t n = 1; n <= 3 && s + n <= words.size(); ++n) {
            if (n > 1)
                length += 1;
            length += lengths[s + n - 1];
            size_t end = wordEnd[s + n - 1];
            for (; next + 3 <= end; ++next) {
                int p = piece[next];
                if (p >= 0 && seenAt[static_cast<size_t>(p)] != s) {
                    seenAt[static_cast<size_t>(p)] = s;
                    ++shared;
                }
            }
            long long score = 3 * shared - std::llabs(length - queryLength) / 8;
            if (score > best) {
                best = score;
                bestStart = s;
                bestCount = n;
            }
        }
    }
    if (best < 1) return std::nullopt;
    FuzzyLocated out;
    for (size_t i = 0; i < bestCount; ++i) {
        if (i)
            out.match += ' ';
        out.match += words[bestStart + i];
    }
    out.score = best;
    size_t at = body.find(out.match);
    if (at != std::string::npos) {
        out.found = true;
        out.from = at;
        out.to = at + out.match.size();
    }
    return out;
}

// The snippet of a fuzzy hit: around the match, or, when the words stand apart
// by more than one blank, the chunk's first 120 characters.
std::string fuzzySnippet(const std::string &body, const FuzzyLocated &located) {
    if (located.found)
        return snippet(body, boundaries(body), located.from, located.to);
    std::string flat = body;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    auto b = boundaries(flat);
    return b.size() - 1 > 120 ? flat.substr(0, b[120]) + "\u2026" : flat;
}

// Asks `stop` while SQLite steps a statement, ending the statement once it
// answers true; the connection's handler is cleared again on the way out.
class Interrupter {
public:
    Interrupter(sqlite3 *db, const std::function<bool()> &stop) : db_(db), stop_(stop) {
        if (stop_)
            sqlite3_progress_handler(db_, 2000, &Interrupter::ask, this);
    }
    ~Interrupter() {
        if (stop_)
            sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    }
    Interrupter(const Interrupter &) = delete;
    Interrupter &operator=(const Interrupter &) = delete;
    bool stopped() {
        if (!stopped_ && stop_ && stop_())
            stopped_ = true;
        return stopped_;
    }

private:
    static int ask(void *self) { return static_cast<Interrupter *>(self)->stopped() ? 1 : 0; }
    sqlite3 *db_;
    const std::function<bool()> &stop_;
    bool stopped_ = false;
};

class QueryStatement {
public:
    QueryStatement(sqlite3 *db, const char *sql) {
        sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~QueryStatement() { sqlite3_finalize(stmt_); }
    QueryStatement(const QueryStatement &) = delete;
    QueryStatement &operator=(const QueryStatement &) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt *get() const { return stmt_; }
    void bind(int i, const std::string &text) {
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    std::string text(int col) const {
        const unsigned char *t = sqlite3_column_text(stmt_, col);
        return t ? std::string(reinterpret_cast<const char *>(t),
                               static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }

private:
    sqlite3_stmt *stmt_ = nullptr;
};

// "qm_hits(chunk_fts, span, cap)": how many times the matched phrase, `span`
// code points long, occurs in the row without overlapping, at most `cap`,
// from the positions the full-text index already holds for the match.
void hitCount(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *ctx, int argc,
              sqlite3_value **argv) {
    long long span = argc > 0 ? sqlite3_value_int64(argv[0]) : 1;
    long long cap = argc > 1 ? sqlite3_value_int64(argv[1]) : 1;
    int instances = 0;
    if (api->xInstCount(fts, &instances) != SQLITE_OK) {
        sqlite3_result_int64(ctx, 1);
        return;
    }
    long long count = 0, free = 0;
    for (int i = 0; i < instances && count < cap; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (api->xInst(fts, i, &phrase, &column, &offset) != SQLITE_OK)
            break;
        if (offset >= free) {
            ++count;
            free = offset + span;
        }
    }
    sqlite3_result_int64(ctx, std::max(count, 1LL));
}

// Makes qm_hits known to the connection once.
bool haveHitCount(sqlite3 *db) {
    if (QueryStatement probe(db, "SELECT qm_hits(chunk_fts, 1, 1) FROM chunk_fts WHERE 0;"); probe)
        return true;
    fts5_api *api = nullptr;
    {
        QueryStatement s(db, "SELECT fts5(?1);");
        if (!s)
            return false;
        sqlite3_bind_pointer(s.get(), 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(s.get());
    }
    if (!api || api->iVersion < 2)
        return false;
    return api->xCreateFunction(api, "qm_hits", nullptr, &hitCount, nullptr) == SQLITE_OK;
}

struct Place {
    std::string path, name, type;
};

Place placeOf(const std::string &path) {
    return {path, std::filesystem::path(path).filename().string(), QMSearchIndex::typeOfPath(path)};
}

} // namespace

std::vector<std::string> QMSearchIndex::trigrams(const std::string& text) {
    auto chars = platform::text::graphemes(platform::text::lowercase(text));
    std::vector<std::string> out;
    if (chars.size() < 3) return out;
    std::set<std::string> seen;
    for (size_t i = 0; i + 3 <= chars.size(); ++i) {
        std::string window = chars[i] + chars[i + 1] + chars[i + 2];
        if (window.find('"') != std::string::npos) continue;
        if (seen.insert(window).second) out.push_back(window);
    }
    return out;
}

std::optional<std::string> QMSearchIndex::queryRefusal(const std::string &query) {
    std::string q = platform::text::trimAsciiWhitespace(query);
    // Every character is at least one byte, so a short text needs no counting.
    if (q.size() <= kMaxQueryChars || characterCount(q) <= kMaxQueryChars)
        return std::nullopt;
    return std::string("The search text is too long: at most 1,000 characters.");
}

std::vector<QMDocResult> QMSearchIndex::searchExact(const std::string &query, int limitDocs,
                                                    int hitsPerDoc,
                                                    const std::function<bool()> &stop,
                                                    const Within *within) const {
    std::string q = platform::text::trimAsciiWhitespace(query);
    if (!isOpen() || limitDocs <= 0 || queryRefusal(q) || characterCount(q) <= 2)
        return {};
    if (within && within->empty())
        return {};
    Interrupter interrupter(db_, stop);
    WithinScope scoped(*this, within);
    const bool counted = haveHitCount(db_);
    const int cap = std::max(hitsPerDoc, 1);

    // Every matching chunk, narrow: no body, no sorting.
    struct Match {
        double rank;
        long long id;
        long long hits;
    };
    struct Doc {
        std::string path;
        long long count = 0;
        std::vector<Match> matches;
    };
    std::vector<Doc> docs;
    {
        std::unordered_map<std::string, size_t> byPath;
        const std::string sql =
            std::string(counted ? "SELECT f.rowid, c.path, bm25(chunk_fts), qm_hits(chunk_fts, ?2, ?3)\n"
                                : "SELECT f.rowid, c.path, bm25(chunk_fts), 1\n") +
            "FROM chunk_fts f JOIN chunk c ON c.id = f.rowid WHERE chunk_fts MATCH ?1" +
            (within ? " AND qm_within(c.path);" : ";");
        QueryStatement s(db_, sql.c_str());
        if (!s)
            return {};
        s.bind(1, ftsPhrase(q));
        if (counted) {
            sqlite3_bind_int64(s.get(), 2, static_cast<long long>(codePointCount(q)));
            sqlite3_bind_int(s.get(), 3, cap);
        }
        while (sqlite3_step(s.get()) == SQLITE_ROW) {
            std::string path = s.text(1);
            auto [it, added] = byPath.emplace(path, docs.size());
            if (added)
                docs.push_back({std::move(path), 0, {}});
            Doc &doc = docs[it->second];
            Match m{sqlite3_column_double(s.get(), 2), sqlite3_column_int64(s.get(), 0),
                    sqlite3_column_int64(s.get(), 3)};
            doc.count += m.hits;
            doc.matches.push_back(m);
        }
        if (interrupter.stopped())
            return {};
    }
    // Most hits first; among equals the document with the best-ranked chunk.
    for (Doc &doc : docs)
        std::sort(doc.matches.begin(), doc.matches.end(), [](const Match &a, const Match &b) {
            return a.rank != b.rank ? a.rank < b.rank : a.id < b.id;
        });
    std::sort(docs.begin(), docs.end(), [](const Doc &a, const Doc &b) {
        if (a.count != b.count)
            return a.count > b.count;
        const Match &x = a.matches.front(), &y = b.matches.front();
        return x.rank != y.rank ? x.rank < y.rank : x.id < y.id;
    });

    // The shown documents' hits, from their best chunks on until hitsPerDoc
    // are found. A document none of whose chunks the text search confirms
    // (the index folds case a little differently) is left out.
    std::vector<QMDocResult> results;
    QueryStatement chunk(db_, "SELECT atype, anchor, page, body FROM chunk WHERE id = ?;");
    if (!chunk)
        return {};
    bool stopped = false;
    for (const Doc &doc : docs) {
        if (stopped || static_cast<int>(results.size()) >= limitDocs)
            break;
        Place place = placeOf(doc.path);
        QMDocResult result{place.path, place.name, place.type, doc.count, {}, false};
        bool confirmed = hitsPerDoc <= 0;
        size_t read = 0;
        for (; read < doc.matches.size() && static_cast<int>(result.hits.size()) < hitsPerDoc;
             ++read) {
            if ((stopped = interrupter.stopped()))
                break;
            const Match &m = doc.matches[read];
            sqlite3_reset(chunk.get());
            sqlite3_bind_int64(chunk.get(), 1, m.id);
            if (sqlite3_step(chunk.get()) != SQLITE_ROW)
                continue;
            auto located = exactLocate(chunk.text(3), q, hitsPerDoc);
            result.count += static_cast<long long>(located.size()) - m.hits;
            if (!located.empty())
                confirmed = true;
            for (auto &l : located) {
                if (static_cast<int>(result.hits.size()) >= hitsPerDoc)
                    break;
                result.hits.push_back({place.path, place.name, place.type, chunk.text(0),
                                       chunk.text(1), sqlite3_column_int64(chunk.get(), 2),
                                       std::move(l.snippet), std::move(l.match), false});
            }
        }
        if (confirmed)
            results.push_back(std::move(result));
    }
    std::stable_sort(results.begin(), results.end(),
                     [](const QMDocResult &a, const QMDocResult &b) { return a.count > b.count; });
    return results;
}

std::vector<QMDocResult> QMSearchIndex::searchFuzzy(const std::string &query, int limitDocs,
                                                    int hitsPerDoc,
                                                    const std::function<bool()> &stop,
                                                    const Within *within) const {
    std::string q = platform::text::trimAsciiWhitespace(query);
    if (!isOpen() || queryRefusal(q) || characterCount(q) <= 2)
        return {};
    if (within && within->empty())
        return {};
    auto pieces = trigrams(q);
    if (pieces.empty()) return {};
    std::string expression;
    for (size_t i = 0; i < pieces.size(); ++i) expression += (i ? " OR " : "") + ftsPhrase(pieces[i]);
    const TrigramSet set(pieces);
    const long long queryLength = static_cast<long long>(characterCount(q));
    Interrupter interrupter(db_, stop);
    WithinScope scoped(*this, within);

    // The chunks in rank order, then each scored on its own, on as many
    // threads as the machine has; `stop` is asked on this thread only.
    struct Row {
        std::string path, atype, anchor;
        long long page = 0;
        std::shared_ptr<const std::string> body;
    };
    std::vector<Row> rows;
    {
        // Only the search's own documents compete for the 6000 places.
        const std::string sql = std::string("SELECT c.path, c.atype, c.anchor, c.page, c.body\n"
                                            "FROM chunk_fts f JOIN chunk c ON c.id = f.rowid\n"
                                            "WHERE chunk_fts MATCH ?") +
                                (within ? " AND qm_within(c.path)" : "") + " ORDER BY rank LIMIT 6000;";
        QueryStatement s(db_, sql.c_str());
        if (!s)
            return {};
        s.bind(1, expression);
        while (!interrupter.stopped() && sqlite3_step(s.get()) == SQLITE_ROW)
            rows.push_back({s.text(0), s.text(1), s.text(2), sqlite3_column_int64(s.get(), 3),
                            std::make_shared<const std::string>(s.text(4))});
        if (interrupter.stopped())
            return {};
    }
    std::vector<std::optional<FuzzyLocated>> located(rows.size());
    std::vector<char> done(rows.size(), 0);
    {
        std::atomic<size_t> next{0};
        std::atomic<bool> halt{false};
        auto work = [&](bool asks) {
            for (;;) {
                if (asks && interrupter.stopped())
                    halt = true;
                if (halt)
                    return;
                size_t i = next++;
                if (i >= rows.size())
                    return;
                located[i] = fuzzyLocate(*rows[i].body, queryLength, set);
                done[i] = 1;
            }
        };
        const size_t helpers = std::min<size_t>(
            std::max(std::thread::hardware_concurrency(), 1u) - 1, rows.size() / 64);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < helpers; ++t) {
            try {
                threads.emplace_back(work, false);
            } catch (const std::system_error &) {
                break; // fewer hands, same work
            }
        }
        work(true);
        for (auto &t : threads)
            t.join();
    }

    // Grouped in rank order, as far as every chunk before has been scored. The
    // kept hits' snippets are cut once the shown documents are known.
    struct Kept {
        QMHit hit;
        std::shared_ptr<const std::string> body;
        FuzzyLocated located;
    };
    struct Doc {
        Place place;
        long long count = 0;
        std::vector<Kept> kept;
    };
    std::vector<Doc> docs;
    std::unordered_map<std::string, size_t> byPath;
    for (size_t i = 0; i < rows.size() && done[i]; ++i) {
        if (!located[i] || located[i]->score <= 0)
            continue;
        Row &row = rows[i];
        auto [it, added] = byPath.emplace(row.path, docs.size());
        if (added)
            docs.push_back({placeOf(row.path), 0, {}});
        Doc &doc = docs[it->second];
        ++doc.count;
        if (static_cast<int>(doc.kept.size()) < hitsPerDoc)
            doc.kept.push_back({QMHit{doc.place.path,
                                      doc.place.name,
                                      doc.place.type,
                                      std::move(row.atype),
                                      std::move(row.anchor),
                                      row.page,
                                      {},
                                      located[i]->match,
                                      true},
                                row.body, std::move(*located[i])});
    }
    std::stable_sort(docs.begin(), docs.end(),
                     [](const Doc &a, const Doc &b) { return a.count > b.count; });
    if (static_cast<int>(docs.size()) > limitDocs)
        docs.resize(static_cast<size_t>(std::max(limitDocs, 0)));
    std::vector<QMDocResult> results;
    for (Doc &doc : docs) {
        QMDocResult result{doc.place.path, doc.place.name, doc.place.type, doc.count, {}, true};
        for (Kept &k : doc.kept) {
            k.hit.snippet = fuzzySnippet(*k.body, k.located);
            result.hits.push_back(std::move(k.hit));
        }
        results.push_back(std::move(result));
    }
    return results;
}
