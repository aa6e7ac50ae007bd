#pragma once
// The version store: before a PDF is opened, refreshed, restored or signed, a
// copy goes into a folder per document under the support folder, so the user
// can go back after any edit. A document keeps its `versionKeepNewest` newest
// copies unconditionally; an older copy goes only once it was also created
// more than `versionKeepDays` days ago. Every operation fails silently: errors
// give false, 0 or an empty list.
#include "app/support/PastMove.h"
#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The state of a file as the stores name it: modification time in whole
// seconds since 1970 (truncated toward zero) and size in bytes. Nothing when
// the file's attributes cannot be read. Follows symbolic links.
struct FileStateKey {
    std::int64_t seconds = 0;
    std::int64_t size = 0;
    // "<seconds>-<size>", the version-store key and the sidecar signature.
    std::string text() const;
};
std::optional<FileStateKey> qmrFileStateKey(const std::string &path);

// One listed snapshot; the date and size come from its name, not its file.
struct VersionSnapshot {
    std::string path;
    platform::WallTime mtime;
    std::int64_t size = 0;
};

// "versions" in the support folder. The sweep alone honours QMR_VERSIONS_ROOT.
std::string versionStoreRoot();

// The document folder of `docPath` exactly as given (two spellings of one path
// are two documents): root + "/" + qmrStableHash(docPath). Creates it,
// ignoring failure.
std::string versionStoreDir(const std::string &docPath);

// Copies a PDF (name ending ".pdf" in any case, size above 0) into its
// document folder as "<seconds>-<size>__<file name>" unless that state is
// already stored, then prunes the folder. True when a new copy was written.
// The copy is made under a hidden temporary name and renamed into place, so a
// failed copy never leaves a partial snapshot behind.
bool snapshotVersionFile(const std::string &path);

// When a file was created: its birth time where the file system records one
// (statx), otherwise its own modification time. Does not follow links.
using CreationDateFn = std::function<std::optional<platform::WallTime>(const std::string &path)>;
std::optional<platform::WallTime> versionFileCreationDate(const std::string &path);

// Removes the snapshots of one document folder that are neither among its
// `versionKeepNewest` highest names nor created within `versionKeepDays` of
// `now`. Only regular files whose names have the snapshot form are touched;
// links, folders and other names are left alone. Returns how many went.
int pruneVersionStore(const std::string &dir);
int pruneVersionStore(const std::string &dir, platform::WallTime now);
int pruneVersionStore(const std::string &dir, platform::WallTime now,
                      const CreationDateFn &createdAt);

// The daily pass over every document folder (names of 16 hexadecimal digits,
// real folders, never through a link). Does nothing in a test launch unless
// QMR_VERSIONS_ROOT names the root, and nothing within 86,400 s of the last
// sweep (the ".last-sweep" marker) unless QMR_VERSIONS_SWEEP_NOW is "1".
// Writes one reader-log line with the totals.
void sweepVersionStore();

// Runs sweepVersionStore on a utility global queue 30 s from now, or 2 s when
// QMR_VERSIONS_SWEEP_NOW is "1". Called once by the launch.
void scheduleVersionStoreSweep();

// The document's snapshots, newest first by the date in their names; names
// that do not parse are skipped. Creates the document folder when missing.
std::vector<VersionSnapshot> listVersionSnapshots(const std::string &docPath);

// Takes each document's snapshots to the folder of its new path, for
// documents that were renamed or moved. The old folder becomes the new one
// in one rename when the new one is missing or empty; otherwise every
// snapshot is first given its name in the new folder (a name there already is
// the same state and is kept) and only then is the old folder removed. So a
// crash leaves each document's snapshots whole in its old folder or in its
// new one. A document with nothing stored is passed over. False when some
// document's snapshots stayed behind (that document's old folder is then as
// it was, or both folders hold them).
bool moveVersionSnapshots(const std::vector<PastPathMove> &moves);
