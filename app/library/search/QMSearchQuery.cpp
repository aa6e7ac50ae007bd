// Searching the index: the exact phrase search and the trigram fuzzy search,
// grouped per document with snippets.
#include "app/library/search/QMSearchIndex.h"

#include "platform/text/Graphemes.h"
#include "platform/text/IcuRegex.h"
#include "platform/text/Utf8.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

using platform::text::graphemeBoundaries;
using platform::text::graphemeCount;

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

// Text around a byte range, `radius` characters each side, newlines as
// blanks, "…" where the text goes on.
// `b` are the text's grapheme boundaries, worked out once per chunk by callers
// that cut several snippets from it.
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
    std::vector<size_t> boundaries;
    for (const auto& m : platform::text::regexAllMatches("(?i)" + platform::text::regexQuote(query), body)) {
        if (boundaries.empty()) boundaries = graphemeBoundaries(body);
        size_t from = m.before.size();
        out.push_back({snippet(body, boundaries, from, from + m.text.size()), m.text});
        if (out.size() >= most) break;
    }
    return out;
}

struct FuzzyLocated {
    std::string snippet;
    std::string match;
    long long score;
};

std::optional<FuzzyLocated> fuzzyLocate(const std::string& body, const std::string& query,
                                        const std::set<std::string>& queryTrigrams) {
    if (queryTrigrams.empty()) return std::nullopt;
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i <= body.size(); ++i) {
        // "\r\n" is one character that is neither of its parts, so it joins.
        bool crlf = i + 1 < body.size() && body[i] == '\r' && body[i + 1] == '\n';
        if (i == body.size() || (!crlf && (body[i] == ' ' || body[i] == '\n' || body[i] == '\t' || body[i] == '\r'))) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else if (crlf) {
            word += "\r\n";
            ++i;
        } else {
            word += body[i];
        }
    }
    if (words.empty()) return std::nullopt;
    // Each word's lower-cased characters and length, worked out once; a window's
    // characters are its words' with one blank between them.
    std::vector<std::vector<std::string>> lowered;
    std::vector<long long> lengths;
    for (const auto& w : words) {
        lowered.push_back(platform::text::graphemes(platform::text::lowercase(w)));
        lengths.push_back(static_cast<long long>(graphemeCount(w)));
    }
    const long long queryLength = static_cast<long long>(graphemeCount(query));
    long long best = -1;
    size_t bestStart = 0, bestCount = 0;
    for (size_t s = 0; s < words.size(); ++s) {
        std::vector<std::string> chars;
        long long length = 0;
        for (size_t n = 1; n <= 3 && s + n <= words.size(); ++n) {
            if (n > 1) {
                chars.push_back(" ");
                length += 1;
            }
            const auto& next = lowered[s + n - 1];
            chars.insert(chars.end(), next.begin(), next.end());
            length += lengths[s + n - 1];
            std::set<std::string> seen;
            long long shared = 0;
            for (size_t i = 0; i + 3 <= chars.size(); ++i) {
                std::string t = chars[i] + chars[i + 1] + chars[i + 2];
                if (t.find('"') == std::string::npos && seen.insert(t).second) shared += queryTrigrams.count(t);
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
    std::string bestMatch;
    for (size_t i = 0; i < bestCount; ++i) bestMatch += (i ? " " : "") + words[bestStart + i];
    size_t at = body.find(bestMatch);
    if (at != std::string::npos) return FuzzyLocated{snippet(body, graphemeBoundaries(body), at, at + bestMatch.size()), bestMatch, best};
    std::string flat = body;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    auto b = graphemeBoundaries(flat);
    std::string cut = b.size() - 1 > 120 ? flat.substr(0, b[120]) + "\u2026" : flat;
    return FuzzyLocated{cut, bestMatch, best};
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

std::vector<QMSearchIndex::Row> QMSearchIndex::matchRows(const std::string& expression, int cap) const {
    std::vector<Row> rows;
    if (!db_) return rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "SELECT c.path, c.atype, c.anchor, c.page, c.body\n"
                           "FROM chunk_fts f JOIN chunk c ON c.id = f.rowid\n"
                           "WHERE chunk_fts MATCH ? ORDER BY rank LIMIT ?;",
                           -1, &stmt, nullptr) != SQLITE_OK)
        return rows;
    sqlite3_bind_text(stmt, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 2, cap);
    auto text = [&](int col) {
        const unsigned char* t = sqlite3_column_text(stmt, col);
        return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(stmt, col)))
                 : std::string();
    };
    while (sqlite3_step(stmt) == SQLITE_ROW)
        rows.push_back({text(0), text(1), text(2), sqlite3_column_int64(stmt, 3), text(4)});
    sqlite3_finalize(stmt);
    return rows;
}

