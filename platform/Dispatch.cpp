#include "platform/Dispatch.h"

#include "platform/ThreadDispatcher.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void Timer::cancel() {
    if (state_) state_->cancelled = true;
}

namespace Dispatch {
namespace {

// The process's dispatcher and the calls under way on it. A call keeps the
// dispatcher by counting itself here, not by owning it: the thread that
// ends a dispatcher waits for its workers, so it must be the one that
// replaced it, never a worker that happened to be inside a call. The slot
// itself outlives the static destructors (it is never freed), so a pool job
// still running while the process ends finds it whole and never holds the
// last reference; the mains stop background work before they end.
struct Installed {
    std::shared_ptr<Dispatcher> dispatcher;
    unsigned calls = 0;
};

struct Slot {
    std::mutex mutex;
    std::condition_variable callsDone;
    std::unique_ptr<Installed> installed;
};

Slot& slot() {
    static Slot* s = new Slot;
    return *s;
}

// The process's dispatcher for the length of one call: one installed
// meanwhile on another thread waits for the call before it ends this one.
class Held {
public:
    Held() {
        Slot& s = slot();
        std::lock_guard lock(s.mutex);
        if (!s.installed)
            s.installed.reset(new Installed{std::make_shared<ThreadDispatcher>()});
        installed_ = s.installed.get();
        ++installed_->calls;
    }
    ~Held() {
        Slot& s = slot();
        std::lock_guard lock(s.mutex);
        if (--installed_->calls == 0) s.callsDone.notify_all();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Dispatcher* operator->() const { return installed_->dispatcher.get(); }
    Dispatcher& operator*() const { return *installed_->dispatcher; }

private:
    Installed* installed_;
};

void scheduleRepeat(const QueueRef& queue, Duration interval, MonoTime deadline,
                    std::shared_ptr<Job> job, std::shared_ptr<TimerState> state) {
    Held()->schedule(queue, deadline,
                     [queue, interval, deadline, job, state] {
                         if (state->cancelled) return;
                         (*job)();
                         if (state->cancelled) return;
                         MonoTime next = deadline + interval;
                         MonoTime now = Held()->clock().now();
                         if (next <= now) {
                             auto missed = (now - deadline) / interval;
                             next = deadline + interval * (missed + 1);
                         }
                         scheduleRepeat(queue, interval, next, job, state);
                     },
                     state);
}
} // namespace

Dispatcher& current() { return *Held(); }

void install(std::shared_ptr<Dispatcher> dispatcher) {
    Slot& s = slot();
    std::unique_ptr<Installed> before;
    {
        std::unique_lock lock(s.mutex);
        before = std::exchange(s.installed,
                               dispatcher ? std::make_unique<Installed>(Installed{std::move(dispatcher)})
                                          : nullptr);
        if (before) s.callsDone.wait(lock, [&] { return before->calls == 0; });
    }
    // Ends here, on this thread and unlocked: its workers finish their queued
    // jobs first, and those may reach the process's dispatcher.
    before.reset();
}

void stopBackgroundWork(Duration grace) {
    {
        Slot& s = slot();
        std::lock_guard lock(s.mutex);
        if (!s.installed) return; // none made: nothing runs
    }
    Held()->stopBackgroundWork(grace);
}

QueueRef main() { return Held()->main(); }
QueueRef serial(const std::string& label) { return Held()->makeSerial(label); }
QueueRef global(QoS qos) { return Held()->global(qos); }
Clock& clock() { return current().clock(); }

void asyncAfter(const QueueRef& queue, Duration delay, Job job) {
    Held d;
    d->schedule(queue, d->clock().now() + delay, std::move(job), std::make_shared<TimerState>());
}

Timer oneShot(const QueueRef& queue, Duration delay, Job job) {
    auto state = std::make_shared<TimerState>();
    Held d;
    d->schedule(queue, d->clock().now() + delay,
                [state, job = std::move(job)] {
                    if (!state->cancelled) job();
                },
                state);
    return Timer(state);
}

Timer repeating(const QueueRef& queue, Duration interval, Job job) {
    auto state = std::make_shared<TimerState>();
    if (interval <= Duration::zero()) interval = std::chrono::milliseconds(1);
    scheduleRepeat(queue, interval, Held()->clock().now() + interval,
                   std::make_shared<Job>(std::move(job)), state);
    return Timer(state);
}

} // namespace Dispatch
} // namespace platform
