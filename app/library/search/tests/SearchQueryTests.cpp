// The searches against the way they used to be worked out, hit by hit, and
// their bounds: refused queries, operators taken as text, cancellation.
#include "app/library/search/QMSearchIndex.h"
#include "platform/FileIO.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"
#include "platform/text/Graphemes.h"
#include "platform/text/IcuRegex.h"
#include "platform/text/Utf8.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

// The searches as they were first written: every matching chunk up to a row
// cap read in rank order, each located by a text search or by scoring every
// run of up to three words afresh. Kept here as the reference the faster
// searches must agree with.
namespace reference {

using platform::text::graphemeBoundaries;
using platform::text::graphemeCount;

// One matching chunk with the columns a hit is built from; page is 0 unless the query fills it.
struct Row {
    std::string path, atype, anchor;
    long long page = 0;
    std::string body;
};

// Wraps the text in double quotes and doubles the quotes inside, which is how FTS5 writes a
// string. Operators such as OR, NEAR or * then count as text. For example, 12" wide becomes "12""
// wide".
std::string ftsPhrase(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

// Cuts the text around the bytes from..to, with up to 48 graphemes of context on each side. The
// boundaries in b must be ascending byte offsets that begin with 0 and end with the text's size;
// without the leading 0 the subtraction below would wrap. In 200 ASCII characters with a match at
// 100 to 108, lo is 52 and hi is 156, so both ends get an ellipsis.
std::string snippet(const std::string &text, const std::vector<size_t> &b, size_t from, size_t to) {
    const size_t radius = 48;
    // Steps back to the boundary at or before from, while endIndex moves forward to the one at or
    // after to, so a match that begins or ends inside a grapheme still keeps that grapheme whole.
    size_t startIndex =
        static_cast<size_t>(std::upper_bound(b.begin(), b.end(), from) - b.begin()) - 1;
    size_t endIndex = static_cast<size_t>(std::lower_bound(b.begin(), b.end(), to) - b.begin());
    size_t lo = startIndex > radius ? startIndex - radius : 0;
    size_t hi = std::min(endIndex + radius, b.size() - 1);
    std::string part = text.substr(b[lo], b[hi] - b[lo]);
    // Line breaks become blanks one byte for one, so a CR LF pair leaves two blanks.
    for (char &c : part)
        if (c == '\n' || c == '\r')
            c = ' ';
    // Trims the ends after the cut. A part of nothing but blanks has no first character to find
    // and becomes empty, which also keeps npos out of the arithmetic.
    size_t s = part.find_first_not_of(" \t");
    size_t e = part.find_last_not_of(" \t");
    part = s == std::string::npos ? std::string() : part.substr(s, e - s + 1);
    // The ellipses depend on whether the window reached the ends of the text, not on what the
    // trimming took away.
    return (lo > 0 ? "\u2026" : "") + part + (hi < b.size() - 1 ? "\u2026" : "");
}

// Finds the query as literal text in any letter case and returns a snippet and the text as the
// body writes it for each match. Matches do not overlap: "aaa" in "aaaaaa" gives two, not four. A
// body without a match gives an empty list, so its chunk adds nothing.
std::vector<std::pair<std::string, std::string>> exactLocate(const std::string &body,
                                                             const std::string &query, int cap) {
    std::vector<std::pair<std::string, std::string>> out;
    // A cap of zero or less still allows one match, since the loop adds before it compares.
    size_t most = static_cast<size_t>(std::max(cap, 1));
    std::vector<size_t> boundaries;
    for (const auto &m :
         platform::text::regexAllMatches("(?i)" + platform::text::regexQuote(query), body)) {
        // The boundaries are worked out once, at the first match, and serve the later matches of
        // the same body.
        if (boundaries.empty())
            boundaries = graphemeBoundaries(body);
        size_t from = m.before.size();
        out.emplace_back(snippet(body, boundaries, from, from + m.text.size()), m.text);
        if (out.size() >= most)
            break;
    }
    return out;
}

struct FuzzyLocated {
    std::string snippet, match;
    long long score;
};

// Scores every run of one to three words by the trigrams it shares with the query and returns the
// best run with a snippet. Gives nothing when the query has no trigrams, the body has no words, or
// no run scores at least 1.
std::optional<FuzzyLocated> fuzzyLocate(const std::string &body, const std::string &query,
                                        const std::set<std::string> &queryTrigrams) {
    if (queryTrigrams.empty())
        return std::nullopt;
    std::vector<std::string> words;
    std::string word;
    // Runs one step past the last byte so that a word ending the body is stored too; the test for
    // the end comes first in the condition, so no blank is looked for beyond the text.
    for (size_t i = 0; i <= body.size(); ++i) {
        // A CR LF pair does not part words but stays inside one, while a lone CR or LF does part
        // them. "Windows\r\nline endings" therefore gives two words, "Windows\r\nline" and
        // "endings".
        bool crlf = i + 1 < body.size() && body[i] == '\r' && body[i + 1] == '\n';
        if (i == body.size() ||
            (!crlf && (body[i] == ' ' || body[i] == '\n' || body[i] == '\t' || body[i] == '\r'))) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else if (crlf) {
            word += "\r\n";
            // Skips the LF already added with its CR, which would otherwise be read as a blank and
            // end the word.
            ++i;
        } else {
            word += body[i];
        }
    }
    if (words.empty())
        return std::nullopt;
    std::vector<std::vector<std::string>> lowered;
    std::vector<long long> lengths;
    for (const auto &w : words) {
        lowered.push_back(platform::text::graphemes(platform::text::lowercase(w)));
        // The length is that of the word as written, while the trigrams come from its lowercase
        // form.
        lengths.push_back(static_cast<long long>(graphemeCount(w)));
    }
    const long long queryLength = static_cast<long long>(graphemeCount(query));
    // Only a strictly higher score replaces the best, so among equal runs the earliest start wins,
    // and at one start the fewest words.
    long long best = -1;
    size_t bestStart = 0, bestCount = 0;
    for (size_t s = 0; s < words.size(); ++s) {
        std::vector<std::string> chars;
        long long length = 0;
        for (size_t n = 1; n <= 3 && s + n <= words.size(); ++n) {
            // The run grows word by word in the same list, and the blank between words is a
            // character of its own, so trigrams reaching across a word border count as well.
            if (n > 1) {
                chars.push_back(" ");
                length += 1;
            }
            const auto &next = lowered[s + n - 1];
            chars.insert(chars.end(), next.begin(), next.end());
            length += lengths[s + n - 1];
            // Each distinct trigram of the run counts once, however often it recurs, and those
            // holding a double quote are passed over. The set starts afresh for each run length
            // because chars still holds the earlier words.
            std::set<std::string> seen;
            long long shared = 0;
            // Written as a sum because chars.size() - 3 would wrap for a run of fewer than three
            // characters.
            for (size_t i = 0; i + 3 <= chars.size(); ++i) {
                std::string t = chars[i] + chars[i + 1] + chars[i + 2];
                if (t.find('"') == std::string::npos && seen.insert(t).second)
                    shared += queryTrigrams.count(t);
            }
            // Three points for each shared trigram, less one for every full eight characters of
            // difference in length. Four shared trigrams with lengths 9 and 7 give 3 * 4 - 2 / 8 =
            // 12; a difference of 17 would cost 2.
            long long score = 3 * shared - std::llabs(length - queryLength) / 8;
            if (score > best) {
                best = score;
                bestStart = s;
                bestCount = n;
            }
        }
    }
    if (best < 1)
        return std::nullopt;
    // The words are joined by single blanks whatever stood between them in the body, so a run
    // written with two blanks or a line break between its words is not found by the search below.
    std::string bestMatch;
    for (size_t i = 0; i < bestCount; ++i)
        bestMatch += (i ? " " : "") + words[bestStart + i];
    size_t at = body.find(bestMatch);
    if (at != std::string::npos)
        return FuzzyLocated{snippet(body, graphemeBoundaries(body), at, at + bestMatch.size()),
                            bestMatch, best};
    // The run does not stand in the body as joined, so the snippet is the chunk's start, up to 120
    // graphemes.
    std::string flat = body;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    // Boundaries are taken from the changed text, not from the body: once the LF of a CR LF pair
    // is a blank, what was one grapheme is two.
    auto b = graphemeBoundaries(flat);
    std::string cut = b.size() - 1 > 120 ? flat.substr(0, b[120]) + "\u2026" : flat;
    return FuzzyLocated{cut, bestMatch, best};
}

// Reads the chunks that match an FTS5 expression, best rank first and at most cap of them, over a
// connection of its own to the index's database file. A statement that cannot be prepared gives no
// rows, and an error while stepping ends the loop just as the last row does.
std::vector<Row> matchRows(const std::string &dbPath, const std::string &expression, int cap) {
    std::vector<Row> rows;
    sqlite3 *db = nullptr;
    sqlite3_open(dbPath.c_str(), &db);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT c.path, c.atype, c.anchor, c.page, c.body\n"
                           "FROM chunk_fts f JOIN chunk c ON c.id = f.rowid\n"
                           "WHERE chunk_fts MATCH ? ORDER BY rank LIMIT ?;",
                           -1, &stmt, nullptr) == SQLITE_OK) {
        // SQLITE_TRANSIENT makes SQLite take its own copy of the expression.
        sqlite3_bind_text(stmt, 1, expression.data(), static_cast<int>(expression.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 2, cap);
        // Takes the length from SQLite rather than from a terminating zero, so a body holding zero
        // bytes comes through whole; a NULL column becomes an empty string.
        auto text = [&](int col) {
            const unsigned char *t = sqlite3_column_text(stmt, col);
            return t ? std::string(reinterpret_cast<const char *>(t),
                                   static_cast<size_t>(sqlite3_column_bytes(stmt, col)))
                     : std::string();
        };
        while (sqlite3_step(stmt) == SQLITE_ROW)
            rows.push_back({text(0), text(1), text(2), sqlite3_column_int64(stmt, 3), text(4)});
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// Turns the chunks into one result per document. Documents are gathered in the order their first
// hit appears, which is rank order, and then sorted by count.
std::vector<QMDocResult> group(const std::vector<Row> &rows, const std::string &query, bool fuzzy,
                               int limitDocs, int hitsPerDoc) {
    auto queryTrigrams = QMSearchIndex::trigrams(query);
    std::set<std::string> q(queryTrigrams.begin(), queryTrigrams.end());
    std::map<std::string, QMDocResult> byPath;
    std::vector<std::string> order;
    auto append = [&](QMHit hit) {
        auto it = byPath.find(hit.path);
        if (it == byPath.end()) {
            it = byPath
                     .emplace(hit.path, QMDocResult{hit.path, hit.name, hit.type, 0, {}, hit.fuzzy})
                     .first;
            order.push_back(hit.path);
        }
        QMDocResult &result = it->second;
        // Counts every hit handed in, while the list below keeps only the first hitsPerDoc, so
        // count can exceed the number of hits.
        ++result.count;
        if (hit.fuzzy)
            result.fuzzy = true;
        if (static_cast<int>(result.hits.size()) < hitsPerDoc)
            result.hits.push_back(std::move(hit));
    };
    for (const Row &row : rows) {
        QMHit base{row.path,
                   fs::path(row.path).filename().string(),
                   QMSearchIndex::typeOfPath(row.path),
                   row.atype,
                   row.anchor,
                   row.page,
                   {},
                   {},
                   fuzzy};
        if (fuzzy) {
            auto located = fuzzyLocate(row.body, query, q);
            if (!located || located->score <= 0)
                continue;
            base.snippet = located->snippet;
            base.match = located->match;
            append(base);
        } else {
            // The cap applies to each chunk as well, so a chunk with six matches adds only four to
            // the count when hitsPerDoc is 4.
            for (auto &[snippetText, match] : exactLocate(row.body, query, hitsPerDoc)) {
                QMHit hit = base;
                hit.snippet = snippetText;
                hit.match = match;
                append(hit);
            }
        }
    }
    std::vector<QMDocResult> results;
    // Each path stands in the order list once, so no result is moved from twice.
    for (const auto &path : order)
        results.push_back(std::move(byPath[path]));
    // The sort has to be stable: documents with equal counts stay in rank order.
    std::stable_sort(results.begin(), results.end(),
                     [](const QMDocResult &a, const QMDocResult &b) { return a.count > b.count; });
    // Cuts only after sorting, so the documents with the most hits remain; a negative limit leaves
    // none.
    if (static_cast<int>(results.size()) > limitDocs)
        results.resize(static_cast<size_t>(std::max(limitDocs, 0)));
    return results;
}

// `rowCap` was limitDocs × hitsPerDoc × 2; the search now reads as if there
// were none.
std::vector<QMDocResult> searchExact(const std::string &dbPath, const std::string &query,
                                     int limitDocs, int hitsPerDoc, int rowCap) {
    std::string q = platform::text::trimAsciiWhitespace(query);
    // Measured after trimming and in graphemes, so "  ab " gives no results although it has five
    // bytes.
    if (graphemeCount(q) <= 2)
        return {};
    return group(matchRows(dbPath, ftsPhrase(q), rowCap), q, false, limitDocs, hitsPerDoc);
}

// Joins the query's quoted trigrams with OR, such as "abc" OR "bcd", so one shared trigram is
// enough to make a chunk a candidate. At most 6000 candidates are read by rank, and fuzzyLocate
// then decides which of them are hits.
std::vector<QMDocResult> searchFuzzy(const std::string &dbPath, const std::string &query,
                                     int limitDocs, int hitsPerDoc) {
    std::string q = platform::text::trimAsciiWhitespace(query);
    if (graphemeCount(q) <= 2)
        return {};
    auto pieces = QMSearchIndex::trigrams(q);
    if (pieces.empty())
        return {};
    std::string expression;
    for (size_t i = 0; i < pieces.size(); ++i)
        expression += (i ? " OR " : "") + ftsPhrase(pieces[i]);
    return group(matchRows(dbPath, expression, 6000), q, true, limitDocs, hitsPerDoc);
}

} // namespace reference

// Every field of every result and hit, one per line, so a difference shows
// where it lies.
std::string describe(const std::vector<QMDocResult> &results) {
    std::string out;
    for (const auto &r : results) {
        out += r.name + " [" + r.type + "] count " + std::to_string(r.count) +
               (r.fuzzy ? " fuzzy" : "") + " (" + r.path + ")\n";
        // The reference files each hit under its own path, so OTHER PATH can only come from the
        // tested search and then shows up as a difference.
        for (const auto &h : r.hits)
            out += "  " + h.atype + " " + h.anchor + " p" + std::to_string(h.page) + " match «" +
                   h.match + "» snippet «" + h.snippet + "»" + (h.fuzzy ? " fuzzy" : "") +
                   (h.path != r.path ? " OTHER PATH" : "") + "\n";
    }
    return out;
}

// Sums the hits that were kept, not the count fields, which also include hits beyond the cap.
long long totalHits(const std::vector<QMDocResult> &results) {
    long long n = 0;
    for (const auto &r : results)
        n += static_cast<long long>(r.hits.size());
    return n;
}

// Builds one folder of documents and one index for the whole suite. The tests share them and only
// query, so their order does not matter; a test that changed the index would alter the answers of
// the others.
class SearchQueryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new fs::path(qmtest::makeScratchDir("query"));
        fs::path docs = *root_ / "docs";
        fs::create_directories(docs);
        // A file added here also changes the number TheFixtureIsIndexed expects.
        auto put = [&](const std::string &name, const std::string &text) {
            platform::FileIO::writeAtomic(docs / name, text);
        };
        // The second "Bartholomew  Hennessey" has two blanks on purpose: the joined match is not
        // found in that line, which sends the fuzzy search to the snippet made of the chunk's
        // start.
        put("people.txt",
            "Bartholomew Hennessey met us on Tuesday\nunrelated line about lunch\n"
            "Bartholomew  Hennessey again, two blanks apart\nHENNESSEY & SONS, Ltd.\n");
        put("contracts.md",
            "The termination clause requires notice.\n\nPayment terms: net thirty days after the "
            "invoice date; late payment accrues interest.\n\nThe contract was signed by both "
            "parties in the presence of a notary.\n\nNotice periods differ for each contract.\n");
        put("crlf.txt", "Windows\r\nline endings\r\nwith contract words\r\n\r\nand a second "
                        "paragraph of payment");
        // Holds the same letters in several forms: a composed and a decomposed accent, inner and
        // final sigma, sharp s beside SS, an emoji joined from two, flags made of letter pairs,
        // and a combining mark that follows a line break.
        put("unicode.txt",
            "Caf\u00e9 au lait, cafe\u0301 cr\u00e8me and CAF\u00c9 noir\n"
            "\u039f\u0394\u039f\u03a3 \u03c3\u03bf\u03c6\u03bf\u03c2 "
            "\u03a3\u039f\u03a6\u039f\u03a3 "
            "words\n"
            "emoji \U0001F469\u200D\U0001F4BB at the desk and \U0001F1EB\U0001F1F7 flags\n"
            "Stra\u00dfe and STRASSE, na\u00efve and naive\n"
            "\u0301leading mark after a blank\n");
        // Runs of one letter, where matches could overlap, and double quotes inside the text,
        // which ftsPhrase has to double.
        put("repeats.txt", "aaaa aaaaaa aaa\naaaaaaa\nbaaaaaaa\naaaaaaac\n"
                           "contract contract contract contract\nContractContract\n"
                           "12\" wide and 3\" high\n\"quoted\" words\n");
        // Text that looks like FTS5 query syntax; the refusal test searches for these pieces and
        // expects them to be found as written.
        put("ops.txt", "use a OR b here\nthe NEAR(x y) form\nstar*power\nbody:use and {body}: x\n"
                       "-minus AND (paren\n^start of it\n");
        // Many lines of words from a small vocabulary, so a query meets many
        // chunks in many documents and the cut-offs come into play.
        std::mt19937 rng(5);
        // The generator has a fixed seed and its raw output is reduced by remainder, so every run
        // writes the same documents. Changing the vocabulary or the order of the draws changes all
        // twelve.
        const std::vector<std::string> vocabulary = {
            "contract", "payment", "notice",  "terminate", "clause",   "invoice",
            "party",    "signed",  "witness", "deliver",   "goods",    "period",
            "interest", "late",    "thirty",  "days",      "the",      "of",
            "and",      "Tuesday", "lunch",   "notary",    "presence", "terms"};
        for (int d = 0; d < 12; ++d) {
            std::string text;
            // Gives 5 to 44 lines of 1 to 14 words each; roughly one line in five is followed by
            // an empty line.
            int lines = 5 + static_cast<int>(rng() % 40);
            for (int l = 0; l < lines; ++l) {
                int words = 1 + static_cast<int>(rng() % 14);
                for (int w = 0; w < words; ++w)
                    text += (w ? " " : "") + vocabulary[rng() % vocabulary.size()];
                text += rng() % 5 == 0 ? "\n\n" : "\n";
            }
            put("gen" + std::to_string(d) + ".txt", text);
        }
        qmtest::PdfFixture pdf;
        pdf.add({.marker = "Quarterly report",
                 .useDefaultMarker = false,
                 .texts = {{72, 600, 12, "The contract payment was late by thirty days."},
                           {72, 580, 12, "Bartholomew signed the invoice on Tuesday."}}})
            .add(
                {.marker = "Annex",
                 .useDefaultMarker = false,
                 .texts = {{72, 600, 12, "Stra\u00dfe caf\u00e9 na\u00efve notice period terms"},
                           {72, 580, 12, "contract contract and more contract text on page two"}}});
        pdf.write(docs / "report.pdf");

        // The database lies beside the docs folder, not in it, so indexing the folder does not
        // meet the index's own file.
        dbPath_ = new std::string((*root_ / "db" / "searchindex.db").string());
        index_ = new QMSearchIndex(*dbPath_);
        // The tests query at once and the reference reads the same database file, so the index has
        // to be filled by the time this returns.
        index_->reindex({docs.string()}, {});
    }
    // Frees the objects only; deleting root_ drops the path and leaves the folder on disk.
    static void TearDownTestSuite() {
        delete index_;
        delete dbPath_;
        delete root_;
    }
    static fs::path *root_;
    static std::string *dbPath_;
    static QMSearchIndex *index_;
};

