#pragma once
// Local usage statistics: how often each declared feature is used and when it
// was first and last used, how far people get through three multi-step flows,
// and how many launches on which days. Nothing leaves the machine: the counts
// live in memory and in usage-stats.json in the support folder (its
// "automated-runs" folder in test launches).
//
// Every id and flow step is declared in fixed tables; anything else, pages'
// counts included, is dropped on the caller's thread. All state is touched
// only on the serial queue "com.tavenhold.companion.stats". The first change
// after a write schedules one write Stats::flushInterval seconds later; later
// changes ride along. Nothing is written at quit unless flushNow() runs.
// Failures are silent: an unreadable file loads as empty, a failed write is
// made good by the next one.
#include "platform/Clock.h"

#include <atomic>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

// One counted id, as the reading operations return it.
struct FeatureStat {
    std::string id;
    long long count = 0;
    platform::WallTime first;
    platform::WallTime last;
    // Whole days from `last` to the current time, truncated toward zero.
    long long daysSinceLast() const;
};

struct FunnelRow {
    std::string step;
    long long count = 0;
    long long pct = 0; // whole percent of the flow's first step
    bool operator==(const FunnelRow&) const = default;
};

struct StatsActivity {
    long long launches = 0;   // every launch counted since the file began
    long long activeDays = 0; // day keys within the window
};

namespace Stats {

using TimePoint = platform::WallTime;

// ---- Declared tables (fixed at build time).
const std::unordered_set<std::string>& known();
// Declared ids that no code records (none in this system).
const std::set<std::string>& notWired();
// Flow name and its steps in order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& knownFlows();

// Seconds from the first change after a write to the write. Read each time a
// write is scheduled.
extern std::atomic<double> flushInterval;
inline constexpr int activeDayWindow = 60;

// The support folder.
std::string realHome();
// realHome() + "/automated-runs".
std::string automatedHome();
// The folder the environment asks for: automatedHome() when "QMR_TEST" has a
// non-empty value, realHome() otherwise. home() takes it once per process.
std::string homeForEnvironment();
// The folder in use.
std::string home();
// home() + "/usage-stats.json".
std::string path();
// "quillmar-mac" for this application; computed at each use.
std::string appKey();
// The app key of a bundle identifier.
std::string appKeyFor(const std::string& bundleIdentifier);

// ---- Counting. These return at once and take calls from any thread.
void record(const std::string& id);
void record(const std::string& id, TimePoint now);
void funnel(const std::string& flow, const std::string& step);
void noteSession();
void noteSession(TimePoint now);

// "yyyy-MM-dd" in the local time zone.
std::string dayKey(TimePoint date);

// Writes pending changes now and returns when done. Never call on the stats queue.
void flushNow();
// Points the store at `home` with empty memory, on a fresh queue of the
// current dispatcher. Never call on the stats queue.
void _resetForTests(const std::string& home);
// Moves an older statistics file to `to` when nothing is there yet.
void carryUsageFile(const std::string& from, const std::string& to);

// ---- Reading (each waits for the stats queue; never call on it).

// Every counted id, most used first; equal counts by id.
std::vector<FeatureStat> snapshot();
// Declared ids (less the not-wired ones) not counted within `days` days before
// `now`, ascending. An id last used exactly `days` days before is not listed.
std::vector<std::string> unusedSince(int days);
std::vector<std::string> unusedSince(int days, TimePoint now);
StatsActivity activity(int days = 30);
StatsActivity activity(int days, TimePoint now);
// One row per declared step; empty for an undeclared flow.
std::vector<FunnelRow> funnelReport(const std::string& flow);
// The developer's text report.
std::string report();
std::string report(TimePoint now);

} // namespace Stats
