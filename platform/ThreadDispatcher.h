#pragma once
// The real dispatcher: a thread per serial queue, a shared pool for the global
// queues, one timer thread, and a main queue that the main thread drains,
// either through RunLoop (command-line tools) or through the window system's
// loop, which installs a waker (see MainQueue::setWaker).
#include "platform/Dispatch.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class MainQueue final : public Queue {
public:
    MainQueue();
    const std::string& label() const override { return label_; }
    void async(Job job) override;
    void sync(Job job) override;
    bool isCurrent() const override;

    // Runs every job queued so far; call on the main thread only.
    void drain();
    // Waits up to `timeout` for a job, runs what is queued, returns whether it
    // ran anything. Used by RunLoop.
    bool waitAndDrain(Duration timeout);
    // Called (from any thread) after each async so that another loop (GLib)
    // can schedule a drain on the main thread. Empty restores the default.
    void setWaker(std::function<void()> waker);
    // Wakes a waitAndDrain without a job (RunLoop::stop).
    void poke();

private:
    std::string label_ = "com.apple.main-thread";
    std::thread::id mainThread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    std::function<void()> waker_;
    bool poked_ = false;
};

class ThreadDispatcher final : public Dispatcher {
public:
    ThreadDispatcher();
    ~ThreadDispatcher() override;

    QueueRef main() override { return main_; }
    QueueRef makeSerial(const std::string& label) override;
    QueueRef global(QoS qos) override;
    Clock& clock() override { return Clock::system(); }
    void schedule(QueueRef queue, MonoTime deadline, Job job,
                  std::shared_ptr<TimerState> state) override;
    void stopBackgroundWork(Duration grace) override;

    std::shared_ptr<MainQueue> mainQueue() { return main_; }

    class Pool;

private:
    struct TimerWork;

    std::shared_ptr<MainQueue> main_;
    std::shared_ptr<Pool> pool_;
    std::vector<QueueRef> globals_;
    std::shared_ptr<TimerWork> timers_;
    std::thread timerThread_;
};

} // namespace platform
