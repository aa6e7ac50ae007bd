#include "platform/Dispatch.h"

#include "platform/ThreadDispatcher.h"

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
std::mutex gMutex;
std::shared_ptr<Dispatcher> gDispatcher;

// The process's dispatcher, kept alive for one call: another thread may
// install a new one meanwhile, ending this one.
std::shared_ptr<Dispatcher> held() {
    std::lock_guard lock(gMutex);
    if (!gDispatcher) gDispatcher = std::make_shared<ThreadDispatcher>();
    return gDispatcher;
}

void scheduleRepeat(const QueueRef& queue, Duration interval, MonoTime deadline,
                    std::shared_ptr<Job> job, std::shared_ptr<TimerState> state) {
    held()->schedule(queue, deadline,
                     [queue, interval, deadline, job, state] {
                         if (state->cancelled) return;
                         (*job)();
                         if (state->cancelled) return;
                         MonoTime next = deadline + interval;
                         MonoTime now = held()->clock().now();
                         if (next <= now) {
                             auto missed = (now - deadline) / interval;
                             next = deadline + interval * (missed + 1);
                         }
                         scheduleRepeat(queue, interval, next, job, state);
                     },
                     state);
}
} // namespace

Dispatcher& current() { return *held(); }

void install(std::shared_ptr<Dispatcher> dispatcher) {
    std::shared_ptr<Dispatcher> before;
    {
        std::lock_guard lock(gMutex);
        before = std::exchange(gDispatcher, std::move(dispatcher));
    }
    // Ends here, unlocked: its workers finish their queued jobs first, and
    // those may reach the process's dispatcher.
    before.reset();
}

void stopBackgroundWork(Duration grace) {
    std::shared_ptr<Dispatcher> d;
    {
        std::lock_guard lock(gMutex);
        d = gDispatcher;
    }
    if (d) d->stopBackgroundWork(grace);
}

QueueRef main() { return held()->main(); }
QueueRef serial(const std::string& label) { return held()->makeSerial(label); }
QueueRef global(QoS qos) { return held()->global(qos); }
Clock& clock() { return current().clock(); }

void asyncAfter(const QueueRef& queue, Duration delay, Job job) {
    auto d = held();
    d->schedule(queue, d->clock().now() + delay, std::move(job), std::make_shared<TimerState>());
}

Timer oneShot(const QueueRef& queue, Duration delay, Job job) {
    auto state = std::make_shared<TimerState>();
    auto d = held();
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
    scheduleRepeat(queue, interval, held()->clock().now() + interval,
                   std::make_shared<Job>(std::move(job)), state);
    return Timer(state);
}

} // namespace Dispatch
} // namespace platform
