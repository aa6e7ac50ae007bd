#pragma once
// The stall ledger's settings. `StallLedgerConfiguring` is their shape; the
// application's values are those of `StallLedgerConfig`. The ledger copies a
// `StallLedgerConfiguring` at construction, so tests can run a ledger of their
// own with other intervals or another folder.
#include <set>
#include <string>

struct StallLedgerConfiguring {
    // The watchdog starts only when true.
    bool enabled = true;
    // The "app" field of every record.
    std::string appKey;
    // The product's folder name; the ledger lives in its "stalls" folder.
    std::string supportName;
    // When not empty, a folder that takes the place of the support folder. It
    // also lets the watchdog run in "--selftest" launches.
    std::string homeOverride;
    // The span names that are tracked; others are counted as dropped.
    std::set<std::string> actions;
    // Seconds.
    double pingInterval = 0;
    double stallThreshold = 0;
    double heartbeatInterval = 0;
};

namespace StallLedgerConfig {
inline constexpr bool enabled = true;
inline constexpr const char* appKey = "quillmar";
inline constexpr const char* supportName = "Quillmar";
inline constexpr const char* homeOverride = "";
inline constexpr double pingInterval = 0.05;
inline constexpr double stallThreshold = 0.25;
inline constexpr double heartbeatInterval = 3600;

// The values above, with the tracked actions "doc.open" and "doc.paint".
inline StallLedgerConfiguring values() {
    return {enabled, appKey, supportName, homeOverride, {"doc.open", "doc.paint"},
            pingInterval, stallThreshold, heartbeatInterval};
}
} // namespace StallLedgerConfig
