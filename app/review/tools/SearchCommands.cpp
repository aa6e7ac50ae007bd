// The search commands of the review window: the in-document search, the
// cross-folder search over the shared index with its direct-scan first
// answer, index progress, the payload shapes the pages read, and opening a
// hit of another document in a tab of its own with the hit outlined there.
#include "app/review/tools/SearchCommands.h"

#include "app/library/search/QMSearchIndex.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/SearchIndexRuns.h"
#include "app/support/GeneratedPages.h"
#include "platform/DecimalText.h"
#include "platform/Paths.h"
#include "platform/ScriptValue.h"
#include "platform/text/Graphemes.h"
#include "platform/url/UrlComponents.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kIndexMaxFiles = 8000;
// Progress reaches the page at most ten times a second, and at least once a
// second while a rebuild runs (a slow file repeats the last report).
const platform::Duration kProgressSpacing = platform::seconds(0.1);
const platform::Duration kProgressHeartbeat = platform::seconds(1);

std::string trimmedQuery(const std::string& url) {
    std::string q = urlQuery(url, "q").value_or("");
    const char* ws = " \t\r\n\f\v";
    const size_t b = q.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return q.substr(b, q.find_last_not_of(ws) - b + 1);
}

std::string searchMode(const std::string& url) {
    std::string mode = urlQuery(url, "mode").value_or("exact");
    std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char c) { return std::tolower(c); });
    return mode;
}

// "if(window.f){try{f(<value>)}catch(e){}}", or nothing when the value does
// not encode.
std::optional<std::string> guardedCall(const std::string& function, const json& value) {
    std::string encoded = platform::scriptValue(value);
    if (encoded == "null") return std::nullopt;
    return "if(window." + function + "){try{" + function + "(" + encoded + ")}catch(e){}}";
}

void callOnMain(const std::weak_ptr<platform::WebView>& page, std::optional<std::string> script) {
    if (!script) return;
    platform::Dispatch::main()->async([page, script = std::move(*script)] {
        if (auto p = page.lock()) p->evaluateJavaScript(script);
    });
}

// A search's answers come from different queues (the direct scan from a
// global one, the index's from the index queue), so they can reach the page
// in any order. Each carries its place ("seq"): a newer search of the window
// comes after every answer of an older one, and a search's final answer after
// its direct scan's "indexing" one. The page keeps the newest.
json stamped(json payload, const IndexedSearch& s, bool final) {
    payload["seq"] = s.generation * 2 + (final ? 1 : 0);
    return payload;
}

// The direct scan of a search, converted and handed to the page: the final
// answer unless the index answers after it (`indexing`).
void answerFromScan(const IndexedSearch& s, bool indexing) {
    json payload = ReviewWC::runPDFSearch(s.q, s.dirs, s.files);
    ReviewWC::postSearch(stamped(ReviewWC::upgradePayload(payload, s.q, s.mode, indexing), s, !indexing),
                         s.page);
}

void answerFromScanSoon(std::shared_ptr<IndexedSearch> s) {
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([s] { answerFromScan(*s, true); });
}

// Index progress for one rebuild: each report is kept; it goes to the page
// when the last went 0.1 s ago or more, and a heartbeat on the main queue
// repeats the latest when a second passed without one.
class ProgressPacer : public std::enable_shared_from_this<ProgressPacer> {
public:
    explicit ProgressPacer(std::weak_ptr<platform::WebView> page) : page_(std::move(page)) {}

    void start() {
        std::weak_ptr<ProgressPacer> weak = weak_from_this();
        heartbeat_ = platform::Dispatch::repeating(platform::Dispatch::main(), kProgressHeartbeat, [weak] {
            if (auto self = weak.lock()) self->beat();
        });
    }
    void report(long long done, long long total, const std::string& name) {
        auto script = guardedCall("qmrIndexProgress", json{{"done", done}, {"total", total}, {"name", name}});
        if (!script) return;
        std::lock_guard<std::mutex> lock(mutex_);
        latest_ = *script;
        const auto now = platform::Dispatch::clock().now();
        if (posted_ && now - lastPost_ < kProgressSpacing && done != total) return;
        posted_ = true;
        lastPost_ = now;
        callOnMain(page_, latest_);
    }
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        heartbeat_.cancel();
    }

