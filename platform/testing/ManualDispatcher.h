#pragma once
// A dispatcher for tests: nothing runs until the test says so, on the test's
// own thread, in posting order; time is virtual and moves only when advanced.
//
//   auto d = qmtest::ManualDispatcher::install();
//   ... code under test posts work and timers ...
//   d->advance(platform::seconds(15));   // runs what falls due, in time order
//
// Posting from other threads is allowed; the work still runs on the thread
// that calls runUntilIdle() or advance().
#include "platform/Dispatch.h"

#include <deque>
#include <mutex>
#include <vector>

namespace qmtest {
using namespace platform;

class ManualClock final : public Clock {
public:
    MonoTime now() const override;
    WallTime wallNow() const override;
    void advance(Duration d);
    // Sets the calendar time; monotonic time is unaffected.
    void setWall(WallTime t);

private:
    mutable std::mutex mutex_;
    Duration elapsed_{};
    WallTime wallBase_ = WallTime(std::chrono::seconds(1'800'000'000)); // 2027-01-15
};

class ManualDispatcher final : public Dispatcher, public std::enable_shared_from_this<ManualDispatcher> {
public:
    // Makes one and installs it as the process's dispatcher.
    static std::shared_ptr<ManualDispatcher> install();
    ~ManualDispatcher() override;

    QueueRef main() override { return main_; }
    QueueRef makeSerial(const std::string& label) override;
    QueueRef global(QoS qos) override;
    Clock& clock() override { return clock_; }
    void schedule(QueueRef queue, MonoTime deadline, Job job,
                  std::shared_ptr<TimerState> state) override;

    ManualClock& manualClock() { return clock_; }

    // Runs posted jobs (and the jobs they post) until none is left; returns
    // how many ran. Aborts the test after a million, which means a loop.
    size_t runUntilIdle();
    // Moves time forward by d, running every job and timer that falls due in
    // deadline order, each at its own time.
    void advance(Duration d);
    // Number of jobs waiting and timers scheduled (cancelled ones excluded).
    size_t pendingJobs() const;
    size_t pendingTimers() const;

    class ManualQueue;
    void post(ManualQueue* queue, Job job);

private:
    ManualDispatcher();
    bool runOne();
    // Drops the cancelled timers, outside the lock; returns whether there were any.
    bool dropCancelled();

    ManualClock clock_;
    QueueRef main_;
    std::vector<QueueRef> globals_;
    mutable std::recursive_mutex mutex_;
    std::deque<std::pair<ManualQueue*, Job>> jobs_;
    struct Pending {
        MonoTime deadline;
        unsigned long long seq;
        QueueRef queue;
        Job job;
        std::shared_ptr<TimerState> state;
    };
    std::vector<Pending> timers_;
    unsigned long long seq_ = 0;
    std::vector<std::shared_ptr<void>> keepAlive_;
};

} // namespace qmtest
