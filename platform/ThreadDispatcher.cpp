#include "platform/ThreadDispatcher.h"

#include "platform/Semaphore.h"

#include <algorithm>

namespace platform {
namespace {

// The identity of the queue whose job the thread runs: the queue itself, or
// for a serial queue the work its worker shares, which outlives the queue.
thread_local const void* tCurrentQueue = nullptr;

struct CurrentQueueScope {
    const void* saved;
    explicit CurrentQueueScope(const void* q) : saved(tCurrentQueue) { tCurrentQueue = q; }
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

// A serial queue's jobs, shared by the queue and its worker. The last owner
// of a queue may be the closure of a job it runs (a reply that keeps its
// queue, a repeating timer whose owner has gone), so the queue can end on its
// own worker; the worker's own reference keeps what it still uses.
struct SerialWork {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Job> jobs;
    bool stopping = false;

    // Runs the jobs in order until stopped with none left.
    void run() {
        CurrentQueueScope scope(this);
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (jobs.empty()) return; // stopping, nothing left
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
};

class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string label)
        : label_(std::move(label)), work_(std::make_shared<SerialWork>()) {
        worker_ = std::thread([work = work_] { work->run(); });
    }
    // Waits for the jobs already queued, unless it runs on the worker itself:
    // the worker then finishes them on its own.
    ~SerialQueue() override {
        {
            std::lock_guard lock(work_->mutex);
            work_->stopping = true;
        }
        work_->cv.notify_all();
        if (!worker_.joinable()) return;
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
    const std::string& label() const override { return label_; }
    void async(Job job) override {
        {
            std::lock_guard lock(work_->mutex);
            work_->jobs.push_back(std::move(job));
        }
        work_->cv.notify_one();
    }
    void sync(Job job) override {
        if (isCurrent()) return job();
        runAndWait(*this, std::move(job));
    }
    bool isCurrent() const override { return tCurrentQueue == work_.get(); }

private:
    std::string label_;
    std::shared_ptr<SerialWork> work_;
    std::thread worker_;
};

} // namespace

// The worker pool behind every global queue. Once the dispatcher is gone the
// global queues keep it, so the last of them may be dropped by a job on one
// of its workers: each worker holds the shared work for itself.
class ThreadDispatcher::Pool {
public:
    explicit Pool(unsigned n) : work_(std::make_shared<Work>()) {
        for (unsigned i = 0; i < n; ++i) workers_.emplace_back([work = work_] { work->run(); });
    }
    // Waits for the queued jobs; a worker that ends the pool finishes on its own.
    ~Pool() {
        {
            std::lock_guard lock(work_->mutex);
            work_->stopping = true;
        }
        work_->cv.notify_all();
        for (auto& w : workers_) {
            if (w.get_id() == std::this_thread::get_id())
                w.detach();
            else if (w.joinable())
                w.join();
        }
    }
    void post(const Queue* queue, Job job) {
        {
            std::lock_guard lock(work_->mutex);
            if (work_->closed) return; // dropped outside the lock, as `job` goes out of scope
            work_->jobs.emplace_back(queue, std::move(job));
        }
        work_->cv.notify_one();
    }
    // Takes no more jobs, drops the queued ones and waits up to `grace` for
    // the running ones. Workers stay, idle, so a job still running later
    // finds its queue alive.
    void close(Duration grace) {
        std::deque<std::pair<const Queue*, Job>> dropped;
        std::unique_lock lock(work_->mutex);
        work_->closed = true;
        dropped.swap(work_->jobs);
        lock.unlock();
        dropped.clear(); // a job's captures may post or lock again
        lock.lock();
        work_->idleCv.wait_for(lock, grace, [&] { return work_->running == 0; });
    }

private:
    struct Work {
        std::mutex mutex;
        std::condition_variable cv;
        std::condition_variable idleCv;
        std::deque<std::pair<const Queue*, Job>> jobs;
        unsigned running = 0;
        bool stopping = false;
        bool closed = false;