private:
    void beat() {
        std::string script;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto now = platform::Dispatch::clock().now();
            if (finished_ || latest_.empty() || now - lastPost_ < kProgressHeartbeat) return;
            lastPost_ = now;
            script = latest_;
        }
        if (auto p = page_.lock()) p->evaluateJavaScript(script);
    }

    std::weak_ptr<platform::WebView> page_;
    std::mutex mutex_;
    std::string latest_;
    platform::MonoTime lastPost_{};
    bool posted_ = false;
    bool finished_ = false;
    platform::Timer heartbeat_;
};

// One search's turn on the index queue. A newer search of the window, or its
// closing, stops it wherever it is: between two files of a rebuild, inside
// the exact or the fuzzy search, or before the fuzzy preview.
void runIndexed(const std::shared_ptr<IndexedSearch>& s) {
    auto& runs = SearchIndexRuns::shared();
    runs.started(s);
    if (runs.stale(*s)) return;
    const std::function<bool()> stop = [s] { return SearchIndexRuns::shared().stale(*s); };
    QMSearchIndex& index = ReviewWC::sharedSearchIndex();
    // The index holds every folder searched; this search lists only its own
    // walk, so another window's folder never costs this one a rebuild.
    const std::vector<std::string> candidates = index.candidates(s->dirs, s->files, kIndexMaxFiles);
    if (index.allIndexed(candidates)) {
        index.noteSearched(s->dirs, s->files);
    } else {
        for (const auto& waiting : runs.beginRebuild()) answerFromScanSoon(waiting);
        if (!s->answeredFromScan) answerFromScan(*s, true);
        auto pacer = std::make_shared<ProgressPacer>(s->page);
        pacer->start();
        index.reindex(
            s->dirs, s->files, kIndexMaxFiles,
            [&](long long done, long long total, const std::string &name) {
                pacer->report(done, total, name);
            },
            stop);
        pacer->finish();
        runs.endRebuild();
        // A newer search of the window, or its closing, stopped the rebuild:
        // this answer is no longer wanted.
        if (runs.stale(*s)) return;
    }
    const QMSearchIndex::Within within(candidates.begin(), candidates.end());
    json payload = SearchCommands::indexedPayload(index, s->q, s->mode, s->dirs, within, stop);
    if (runs.stale(*s))
        return; // what a stopped search found is not the answer
    ReviewWC::postSearch(stamped(std::move(payload), *s, true), s->page);
}

json docJSON(const QMDocResult& d) {
    json hits = json::array();
    for (const auto& h : d.hits)
        hits.push_back(json{{"anchor", h.anchor},
                            {"atype", h.atype},
                            {"page", h.page},
                            {"snippet", h.snippet},
                            {"match", h.match},
                            {"fuzzy", h.fuzzy}});
    return json{{"path", d.path},
                {"name", d.name},
                {"type", d.type},
                {"count", d.count},
                {"shown", d.hits.size()},
                {"hits", std::move(hits)},
                {"fuzzy", d.fuzzy}};
}

std::string normalPath(const std::string &path) {
    return fs::path(path).lexically_normal().string();
}

// Whether `path` is a document the window's folder search can list: one of
// its explicit files, or a file anywhere under one of its search folders.
bool withinSearch(const ReviewWC &window, const std::string &path) {
    const fs::path doc = fs::path(normalPath(path));
    std::error_code ec;
    if (!doc.is_absolute() || !fs::is_regular_file(doc, ec))
        return false;
    for (const auto &file : window.searchExplicitFiles())
        if (fs::path(normalPath(file)) == doc)
            return true;
    for (const auto &dir : window.searchScopeDirs()) {
        const fs::path folder = fs::path(normalPath(dir));
        auto [f, d] = std::mismatch(folder.begin(), folder.end(), doc.begin(), doc.end());
        // A trailing separator leaves an empty last component.
        const bool inside = f == folder.end() || (std::next(f) == folder.end() && f->empty());
        if (inside && d != doc.end())
            return true;
    }
    return false;
}

