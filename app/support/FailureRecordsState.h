#pragma once
// The failure records' stored state, as records.json holds it. Apart from
// FailureRecords.h so that the records' private parts can name it without
// including the records' own header.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace FailureRecords {

// One failure entry; repeated failures of one kind fold into it.
struct Entry {
    std::string ts;                          // first occurrence, iso() form
    std::string event = "action_failed";     // an id
    std::string feature;                     // an id
    std::optional<std::string> account_kind; // an id, absent when not given
    int count = 1;                           // 1 to 10000
    std::string code;                        // the reason code
    bool operator==(const Entry &) const = default;
};

// One journey stamp.
struct Stamp {
    std::string ts;
    std::optional<std::string> feature;
    bool operator==(const Stamp &) const = default;
};

// The whole stored state, as records.json holds it.
struct State {
    std::vector<Entry> pending;           // oldest first, at most maxPending
    std::map<std::string, Stamp> journey; // step name -> stamp
    std::vector<std::string> journeySent; // sorted ascending
    std::optional<std::string> uploadID;  // batch being delivered
    std::string sentDay;                  // UTC day of sentToday
    int sentToday = 0;                    // batches resolved on sentDay
    bool operator==(const State &) const = default;
};

} // namespace FailureRecords