        void run() {
            for (;;) {
                std::pair<const Queue*, Job> item;
                {
                    std::unique_lock lock(mutex);
                    cv.wait(lock, [&] { return stopping || !jobs.empty(); });
                    if (jobs.empty()) return;
                    item = std::move(jobs.front());
                    jobs.pop_front();
                    ++running;
                }
                {
                    CurrentQueueScope scope(item.first);
                    item.second();
                    item.second = nullptr; // may end the pool, not this work
                }
                std::lock_guard lock(mutex);
                if (--running == 0) idleCv.notify_all();
            }
        }
    };
    std::shared_ptr<Work> work_;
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

// The timers and their thread, which holds this itself: an entry it drops
// may own the last reference to a queue or to the dispatcher.
struct ThreadDispatcher::TimerWork {
    struct Pending {
        MonoTime deadline;
        unsigned long long seq;
        QueueRef queue;
        Job job;
        std::shared_ptr<TimerState> state;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Pending> heap; // on (deadline, seq)
    unsigned long long seq = 0;
    bool stopping = false;

    static bool laterThan(const Pending& a, const Pending& b) {
        return a.deadline != b.deadline ? a.deadline > b.deadline : a.seq > b.seq;
    }

    void add(QueueRef queue, MonoTime deadline, Job job, std::shared_ptr<TimerState> state) {
        {
            std::lock_guard lock(mutex);
            heap.push_back({deadline, seq++, std::move(queue), std::move(job), std::move(state)});
            std::push_heap(heap.begin(), heap.end(), laterThan);
        }
        cv.notify_all();
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        cv.notify_all();
    }

    // Posts a due entry to its queue, unless cancelled. Called without the
    // lock: what the entry owns ends here, and may set timers as it ends.
    static void fire(Pending due) {
        if (due.state->cancelled) return;
        auto state = due.state;
        due.queue->async([state, job = std::move(due.job)] {
            if (!state->cancelled) job();
        });
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopping) return;
            if (heap.empty()) {
                cv.wait(lock);
                continue;
            }
            MonoTime next = heap.front().deadline;
            if (Clock::system().now() < next) {
                cv.wait_until(lock, next);
                continue;
            }
            std::pop_heap(heap.begin(), heap.end(), laterThan);
            Pending due = std::move(heap.back());
            heap.pop_back();
            lock.unlock();
            fire(std::move(due));
            lock.lock();
        }
    }
};

ThreadDispatcher::ThreadDispatcher()
    : main_(std::make_shared<MainQueue>()),
      pool_(std::make_shared<Pool>(std::max(4u, std::thread::hardware_concurrency()))),
      timers_(std::make_shared<TimerWork>()) {
    const char* names[] = {"com.apple.root.background-qos", "com.apple.root.utility-qos",
                           "com.apple.root.default-qos", "com.apple.root.user-initiated-qos",
                           "com.apple.root.user-interactive-qos"};
    for (const char* n : names) globals_.push_back(std::make_shared<GlobalQueue>(n, pool_));
    timerThread_ = std::thread([timers = timers_] { timers->run(); });
}

ThreadDispatcher::~ThreadDispatcher() {
    timers_->stop();
    if (!timerThread_.joinable()) return;
    if (timerThread_.get_id() == std::this_thread::get_id())
        timerThread_.detach();
    else
        timerThread_.join();
}

void ThreadDispatcher::stopBackgroundWork(Duration grace) {
    timers_->stop();
    if (timerThread_.joinable() && timerThread_.get_id() != std::this_thread::get_id())
        timerThread_.join();
    pool_->close(grace);
}

QueueRef ThreadDispatcher::makeSerial(const std::string& label) {
    return std::make_shared<SerialQueue>(label);
}

QueueRef ThreadDispatcher::global(QoS qos) { return globals_.at(static_cast<size_t>(qos)); }

void ThreadDispatcher::schedule(QueueRef queue, MonoTime deadline, Job job,
                                std::shared_ptr<TimerState> state) {
    timers_->add(std::move(queue), deadline, std::move(job), std::move(state));
}

} // namespace platform