// Hits opened in tabs of their own, waiting for their readers, by document.
struct KeptHit {
    SearchCommands::OpenedHit hit;
    platform::MonoTime at{};
};
const platform::Duration kKeptHitLife = platform::seconds(120);
std::map<std::string, KeptHit> &keptHits() {
    static std::map<std::string, KeptHit> kept;
    return kept;
}

// "search" with "open": a hit of the folder search opened through the
// reader route ("reader") in a tab of its own at the hit's page. The hit is
// kept for that reader, which asks for it once it shows and outlines it.
void openHit(ReviewWC &window, const ReviewCommand &command, const std::string &path) {
    if (!withinSearch(window, path))
        return;
    long long page = 0; // none
    if (auto text = urlQuery(command.url, "page"))
        page = std::max(platform::decimalValue<long long>(*text).value_or(0), 0LL);
    const std::string term = trimmedQuery(command.url);
    if (page > 0 && !term.empty() && !QMSearchIndex::queryRefusal(term))
        SearchCommands::keepOpenedHit({path, page, term});
    std::string url = "qeliz://reader?path=" + platform::percentEncodeQueryPart(path);
    if (page > 0)
        url += "&page=" + std::to_string(page);
    ReviewVerbs::dispatch(ReviewCommand{url, "reader", command.window, command.page, command.pageRef}, {});
}

// "readersearch" with "opened": the reader of a document opened at a page
// asks whether a folder search's hit waits for it there. The answer is the
// document searched for the hit's term with "focus" (the page), or null.
void answerOpenedHit(const std::string &path, const std::string &pageText,
                     std::weak_ptr<platform::WebView> page) {
    const auto number = platform::decimalValue<long long>(pageText);
    const auto hit = number ? SearchCommands::takeOpenedHit(path, *number) : std::nullopt;
    if (!hit) {
        callOnMain(page, std::string("if(window.qmrOpenedHit){try{qmrOpenedHit(null)}catch(e){}}"));
        return;
    }
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([page, hit = *hit, path] {
        json payload = ReviewWC::runPDFSearch(hit.term, {}, {path});
        if (payload.is_object())
            payload["focus"] = hit.page;
        callOnMain(page, guardedCall("qmrOpenedHit", payload));
    });
}

} // namespace

std::vector<std::string> ReviewWC::searchScopeDirs() const {
    std::vector<std::string> dirs;
    for (const auto& path : sourcePaths) {
        std::error_code ec;
        if (!fs::exists(path, ec)) continue;
        std::string dir = fs::is_directory(path, ec) ? path : fs::path(path).parent_path().string();
        if (!dir.empty() && std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    }
    return dirs;
}

std::vector<std::string> ReviewWC::searchExplicitFiles() const {
    std::vector<std::string> files;
    for (const auto& path : sourcePaths) {
        std::string ext = fs::path(path).extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".pdf") files.push_back(path);
    }
    return files;
}