fs::path *SearchQueryTest::root_ = nullptr;
std::string *SearchQueryTest::dbPath_ = nullptr;
QMSearchIndex *SearchQueryTest::index_ = nullptr;

} // namespace

// Guards the comparisons below: with an empty index the search and the reference could agree on
// having found nothing.
TEST_F(SearchQueryTest, TheFixtureIsIndexed) {
    ASSERT_TRUE(index_->isOpen());
    EXPECT_EQ(index_->fileCount(), 19) << "six texts, twelve generated, one PDF";
    EXPECT_EQ(index_->searchExact("Quarterly report").size(), 1u)
        << "the PDF's text is in the index";
}

// The fuzzy search gives what it always gave, hit by hit: same documents in
// the same order, same counts, same hits with the same snippets and matches.
TEST_F(SearchQueryTest, FuzzyAnswersAreTheReferenceAnswers) {
    // The limits go to both the search and the reference, so a case can also test where the lists
    // are cut.
    struct Case {
        std::string query;
        int limitDocs = 200, hitsPerDoc = 20;
    };
    const std::vector<Case> cases = {
        {"Bartolomew Henessey"},
        {"Hennesy"},
        {"contrct"},
        {"paymnet terms"},
        {"the termination clase requires notise"}, // five words, two slips
        {"late paymant accrues interest on"},      // five words
        {"Contract signed by both partys", 3, 2},  // cut to 3 documents, 2 hits each
        {"notice period", 1, 1},
        {"caf\u00e9 creme"},
        {"CAFE\u0301"},
        {"\u03bf\u03b4\u03bf\u03c2 \u03c3\u03bf\u03c6\u03bf\u03c3"}, // final and inner sigma
        {"Strasse naive"},
        {"\U0001F469\u200D\U0001F4BB desk"},
        {"\u0301leading mark"},
        {"12\" wide"},
        {"\"quoted\" words"},
        {"aaaaa"},
        {"windows line\r\nendings"},
        {"Tuesday lunch notary presence witness"},
        {"QMPAGE annex"},
        {"zzzqqqxxx"},
        {"  goods deliverd  "},
        {"star*power NEAR(x y)"},
    };
    for (const auto &c : cases) {
        // The reference works on the chunks the index stored, so a difference lies in the
        // searching and not in how the files were split.
        auto expected = reference::searchFuzzy(*dbPath_, c.query, c.limitDocs, c.hitsPerDoc);
        auto got = index_->searchFuzzy(c.query, c.limitDocs, c.hitsPerDoc);
        EXPECT_EQ(describe(got), describe(expected)) << "query «" << c.query << "»";
    }
    // The table reaches the interesting paths: hits, misses, and runs whose
    // words stand apart by more than one blank (the snippet is the chunk's start).
    EXPECT_FALSE(index_->searchFuzzy("Bartolomew Henessey").empty());
    EXPECT_TRUE(index_->searchFuzzy("zzzqqqxxx").empty());
    bool apart = false;
    for (const auto &r : index_->searchFuzzy("Bartolomew Henessey"))
        for (const auto &h : r.hits)
            apart = apart || h.snippet.find("two blanks apart") != std::string::npos;
    EXPECT_TRUE(apart);
}

