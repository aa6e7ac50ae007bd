/*
 * Counts feature uses, funnel steps and launches in memory and keeps them in one JSON file. The
 * recording calls check the id on the caller's thread, then queue a job on a serial queue that
 * loads the file once, changes gState, marks it dirty and schedules a delayed write. The reading
 * calls wait for a job on the same queue, so they see every change queued before them, and do
 * their sorting and formatting on copies. gQueueMutex covers just the queue reference and the home
 * folder, and is not held while a job runs. Ids and steps absent from the tables are ignored, both
 * when recorded and when loaded.
 */
#include "app/support/Stats.h"

#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>

namespace fs = std::filesystem;
using nlohmann::json;

// Counts full 24-hour spans, not calendar days: 47 hours gives 1. A last use in the future gives 0
// or a negative number.
long long FeatureStat::daysSinceLast() const {
    auto secs = std::chrono::duration<double>(platform::Dispatch::clock().wallNow() - last).count();
    return static_cast<long long>(secs / 86400.0);
}

namespace Stats {

// In seconds. It is read when a write is scheduled, so a change does not move a write that is
// already pending.
std::atomic<double> flushInterval{5.0};

namespace {

const char* kQueueLabel = "com.tavenhold.companion.stats";
const char* kFileName = "/usage-stats.json";
const char* kSupportName = "Quillmar";
const char* kLegacySupportName = "Quillmar"; // where earlier versions kept the file

// Times are kept as the file keeps them, seconds since 1970, so that a load
// and a write give back the same numbers.
struct Use {
    long long n = 0;
    double first = 0;
    double last = 0;
};

// All of it is read and changed only on the stats queue, except `home`, which
// is also read by report() on the caller's thread (under gQueueMutex).
struct State {
    std::map<std::string, Use> mem;
    // Keyed "flow.step", for example "share.copied".
    std::map<std::string, long long> memFunnel;
    long long memLaunches = 0;
    // Local days in the order they were noted, cut from the front to activeDayWindow entries.
    std::vector<std::string> memDays;
    // Set at the first load attempt, whether or not the file could be read.
    bool loaded = false;
    bool dirty = false;
    // True while a delayed write is pending, so that a burst of changes shares one write.
    bool flushScheduled = false;
};
State gState;

std::mutex gQueueMutex; // guards gQueue and gHome
platform::QueueRef gQueue;
std::string gHome;

// Creates the queue on first use. The reference is returned by value, so a caller goes on with the
// queue it got even if _resetForTests() swaps in another.
platform::QueueRef queue() {
    std::lock_guard lock(gQueueMutex);
    if (!gQueue) gQueue = platform::Dispatch::serial(kQueueLabel);
    return gQueue;
}

TimePoint currentTime() { return platform::Dispatch::clock().wallNow(); }

double toSeconds(TimePoint t) { return platform::secondsSince1970(t); }

TimePoint fromSeconds(double s) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(s)));
}


// The pointer leads into the static table of knownFlows(), so it stays valid for the life of the
// process; null means an unknown flow.
const std::vector<std::string>* stepsOf(const std::string& flow) {
    for (const auto& [name, steps] : knownFlows())
        if (name == flow) return &steps;
    return nullptr;
}

bool isStep(const std::string& flow, const std::string& step) {
    const auto* steps = stepsOf(flow);
    return steps && std::find(steps->begin(), steps->end(), step) != steps->end();
}

// In this file "Locked" means running on the stats queue, not holding gQueueMutex. These functions
// must not be entered with that mutex held, because home() and queue() take it themselves and it
// is not recursive.
void flushLocked();

// The first change starts the timer and later ones do not push it back: at 5 seconds, changes at 0
// s and 4 s are both written at 5 s. The flag is cleared before the write, so a write that gives
// up early does not block the next one from being scheduled.
void scheduleFlushLocked() {
    if (gState.flushScheduled) return;
    gState.flushScheduled = true;
    platform::QueueRef q = queue();
    platform::Dispatch::asyncAfter(q, platform::seconds(flushInterval.load()), [] {
        gState.flushScheduled = false;
        flushLocked();
    });
}

