// The direct search of PDF files: candidates from the explicit files and the
// folder walk, each document's own text (or its cached OCR text) searched
// page by page within fixed caps, and the payload the pages read.
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/PdfPageText.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/text/CaselessFind.h"
#include "platform/text/Graphemes.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;
using nlohmann::json;
using platform::pdf::PdfDocument;
using platform::text::TextRange;

namespace {

// Stops the folder walk; explicit files are added without this limit.
constexpr size_t kMaxCandidates = 4000;
constexpr size_t kMaxDocs = 300;      // documents with matches
constexpr size_t kHitsPerDoc = 40;    // hits built (with snippet and rectangles)
constexpr long long kEnoughCount = 161; // with every hit built, a document's scan ends here
// Limits the count on one page. A new page is begun only while a document has at most 160 matches
// or lacks its full set of hits, so a document's count stays within 160 + 5001 = 5161.
constexpr long long kPageCountCap = 5001;
constexpr size_t kMaxScannedNoText = 300;
constexpr size_t kSnippetReach = 48; // characters either side of a match
// Includes the calling thread.
constexpr size_t kScanThreads = 4;

bool isPdfName(const fs::path& p) {
    std::string ext = p.extension().string();
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // of non-ASCII names can be.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".pdf";
}

// The PDFs under a folder, names in order within each folder, depth first.
// Hidden entries and symbolic links are passed over (a link to a folder could
// lead back up the tree); an unreadable folder gives nothing.
void walkPdfs(const fs::path& folder, std::vector<std::string>& out, std::set<std::string>& taken) {
    for (const auto& entry : platform::FileIO::sortedEntries(folder)) {
        // Tested at every level, so a full list also ends the folders further up. `taken` is
        // shared with the explicit files, so a path given both ways is listed once; paths are
        // compared as text.
        if (out.size() >= kMaxCandidates) return;
        const std::string name = entry.path().filename().string();
        std::error_code typeEc;
        if (name.empty() || name[0] == '.' || entry.is_symlink(typeEc)) continue;
        if (entry.is_directory(typeEc)) {
            walkPdfs(entry.path(), out, taken);
        } else if (isPdfName(entry.path()) && taken.insert(entry.path().string()).second) {
            out.push_back(entry.path().string());
        }
    }
}

// Explicit files come first and keep their order, which later decides ties and which documents fit
// under the caps. They must exist, but their extension is not checked.
std::vector<std::string> candidates(const std::vector<std::string>& dirs, const std::vector<std::string>& files) {
    std::vector<std::string> out;
    std::set<std::string> taken;
    for (const auto& f : files) {
        std::error_code ec;
        if (fs::exists(f, ec) && taken.insert(f).second) out.push_back(f);
    }
    for (const auto& d : dirs) {
        if (out.size() >= kMaxCandidates) break;
        walkPdfs(d, out, taken);
    }
    return out;
}

// Line breaks are not in the list, since snippet turns them into spaces before trimming.
bool isHorizontalSpace(char32_t c) {
    return c == ' ' || c == '\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point that ends at byte `end` (end > 0) and its length.
std::pair<char32_t, size_t> lastCodePoint(const std::string& s, size_t end) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so stepping back over them finds the lead
    // byte.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c = static_cast<unsigned char>(s[start]);
    const size_t n = end - start;
    if (n > 1) {
        // Strips the length bits from the lead byte: the mask is 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. For E2 80 83 this leaves 2, and the loop makes 0x80, then 0x2003.
        c &= 0x3F >> (n - 1);
        for (size_t i = start + 1; i < end; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    }
    return {c, n};
}

// Needs `begin` below the size. It finds where the code point ends and leaves the decoding to
// lastCodePoint.
std::pair<char32_t, size_t> firstCodePoint(const std::string& s, size_t begin) {
    size_t end = begin + 1;
    while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
    return {lastCodePoint(s, end).first, end - begin};
}

// Works by whole code points, so a multi-byte space is removed entirely or not at all. In a string
// of spaces the first loop moves `b` up to `e`, the second does not run, and the result is empty.
std::string trimHorizontal(std::string s) {
    size_t b = 0, e = s.size();
    while (b < e) {
        auto [c, n] = firstCodePoint(s, b);
        if (!isHorizontalSpace(c)) break;
        b += n;
    }
    while (e > b) {
        auto [c, n] = lastCodePoint(s, e);
        if (!isHorizontalSpace(c)) break;
        e -= n;
    }
    return s.substr(b, e - b);
}

// Up to 48 characters either side of the match, line breaks as spaces, an
// ellipsis where the page text goes on.
std::string snippet(const std::string& text, const std::vector<size_t>& bounds, const TextRange& match) {
    // `bounds` holds the byte offsets of the character boundaries, with the end of the text last,
    // so indexes into it count characters. A match over characters 100 to 104 of a long page gives
    // the window 52 to 152, with an ellipsis at both ends; one starting at character 10 begins at
    // 0 and has none in front.
    const size_t first = static_cast<size_t>(std::lower_bound(bounds.begin(), bounds.end(), match.begin) - bounds.begin());
    const size_t last = static_cast<size_t>(std::lower_bound(bounds.begin(), bounds.end(), match.end) - bounds.begin());
    const size_t from = first > kSnippetReach ? first - kSnippetReach : 0;
    // The last index is the end of the text. `bounds` must not be empty, or the subtraction would
    // wrap; scanPages skips empty texts.
    const size_t to = std::min(last + kSnippetReach, bounds.size() - 1);
    std::string window = text.substr(bounds[from], bounds[to] - bounds[from]);
    std::replace(window.begin(), window.end(), '\n', ' ');
    std::replace(window.begin(), window.end(), '\r', ' ');
    // Trimmed before the ellipses are added, so they sit right against the words.
    std::string out = trimHorizontal(std::move(window));
    if (from > 0) out = "\u2026" + out;
    if (to < bounds.size() - 1) out += "\u2026";
    return out;
}

json rectJSON(const platform::pdf::Rect& r) {
    return json{{"x", r.x0}, {"y", r.y0}, {"w", r.width()}, {"h", r.height()}};
}

// Trims ASCII white space only; a no-break space counts as text.
std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// A document has a text layer once one page holds at least 8 characters after trimming, so a lone
// "Page 1" (6) is not enough. The pages read on the way stay in `read`, so the search need not
// read them again.
bool hasTextLayer(const PdfDocument& doc, std::map<int, PdfPageText>& read) {
    const int pages = doc.pageCount();
    for (int i = 0; i < pages; ++i) {
        auto& page = read[i] = PdfPageText::read(doc, i);
        if (platform::text::graphemeCount(trimmed(page.text)) > 7) return true;
    }
    return false;
}

// `count` goes on after `hits` is full, so a document can report 200 matches and carry 40.
struct DocScan {
    long long count = 0;
    json hits = json::array();
};

// Searches one document's pages in order until its caps are reached. `pageText`
// gives a page's text (empty for none); `rects`, when set, a match's rectangles.
void scanPages(const PdfDocument& doc, const platform::text::CaselessFind& find, bool ocr,
               const std::function<const std::string*(int, bool&)>& pageText,
               const std::function<json(int, const TextRange&)>& rects, DocScan& scan) {
    const int pages = doc.pageCount();
    for (int i = 0; i < pages; ++i) {
        // Starts from the document's setting; `pageText` may change it for this page alone.
        bool pageOcr = ocr;
        const std::string* text = pageText(i, pageOcr);
        if (!text || text->empty()) continue;
        // Worked out when the first hit on the page is built. Pages that only add to the count
        // skip this work.
        std::optional<std::vector<size_t>> bounds;
        long long onPage = 0;
        find.forEach(*text, [&](const TextRange& r) {
            ++scan.count;
            ++onPage;
            if (scan.hits.size() < kHitsPerDoc) {
                if (!bounds) bounds = platform::text::graphemeBoundaries(*text);
                json hit{{"page", i + 1},
                         {"label", doc.pageLabel(i)},
                         {"snippet", snippet(*text, *bounds, r)},
                         {"match", text->substr(r.begin, r.end - r.begin)},
                         {"ocr", pageOcr}};
                // Recognised text comes without character boxes, so its hits carry no rectangles.
                if (rects && !pageOcr) {
                    json list = rects(i, r);
                    if (!list.empty()) hit["rects"] = std::move(list);
                }
                scan.hits.push_back(std::move(hit));
            }
            // False tells the search to stop on this page.
            return onPage < kPageCountCap;
        });
        // Tested between pages, so a page once begun is counted up to its own cap. With 30 matches
        // on page 1 and 200 on page 2, the scan ends after page 2 with a count of 230 and 40 hits.
        if (scan.hits.size() >= kHitsPerDoc && scan.count >= kEnoughCount) return;
    }
}

// A file that does not open leaves all of this at its defaults and adds nothing to the lists.
struct FileOutcome {
    std::optional<json> doc; // with at least one match
    bool noText = false;     // scanned, without OCR text
    bool ocr = false;        // searched through its OCR text
};

// One candidate: opened, searched in its own text or its OCR text.
FileOutcome scanFile(const std::string& path, const platform::text::CaselessFind& find) {
    FileOutcome out;
    auto opened = PdfDocument::open(path);
    if (opened.status != platform::pdf::OpenStatus::Ok || !opened.document) return out;
    const PdfDocument& doc = *opened.document;
    // Filled by hasTextLayer, then by the lambdas below. A map keeps its elements in place when
    // others are added, so the text pointers handed to scanPages stay valid.
    std::map<int, PdfPageText> read;
    DocScan scan;
    if (hasTextLayer(doc, read)) {
        // Page box and rotation, looked up once for each page that has hits to outline.
        std::map<int, std::pair<platform::pdf::Rect, int>> geometry;
        // A scanned page among text pages is searched in its recognised
        // text, once there is some.
        std::optional<std::optional<std::map<long long, std::string>>> cached;
        scanPages(
            doc, find, false,
            [&](int i, bool& pageOcr) -> const std::string* {
                auto it = read.find(i);
                if (it == read.end()) it = read.emplace(i, PdfPageText::read(doc, i)).first;
                // The same limit as in hasTextLayer: a page below it is taken for a scan.
                if (platform::text::graphemeCount(trimmed(it->second.text)) > 7) return &it->second.text;
                // The outer optional says whether the cache was looked up, the inner one whether
                // there was any. It is thus read at most once, and only if a page with little text
                // turns up.
                if (!cached) cached = ReviewWC::ocrCacheRead(path);
                // OCR text is keyed by 1-based page. Without a cache `hit` is only a placeholder,
                // so the next line must test the cache before comparing iterators. A page without
                // recognised text falls back to its own short text.
                auto hit = *cached ? (*cached)->find(i + 1) : std::map<long long, std::string>::const_iterator{};
                if (!*cached || hit == (*cached)->end()) return &it->second.text;
                pageOcr = out.ocr = true;
                return &hit->second;
            },
            [&](int i, const TextRange& r) {
                auto g = geometry.find(i);
                if (g == geometry.end())
                    g = geometry.emplace(i, std::make_pair(doc.box(i).value_or(platform::pdf::Rect{}), doc.rotation(i)))
                            .first;
                json list = json::array();
                // `read[i]` is already there: rectangles are asked for only after the page's own
                // text was fetched and searched.
                if (r.end > r.begin)
                    for (const auto& rect : read[i].lineRects(r.begin, r.end, g->second.first, g->second.second))
                        list.push_back(rectJSON(rect));
                return list;
            },
            scan);
    } else {
        // Without a text layer everything depends on the OCR cache; lacking that too, the file is
        // listed as having no text instead of as having no matches.
        auto cached = ReviewWC::ocrCacheRead(path);
        if (!cached) {
            out.noText = true;
            return out;
        }
        out.ocr = true;
        scanPages(
            doc, find, true,
            [&](int i, bool&) -> const std::string* {
                // A page missing from the cache gives null, which scanPages skips.
                auto it = cached->find(i + 1);
                return it == cached->end() ? nullptr : &it->second;
            },
            {}, scan);
    }
    // Without matches `doc` stays empty but the `ocr` flag is kept. Items in braces are evaluated
    // in order, so "shown" reads the size before "hits" moves the array away.
    if (scan.count >= 1)
        out.doc = json{{"path", path},
                       {"name", platform::Paths::lastPathComponent(path)},
                       {"count", scan.count},
                       {"shown", scan.hits.size()},
                       {"hits", std::move(scan.hits)},
                       {"ocr", out.ocr}};
    return out;
}

} // namespace

bool ReviewWC::docHasTextLayer(const PdfDocument& doc) {
    std::map<int, PdfPageText> read;
    return hasTextLayer(doc, read);
}

json ReviewWC::runPDFSearch(const std::string& q, const std::vector<std::string>& dirs,
                            const std::vector<std::string>& explicitFiles) {
    const std::string scope = dirs.empty() ? std::string() : platform::Paths::lastPathComponent(dirs.front());
    const size_t chars = platform::text::graphemeCount(q);
    // Queries under two characters are answered without touching a file, in the same shape as a
    // full answer plus a note that tells "empty" from "short".
    if (chars < 2) {
        return json{{"q", q},          {"docs", json::array()},          {"docCount", 0},
                    {"hitCount", 0},   {"scanned", 0},                   {"truncated", false},
                    {"scope", scope},  {"scopeCount", dirs.size()},      {"scannedNoText", json::array()},
                    {"ocrUsed", 0},    {"note", chars == 0 ? "empty" : "short"}};
    }
    const std::vector<std::string> files = candidates(dirs, explicitFiles);
    const platform::text::CaselessFind find(q);
    // Files are read by a few threads at once, each taking the next file in
    // order; results are gathered in candidate order, so the answer is the
    // one a single reader would give. Once enough documents matched, no
    // further file is taken.
    std::vector<FileOutcome> outcomes(files.size());
    // Handing out each index once gives every thread its own slot in `outcomes`, which already has
    // its full size, so the slots need no lock.
    std::atomic<size_t> next{0};
    std::atomic<size_t> matched{0};
    auto worker = [&] {
        for (;;) {
            // Files already taken are still finished: with 299 matched and four files under way,
            // `matched` can reach 303. The gathering below cuts that back to 300.
            if (matched.load() >= kMaxDocs) return;
            const size_t i = next.fetch_add(1);
            if (i >= files.size()) return;
            outcomes[i] = scanFile(files[i], find);
            if (outcomes[i].doc) ++matched;
        }
    };
    // hardware_concurrency may return 0, hence the floor of 1. With no files `threads` is 0, no
    // thread is started, and the worker call below returns at once.
    const size_t threads = std::min<size_t>({files.size(), kScanThreads,
                                             std::max(1u, std::thread::hardware_concurrency())});
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    // The calling thread works too, which is why the pool loop starts at 1.
    worker();
    // Joining comes before any slot is read, which makes the other threads' writes visible here.
    for (auto& t : pool) t.join();

    std::vector<json> docs;
    json scannedNoText = json::array();
    long long ocrUsed = 0;
    // `next` can run past the number of files, as each thread's last fetch_add still raises it, so
    // both limits are tested. Slots never handed out are passed over.
    for (size_t i = 0; i < files.size() && next.load() > i; ++i) {
        if (docs.size() >= kMaxDocs) break;
        FileOutcome& o = outcomes[i];
        if (o.noText && scannedNoText.size() < kMaxScannedNoText)
            scannedNoText.push_back(json{{"path", files[i]}, {"name", platform::Paths::lastPathComponent(files[i])}});
        if (o.ocr) ++ocrUsed;
        if (o.doc) docs.push_back(std::move(*o.doc));
    }
    // Most matches first. The stable sort leaves equal counts in candidate order, so thread timing
    // does not affect the result.
    std::stable_sort(docs.begin(), docs.end(),
                     [](const json& a, const json& b) { return a["count"].get<long long>() > b["count"].get<long long>(); });
    // Adds up the full counts, not the hits shown.
    long long hitCount = 0;
    for (const auto& d : docs) hitCount += d["count"].get<long long>();
    // Reaching a cap exactly also counts as truncated. Caps inside one document do not set this;
    // there "count" and "shown" differ instead.
    const bool truncated = files.size() >= kMaxCandidates || docs.size() >= kMaxDocs;
    return json{{"q", q},
                {"docs", docs},
                {"docCount", docs.size()},
                {"hitCount", hitCount},
                {"scanned", files.size()},
                {"truncated", truncated},
                {"scope", scope},
                {"scopeCount", dirs.size()},
                {"scannedNoText", std::move(scannedNoText)},
                {"ocrUsed", ocrUsed}};
}
