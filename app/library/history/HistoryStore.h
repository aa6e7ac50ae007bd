#pragma once
// Every document and folder the person opened, plus the favorites and pins
// they mark on the history page. Rows live in memory and reach history.json
// through a delayed flush (one write per 4-second window); favorites.json and
// pins.json are written at each change. All three sit in the support folder
// and are read on first use, at most once per process.
//
// All state lives on one serial queue. record, forget, clear and
// migrateRecentsIfNeeded return at once; the other operations wait on the
// queue and so must never be called from a job already running on it.
//
// A file that exists but cannot be read or parsed is renamed to
// "<name>.unreadable" before anything is written over it, so a damaged store
// is never silently replaced. A flush whose write fails leaves history.json as
// it was and keeps the rows pending for the next flush.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct HistoryRow {
    std::string path; // standardized; the key of the row
    std::string name;
    std::string ext; // lower-cased, empty when there is none
    bool isDir = false;
    std::int64_t size = 0;
    std::string folder;
    std::string mode; // "open", or "recent" for rows imported from the recent items
    double first = 0; // seconds since 1970
    double last = 0;
    std::int64_t count = 0;

    // Whether something exists at `path` now.
    bool exists() const;
};

namespace HistoryStore {

// One entry of the shell's older recent list, imported while the history is empty.
struct RecentEntry {
    std::string path;
    bool isDir = false;
    double ts = 0;
};

constexpr std::size_t hardCap = 50000;

// Records one opening; `now` defaults to the current time. A path empty after
// standardizing records nothing.
void record(const std::string& path, bool isDir, const std::string& mode,
            std::optional<double> now = std::nullopt);
// Every row, newest `last` first.
std::vector<HistoryRow> all();
std::size_t count();
// The history page's JSON: the first `limit` rows, then every favorite or
// pinned path not among them. Checks each listed path's existence on the
// calling thread.
std::string json(std::size_t limit = 5000);

std::vector<std::string> favorites();
std::vector<std::string> pinnedPaths();
// Each setter answers whether the path is in the list afterwards (false for a
// path empty after standardizing) and writes its file at once.
bool setFavorite(const std::string& path, bool on);
bool toggleFavorite(const std::string& path);
bool isFavorite(const std::string& path);
bool setPinned(const std::string& path, bool on);
bool togglePinned(const std::string& path);
bool isPinned(const std::string& path);
// Empties the pins and answers them afterwards (always empty).
std::vector<std::string> clearPins();

void forget(const std::string& path);
void clear();
// Imports the recent list once: does nothing when the history holds a row.
void migrateRecentsIfNeeded(const std::vector<RecentEntry>& recents);
// Writes pending rows now (at termination); nothing when none are pending.
void flushNow();
// For a renamed or moved file or folder: every row, favorite and pin of
// `from` or of a path inside it takes the same place under `to` (a row the
// new path had already is merged in). history.json is written at once, then
// favorites.json, then pins.json, each whole in one rename; a failed write
// leaves that file and the ones after it as they were and answers false.
bool movePath(const std::string& from, const std::string& to);

// For tests: forgets all state and makes a new queue on the current
// dispatcher, so the files are read afresh from the current support folder.
void resetForTesting();

} // namespace HistoryStore