// Must run before a job touches the counts. A write replaces the whole file, so counting without
// loading first would lose what was stored.
void loadLocked() {
    if (gState.loaded) return;
    gState.loaded = true; // a missing or broken file is not read again
    const std::string here = home();
    if (here == realHome())
        carryUsageFile(platform::Paths::dataHome().string() + "/" + kLegacySupportName + kFileName, path());

    auto bytes = platform::FileIO::read(path());
    if (!bytes) return;
    // With exceptions turned off, broken text gives a discarded value, which the next line turns
    // into an empty start.
    json doc = json::parse(*bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return;

    // The features object is the gate for the whole file: without it, funnels and activity are not
    // read either.
    auto features = doc.find("features");
    if (features == doc.end() || !features->is_object()) return;
    for (const auto& entry : *features)
        if (!entry.is_object()) return; // nothing of the file is taken

    const double loadTime = toSeconds(currentTime());
    for (auto it = features->begin(); it != features->end(); ++it) {
        // Ids that have left the table are dropped here and so vanish from the file at the next
        // write.
        if (!known().count(it.key())) continue;
        const json& e = it.value();
        auto n = e.find("n");
        if (n == e.end() || !n->is_number_integer()) continue;
        auto f = e.find("first");
        auto l = e.find("last");
        // A missing first time becomes the load time, and a missing last time becomes the first:
        // an entry with only first = 1000 is loaded with last = 1000.
        double first = (f != e.end() && f->is_number()) ? f->get<double>() : loadTime;
        double last = (l != e.end() && l->is_number()) ? l->get<double>() : first;
        gState.mem[it.key()] = {n->get<long long>(), first, last};
    }

    // All or nothing: one value that is not an integer discards the whole funnel section, while
    // the features already taken stay.
    auto funnels = doc.find("funnels");
    if (funnels != doc.end() && funnels->is_object() &&
        std::all_of(funnels->begin(), funnels->end(), [](const json& v) { return v.is_number_integer(); })) {
        for (auto it = funnels->begin(); it != funnels->end(); ++it) {
            const std::string& key = it.key();
            size_t start = key.find_first_not_of('.');
            if (start == std::string::npos) continue;
            // The key is split at the first dot after the flow name, so "share.link_early" gives
            // "share" and "link_early". A flow name therefore cannot contain a dot itself.
            size_t dot = key.find('.', start);
            if (dot == std::string::npos || dot + 1 >= key.size()) continue; // one piece only
            std::string flow = key.substr(start, dot - start);
            std::string step = key.substr(dot + 1);
            if (isStep(flow, step)) gState.memFunnel[key] = it.value().get<long long>();
        }
    }

    auto activity = doc.find("activity");
    if (activity != doc.end() && activity->is_object()) {
        auto launches = activity->find("launches");
        gState.memLaunches =
            (launches != activity->end() && launches->is_number_integer()) ? launches->get<long long>() : 0;
        gState.memDays.clear();
        auto days = activity->find("days");
        if (days != activity->end() && days->is_array() &&
            std::all_of(days->begin(), days->end(), [](const json& v) { return v.is_string(); })) {
            // Keeps the newest entries, which are at the end: with a window of 90, a list of 100
            // starts at index 10. The size test comes first because the unsigned subtraction would
            // wrap on a shorter list.
            size_t skip = days->size() > static_cast<size_t>(activeDayWindow) ? days->size() - activeDayWindow : 0;
            for (size_t i = skip; i < days->size(); ++i) gState.memDays.push_back((*days)[i].get<std::string>());
        }
    }
}

// Writes all of gState, not just the changes. It needs no load of its own, since the jobs that set
// dirty have loaded before.
void flushLocked() {
    if (!gState.dirty) return;
    json doc = json::object();
    // loadLocked() does not read "app", "schema" or "updated", so a change of the schema number
    // alone does not alter how a file is taken.
    doc["app"] = appKey();
    doc["schema"] = 2;
    doc["updated"] = toSeconds(currentTime());
    json features = json::object();
    for (const auto& [id, use] : gState.mem)
        features[id] = {{"n", use.n}, {"first", use.first}, {"last", use.last}};
    doc["features"] = std::move(features);
    json funnels = json::object();
    for (const auto& [key, n] : gState.memFunnel) funnels[key] = n;
    doc["funnels"] = std::move(funnels);
    doc["activity"] = {{"launches", gState.memLaunches}, {"days", gState.memDays}};

    std::string text;
    try {
        // dump() throws when a string is not valid UTF-8; leaving the job by an exception is
        // avoided here.
        text = doc.dump(2);
    } catch (const json::exception&) {
        return; // stays dirty; the next scheduled write tries again
    }
    platform::Paths::makePrivateFolder(home());
    // Mode 0600 lets only the owner read and write the file.
    platform::FileIO::writeAtomic(path(), text + "\n", 0600);
    gState.dirty = false; // also after a failed write: the next change writes everything
}

void onQueue(platform::Job job) { queue()->async(std::move(job)); }

// Must not be called from a job on the stats queue: the new job would wait behind the one that is
// waiting for it. T needs a default constructor, and the capture by reference holds because sync()
// returns after the job has run.
template <typename T> T waitOnQueue(std::function<T()> job) {
    T out{};
    queue()->sync([&] { out = job(); });
    return out;
}

} // namespace