// The exact search agrees with the reference read without its row cap, and so
// counts every hit where the cap cut the reference short.
TEST_F(SearchQueryTest, ExactAnswersAreTheReferenceAnswers) {
    struct Case {
        std::string query;
        int limitDocs = 300, hitsPerDoc = 40;
    };
    const std::vector<Case> cases = {
        {"contract"},
        {"Contract", 4, 3},
        {"payment terms"},
        {"the"},
        {"aaa"},
        {"aaaa"},
        {"aaa", 300,
         4}, // overlapping runs count as the text search counts them, also in chunks not read
        {"12\" wide"},
        {"\"quoted\""},
        {"caf\u00e9"},
        {"CAF\u00c9"},
        {"\u03c3\u03bf\u03c6\u03bf\u03c3"},
        {"stra\u00dfe"},
        {"windows\r\nline"},
        {"NEAR(x y)"},
        {"star*"},
        {"body:use"},
        {"zzzqqqxxx"},
        {"of the", 5, 40},
        {"Bartholomew"},
    };
    for (const auto &c : cases) {
        // The last argument is the row cap, set so high that it leaves out none of this fixture's
        // chunks.
        auto expected =
            reference::searchExact(*dbPath_, c.query, c.limitDocs, c.hitsPerDoc, 1 << 30);
        auto got = index_->searchExact(c.query, c.limitDocs, c.hitsPerDoc);
        EXPECT_EQ(describe(got), describe(expected)) << "query «" << c.query << "»";
    }

    // Where the reference read too few rows, the count is still every hit.
    auto reference = reference::searchExact(*dbPath_, "contract", 1, 1, 2);
    // With a row cap of 2 and one hit per chunk, the reference above cannot count more than 2;
    // this call has the same document and hit limits but no row cap.
    auto counted = index_->searchExact("contract", 1, 1);
    ASSERT_EQ(counted.size(), 1u);
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_EQ(counted[0].hits.size(), 1u);
    long long every = 0;
    // Looks up the same document in a list that is not cut to one. The hit limit stays at 1
    // because the count depends on it: a chunk adds no more matches than the limit allows.
    for (const auto &r : index_->searchExact("contract", 300, 1))
        if (r.path == counted[0].path)
            every = r.count;
    EXPECT_EQ(counted[0].count, every) << "the same count however few hits are kept";
    EXPECT_GT(counted[0].count, reference[0].count)
        << "the reference counted only the two rows it read";
}

