#pragma once
// The decision log ~/.<slug>/permission-decisions.jsonl: one compact JSON
// object a line, the newest 400 decisions with the readings and clocks that
// explain them. Nothing reads it back; it is for people diagnosing permission
// trouble. Also the kit's defaults store and the build's first-seen moment.
#include "platform/Defaults.h"
#include "platform/Dispatch.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The kit's defaults store: the suite named by DROVIX_CAPTURE_DEFAULTS_SUITE
// when that is set and not empty, else the standard store. Made once.
platform::Defaults &vkStore();

namespace VKDecisionFile {

// Serial queue "VKDecisionFile": every file operation of the log runs on it.
platform::QueueRef queue();
// The log beside the permission record.
std::filesystem::path url();
// Seconds since 1970 at which this build was first run on this account (kept
// in vkStore only by a copy that may store).
double buildFirstSeen();
// This process's writer kind is "installed".
bool thisCopyMayStore();
// Neither a build copy nor a tool run.
bool mayLogDecision(const std::string &bundlePath, const std::optional<std::string> &resolvedPath,
                    const std::vector<std::string> &arguments, const std::string &homeDir);

// Appends one decision unless this process answers a command-line question,
// the record has a test location, or this copy is a build copy or tool run.
// Builds the line on the calling thread; the file work is queued.
void append(const std::string &decision, const std::map<std::string, bool> &readings);

// The decision text cut to its first `limit` characters, never inside one.
std::string cutDecision(const std::string &decision, std::size_t limit = 1000);
// One log line (no line end) for a decision at `now` (seconds since 1970), or
// none when it cannot be encoded. Forward slashes inside strings come out as
// "\/".
std::optional<std::string> encode(const std::string &decision,
                                  const std::map<std::string, bool> &readings, double now);
// The queue's work, on the calling thread: under the lock on `lockFile`, the
// old log (dropped when not UTF-8) plus `line`, newest 400 kept, written
// atomically with mode 0600. Failures are silent.
void storeLine(const std::filesystem::path &file, const std::string &line,
               const std::filesystem::path &lockFile);

// Tests: waits until every queued append has been written.
void flushForTesting();

} // namespace VKDecisionFile
