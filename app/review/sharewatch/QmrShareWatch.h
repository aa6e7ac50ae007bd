#pragma once
// The share watch: the local files that have at least one live share link, each
// with the stamp of the version last sent, and the timer that sends a changed
// version to the links once the change has settled.
//
// The list is share-watch.json in the support folder (compact JSON, written
// atomically with mode 0600), read once per process and then served from
// memory. Every 20 s (first 8 s after start) a tick stats each listed file; a
// changed one is looked at again 2 s later, and when it has settled:
//   - a reader window shows it: nothing is sent here (that window's refresh
//     sends it), the new version is only recorded;
//   - it is a PDF no window shows: it waits in the queue for a background run
//     (QmrBgShareRun), one at a time, and the run's outcome is recorded;
//   - any other file: the new version is only recorded.
// A file missing for more than 14 days after its entry's last update leaves
// the list. After a network or server failure (or an unreadable answer) the
// version sent counts as recorded and a further change waits 300 s; a run that
// timed out clears the stamp, so the version is tried again after 300 s.
//
// Main thread only, no locks. Log lines go to the reader log.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace QmrShareWatch {

// One version of a file. Equal when all three fields are equal (the time
// exactly).
struct Stamp {
    double mtime = 0; // seconds since 1970 with the fraction (nanoseconds / 1e9)
    std::int64_t size = 0;
    std::uint64_t inode = 0;
    bool operator==(const Stamp &) const = default;
};

// One watched file.
struct Entry {
    std::string path;                 // the normalised path, also the list's key
    std::vector<std::string> ids;     // share ids (1-64 characters each); never empty
    std::optional<Stamp> stamp;       // the version last sent; none: counts as changed
    double at = 0;                    // seconds since 1970 of the last watch or stamp update
    std::optional<double> retryAfter; // no background run for the file before this
    bool operator==(const Entry &) const = default;
};

enum class Decision { unchanged, missing, settling, openInReader, backingOff, sync };
// "unchanged", "missing", ... (for check lines).
const char *decisionName(Decision decision);

inline constexpr double firstTickSeconds = 8;
inline constexpr double tickSeconds = 20;
inline constexpr double settleSeconds = 2;
inline constexpr double backoffSeconds = 300;
inline constexpr double missingKeepSeconds = 1209600; // 14 days
inline constexpr size_t maxEntries = 500;
inline constexpr size_t maxIdLength = 64;

// ---- The list

// A share link was made for a file: adds the id to the file's entry (made when
// missing), stamps the file as it is now (it counts as sent), clears any
// retry time. Nothing for an empty path, an empty id or one over 64
// characters. Past 500 entries, those with the oldest `at` leave.
void watch(const std::string &path, const std::string &id);
// A share link was revoked: every entry loses the id; an entry left without
// ids leaves the list. Writes only when some entry held it.
void unwatch(const std::string &id);
// The stamp of a regular file (stat follows links); none for a missing file,
// a folder or a failed stat.
std::optional<Stamp> stampOf(const std::string &path);
// The number of entries.
int count();
// The entry for a path (normalised first), or none.
std::optional<Entry> entry(const std::string &path);
// The list file: the support folder's "share-watch.json".
std::string storePath();
// Records a version for a watched file (with `at` now); nothing when the file
// is no longer watched.
void setStamp(const std::string &path, const std::optional<Stamp> &stamp,
              std::optional<double> retryAfter);
// Shows a message of the hidden share reader: as an in-page toast in the
// front-most visible reader window, else only in the reader log.
void say(const std::string &message, const std::string &path);

// ---- Timer and queue

// Arms the watch once (8 s to the first tick, then every 20 s). Nothing when
// it is armed already or "QMR_NO_SHARE_WATCH" is exactly "1".
void start();
// One pass over the list.
void tick();
// What to do with a watched file. Pure. `was` is the recorded stamp, `now`
// the stamp the tick saw, `settled` the stamp 2 s later, `clock` seconds
// since 1970.
Decision decide(const std::optional<Stamp> &was, const std::optional<Stamp> &now,
                const std::optional<Stamp> &settled, bool openInReader,
                std::optional<double> retryAfter, double clock);
// Whether a reader window (shown or not) has the file as its document, unless
// the configuration turns "auto_refresh" off (then such windows do not
// refresh, so the watch must send the change itself).
bool openInReader(const std::string &path);

// ---- Launch modes

// "--selftest-share-watch": the decision table, the list bookkeeping in a
// temporary folder and the document-id restore premise. Prints one check line
// per check and a closing line; 0 when all passed, else 1. Never touches the
// user's list or id memory.
int selftest(std::ostream &out);
int selftest();
// "--share-watch-probe FILE NEXT": one real background run against the live
// link named by "QMR_PROBE_SHARE" ("<id>|<url>|<deleteToken>"). The delete
// token is kept in the secret store for the run only and never printed.
// `runLoopStep` runs the main loop for about 0.2 s; the wait ends after 180 s
// on the dispatcher's clock. 0 the link was updated, 1 the run failed or never
// ran, 2 the probe could not be set up.
int probe(const std::string &file, const std::string &next, std::function<void()> runLoopStep,
          std::ostream &out);
int probe(const std::string &file, const std::string &next, std::function<void()> runLoopStep);

// ---- Test hooks

// The list file to use instead of storePath() (the self-test's temporary one).
void setOverridePath(std::optional<std::string> path);
const std::optional<std::string> &overridePath();
// An extra document-start script for the hidden share reader (the probe's).
void setProbeSeedJS(std::optional<std::string> script);
const std::optional<std::string> &probeSeedJS();
// The result of the last finished background run, or {"timedOut": true}.
const std::optional<nlohmann::json> &lastResult();
void clearLastResult();
// The paths waiting for a background run, and the running run's path.
const std::vector<std::string> &queued();
std::optional<std::string> runningKey();
// Forgets the list's memory (the next use reads the file again).
void forgetMemory();
// Back to a fresh process: no memory, no queue, no run, no result, no timer,
// no override, no seed.
void resetForTests();

} // namespace QmrShareWatch