json ReviewWC::upgradePayload(const json& pdfPayload, const std::string& q, const std::string& mode, bool indexing) {
    json docs = json::array();
    long long hitCount = 0;
    const json* given = pdfPayload.is_object() && pdfPayload.contains("docs") ? &pdfPayload["docs"] : nullptr;
    const bool usable = given && given->is_array() &&
                        std::all_of(given->begin(), given->end(), [](const json& d) { return d.is_object(); });
    if (usable) {
        for (json doc : *given) {
            doc["type"] = "pdf";
            doc["fuzzy"] = false;
            json hits = json::array();
            if (doc.contains("hits") && doc["hits"].is_array()) {
                for (json hit : doc["hits"]) {
                    if (!hit.is_object()) continue;
                    hit["atype"] = "page";
                    hit["anchor"] = hit.contains("page") && hit["page"].is_number_integer()
                                        ? std::to_string(hit["page"].get<long long>())
                                        : std::string();
                    hit["fuzzy"] = false;
                    hits.push_back(std::move(hit));
                }
            }
            doc["hits"] = std::move(hits);
            if (doc.contains("count") && doc["count"].is_number_integer()) hitCount += doc["count"].get<long long>();
            docs.push_back(std::move(doc));
        }
    }
    auto copied = [&](const char* key, json fallback) {
        return pdfPayload.is_object() && pdfPayload.contains(key) ? pdfPayload[key] : fallback;
    };
    const size_t docCount = docs.size();
    return json{{"q", q},
                {"mode", mode},
                {"indexed", false},
                {"indexing", indexing},
                {"docs", std::move(docs)},
                {"docCount", docCount},
                {"hitCount", hitCount},
                {"fuzzyAvailable", false},
                {"fuzzyPreview", 0},
                {"scanned", copied("scanned", 0)},
                {"scannedNoText", copied("scannedNoText", json::array())},
                {"ocrUsed", copied("ocrUsed", 0)},
                {"scope", copied("scope", "")},
                {"scopeCount", copied("scopeCount", 0)},
                {"note", copied("note", "")}};
}

json ReviewWC::indexedSearchPayload(QMSearchIndex& index, const std::string& q, const std::string& mode,
                                    const std::vector<std::string>& dirs) {
    const auto candidates = index.candidates(dirs, {}, kIndexMaxFiles);
    return SearchCommands::indexedPayload(index, q, mode, dirs,
                                          QMSearchIndex::Within(candidates.begin(), candidates.end()), {});
}

json SearchCommands::indexedPayload(QMSearchIndex &index, const std::string &q,
                                    const std::string &mode, const std::vector<std::string> &dirs,
                                    const QMSearchIndex::Within &within,
                                    const std::function<bool()> &stop) {
    const bool fuzzy = mode == "fuzzy";
    const auto results = fuzzy ? index.searchFuzzy(q, 200, 20, stop, &within)
                               : index.searchExact(q, 300, 40, stop, &within);
    long long preview = 0;
    // The approximate count offered beside an exact search that found nothing
    // runs under the same stop, and not at all once it answers true.
    if (mode == "exact" && results.empty() && !(stop && stop()))
        for (const auto &d : index.searchFuzzy(q, 200, 20, stop, &within))
            preview += d.count;
    json docs = json::array();
    long long hitCount = 0;
    for (const auto& d : results) {
        hitCount += d.count;
        docs.push_back(docJSON(d));
    }
    return json{{"q", q},
                {"mode", mode},
                {"indexed", true},
                {"indexing", false},
                {"docs", std::move(docs)},
                {"docCount", results.size()},
                {"hitCount", hitCount},
                {"fuzzyAvailable", preview > 0},
                {"fuzzyPreview", preview},
                {"scope", dirs.empty() ? std::string() : platform::Paths::lastPathComponent(dirs.front())},
                {"scopeCount", dirs.size()}};
}

void ReviewWC::postSearch(const json& payload, std::weak_ptr<platform::WebView> page) {
    callOnMain(page, guardedCall("qmrSearchResults", payload));
}

QMSearchIndex& ReviewWC::sharedSearchIndex() {
    static QMSearchIndex& index = [] () -> QMSearchIndex& {
        QMSearchIndex& shared = QMSearchIndex::shared();
        shared.setOcrLookup([](const std::string& path) { return ReviewWC::ocrCacheRead(path); });
        return shared;
    }();
    return index;
}

platform::QueueRef ReviewWC::searchIndexQ() { return QMSearchIndex::queue(); }

