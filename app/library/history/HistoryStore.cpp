/*
 * Keeps the opened paths and two lists of marked paths in one in-process state, which its
 * operations read and change from jobs on a serial queue. Functions ending in "Locked" take no
 * lock: they rely on running inside such a job. Each part is loaded from its JSON file on first
 * use, and must be loaded before it is changed or saved. A changed row sets a dirty flag and
 * arranges a delayed write, while a changed list is written within the same job. Moving a path is
 * the exception for rows, which are then written at once so that failure can be reported and
 * undone.
 */
#include "app/library/history/HistoryStore.h"

#include "app/support/PastMove.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace fs = std::filesystem;
using Json = nlohmann::json;

bool HistoryRow::exists() const {
    std::error_code ec;
    return fs::exists(path, ec);
}

namespace HistoryStore {
namespace {

constexpr double kFlushInterval = 4.0;

struct State {
    fs::path home;
    std::map<std::string, HistoryRow> mem;
    std::set<std::string> favs, pins;
    // Set before the file is read, so a missing or malformed file is not tried again on every
    // call.
    bool loaded = false, favsLoaded = false, pinsLoaded = false;
    bool dirty = false, flushScheduled = false;
    // Running total of rows dropped at the cap; it is saved with the rows and carries on from
    // there after a restart.
    std::int64_t trimmed = 0;
    unsigned generation = 0; // a reset orphans flushes scheduled before it
};

State& state() {
    static State s;
    return s;
}

std::mutex& queueMutex() {
    static std::mutex m;
    return m;
}
platform::QueueRef& queueSlot() {
    static platform::QueueRef q;
    return q;
}
// The queue belongs to the dispatcher that made it; one installed later
// (tests install their own) gets a queue of its own.
platform::QueueRef queue() {
    // Callers on different threads may ask for the queue at the same moment, before there is a
    // queue to order them, so making it needs a mutex of its own.
    std::lock_guard lock(queueMutex());
    static platform::Dispatcher* madeBy = nullptr;
    auto& q = queueSlot();
    platform::Dispatcher* current = &platform::Dispatch::current();
    if (!q || madeBy != current) {
        q = platform::Dispatch::serial("com.lumevaro.quillmar.history");
        madeBy = current;
    }
    return q;
}

const fs::path& home() {
    State& s = state();
    // Looked up once and then kept, so a support folder that changes later is noticed only after a
    // reset.
    if (s.home.empty()) s.home = platform::Paths::supportDir();
    return s.home;
}
fs::path historyFile() { return home() / "history.json"; }
fs::path favFile() { return home() / "favorites.json"; }
fs::path pinFile() { return home() / "pins.json"; }

std::string folderOf(const std::string& path) { return fs::path(path).parent_path().string(); }
// "/a/Report.PDF" gives ".PDF", then "PDF", then "pdf"; a name without a dot gives an empty
// string. The conversion to unsigned char matters because tolower is undefined for negative
// values.
std::string lowerExt(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

double nowSeconds() { return platform::secondsSince1970(platform::Dispatch::clock().wallNow()); }

// Keeps a file we could not make sense of beside the store instead of writing
// over it; a missing file is simply absent.
void moveAside(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return;
    fs::rename(file, fs::path(file.string() + ".unreadable"), ec);
}

// The parsed file, or nothing (and the file moved aside) when it exists but is
// not JSON. A missing file is nothing too.
std::optional<Json> readJSON(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    auto bytes = platform::FileIO::read(file);
    // With exceptions turned off, bad JSON comes back as a discarded value. A failed read is given
    // the same value, so both cases take the branch below.
    Json parsed = bytes ? Json::parse(*bytes, nullptr, false) : Json(Json::value_t::discarded);
    if (parsed.is_discarded()) {
        moveAside(file);
        return std::nullopt;
    }
    return parsed;
}

// Fills in only what the path itself yields. Size, times, count and mode keep their defaults until
// the caller sets them.
HistoryRow freshRow(const std::string& path) {
    HistoryRow row;
    row.path = path;
    row.name = platform::Paths::lastPathComponent(path);
    row.ext = lowerExt(path);
    row.folder = folderOf(path);
    return row;
}

void loadLocked() {
    State& s = state();
    if (s.loaded) return;
    s.loaded = true;
    auto doc = readJSON(historyFile());
    if (!doc) return;
    auto rows = doc->is_object() ? doc->find("rows") : doc->end();
    // One element that is not an object condemns the whole file, whereas an object with missing or
    // mistyped fields is accepted and patched up below.
    bool wellFormed = doc->is_object() && rows != doc->end() && rows->is_array() &&
                      std::all_of(rows->begin(), rows->end(), [](const Json& r) { return r.is_object(); });
    if (!wellFormed) {
        moveAside(historyFile());
        return;
    }
    if (auto t = doc->find("trimmed"); t != doc->end() && t->is_number()) s.trimmed = t->get<std::int64_t>();
    for (const auto& r : *rows) {
        auto str = [&r](const char* key) -> std::optional<std::string> {
            auto it = r.find(key);
            if (it == r.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        auto number = [&r](const char* key) -> std::optional<double> {
            auto it = r.find(key);
            if (it == r.end() || !it->is_number()) return std::nullopt;
            return it->get<double>();
        };
        auto path = str("path");
        // The path is the key, so a row without one is dropped; the other fields have a fallback,
        // derived from the path where that is possible.
        if (!path) continue;
        HistoryRow row;
        row.path = *path;
        row.name = str("name").value_or(platform::Paths::lastPathComponent(*path));
        row.ext = str("ext").value_or(lowerExt(*path));
        if (auto d = r.find("dir"); d != r.end() && d->is_boolean()) row.isDir = d->get<bool>();
        row.size = static_cast<std::int64_t>(number("size").value_or(0));
        row.folder = str("folder").value_or(folderOf(*path));
        row.mode = str("mode").value_or("");
        row.first = number("first").value_or(0);
        row.last = number("last").value_or(0);
        auto n = r.find("n");
        // A missing or non-integer count is taken as one opening, not zero.
        row.count = n != r.end() && n->is_number_integer() ? n->get<std::int64_t>() : 1;
        s.mem[row.path] = std::move(row);
    }
}

std::vector<HistoryRow> sortedRows(const State& s) {
    std::vector<HistoryRow> rows;
    rows.reserve(s.mem.size());
    for (const auto& [_, row] : s.mem) rows.push_back(row);
    // The map hands rows over in path order and the sort is stable, so rows with equal times stay
    // ordered by path.
    std::stable_sort(rows.begin(), rows.end(), [](const HistoryRow& a, const HistoryRow& b) { return a.last > b.last; });
    return rows;
}

// Writes the rows if any change is pending. A failed write shows only as `dirty` being set again,
// and no new attempt is scheduled here; a caller that needs one arranges it, as movePath does.
void flushLocked() {
    State& s = state();
    if (!s.dirty) return;
    s.dirty = false;
    auto rows = sortedRows(s);
    if (rows.size() > hardCap) {
        // Rows are sorted newest first, so cutting the tail drops the ones opened longest ago:
        // 50,003 rows lose 3 and `trimmed` grows by 3. Memory is rebuilt from the shortened list
        // to match what is written.
        s.trimmed += static_cast<std::int64_t>(rows.size() - hardCap);
        rows.resize(hardCap);
        s.mem.clear();
        for (const auto& row : rows) s.mem[row.path] = row;
    }
    Json list = Json::array();
    for (const auto& row : rows)
        list.push_back({{"path", row.path}, {"name", row.name}, {"ext", row.ext}, {"dir", row.isDir},
                        {"size", row.size}, {"folder", row.folder}, {"mode", row.mode},
                        {"first", row.first}, {"last", row.last}, {"n", row.count}});
    Json doc = {{"v", 1}, {"updated", nowSeconds()}, {"trimmed", s.trimmed}, {"rows", std::move(list)}};
    platform::Paths::makePrivateFolder(home());
    // The rename leaves history.json whole or as it was; a failed write keeps
    // the rows pending so the next flush tries again.
    platform::FileIO::AtomicOptions options;
    options.newFileMode = 0600;
    options.tempName = "history.json.tmp";
    std::error_code ec;
    // The temporary name is fixed, so a leftover from an interrupted write would bear the same
    // name. Having nothing to remove is fine.
    fs::remove(historyFile().string() + ".tmp", ec);
    // The replace handler turns bytes that are not valid UTF-8, which a file name can contain,
    // into a replacement character; the default handler would throw.
    if (!platform::FileIO::writeAtomic(historyFile(), doc.dump(-1, ' ', false, Json::error_handler_t::replace),
                                       options).ok)
        s.dirty = true;
}

void scheduleFlushLocked() {
    State& s = state();
    // One timer serves every change made before it fires, so later changes do not push the write
    // back.
    if (s.flushScheduled) return;
    s.flushScheduled = true;
    const unsigned generation = s.generation;
    platform::Dispatch::asyncAfter(queue(), platform::seconds(kFlushInterval), [generation] {
        State& st = state();
        // A timer from before a reset must leave the new state alone; otherwise it would clear the
        // flag of a timer it does not own.
        if (st.generation != generation) return;
        st.flushScheduled = false;
        flushLocked();
    });
}

void markDirtyLocked() {
    state().dirty = true;
    scheduleFlushLocked();
}

// Favorites and pins behave alike; each is one sorted array of path strings.
struct PathList {
    // Pointers to members, not addresses, so the same functions serve both lists and remain right
    // when a reset replaces the whole state.
    std::set<std::string> State::*set;
    bool State::*loadedFlag;
    fs::path (*file)();
};
const PathList kFavs{&State::favs, &State::favsLoaded, favFile};
const PathList kPins{&State::pins, &State::pinsLoaded, pinFile};

// Returns the live set, not a copy, so the reference is to be used only inside the current queue
// job.
std::set<std::string>& loadListLocked(const PathList& list) {
    State& s = state();
    auto& set = s.*list.set;
    if (s.*list.loadedFlag) return set;
    s.*list.loadedFlag = true;
    auto doc = readJSON(list.file());
    if (!doc) return set;
    if (!doc->is_array() || !std::all_of(doc->begin(), doc->end(), [](const Json& e) { return e.is_string(); })) {
        moveAside(list.file());
        return set;
    }
    // The set drops duplicates and keeps the paths sorted, which is also the order they are saved
    // in.
    for (const auto& e : *doc) set.insert(e.get<std::string>());
    return set;
}

// Writes the set as it stands in memory, replacing the whole file. Saving before loading would
// wipe the stored entries.
bool saveListLocked(const PathList& list) {
    platform::Paths::makePrivateFolder(home());
    Json doc = Json::array();
    for (const auto& p : state().*list.set) doc.push_back(p);
    return platform::FileIO::writeAtomic(list.file(), doc.dump(-1, ' ', false, Json::error_handler_t::replace), 0600)
        .ok;
}

// `path` with `from` (a path, or a folder it lies in) replaced by `to`;
// nothing when it is neither.
std::optional<std::string> movedPath(const std::string& path, const std::string& from, const std::string& to) {
    if (path == from) return to;
    // The slash test keeps siblings apart. With `from` "/a/b", the path "/a/b/c.pdf" becomes `to`
    // plus "/c.pdf", but "/a/bc.pdf" is left alone because "c" follows the prefix.
    if (path.size() > from.size() && path.compare(0, from.size(), from) == 0 && path[from.size()] == '/')
        return to + path.substr(from.size());
    return std::nullopt;
}

// Moves the paths of one list (favorites or pins) and writes it when one
// moved; a failed write puts the list back as it was.
bool moveListLocked(const PathList& list, const std::string& from, const std::string& to) {
    auto& set = loadListLocked(list);
    std::set<std::string> moved;
    bool changed = false;
    for (const auto& p : set) {
        auto renamed = movedPath(p, from, to);
        changed = changed || renamed;
        // A new set is built instead of editing the one being walked. If the old and new paths
        // were both listed, they become one entry.
        moved.insert(renamed.value_or(p));
    }
    if (!changed) return true;
    // The save reads the state, so the renamed set has to be swapped in first; `moved` then holds
    // the former set for the swap back.
    std::swap(set, moved);
    if (saveListLocked(list)) return true;
    std::swap(set, moved);
    return false;
}

std::vector<std::string> listPaths(const PathList& list) {
    std::vector<std::string> out;
    queue()->sync([&] {
        auto& set = loadListLocked(list);
        out.assign(set.begin(), set.end());
    });
    return out;
}

bool setInList(const PathList& list, const std::string& path, bool on) {
    const std::string p = platform::Paths::standardizePath(path);
    if (p.empty()) return false;
    bool result = false;
    queue()->sync([&] {
        auto& set = loadListLocked(list);
        if (on) set.insert(p);
        else set.erase(p);
        // Membership is read back after the change, so adding a path twice or removing an absent
        // one still gives the right answer.
        result = set.count(p) > 0;
        saveListLocked(list);
    });
    return result;
}

bool inList(const PathList& list, const std::string& path) {
    const std::string p = platform::Paths::standardizePath(path);
    bool result = false;
    queue()->sync([&] { result = loadListLocked(list).count(p) > 0; });
    return result;
}

bool toggleInList(const PathList& list, const std::string& path) {
    return setInList(list, path, !inList(list, path));
}

} // namespace

void record(const std::string& path, bool isDir, const std::string& mode, std::optional<double> now) {
    const std::string p = platform::Paths::standardizePath(path);
    if (p.empty()) return;
    // The time is taken on the calling thread, so a busy queue does not shift the recorded moment;
    // the file size is read later, inside the job.
    const double at = now.value_or(nowSeconds());
    queue()->async([p, isDir, mode, at] {
        loadLocked();
        State& s = state();
        auto existing = s.mem.find(p);
        HistoryRow row = freshRow(p);
        std::int64_t size = 0;
        if (!isDir) {
            std::error_code ec;
            auto bytes = fs::file_size(p, ec);
            if (!ec) size = static_cast<std::int64_t>(bytes);
        }
        // A size of zero, as for a folder or a file that cannot be measured, keeps the size known
        // before: 1200 bytes stay 1200 when the file is out of reach.
        row.size = size > 0 ? size : existing != s.mem.end() ? existing->second.size : 0;
        // `existing` points at the old row, so everything taken from it must be read before the
        // assignment to `s.mem[p]` below replaces that row. A third opening keeps `first` and
        // raises the count from 2 to 3.
        row.first = existing != s.mem.end() ? existing->second.first : at;
        row.count = existing != s.mem.end() ? existing->second.count + 1 : 1;
        row.isDir = isDir;
        row.mode = mode;
        row.last = at;
        s.mem[p] = std::move(row);
        markDirtyLocked();
    });
}

std::vector<HistoryRow> all() {
    std::vector<HistoryRow> rows;
    queue()->sync([&] {
        loadLocked();
        for (const auto& [_, row] : state().mem) rows.push_back(row);
    });
    // Only the copying happens on the queue; sorting is done on the caller's thread so that other
    // jobs are not held up.
    std::stable_sort(rows.begin(), rows.end(), [](const HistoryRow& a, const HistoryRow& b) { return a.last > b.last; });
    return rows;
}

std::size_t count() {
    std::size_t n = 0;
    queue()->sync([&] {
        loadLocked();
        n = state().mem.size();
    });
    return n;
}

std::string json(std::size_t limit) {
    auto favList = favorites();
    auto pinList = pinnedPaths();
    std::set<std::string> favSet(favList.begin(), favList.end()), pinSet(pinList.begin(), pinList.end());
    auto rows = all();
    std::int64_t trimmed = 0;
    // Relies on all() having loaded the file just above; before that, the stored total would not
    // be in memory yet.
    queue()->sync([&] { trimmed = state().trimmed; });

    auto entry = [&](const HistoryRow& row) {
        return nlohmann::json{{"path", row.path}, {"name", row.name}, {"ext", row.ext}, {"dir", row.isDir},
                              {"size", row.size}, {"folder", row.folder}, {"mode", row.mode},
                              {"first", row.first}, {"last", row.last}, {"n", row.count},
                              {"gone", !row.exists()}, {"fav", favSet.count(row.path) > 0},
                              {"pin", pinSet.count(row.path) > 0}};
    };
    Json list = nlohmann::json::array();
    std::set<std::string> listed;
    for (std::size_t i = 0; i < rows.size() && i < limit; ++i) {
        list.push_back(entry(rows[i]));
        listed.insert(rows[i].path);
    }
    // The union holds a path once even when it is both favorite and pinned. Those not listed yet
    // get a row built from the path alone, with zero size, times and count.
    std::set<std::string> marked = favSet;
    marked.insert(pinSet.begin(), pinSet.end());
    for (const auto& path : marked) {
        if (listed.count(path)) continue;
        HistoryRow extra = freshRow(path);
        list.push_back(entry(extra));
    }
    Json doc = {{"v", 1}, {"total", count()}, {"trimmed", trimmed}, {"favs", favSet.size()},
                          {"pins", pinSet.size()}, {"rows", std::move(list)}};
    try {
        // Unlike the saving code, this dump is strict and throws on text that is not valid UTF-8;
        // the page then receives an empty but well-formed document.
        return doc.dump();
    } catch (const nlohmann::json::exception&) {
        return "{\"v\":1,\"rows\":[]}";
    }
}

std::vector<std::string> favorites() { return listPaths(kFavs); }
std::vector<std::string> pinnedPaths() { return listPaths(kPins); }
bool setFavorite(const std::string& path, bool on) { return setInList(kFavs, path, on); }
bool toggleFavorite(const std::string& path) { return toggleInList(kFavs, path); }
bool isFavorite(const std::string& path) { return inList(kFavs, path); }
bool setPinned(const std::string& path, bool on) { return setInList(kPins, path, on); }
bool togglePinned(const std::string& path) { return toggleInList(kPins, path); }
bool isPinned(const std::string& path) { return inList(kPins, path); }

std::vector<std::string> clearPins() {
    queue()->sync([] {
        // Loading first marks the list as loaded, so the old file is not read back in over the
        // emptied set.
        loadListLocked(kPins).clear();
        saveListLocked(kPins);
    });
    return pinnedPaths();
}

void forget(const std::string& path) {
    const std::string p = platform::Paths::standardizePath(path);
    queue()->async([p] {
        // The load has to come before the erase, or a later first load would bring the row back
        // from the file.
        loadLocked();
        state().mem.erase(p);
        markDirtyLocked();
    });
}

void clear() {
    queue()->async([] {
        loadLocked();
        // Only the rows go; favorites, pins and the trimmed total are kept.
        state().mem.clear();
        markDirtyLocked();
    });
}

void migrateRecentsIfNeeded(const std::vector<RecentEntry>& recents) {
    queue()->async([recents] {
        loadLocked();
        State& s = state();
        // Checked after loading and on the queue, so rows from the file, or recorded by an earlier
        // job, prevent the import.
        if (!s.mem.empty() || recents.empty()) return;
        for (const auto& entry : recents) {
            HistoryRow row = freshRow(entry.path);
            row.isDir = entry.isDir;
            row.mode = "recent";
            row.first = row.last = entry.ts;
            row.count = 1;
            s.mem[entry.path] = std::move(row);
        }
        markDirtyLocked();
    });
}

bool movePath(const std::string& from, const std::string& to) {
    const std::string f = platform::Paths::standardizePath(from);
    const std::string t = platform::Paths::standardizePath(to);
    // Nothing to move counts as success, so the caller does not report a failure.
    if (f.empty() || t.empty() || f == t) return true;
    bool moved = true;
    queue()->sync([&] {
        loadLocked();
        State& s = state();
        std::map<std::string, HistoryRow> rows;
        for (const auto& [path, row] : s.mem)
            if (!movedPath(path, f, t)) rows.emplace(path, row);
        // So far `rows` holds only those that stay put, so a smaller size means at least one row
        // matched.
        const bool changed = rows.size() != s.mem.size();
        // This second pass runs once every unmoved row is in place, so a row already at the new
        // path is found whatever the map order. Name, extension and folder come from the new path,
        // the rest from the old row.
        for (const auto& [path, row] : s.mem) {
            auto renamed = movedPath(path, f, t);
            if (!renamed) continue;
            HistoryRow next = freshRow(*renamed);
            next.isDir = row.isDir;
            next.size = row.size;
            next.mode = row.mode;
            next.first = row.first;
            next.last = row.last;
            next.count = row.count;
            // A row the new path had already (an earlier file of that name)
            // joins the moved one: its openings count too.
            if (auto earlier = rows.find(*renamed); earlier != rows.end()) {
                next.first = std::min(next.first, earlier->second.first);
                next.last = std::max(next.last, earlier->second.last);
                // A moved row opened 3 times that meets an earlier one opened twice ends with 5,
                // the earliest `first` and the latest `last`.
                next.count += earlier->second.count;
            }
            rows[*renamed] = std::move(next);
        }
        if (changed) {
            // After the swap `rows` holds the former map, which is what the failure branch puts
            // back.
            std::swap(s.mem, rows);
            s.dirty = true;
            flushLocked();
            if (s.dirty) {
                // Not written: the rows stay as they were, still pending.
                std::swap(s.mem, rows);
                scheduleFlushLocked();
                moved = false;
                return;
            }
        }
        PastMove::step("history.rows");
        // The rows are already saved under the new path here. If a list fails, calling again with
        // the same paths finds no rows to change and goes straight on to the lists.
        if (!moveListLocked(kFavs, f, t)) {
            moved = false;
            return;
        }
        PastMove::step("history.favorites");
        moved = moveListLocked(kPins, f, t);
    });
    return moved;
}

// Waits for jobs queued earlier, so an opening recorded just before is included in the write.
void flushNow() { queue()->sync([] { flushLocked(); }); }

void resetForTesting() {
    {
        std::lock_guard lock(queueMutex());
        queueSlot().reset();
    }
    State& s = state();
    // The counter outlives the wiped state and moves on by one, which is how timers set before the
    // reset recognize that they are stale.
    const unsigned generation = s.generation + 1;
    s = State{};
    s.generation = generation;
}

} // namespace HistoryStore