// ---- tables

const std::unordered_set<std::string>& known() {
    // An id has to be listed here before record() counts it. Each listed id without a recent use
    // also shows up in unusedSince() and so in the report.
    static const std::unordered_set<std::string> ids = {
        // sync
        "sync.joinlibrary", "sync.accountlink", "sync.accountjoin", "sync.accountremove", "sync.publishlibrary",
        // share
        "share.menu", "share.contextmenu", "share.toolbar", "share.finderservice", "share.signin_required",
        "share.signin_done", "share.signin_cancelled", "share.uploaded", "share.failed", "share.link_copied",
        "share.link_early", "share.options", "share.stopped", "share.updated", "share.autosynced",
        "share.bgsync_run", "share.bgsync_updated", "share.identity_restored", "share.autosync_refused_owner",
        "share.autosync_refused_full", "share.autosync_refused_size", "share.pages", "share.pages_auto",
        "share.embed_copied", "share.open_in_app", "share.open_removed",
        // shares
        "shares.open",
        // score ask
        "score_ask.shown", "score_ask.answered", "score_ask.dismissed", "score_ask.idea",
        "score_ask.review_invited", "score_ask.review_opened",
        // account
        "account.signin", "account.signout", "account.renewed",
        // documents
        "doc.open", "doc.compare", "doc.timeline", "doc.grid", "doc.search", "doc.print", "doc.edit", "doc.redact",
        "doc.bates", "doc.shrink", "doc.ask", "doc.office",
        // library
        "library.print",
        // folders
        "folder.review", "folder.sort", "folder.rank", "folder.organize",
        // file-manager access
        "finder.access_ask", "finder.access_granted",
        // reader
        "reader.annotate", "reader.readaloud", "reader.toc", "reader.warm_adopted", "reader.theme_repair",
        // single ids of their areas
        "settings.open", "pair.open", "vellrose.send", "review.result_watched", "open.consolidated",
        "sign.saved_copy_opened",
        // history
        "history.open", "history.as_library", "history.fav", "history.unfav", "history.pin", "history.unpin",
        "history.covers",
        // tabs
        "tab.reopen", "tab.reopen_empty", "tab.restore_update", "tab.restore_relaunch",
        // document identity
        "identity.not_ready", "identity.action.ready", "identity.action.loading", "identity.action.unknown",
        "identity.action.mismatch", "identity.held",
        // document sets
        "multidoc.switch_together", "multidoc.switch_separately",
        // sign assist
        "sign_assist.open", "sign_assist.stop_signed", "sign_assist.stop_skipped", "sign_assist.run_complete",
        "sign_assist.open_on_fill", "sign_assist.agent_stops", "sign_assist.fill_held",
        "sign_assist.form_for_offered", "sign_assist.sign_for_person", "sign_assist.placement_undone",
        "sign_assist.checks_review_on", "sign_assist.marked_signed", "sign_assist.stop_dismissed",
        "sign_assist.spot_opened", "sign_assist.card_moved",
    };
    return ids;
}

