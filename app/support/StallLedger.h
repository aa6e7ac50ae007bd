#pragma once
// The stall ledger: a JSON-lines file ("stalls/stall-ledger.jsonl" in the
// support folder) in which the main-thread watchdog and the named timing spans
// leave one record per event: heartbeats, stalls, hangs and spans.
//
// The watchdog (StallWatch) runs on a thread of its own, "stall-ledger.watch",
// and pings the main queue. Records are batched and written on the serial
// queue "stall-ledger.writer": a write goes out 2 s after the first record of a
// batch, at once for a "hang". The main thread never writes the file; its one
// wait is flushNow() at quit, bounded by 0.2 s.
//
// The application uses the static calls, which act on the shared ledger. A
// ledger of one's own (tests) takes other settings and probes, and can be
// driven by hand instead of by its thread.
#include "app/support/StallLedgerConfig.h"
#include "app/support/StallProbes.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <pthread.h>
#include <vector>

// A timing span; id 0 is a span that is not tracked.
struct StallSpan {
    std::uint64_t id = 0;
};

class StallWatch;

class StallLedger {
public:
    using Record = nlohmann::json;

    // Takes the dispatcher's clock and main queue as they are now, and makes
    // its writer queue.
    explicit StallLedger(StallLedgerConfiguring config = StallLedgerConfig::values(),
                         StallProbes probes = StallProbes::system());
    // Stops the watch thread of a ledger of one's own; the shared one lives to
    // the end of the process.
    ~StallLedger();
    StallLedger(const StallLedger&) = delete;
    StallLedger& operator=(const StallLedger&) = delete;

    static StallLedger& shared();

    // ---- The application's calls, on the shared ledger.

    // Starts the watchdog once, unless disabled, misconfigured, or the process
    // was started with an argument beginning "--selftest" (and no home override).
    static void start();
    // The launch is done: records say "phase" "running" from now on.
    static void markLaunched();
    // Opens a span; a name outside the tracked actions gives id 0.
    static StallSpan begin(const std::string& name);
    // Closes a span with "ok" (or "failed"); id 0, or a span already closed, does nothing.
    static void end(StallSpan span, bool ok = true);
    static bool isRunning();
    // The configuration error that kept the watchdog off, if any.
    static std::optional<std::string> configError();
    // Writes what is pending and waits for it at most 0.2 s. Called at quit on
    // the main thread; a slower write still finishes later on its queue.
    static void flushNow();
    // The current ledger file.
    static std::string path();
    // The most recent write failure; kept for the rest of the process.
    static std::optional<std::string> lastWriteError();

    // Test hooks.
    static void _heartbeatNow();
    static int _droppedNames();
    static int _writesOnMain();
    // Microseconds slept on the writer queue before the write that flushNow asks for.
    static std::atomic<std::uint32_t> _flushDelayForTests;
    static bool _failSafeProbe(const std::string& dir);

    // ---- The same, on this ledger.

    enum class Driver {
        Thread, // the watch loop runs on its own thread
        Manual, // no thread: the caller steps watch() (tests, in virtual time)
    };
    // `args` are the process arguments (the "--selftest" rule reads them).
    void startWatch(const std::vector<std::string>& args, Driver driver = Driver::Thread);
    void setLaunched();
    StallSpan beginSpan(const std::string& name);
    void endSpan(StallSpan span, bool ok);
    bool running() const;
    std::optional<std::string> cfgError() const;
    void flushAndWait();
    std::string ledgerPath() const;
    std::string ledgerFolder() const { return folder_; }
    std::optional<std::string> writeError() const;
    void askHeartbeat();
    int droppedNames() const;
    int writesOnMain() const;
    size_t openSpanCount() const;
    // The manual watch after startWatch(..., Manual); null otherwise.
    StallWatch* watch() { return manualWatch_.get(); }

    // The ping's answer; runs on the main queue. Public for the benchmark.
    void answer();

    // ---- The writer half.

    // Hands one record to the writer; `now` asks for an immediate write.
    // Dropped while the watchdog is not running; at most 500 wait, oldest dropped.
    void enqueue(Record record, bool now);
    // A new record of `kind` with the common fields.
    Record base(const std::string& kind) const;
    // Writes and empties the pending records; runs on the writer queue.
    void writePending();
    // Makes sure `path` exists as a folder; false (and writeError set) when not.
    bool ensureFolder(const std::string& path);
    // "phase" and "spans" as of `nowNs`.
    Record stateSnapshot(std::uint64_t nowNs) const;

    // Monotonic nanoseconds of the ledger's clock.
    std::uint64_t nowNs() const;
    const StallLedgerConfiguring& config() const { return config_; }

private:
    friend class StallWatch;
    struct OpenSpan {
        std::string name;
        std::uint64_t startNs;
    };

    Record stateFieldsLocked(std::uint64_t nowNs) const;
    void submitWrite(bool now);

    // Guards the plain fields below; held only for short, non-blocking steps.
    mutable std::mutex lock_;
    bool running_ = false;
    bool launched_ = false;
    std::optional<std::string> cfgError_;
    std::map<std::uint64_t, OpenSpan> openSpans_;
    std::uint64_t nextSpan_ = 0;
    std::deque<Record> pending_;
    bool flushScheduled_ = false;
    std::optional<std::string> writeError_;
    int mainWrites_ = 0;
    int dropped_ = 0;
    std::uint64_t startedNs_ = 0;

    // Shared with the watch thread without the lock.
    std::atomic<std::uint64_t> sentSeq_{0};
    std::atomic<std::uint64_t> answeredSeq_{0};
    std::atomic<std::uint64_t> answeredNs_{0};
    std::atomic<bool> heartbeatAsked_{false};
    std::atomic<std::uintptr_t> mainPthread_{0};
    std::atomic<std::uint64_t> flushWaitNs_{0};
    std::atomic<bool> flushing_{false};

    StallLedgerConfiguring config_;
    StallProbes probes_;
    platform::Clock* clock_;
    platform::QueueRef main_;
    platform::QueueRef writer_;
    std::string folder_;
    std::string version_;
    int pid_;

    // Writer jobs check this before touching the ledger, so a ledger of one's
    // own can go away with jobs still scheduled.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<StallWatch> manualWatch_;
    pthread_t thread_{};
    bool hasThread_ = false;
    std::atomic<bool> stop_{false};
};