TEST_F(SearchQueryTest, QueriesAreAnsweredOrRefusedWithASentence) {
    // The exact wording is part of the test, so a changed message has to be changed here too.
    const std::string refusal = "The search text is too long: at most 1,000 characters.";
    std::string tenThousand;
    while (tenThousand.size() < 10000)
        tenThousand += "contract payment notice ";
    // The phrase is 24 bytes long, so the loop stops at 417 copies, 10,008 bytes, and this trims
    // it to exactly 10,000.
    tenThousand.resize(10000);
    // A thousand characters but two thousand bytes in UTF-8, so a limit counted in bytes would
    // refuse it.
    std::string accented;
    for (int i = 0; i < 1000; ++i)
        accented += "\u00e9";
    struct Case {
        std::string query;
        bool refused;
        std::string exactIn; // the document the exact search finds; empty when none
    };
    // Read as query syntax, some of these would be errors and x" OR "alone would be two
    // alternatives. The runs of 1,000 and 1,001 letters stand on either side of the limit.
    const std::vector<Case> cases = {
        {"\"quoted\" words", false, "repeats.txt"},
        {"x\" OR \"alone", false, ""},
        {"NEAR(x y)", false, "ops.txt"},
        {"body:use", false, "ops.txt"},
        {"{body}: x", false, "ops.txt"},
        {"star*", false, "ops.txt"},
        {"-minus AND (paren", false, "ops.txt"},
        {"^start", false, "ops.txt"},
        {"use a OR b", false, "ops.txt"},
        {"*", false, ""},
        {"\"\"\"", false, ""},
        {tenThousand, true, ""},
        {std::string(1000, 'q'), false, ""},
        {std::string(1001, 'q'), true, ""},
        {"  " + std::string(1000, 'q') + "\n", false, ""}, // the blanks around do not count
        {accented, false, ""},                             // characters, not bytes
        {accented + "\u00e9", true, ""},
        {std::string(200000, 'w'), true, ""},
    };
    for (const auto &c : cases) {
        // Only the first 40 bytes and the size go into the label, so a failure with the longest
        // query stays readable.
        const std::string label =
            c.query.substr(0, 40) + " (" + std::to_string(c.query.size()) + " bytes)";
        // The refusal is asked for separately from the searches, and both are checked: a caller
        // that does not ask first still gets empty results for a refused query.
        auto why = QMSearchIndex::queryRefusal(c.query);
        auto exact = index_->searchExact(c.query);
        auto fuzzy = index_->searchFuzzy(c.query);
        if (c.refused) {
            ASSERT_TRUE(why.has_value()) << label;
            EXPECT_EQ(*why, refusal);
            EXPECT_TRUE(exact.empty()) << label;
            EXPECT_TRUE(fuzzy.empty()) << label;
            continue;
        }
        EXPECT_FALSE(why.has_value()) << label;
        // Only the exact search has to come back empty here; the fuzzy search may still find
        // something similar.
        if (c.exactIn.empty()) {
            EXPECT_TRUE(exact.empty()) << label;
        } else {
            ASSERT_EQ(exact.size(), 1u) << label;
            EXPECT_EQ(exact[0].name, c.exactIn) << label;
            // The match is the document's own spelling, so a query with an exactIn must use the
            // same letter case as the file.
            EXPECT_EQ(exact[0].hits[0].match, platform::text::trimAsciiWhitespace(c.query))
                << label;
        }
        // Text with three characters in a row that the folder also holds gives
        // fuzzy hits: the query reached the index and was not rejected by it.
        if (!c.exactIn.empty()) {
            EXPECT_FALSE(fuzzy.empty()) << label;
        }
    }
}