const std::set<std::string>& notWired() {
    // Ids put here are left out of unusedSince() and get a section of their own in report(). While
    // the set is empty, neither has an effect.
    static const std::set<std::string> none;
    return none;
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& knownFlows() {
    // Order matters: funnelReport() returns rows in this order and uses the first step of a flow
    // as its 100 percent.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> flows = {
        {"share", {"invoked", "signin", "rendered", "uploaded", "copied", "updated", "autosynced", "link_early"}},
        {"sign_assist", {"open", "first_signed", "all_done", "flattened"}},
        {"vellrose_send", {"invoked", "not_connected", "no_send_scope", "form", "sent", "failed"}},
    };
    return flows;
}

// ---- places and names

std::string realHome() { return platform::Paths::dataHome().string() + "/" + kSupportName; }
std::string automatedHome() { return realHome() + "/automated-runs"; }

std::string homeForEnvironment() {
    // Any non-empty value counts, so QMR_TEST=0 selects the automated folder too.
    const char* test = std::getenv("QMR_TEST");
    return (test && *test) ? automatedHome() : realHome();
}

// The choice is made at the first call and kept, so later changes of the environment have no
// effect until _resetForTests() clears it. The result is a copy because gHome may change once the
// lock is released.
std::string home() {
    std::lock_guard lock(gQueueMutex);
    if (gHome.empty()) gHome = homeForEnvironment();
    return gHome;
}

std::string path() { return home() + kFileName; }

std::string appKeyFor(const std::string& bundleIdentifier) {
    if (bundleIdentifier == "com.lumevaro.quillmar") return "quillmar-mac";
    if (bundleIdentifier == "com.lumevaro.culvanephotos") return "culvane-photos-mac";
    // Other identifiers are named by their last piece: "org.example.viewer" gives "viewer-mac".
    // One that ends in a dot leaves nothing and gets the default.
    auto dot = bundleIdentifier.rfind('.');
    std::string last = dot == std::string::npos ? bundleIdentifier : bundleIdentifier.substr(dot + 1);
    return last.empty() ? "quillmar-mac" : last + "-mac";
}

std::string appKey() { return appKeyFor(platform::Bundle::identifier()); }

