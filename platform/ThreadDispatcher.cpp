#include "platform/ThreadDispatcher.h"

#include "platform/Semaphore.h"

#include <algorithm>

namespace platform {
namespace {

thread_local const Queue* tCurrentQueue = nullptr;

struct CurrentQueueScope {
    const Queue* saved;
    explicit CurrentQueueScope(const Queue* q) : saved(tCurrentQueue) { tCurrentQueue = q; }
    ~CurrentQueueScope() { tCurrentQueue = saved; }
};

// Waits for a job posted with async, for sync on other queues.
void runAndWait(Queue& queue, Job job) {
    Semaphore done(0);
    queue.async([&] {
        job();
        done.signal();
    });
    done.wait();
}

class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
public:
    explicit SerialQueue(std::string label) : label_(std::move(label)) {
        worker_ = std::thread([this] { loop(); });
    }
    ~SerialQueue() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (worker_.joinable()) {
            if (worker_.get_id() == std::this_thread::get_id())
                worker_.detach();
            else
                worker_.join();
        }
    }
    const std::string& label() const override { return label_; }
    void async(Job job) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }
    void sync(Job job) override {
        if (isCurrent()) return job();
        runAndWait(*this, std::move(job));
    }
    bool isCurrent() const override { return tCurrentQueue == this; }

private:
    void loop() {
        CurrentQueueScope scope(this);
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return; // stopping, nothing left
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::string label_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace

// The worker pool behind every global queue.
class ThreadDispatcher::Pool {
public:
    explicit Pool(unsigned n) {
        for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { loop(); });
    }
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_) {
            if (w.get_id() == std::this_thread::get_id())
                w.detach();
            else if (w.joinable())
                w.join();
        }
    }
    void post(const Queue* queue, Job job) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return; // dropped outside the lock, as `job` goes out of scope
            jobs_.emplace_back(queue, std::move(job));
        }
        cv_.notify_one();
    }
    // Takes no more jobs, drops the queued ones and waits up to `grace` for
    // the running ones. Workers stay, idle, so a job still running later
    // finds its queue alive.
    void close(Duration grace) {
        std::deque<std::pair<const Queue*, Job>> dropped;
        std::unique_lock lock(mutex_);
        closed_ = true;
        dropped.swap(jobs_);
        lock.unlock();
        dropped.clear(); // a job's captures may post or lock again
        lock.lock();
        idleCv_.wait_for(lock, grace, [&] { return running_ == 0; });
    }

private:
    void loop() {
        for (;;) {
            std::pair<const Queue*, Job> item;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                item = std::move(jobs_.front());
                jobs_.pop_front();
                ++running_;
            }
            {
                CurrentQueueScope scope(item.first);
                item.second();
                item.second = nullptr;
            }
            std::lock_guard lock(mutex_);
            if (--running_ == 0) idleCv_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable idleCv_;
    std::deque<std::pair<const Queue*, Job>> jobs_;
    unsigned running_ = 0;
    bool stopping_ = false;
    bool closed_ = false;
    std::vector<std::thread> workers_;
};

namespace {
class GlobalQueue final : public Queue {
public:
    GlobalQueue(std::string label, std::shared_ptr<ThreadDispatcher::Pool> pool)
        : label_(std::move(label)), pool_(std::move(pool)) {}
    const std::string& label() const override { return label_; }
    void async(Job job) override { pool_->post(this, std::move(job)); }
    void sync(Job job) override {
        if (isCurrent()) return job();
        runAndWait(*this, std::move(job));
    }
    bool isCurrent() const override { return tCurrentQueue == this; }

private:
    std::string label_;
    std::shared_ptr<ThreadDispatcher::Pool> pool_;
};
} // namespace

// ---- MainQueue

MainQueue::MainQueue() : mainThread_(std::this_thread::get_id()) {}

void MainQueue::async(Job job) {
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        waker = waker_;
    }
    cv_.notify_all();
    if (waker) waker();
}

void MainQueue::sync(Job job) {
    if (isCurrent()) return job();
    runAndWait(*this, std::move(job));
}

bool MainQueue::isCurrent() const { return std::this_thread::get_id() == mainThread_; }

void MainQueue::drain() {
    std::deque<Job> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(jobs_);
    }
    CurrentQueueScope scope(this);
    for (auto& job : batch) job();
}

bool MainQueue::waitAndDrain(Duration timeout) {
    {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return poked_ || !jobs_.empty(); });
        poked_ = false;
        if (jobs_.empty()) return false;
    }
    drain();
    return true;
}

void MainQueue::setWaker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

void MainQueue::poke() {
    {
        std::lock_guard lock(mutex_);
        poked_ = true;
    }
    cv_.notify_all();
}

// ---- ThreadDispatcher

ThreadDispatcher::ThreadDispatcher()
    : main_(std::make_shared<MainQueue>()),
      pool_(std::make_shared<Pool>(std::max(4u, std::thread::hardware_concurrency()))) {
    const char* names[] = {"com.apple.root.background-qos", "com.apple.root.utility-qos",
                           "com.apple.root.default-qos", "com.apple.root.user-initiated-qos",
                           "com.apple.root.user-interactive-qos"};
    for (const char* n : names) globals_.push_back(std::make_shared<GlobalQueue>(n, pool_));
    timerThread_ = std::thread([this] { timerLoop(); });
}

ThreadDispatcher::~ThreadDispatcher() {
    {
        std::lock_guard lock(timerMutex_);
        stopping_ = true;
    }
    timerCv_.notify_all();
    if (timerThread_.joinable()) timerThread_.join();
}

void ThreadDispatcher::stopBackgroundWork(Duration grace) {
    {
        std::lock_guard lock(timerMutex_);
        stopping_ = true;
    }
    timerCv_.notify_all();
    if (timerThread_.joinable() && timerThread_.get_id() != std::this_thread::get_id())
        timerThread_.join();
    pool_->close(grace);
}

QueueRef ThreadDispatcher::makeSerial(const std::string& label) {
    return std::make_shared<SerialQueue>(label);
}

QueueRef ThreadDispatcher::global(QoS qos) { return globals_.at(static_cast<size_t>(qos)); }

static bool laterThan(const auto& a, const auto& b) {
    return a.deadline != b.deadline ? a.deadline > b.deadline : a.seq > b.seq;
}

void ThreadDispatcher::schedule(QueueRef queue, MonoTime deadline, Job job,
                                std::shared_ptr<TimerState> state) {
    {
        std::lock_guard lock(timerMutex_);
        timers_.push_back({deadline, timerSeq_++, std::move(queue), std::move(job), std::move(state)});
        std::push_heap(timers_.begin(), timers_.end(), [](auto& a, auto& b) { return laterThan(a, b); });
    }
    timerCv_.notify_all();
}

void ThreadDispatcher::timerLoop() {
    std::unique_lock lock(timerMutex_);
    for (;;) {
        if (stopping_) return;
        if (timers_.empty()) {
            timerCv_.wait(lock);
            continue;
        }
        MonoTime next = timers_.front().deadline;
        if (Clock::system().now() < next) {
            timerCv_.wait_until(lock, next);
            continue;
        }
        std::pop_heap(timers_.begin(), timers_.end(), [](auto& a, auto& b) { return laterThan(a, b); });
        Pending due = std::move(timers_.back());
        timers_.pop_back();
        if (due.state->cancelled) continue;
        lock.unlock();
        auto state = due.state;
        due.queue->async([state, job = std::move(due.job)] {
            if (!state->cancelled) job();
        });
        lock.lock();
    }
}

} // namespace platform