void ReviewWC::readerSearch(const ReviewCommand &command) {
    std::string path = qpath(command.url).value_or("");
    if (path.empty() && !sourcePaths.empty()) path = sourcePaths.front();
    std::weak_ptr<platform::WebView> page = web;
    if (auto opened = urlQuery(command.url, "opened")) {
        answerOpenedHit(path, *opened, page);
        return;
    }
    const std::string q = trimmedQuery(command.url);
    if (auto refusal = QMSearchIndex::queryRefusal(q)) {
        callOnMain(page,
                   guardedCall("qmrReaderSearchResults", json{{"q", q},
                                                              {"docs", json::array()},
                                                              {"docCount", 0},
                                                              {"hitCount", 0},
                                                              {"scannedNoText", json::array()},
                                                              {"ocrUsed", 0},
                                                              {"note", "refused"},
                                                              {"refusal", *refusal}}));
        return;
    }
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) {
        if (web)
            web->evaluateJavaScript("if(window.qmrReaderSearchResults){try{qmrReaderSearchResults({q:" +
                                    platform::scriptValue(q) +
                                    ",docs:[],docCount:0,hitCount:0,scannedNoText:[],ocrUsed:0})}catch(e){}}");
        return;
    }
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([page, q, path] {
        callOnMain(page, guardedCall("qmrReaderSearchResults", runPDFSearch(q, {}, {path})));
    });
}

void ReviewWC::crossFolderSearch(const ReviewCommand& command) {
    const std::string q = trimmedQuery(command.url);
    std::weak_ptr<platform::WebView> page = web;
    platform::Dispatch::global(platform::QoS::UserInitiated)
        ->async([page, q, dirs = searchScopeDirs(), files = searchExplicitFiles()] {
            callOnMain(page, guardedCall("qmrSearchResults", runPDFSearch(q, dirs, files)));
        });
}

void ReviewWC::crossFolderSearchV2(const ReviewCommand& command) {
    if (auto open = urlQuery(command.url, "open")) {
        openHit(*this, command, *open);
        return;
    }
    auto s = std::make_shared<IndexedSearch>();
    s->window = weak_from_this();
    s->page = web;
    s->windowKey = this;
    // Numbered first: even a refused query stops the window's running search.
    s->generation = SearchIndexRuns::shared().nextGeneration(this);
    s->q = trimmedQuery(command.url);
    s->mode = searchMode(command.url);
    s->dirs = searchScopeDirs();
    s->files = searchExplicitFiles();
    if (auto refusal = QMSearchIndex::queryRefusal(s->q)) {
        json payload = upgradePayload(json::object(), s->q, s->mode, false);
        payload["note"] = "refused";
        payload["refusal"] = *refusal;
        postSearch(stamped(std::move(payload), *s, true), s->page);
        return;
    }
    if (platform::text::graphemeCount(s->q) <= 2) {
        platform::Dispatch::global(platform::QoS::UserInitiated)->async([s] { answerFromScan(*s, false); });
        return;
    }
    if (SearchIndexRuns::shared().enqueue(s)) answerFromScanSoon(s);
    searchIndexQ()->async([s] { runIndexed(s); });
}

namespace SearchCommands {

void keepOpenedHit(OpenedHit hit) {
    hit.path = normalPath(hit.path);
    std::string key = hit.path;
    keptHits()[key] = KeptHit{std::move(hit), platform::Dispatch::clock().now()};
}

std::optional<OpenedHit> takeOpenedHit(const std::string &path, long long page) {
    auto &kept = keptHits();
    const auto now = platform::Dispatch::clock().now();
    for (auto it = kept.begin(); it != kept.end();)
        it = now - it->second.at > kKeptHitLife ? kept.erase(it) : std::next(it);
    auto it = kept.find(normalPath(path));
    if (it == kept.end() || it->second.hit.page != page)
        return std::nullopt;
    OpenedHit hit = std::move(it->second.hit);
    kept.erase(it);
    return hit;
}

void install() {
    ReviewVerbs::install("readersearch", [](const ReviewCommand& command) {
        if (command.window) command.window->readerSearch(command);
    });
    ReviewVerbs::install("search", [](const ReviewCommand& command) {
        if (command.window) command.window->crossFolderSearchV2(command);
    });
}

} // namespace SearchCommands