// Uses the local time zone. Year first and zero padding make text order equal date order, which
// activity() relies on when it compares keys.
std::string dayKey(TimePoint date) {
    std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

// ---- counting

void record(const std::string& id) { record(id, currentTime()); }

void record(const std::string& id, TimePoint now) {
    if (!known().count(id)) return;
    // The time is fixed on the caller's side, so a delay on the queue does not shift it.
    onQueue([id, when = toSeconds(now)] {
        loadLocked();
        auto it = gState.mem.find(id);
        if (it != gState.mem.end()) {
            it->second.n += 1;
            it->second.last = when;
        } else {
            gState.mem[id] = {1, when, when};
        }
        gState.dirty = true;
        scheduleFlushLocked();
    });
}

void funnel(const std::string& flow, const std::string& step) {
    if (!isStep(flow, step)) return;
    onQueue([key = flow + "." + step] {
        loadLocked();
        gState.memFunnel[key] += 1;
        gState.dirty = true;
        scheduleFlushLocked();
    });
}

void noteSession() { noteSession(currentTime()); }

void noteSession(TimePoint now) {
    onQueue([now] {
        loadLocked();
        gState.memLaunches += 1;
        std::string key = dayKey(now);
        // Only the newest entry is compared, which is enough while sessions come in date order:
        // two on the 1st and one on the 2nd give 3 launches and 2 days.
        if (gState.memDays.empty() || gState.memDays.back() != key) {
            gState.memDays.push_back(key);
            if (gState.memDays.size() > static_cast<size_t>(activeDayWindow))
                gState.memDays.erase(gState.memDays.begin(), gState.memDays.end() - activeDayWindow);
        }
        gState.dirty = true;
        scheduleFlushLocked();
    });
}

// Returns after the changes queued before it have been handled and a write was tried. A delayed
// write still pending then finds nothing dirty, unless something changed meanwhile.
void flushNow() {
    queue()->sync([] { flushLocked(); });
}

// Counts not yet written are discarded, not flushed. With loaded cleared, the next job reads the
// file under the new home; an empty newHome makes home() choose by the environment again.
void _resetForTests(const std::string& newHome) {
    platform::QueueRef fresh = platform::Dispatch::serial(kQueueLabel);
    {
        std::lock_guard lock(gQueueMutex);
        gQueue = fresh;
    }
    fresh->sync([&] {
        {
            std::lock_guard lock(gQueueMutex);
            gHome = newHome;
        }
        gState.mem.clear();
        gState.memFunnel.clear();
        gState.memLaunches = 0;
        gState.memDays.clear();
        gState.loaded = false;
        gState.dirty = false;
        gState.flushScheduled = false; // a write pending on the old queue finds nothing to write
    });
}

// Does nothing if the target exists, so newer counts are not overwritten. A rename cannot cross
// file systems; the copy then takes over and leaves the source in place. Errors are not reported
// to the caller.
void carryUsageFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (fs::exists(to, ec)) return;
    if (!fs::exists(from, ec)) return;
    platform::Paths::makePrivateFolder(fs::path(to).parent_path());
    fs::rename(from, to, ec);
    if (ec) fs::copy_file(from, to, ec);
}

// ---- reading

namespace {
struct RawRow {
    std::string id;
    Use use;
};

// The snapshot as the store keeps it, most used first, equal counts by id.
std::vector<RawRow> rawSnapshot() {
    // Only the copying happens on the queue, so the sort does not hold up recording. Counts a=3,
    // b=5, c=3 come out as b, a, c.
    auto rows = waitOnQueue<std::vector<RawRow>>([] {
        loadLocked();
        std::vector<RawRow> out;
        for (const auto& [id, use] : gState.mem) out.push_back({id, use});
        return out;
    });
    std::stable_sort(rows.begin(), rows.end(), [](const RawRow& a, const RawRow& b) {
        return a.use.n != b.use.n ? a.use.n > b.use.n : a.id < b.id;
    });
    return rows;
}
} // namespace

std::vector<FeatureStat> snapshot() {
    std::vector<FeatureStat> out;
    for (const auto& row : rawSnapshot())
        out.push_back({row.id, row.use.n, fromSeconds(row.use.first), fromSeconds(row.use.last)});
    return out;
}

std::vector<std::string> unusedSince(int days) { return unusedSince(days, currentTime()); }

std::vector<std::string> unusedSince(int days, TimePoint now) {
    std::map<std::string, double> lastUse;
    for (const auto& row : rawSnapshot()) lastUse[row.id] = row.use.last;
    const double window = static_cast<double>(days) * 86400.0;
    const double nowSecs = toSeconds(now);
    std::vector<std::string> out;
    for (const auto& id : known()) {
        if (notWired().count(id)) continue;
        auto it = lastUse.find(id);
        // Ids that were never used count as unused as well. The comparison is strict: with 30
        // days, a use exactly 2,592,000 seconds ago is still inside the window.
        if (it == lastUse.end() || nowSecs - it->second > window) out.push_back(id);
    }
    // known() is an unordered set, so without the sort the order would be arbitrary.
    std::sort(out.begin(), out.end());
    return out;
}

