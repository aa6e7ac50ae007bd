#pragma once
// Queues and timers in the vocabulary the rest of the system uses: the main
// queue, labelled serial queues, global concurrent queues, async, sync,
// asyncAfter, one-shot and repeating timers. The work is done by a Dispatcher
// installed once per process: the threaded one in the application and tools,
// the manual one (platform/testing) in tests.
#include "platform/Clock.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace platform {

using Job = std::function<void()>;

class Queue {
public:
    virtual ~Queue() = default;
    virtual const std::string& label() const = 0;
    // Runs job later on this queue; callable from any thread.
    virtual void async(Job job) = 0;
    // Runs job on this queue and waits for it. Called on the queue itself (or on
    // the main thread for the main queue) it runs the job inline rather than
    // deadlock.
    virtual void sync(Job job) = 0;
    // True while the calling code runs on this queue.
    virtual bool isCurrent() const = 0;
};
using QueueRef = std::shared_ptr<Queue>;

enum class QoS { Background, Utility, Default, UserInitiated, UserInteractive };

// Shared state of one scheduled timer; cancelling it stops every later fire.
struct TimerState {
    std::atomic<bool> cancelled{false};
};

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    virtual QueueRef main() = 0;
    // A new serial queue with this label (each call makes a new queue).
    virtual QueueRef makeSerial(const std::string& label) = 0;
    virtual QueueRef global(QoS qos) = 0;
    virtual Clock& clock() = 0;
    // Posts job to queue once now() reaches deadline, unless state is cancelled
    // by then. Repeating timers call this again from their job.
    virtual void schedule(QueueRef queue, MonoTime deadline, Job job,
                          std::shared_ptr<TimerState> state) = 0;
    // Before the process ends: no more timers fire and no new or queued
    // background job starts; waits up to `grace` for the running ones. A
    // worker still inside a library while exit handlers and static
    // destructors tear that library down would crash the process.
    virtual void stopBackgroundWork(Duration grace) { (void)grace; }
};

// A timer that stops when cancelled or destroyed. Move-only.
class Timer {
public:
    Timer() = default;
    explicit Timer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { cancel(); }

    void cancel();
    // True from scheduling until cancel (a fired one-shot stays "active" until
    // cancelled or replaced; it never fires twice).
    bool isActive() const { return state_ && !state_->cancelled; }

private:
    std::shared_ptr<TimerState> state_;
};

namespace Dispatch {

// The process's dispatcher. Until install() is called, a threaded dispatcher is
// made on first use, and the calling thread of that first use is the main thread.
Dispatcher& current();
// Replaces the process's dispatcher (the application at start-up; tests).
// The one replaced ends on the calling thread (unless the caller keeps it),
// once the calls under way on it have returned. The process's dispatcher is
// never ended at exit: the mains stop its background work and end.
void install(std::shared_ptr<Dispatcher> dispatcher);

// Dispatcher::stopBackgroundWork on the process's dispatcher, if one was made.
void stopBackgroundWork(Duration grace);

QueueRef main();
// A new labelled serial queue.
QueueRef serial(const std::string& label);
QueueRef global(QoS qos = QoS::Default);
Clock& clock();

// Runs job on queue after delay; cannot be cancelled.
void asyncAfter(const QueueRef& queue, Duration delay, Job job);
// Runs job once on queue after delay, unless the returned timer is cancelled
// or destroyed first.
[[nodiscard]] Timer oneShot(const QueueRef& queue, Duration delay, Job job);
// Runs job on queue every interval, first after `interval`, until the timer is
// cancelled or destroyed. Late fires do not pile up: the next deadline is the
// first multiple of interval after now.
[[nodiscard]] Timer repeating(const QueueRef& queue, Duration interval, Job job);

} // namespace Dispatch
} // namespace platform
