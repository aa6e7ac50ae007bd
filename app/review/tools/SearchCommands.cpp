// The search commands of the review window: the in-document search, the
// cross-folder search over the shared index with its direct-scan first
// answer, index progress, and the payload shapes the pages read.
#include "app/review/tools/SearchCommands.h"

#include "app/library/search/QMSearchIndex.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/SearchIndexRuns.h"
#include "app/support/GeneratedPages.h"
#include "platform/ScriptValue.h"
#include "platform/text/Graphemes.h"

#include <algorithm>
#include <filesystem>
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

std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }

// The direct scan of a search, converted and handed to the page.
void answerFromScan(const IndexedSearch& s, bool indexing) {
    json payload = ReviewWC::runPDFSearch(s.q, s.dirs, s.files);
    ReviewWC::postSearch(ReviewWC::upgradePayload(payload, s.q, s.mode, indexing), s.page);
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

// One search's turn on the index queue.
void runIndexed(const std::shared_ptr<IndexedSearch>& s) {
    auto& runs = SearchIndexRuns::shared();
    runs.started(s);
    if (runs.stale(*s)) return;
    QMSearchIndex& index = ReviewWC::sharedSearchIndex();
    if (!index.isFresh(s->dirs, s->files, kIndexMaxFiles)) {
        for (const auto& waiting : runs.beginRebuild()) answerFromScanSoon(waiting);
        if (!s->answeredFromScan) answerFromScan(*s, true);
        auto pacer = std::make_shared<ProgressPacer>(s->page);
        pacer->start();
        index.reindex(
            s->dirs, s->files, kIndexMaxFiles,
            [&](long long done, long long total, const std::string& name) { pacer->report(done, total, name); },
            [&] { return runs.stale(*s); });
        pacer->finish();
        runs.endRebuild();
        // A newer search of the window, or its closing, stopped the rebuild:
        // this answer is no longer wanted.
        if (runs.stale(*s)) return;
    }
    ReviewWC::postSearch(ReviewWC::indexedSearchPayload(index, s->q, s->mode, s->dirs), s->page);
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
    const bool fuzzy = mode == "fuzzy";
    const auto results = fuzzy ? index.searchFuzzy(q, 200, 20) : index.searchExact(q, 300, 40);
    long long preview = 0;
    if (mode == "exact" && results.empty())
        for (const auto& d : index.searchFuzzy(q, 200, 20)) preview += d.count;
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
                {"scope", dirs.empty() ? std::string() : lastComponent(dirs.front())},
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

void ReviewWC::readerSearch(const ReviewCommand& command) {
    const std::string q = trimmedQuery(command.url);
    std::string path = qpath(command.url).value_or("");
    if (path.empty() && !sourcePaths.empty()) path = sourcePaths.front();
    std::weak_ptr<platform::WebView> page = web;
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
    auto s = std::make_shared<IndexedSearch>();
    s->window = weak_from_this();
    s->page = web;
    s->windowKey = this;
    s->generation = SearchIndexRuns::shared().nextGeneration(this);
    s->q = trimmedQuery(command.url);
    s->mode = searchMode(command.url);
    s->dirs = searchScopeDirs();
    s->files = searchExplicitFiles();
    if (platform::text::graphemeCount(s->q) <= 2) {
        platform::Dispatch::global(platform::QoS::UserInitiated)->async([s] { answerFromScan(*s, false); });
        return;
    }
    if (SearchIndexRuns::shared().enqueue(s)) answerFromScanSoon(s);
    searchIndexQ()->async([s] { runIndexed(s); });
}

namespace SearchCommands {

void install() {
    ReviewVerbs::install("readersearch", [](const ReviewCommand& command) {
        if (command.window) command.window->readerSearch(command);
    });
    ReviewVerbs::install("search", [](const ReviewCommand& command) {
        if (command.window) command.window->crossFolderSearchV2(command);
    });
}

} // namespace SearchCommands