StatsActivity activity(int days) { return activity(days, currentTime()); }

StatsActivity activity(int days, TimePoint now) {
    return waitOnQueue<StatsActivity>([days, now] {
        loadLocked();
        // The same clock time `days` calendar days back.
        TimePoint cutoff = now;
        std::time_t t = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        if (localtime_r(&t, &local)) {
            // mktime() normalises a day number below 1: 3 March minus 5 days is day -2, which
            // becomes 26 February in a common year. The -1 below makes it work out daylight saving
            // for the new date.
            local.tm_mday -= days;
            local.tm_isdst = -1;
            std::time_t back = std::mktime(&local);
            if (back != static_cast<std::time_t>(-1)) cutoff = std::chrono::system_clock::from_time_t(back);
        }
        const std::string cutoffKey = dayKey(cutoff);
        StatsActivity a;
        // This is the total of all launches; `days` limits only the active days.
        a.launches = gState.memLaunches;
        // The cutoff day itself counts, so 7 days back from the 10th covers the 3rd to the 10th,
        // up to 8 keys.
        a.activeDays = std::count_if(gState.memDays.begin(), gState.memDays.end(),
                                     [&](const std::string& d) { return !(d < cutoffKey); });
        return a;
    });
}

std::vector<FunnelRow> funnelReport(const std::string& flow) {
    const auto* steps = stepsOf(flow);
    if (!steps) return {};
    auto counts = waitOnQueue<std::map<std::string, long long>>([] {
        loadLocked();
        return gState.memFunnel;
    });
    auto countOf = [&](const std::string& step) {
        auto it = counts.find(flow + "." + step);
        return it == counts.end() ? 0LL : it->second;
    };
    const long long base = countOf(steps->front());
    std::vector<FunnelRow> rows;
    for (const auto& step : *steps) {
        long long n = countOf(step);
        // Relative to the first step and cut to a whole number: 2 of 3 gives 66. It can pass 100
        // when a later step happens more often (5 against 2 gives 250), and is 0 when the first
        // step was never counted.
        long long pct = base >= 1 ? static_cast<long long>(static_cast<double>(n) / static_cast<double>(base) * 100.0) : 0;
        rows.push_back({step, n, pct});
    }
    return rows;
}

std::string report() { return report(currentTime()); }

std::string report(TimePoint now) {
    auto rows = rawSnapshot();
    if (rows.empty()) return "usage stats: nothing recorded yet (feature is new)";
    std::vector<std::string> lines;
    lines.push_back("Feature usage (" + appKey() + "), most used first:");
    for (const auto& row : rows) {
        // Whole 24-hour spans again, so a use 20 hours ago reads "today" even if it was on the
        // previous calendar day.
        auto age = static_cast<long long>((toSeconds(now) - row.use.last) / 86400.0);
        std::string ageText = age == 0 ? "today" : std::to_string(age) + "d ago";
        // The widths pad but do not cut, so an id longer than 26 characters pushes its own row to
        // the right.
        lines.push_back(fmt::format("  {:<26} {:>5} uses   last {}", row.id, row.use.n, ageText));
    }
    // Takes a second snapshot, so a use recorded since the first can be missing above and yet keep
    // its id off this list.
    auto candidates = unusedSince(30, now);
    if (!candidates.empty()) {
        lines.emplace_back();
        lines.push_back("Not used in 30+ days (" + std::to_string(candidates.size()) + "), candidates to remove:");
        for (const auto& id : candidates) lines.push_back("  " + id);
    }
    if (!notWired().empty()) {
        lines.emplace_back();
        lines.push_back("Never instrumented in this build (" + std::to_string(notWired().size()) +
                        "): no code records these, so a zero is not evidence of anything:");
        for (const auto& id : notWired()) lines.push_back("  " + id);
    }
    const std::string here = home();
    if (here != realHome()) {
        lines.emplace_back();
        lines.push_back("(automated runs: " + here + kFileName + ")");
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

} // namespace Stats
