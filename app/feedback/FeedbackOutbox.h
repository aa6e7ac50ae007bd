#pragma once
// The outbox: a copy of every report on disk from just before its post until
// the host confirms it, so a report lost to a failed connection can be sent
// again. One file per report, named "<UUID>.json", holding exactly the posted
// bytes. The folder is private to the person (0700) and so are the files
// (0600): a report may carry a contact address. Files older than seven days
// are deleted whenever the folder is listed.
#include "platform/Clock.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace FeedbackOutbox {

// Seven days, in seconds.
inline constexpr double maxAge = 604800;

// Paths::supportDir()/FeedbackOutbox unless set; not created until a save.
std::filesystem::path directory();
// An empty path goes back to the default.
void setDirectory(std::filesystem::path folder);

// Writes the bytes atomically to a new file (0600) in the folder, making the
// folder (0700) when needed; answers the file, or nothing when writing fails.
std::optional<std::filesystem::path> save(std::string_view bytes);
// Deletes the file; nothing for none; errors are ignored.
void remove(const std::optional<std::filesystem::path> &file);
// The waiting reports (".json" files directly in the folder), sorted by file
// name, after deleting those last modified more than maxAge before `now`. A
// file whose date cannot be read counts as new; an unlistable folder as empty.
std::vector<std::filesystem::path> pending(platform::WallTime now);

// The outbox file of one report that a person may try to send several times
// (the composer's Send after a failure). Each try's copy replaces the one
// before, so the report waits in the outbox once however often it was tried.
// Any thread.
class Copy {
public:
    // Keeps `next` (none: nothing) and deletes the file kept before.
    void replaceWith(std::optional<std::filesystem::path> next);
    // The file kept now: none before a try, after a delivery, or when saving failed.
    std::optional<std::filesystem::path> file() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> file_;
};

} // namespace FeedbackOutbox

namespace Feedback {

// Posts each waiting report once, in pending() order and one after another,
// without an account token; deletes the delivered and the unreadable ones and
// keeps the rest. Calls done with the number delivered, on whatever thread
// the last answer arrives; 0 at once without an app key or ingest key.
void flushOutbox(std::function<void(int delivered)> done);
// Starts flushOutbox unless one started here is still under way, so waiting
// reports go out once a host answers (at launch, after a delivered report)
// without two flushes posting the same file.
void flushWaitingReports();

} // namespace Feedback