std::vector<QMDocResult> QMSearchIndex::group(const std::vector<Row>& rows, const std::string& query, bool fuzzy,
                                              int limitDocs, int hitsPerDoc) const {
    auto queryTrigrams = trigrams(query);
    std::set<std::string> q(queryTrigrams.begin(), queryTrigrams.end());
    std::map<std::string, QMDocResult> byPath;
    std::vector<std::string> order;
    auto append = [&](QMHit hit) {
        auto it = byPath.find(hit.path);
        if (it == byPath.end()) {
            it = byPath.emplace(hit.path, QMDocResult{hit.path, hit.name, hit.type, 0, {}, hit.fuzzy}).first;
            order.push_back(hit.path);
        }
        QMDocResult& result = it->second;
        ++result.count;
        if (hit.fuzzy) result.fuzzy = true;
        if (static_cast<int>(result.hits.size()) < hitsPerDoc) result.hits.push_back(std::move(hit));
    };
    for (const Row& row : rows) {
        QMHit base{row.path, std::filesystem::path(row.path).filename().string(), typeOfPath(row.path), row.atype,
                   row.anchor, row.page, {}, {}, fuzzy};
        if (fuzzy) {
            auto located = fuzzyLocate(row.body, query, q);
            if (!located || located->score <= 0) continue;
            base.snippet = located->snippet;
            base.match = located->match;
            append(base);
        } else {
            for (auto& located : exactLocate(row.body, query, hitsPerDoc)) {
                QMHit hit = base;
                hit.snippet = located.snippet;
                hit.match = located.match;
                append(hit);
            }
        }
    }
    std::vector<QMDocResult> results;
    for (const auto& path : order) results.push_back(std::move(byPath[path]));
    std::stable_sort(results.begin(), results.end(),
                     [](const QMDocResult& a, const QMDocResult& b) { return a.count > b.count; });
    if (static_cast<int>(results.size()) > limitDocs) results.resize(static_cast<size_t>(std::max(limitDocs, 0)));
    return results;
}

std::vector<QMDocResult> QMSearchIndex::searchExact(const std::string& query, int limitDocs, int hitsPerDoc) const {
    std::string q = platform::text::trimAsciiWhitespace(query);
    if (!isOpen() || graphemeCount(q) <= 2) return {};
    return group(matchRows(ftsPhrase(q), limitDocs * hitsPerDoc * 2), q, false, limitDocs, hitsPerDoc);
}

std::vector<QMDocResult> QMSearchIndex::searchFuzzy(const std::string& query, int limitDocs, int hitsPerDoc) const {
    std::string q = platform::text::trimAsciiWhitespace(query);
    if (!isOpen() || graphemeCount(q) <= 2) return {};
    auto pieces = trigrams(q);
    if (pieces.empty()) return {};
    std::string expression;
    for (size_t i = 0; i < pieces.size(); ++i) expression += (i ? " OR " : "") + ftsPhrase(pieces[i]);
    return group(matchRows(expression, 6000), q, true, limitDocs, hitsPerDoc);
}
