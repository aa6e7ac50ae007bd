#pragma once
// The records' private state, shared by the store, the upload and the bundle.
// Everything here is touched only on FailureRecords::queue().
#include "app/support/FailureRecordsState.h"
#include "platform/Dispatch.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FailureRecords::detail {

struct Shared {
    std::optional<State> cached;
    bool scheduled = false; // an upload timer is armed
    platform::Timer timer;  // kept so the armed timer lives
    bool uploading = false; // an upload attempt runs
    std::optional<std::string> sessionBundle;
    bool sessionBundleTried = false;
    bool saveQueued = false; // a save of the whole state waits on the queue
};

Shared& shared();
// The cached state, loaded from records.json on first use. A file that does
// not decode counts as no file; it is overwritten at the next save.
State& loadLocked();
// Writes the cached state (after the caller changed it) to records.json
// atomically, creating its folder. Failures are ignored: the cache stays ahead.
void saveLocked();
// Saves once the jobs queued now have run: a burst of records (a batch of
// files failing together) is written once, not once a record, since every
// write waits for the disk.
void saveSoonLocked();
// Arms the one upload timer unless one is armed already; the first request of
// a quiet period decides when the upload runs.
void scheduleLocked(double afterSeconds);
// Same event, feature, account kind and code.
bool sameKind(const Entry& a, const Entry& b);

// The counters of Feedback::recordCounts, or none when it is unset.
std::map<std::string, long long> currentCounts();
// The fields the batch body and the failure bundle share: schema, version,
// build, os, hw, signed_in, tracks_success, events (at most 50) and the counters
// that pass the counter rule.
nlohmann::json reportBody(const std::string& schema, const std::vector<Entry>& events,
                          const std::map<std::string, long long>& counts);

// Compact JSON text. Bytes that are not UTF-8 (an odd os-release, a caller's
// code) become U+FFFD instead of making the store or a body unwritable.
std::string compactText(const nlohmann::json& value);

// Decoding and encoding of records.json (strict: a missing required key or a
// value of the wrong type gives nothing).
std::optional<State> decodeState(std::string_view text);
nlohmann::json encodeState(const State& state);

} // namespace FailureRecords::detail
