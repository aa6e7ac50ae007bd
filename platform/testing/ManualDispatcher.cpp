/*
 * Runs posted jobs and timers by hand under a clock that stands still until told to move. Queues
 * hold no work of their own: async() puts the job on one shared list tagged with its queue, and
 * runOne() takes jobs from the front and marks that queue as current meanwhile. Timers wait in a
 * separate list until advance() reaches their deadline, then go through their queue like other
 * jobs. One mutex guards both lists and is released before a job runs.
 */
#include "platform/testing/ManualDispatcher.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <iterator>

namespace qmtest {
using namespace platform;

MonoTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    // A fresh clock reads 1000 hours, not zero, so taking a shorter span from it still gives a
    // positive time.
    return MonoTime(std::chrono::hours(1000) + elapsed_);
}

WallTime ManualClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wallBase_ + std::chrono::duration_cast<WallTime::duration>(elapsed_);
}

void ManualClock::advance(Duration d) {
    std::lock_guard lock(mutex_);
    elapsed_ += d;
}

void ManualClock::setWall(WallTime t) {
    std::lock_guard lock(mutex_);
    // The base is set back by the time already elapsed, since wallNow() adds it again: ten seconds
    // in, t is stored as t - 10 s and reads as t.
    wallBase_ = t - std::chrono::duration_cast<WallTime::duration>(elapsed_);
}

class ManualDispatcher::ManualQueue final : public Queue {
public:
    ManualQueue(std::string label, ManualDispatcher* owner) : label_(std::move(label)), owner_(owner) {}
    const std::string& label() const override { return label_; }
    void async(Job job) override { owner_->post(this, std::move(job)); }
    void sync(Job job) override {
        // Runs at once on the caller's thread, ahead of jobs already posted. The former queue is
        // put back afterwards, so nested calls see the right isCurrent().
        const ManualQueue* saved = current;
        current = this;
        job();
        current = saved;
    }
    bool isCurrent() const override { return current == this; }

    static thread_local const ManualQueue* current;

private:
    std::string label_;
    ManualDispatcher* owner_;
};

thread_local const ManualDispatcher::ManualQueue* ManualDispatcher::ManualQueue::current = nullptr;

ManualDispatcher::ManualDispatcher() {
    main_ = std::make_shared<ManualQueue>("com.apple.main-thread", this);
    for (const char* n : {"global.background", "global.utility", "global.default",
                          "global.user-initiated", "global.user-interactive"})
        globals_.push_back(std::make_shared<ManualQueue>(n, this));
}

ManualDispatcher::~ManualDispatcher() = default;

std::shared_ptr<ManualDispatcher> ManualDispatcher::install() {
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<ManualDispatcher> d(new ManualDispatcher());
    Dispatch::install(d);
    return d;
}

QueueRef ManualDispatcher::makeSerial(const std::string& label) {
    return std::make_shared<ManualQueue>(label, this);
}

// The QoS value is the index into globals_, so it must match the order in which the constructor
// adds the queues.
QueueRef ManualDispatcher::global(QoS qos) { return globals_.at(static_cast<size_t>(qos)); }

void ManualDispatcher::post(ManualQueue* queue, Job job) {
    std::lock_guard lock(mutex_);
    jobs_.emplace_back(queue, std::move(job));
}

void ManualDispatcher::schedule(QueueRef queue, MonoTime deadline, Job job,
                                std::shared_ptr<TimerState> state) {
    std::lock_guard lock(mutex_);
    timers_.push_back({deadline, seq_++, std::move(queue), std::move(job), std::move(state)});
}

bool ManualDispatcher::runOne() {
    std::pair<ManualQueue*, Job> item;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return false;
        item = std::move(jobs_.front());
        jobs_.pop_front();
    }
    const ManualQueue* saved = ManualQueue::current;
    ManualQueue::current = item.first;
    item.second();
    ManualQueue::current = saved;
    return true;
}

size_t ManualDispatcher::runUntilIdle() {
    size_t ran = 0;
    while (runOne()) {
        if (++ran > 1'000'000) {
            std::fprintf(stderr, "ManualDispatcher: more than a million jobs, a loop?\n");
            std::abort();
        }
    }
    return ran;
}

bool ManualDispatcher::dropCancelled() {
    std::vector<Pending> cancelled;
    {
        std::lock_guard lock(mutex_);
        // The partition may reorder timers, which does no harm: advance() picks by deadline and
        // seq, not by position.
        auto gone = std::partition(timers_.begin(), timers_.end(),
                                   [](const Pending& p) { return !p.state->cancelled.load(); });
        cancelled.assign(std::make_move_iterator(gone), std::make_move_iterator(timers_.end()));
        timers_.erase(gone, timers_.end());
    }
    // Dropped once the list is left alone: what a cancelled job owns may set
    // a timer as it ends.
    return !cancelled.empty();
}

void ManualDispatcher::advance(Duration d) {
    const MonoTime target = clock_.now() + d;
    for (;;) {
        // Jobs go first, as they may set or cancel timers and so change which one is next.
        runUntilIdle();
        if (dropCancelled()) continue; // they may have posted jobs or set timers
        Pending due;
        {
            std::lock_guard lock(mutex_);
            auto it = std::min_element(timers_.begin(), timers_.end(), [](const Pending& a, const Pending& b) {
                // Equal deadlines run in the order they were scheduled.
                return a.deadline != b.deadline ? a.deadline < b.deadline : a.seq < b.seq;
            });
            if (it == timers_.end() || it->deadline > target) break;
            due = std::move(*it);
            timers_.erase(it);
        }
        // Steps to each deadline in turn: with timers at +5 and +10, advance(15) stops at +5, +10
        // and then +15. An overdue timer leaves the clock alone.
        if (due.deadline > clock_.now()) clock_.advance(due.deadline - clock_.now());
        auto state = due.state;
        // Cancellation is checked again when the job's turn comes, as it may be cancelled after
        // leaving timers_.
        due.queue->async([state, job = std::move(due.job)] {
            if (!state->cancelled) job();
        });
    }
    if (target > clock_.now()) clock_.advance(target - clock_.now());
    runUntilIdle();
}

size_t ManualDispatcher::pendingJobs() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

size_t ManualDispatcher::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(timers_.begin(), timers_.end(),
                                             [](const Pending& p) { return !p.state->cancelled; }));
}

} // namespace qmtest
