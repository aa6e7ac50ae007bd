/*
 * Tells copies apart by modification second and byte size, without comparing their content. The
 * same match hides the copy of what is on disk from the offered list and, during a restore, shows
 * that the present state is stored before it is overwritten. Both paths list the store afresh, so
 * a menu line can outlive its copy, and the restore checks the path again.
 */
#include "app/menus/tools/VersionRestore.h"

#include "app/support/VersionStore.h"
#include "platform/ByteCount.h"
#include "platform/FileIO.h"

#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace VersionRestore {

const char* const kNothingTitle = "No earlier versions yet";
const char* const kFailedTitle = "Could not restore that version";

namespace {

std::int64_t wholeSeconds(platform::WallTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The snapshot's date in the person's local time, as a menu shows dates.
std::string dateText(platform::WallTime t) {
    std::time_t seconds = static_cast<std::time_t>(wholeSeconds(t));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    // A result of 0 means the text did not fit and the buffer is unspecified, so the date is left
    // empty.
    if (std::strftime(text, sizeof text, "%b %-d, %Y, %H:%M", &local) == 0) return {};
    return text;
}

// A snapshot at 1700000500.7 s with 12 bytes matches a key of 1700000500 and 12; with 15 bytes it
// does not.
bool sameState(const VersionSnapshot& snap, const FileStateKey& key) {
    return wholeSeconds(snap.mtime) == key.seconds && snap.size == key.size;
}

} // namespace

std::vector<Offer> offers(const std::string& doc) {
    const auto current = qmrFileStateKey(doc);
    std::vector<Offer> list;
    for (const auto& snap : listVersionSnapshots(doc)) {
        // Skipped before the count is tested, so the copy of the current state takes no place
        // among the eight.
        if (current && sameState(snap, *current)) continue;
        if (list.size() == kMostOffered) break;
        list.push_back({snap.path, dateText(snap.mtime) + "   \u00b7   " +
                                       platform::formatByteCountFile(static_cast<std::uint64_t>(snap.size))});
    }
    return list;
}

std::string nothingBody(const std::string& doc) {
    return "There are no copies yet. Quillmar keeps a copy whenever " + fs::path(doc).filename().string() +
           " changes while it is open.";
}

Result restore(const std::string& doc, const std::string& snap) {
    const auto snapshots = listVersionSnapshots(doc);
    bool known = false;
    for (const auto& s : snapshots) known = known || s.path == snap;
    if (!known) return {false, "That copy is no longer kept. The current version is unchanged."};

    // Bank what is on disk now; without a copy of it the restore would lose it.
    snapshotVersionFile(doc);
    // Success is judged by listing the store again after the banking call, so a copy of this state
    // that was already there counts too.
    const auto current = qmrFileStateKey(doc);
    bool banked = false;
    if (current)
        for (const auto& s : listVersionSnapshots(doc)) banked = banked || sameState(s, *current);
    if (!banked) return {false, "The current version could not be kept first. The current version is unchanged."};

    const std::string tempName = fs::path(doc).filename().string() + ".qmrrestore.tmp";
    std::error_code ec;
    fs::remove(fs::path(doc).parent_path() / tempName, ec);
    auto bytes = platform::FileIO::readFile(snap);
    // Returns before the write, so an unreadable snapshot leaves the document alone.
    if (!bytes.bytes) return {false, bytes.error + ". The current version is unchanged."};
    platform::FileIO::AtomicOptions options;
    options.tempName = tempName;
    options.keepUserXattrs = true;
    auto written = platform::FileIO::writeAtomic(doc, *bytes.bytes, options);
    if (!written.ok) return {false, written.error + ". The current version is unchanged."};
    return {true, {}};
}

} // namespace VersionRestore