TEST_F(SearchQueryTest, ARunningSearchStopsWhenAsked) {
    const std::string query = "contract payment notice terms";
    auto fullFuzzy = index_->searchFuzzy(query);
    auto fullExact = index_->searchExact("the");
    // The full answers must be large enough for a partial one to be smaller; otherwise the
    // comparisons below would prove nothing.
    ASSERT_GT(totalHits(fullFuzzy), 20);
    ASSERT_GT(fullExact.size(), 5u);

    // Stopped before it starts: nothing.
    auto always = [] { return true; };
    EXPECT_TRUE(index_->searchFuzzy(query, 200, 20, always).empty());
    EXPECT_TRUE(index_->searchExact("the", 300, 40, always).empty());

    // Stopped part way: what was found so far, and the search is not asked again.
    for (int at : {2, 10, 40}) {
        int asked = 0;
        // Answers true from question number at onwards. Since every call is counted, asked equal
        // to at shows that the search got that far and did not ask again.
        auto stop = [&] { return ++asked >= at; };
        auto partial = index_->searchFuzzy(query, 200, 20, stop);
        EXPECT_EQ(asked, at) << "fuzzy, stopped at " << at;
        EXPECT_LT(totalHits(partial), totalHits(fullFuzzy)) << at;
        // A document begun before the stop must not be left in the answer without a hit.
        for (const auto &r : partial)
            EXPECT_FALSE(r.hits.empty());

        // The stop function shares this counter, so without the reset it would answer true at the
        // first question.
        asked = 0;
        auto partialExact = index_->searchExact("the", 300, 40, stop);
        // Only an upper bound here: the exact search need not ask as often as the fuzzy one, but
        // must not go on asking after the stop.
        EXPECT_LE(asked, at) << "exact, stopped at " << at;
        EXPECT_LT(partialExact.size(), fullExact.size()) << at;
    }
    // A stop that never answers true changes nothing.
    auto never = [] { return false; };
    // The limits are written out because the stop function comes after them; they have to match
    // what the calls without limits at the top of this test use.
    EXPECT_EQ(describe(index_->searchFuzzy(query, 200, 20, never)), describe(fullFuzzy));
    EXPECT_EQ(describe(index_->searchExact("the", 300, 40, never)), describe(fullExact));
}
