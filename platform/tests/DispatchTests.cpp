#include "platform/Dispatch.h"
#include "platform/Process.h"
#include "platform/RunLoop.h"
#include "platform/Semaphore.h"
#include "platform/ThreadDispatcher.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/tests/GatedDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace platform;
using qmtest::ManualDispatcher;

namespace {
// Calls `ends` as it is destroyed: stands for whatever a job's closure owns
// that reports back, or sets a timer, as it ends.
struct CallsWhenGone {
    std::function<void()> ends;
    explicit CallsWhenGone(std::function<void()> f) : ends(std::move(f)) {}
    ~CallsWhenGone() { ends(); }
};

size_t threadCount() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}
} // namespace

TEST(ManualDispatch, JobsRunInPostingOrderAcrossQueues) {
    auto d = ManualDispatcher::install();
    std::vector<std::string> order;
    auto serial = Dispatch::serial("test.serial");
    Dispatch::main()->async([&] { order.push_back("main1"); });
    serial->async([&] {
        order.push_back("serial1");
        Dispatch::main()->async([&] { order.push_back("main-from-serial"); });
    });
    Dispatch::global()->async([&] { order.push_back("global1"); });
    EXPECT_TRUE(order.empty()) << "nothing runs before the test asks";
    d->runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"main1", "serial1", "global1", "main-from-serial"}));
}

TEST(ManualDispatch, IsCurrentFollowsTheRunningQueue) {
    auto d = ManualDispatcher::install();
    auto serial = Dispatch::serial("test.current");
    bool onSerial = false, onMain = true;
    serial->async([&] {
        onSerial = serial->isCurrent();
        onMain = Dispatch::main()->isCurrent();
    });
    d->runUntilIdle();
    EXPECT_TRUE(onSerial);
    EXPECT_FALSE(onMain);
}

TEST(ManualDispatch, TimersFireAtTheirVirtualTimeInDeadlineOrder) {
    auto d = ManualDispatcher::install();
    std::vector<std::pair<std::string, double>> fired;
    MonoTime start = Dispatch::clock().now();
    auto at = [&] { return std::chrono::duration<double>(Dispatch::clock().now() - start).count(); };
    Dispatch::asyncAfter(Dispatch::main(), seconds(2.5), [&] { fired.push_back({"b", at()}); });
    Dispatch::asyncAfter(Dispatch::main(), seconds(0.35), [&] { fired.push_back({"a", at()}); });
    Timer never = Dispatch::oneShot(Dispatch::main(), seconds(1), [&] { fired.push_back({"cancelled", at()}); });
    never.cancel();

    d->advance(seconds(2.4));
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].first, "a");
    EXPECT_DOUBLE_EQ(fired[0].second, 0.35);

    d->advance(seconds(0.1));
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1].first, "b");
    EXPECT_DOUBLE_EQ(fired[1].second, 2.5);
    EXPECT_EQ(d->pendingTimers(), 0u);
}

TEST(ManualDispatch, RepeatingTimerTicksUntilCancelledOrDestroyed) {
    auto d = ManualDispatcher::install();
    int ticks = 0;
    {
        Timer t = Dispatch::repeating(Dispatch::main(), seconds(900), [&] { ++ticks; });
        d->advance(seconds(899));
        EXPECT_EQ(ticks, 0);
        d->advance(seconds(1));
        EXPECT_EQ(ticks, 1);
        d->advance(seconds(2700));
        EXPECT_EQ(ticks, 4);
    }
    d->advance(seconds(3600));
    EXPECT_EQ(ticks, 4) << "a destroyed timer stops";
}

TEST(ManualDispatch, TimerReplacedByAssignmentCancelsTheOldOne) {
    // The usual debounce: each change re-arms, only the last fires.
    auto d = ManualDispatcher::install();
    int fires = 0;
    Timer debounce;
    for (int i = 0; i < 5; ++i) {
        debounce = Dispatch::oneShot(Dispatch::main(), seconds(15), [&] { ++fires; });
        d->advance(seconds(10));
    }
    EXPECT_EQ(fires, 0);
    d->advance(seconds(5));
    EXPECT_EQ(fires, 1);
}

// Cancelled timers are dropped as time moves; what their jobs own ends then
// and may set a timer as it ends (a guard that reports back later).
TEST(ManualDispatch, WhatACancelledTimerOwnsMaySetATimerAsItEnds) {
    auto d = ManualDispatcher::install();
    std::vector<std::string> fired;
    auto owned = std::make_shared<CallsWhenGone>([&fired] {
        Dispatch::asyncAfter(Dispatch::main(), seconds(1),
                             [&fired] { fired.push_back("set as it ended"); });
    });
    Timer cancelled = Dispatch::oneShot(Dispatch::main(), seconds(1), [owned] {});
    owned.reset();
    // Timers beside it, enough that one more moves the whole list.
    for (int i = 1; i <= 7; ++i)
        Dispatch::asyncAfter(Dispatch::main(), seconds(10 * i),
                             [&fired, i] { fired.push_back(std::to_string(i)); });
    cancelled.cancel();
    d->advance(seconds(100));
    EXPECT_EQ(fired, (std::vector<std::string>{"set as it ended", "1", "2", "3", "4", "5", "6",
                                               "7"}));
}

TEST(Semaphore, WaitTimesOutAndSignalReleases) {
    Semaphore s(0);
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.wait(std::chrono::milliseconds(50)));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
    std::thread t([&] { s.signal(); });
    EXPECT_TRUE(s.wait(std::chrono::seconds(10)));
    t.join();
    s.signal();
    EXPECT_TRUE(s.wait(std::chrono::milliseconds(0))) << "a count taken without waiting";
}

// sync waits on a semaphore on its own stack and returns the moment the job
// has counted it; the worker must be done with the semaphore by then. A
// signal that notified after unlocking touched a destroyed condition variable
// now and then and hung the worker (seen under load).
TEST(Semaphore, AWaiterMayDestroyItAsSoonAsItHasTakenTheCount) {
    auto d = std::make_shared<ThreadDispatcher>();
    Dispatch::install(d);
    auto q = Dispatch::serial("test.handoff");
    int runs = 0;
    for (int i = 0; i < 20000; ++i) q->sync([&runs] { ++runs; });
    EXPECT_EQ(runs, 20000);
    q.reset();
}

TEST(ThreadDispatch, SerialQueueKeepsOrderAndSyncWaits) {
    auto d = std::make_shared<ThreadDispatcher>();
    Dispatch::install(d);
    auto q = Dispatch::serial("test.order");
    std::vector<int> seen;
    for (int i = 0; i < 1000; ++i) q->async([&seen, i] { seen.push_back(i); });
    q->sync([] {});
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
    bool inline_ = false;
    q->sync([&] { q->sync([&] { inline_ = q->isCurrent(); }); });
    EXPECT_TRUE(inline_) << "sync on the queue itself runs inline instead of deadlocking";
}

TEST(ThreadDispatch, TimersAndGlobalWorkReturnToTheMainRunLoop) {
    auto d = std::make_shared<ThreadDispatcher>();
    Dispatch::install(d);
    std::atomic<int> steps{0};
    bool sawMain = false;
    Dispatch::global()->async([&] {
        ++steps;
        Dispatch::asyncAfter(Dispatch::main(), std::chrono::milliseconds(20), [&] {
            sawMain = Dispatch::main()->isCurrent();
            ++steps;
            RunLoop::stop();
        });
    });
    EXPECT_TRUE(RunLoop::runFor(std::chrono::seconds(10)));
    EXPECT_EQ(steps, 2);
    EXPECT_TRUE(sawMain);
}

TEST(ThreadDispatch, RepeatingTimerOnSerialQueueAndCancel) {
    auto d = std::make_shared<ThreadDispatcher>();
    Dispatch::install(d);
    auto q = Dispatch::serial("test.tick");
    Semaphore three(0);
    std::atomic<int> ticks{0};
    Timer t = Dispatch::repeating(q, std::chrono::milliseconds(5), [&] {
        if (++ticks == 3) three.signal();
    });
    ASSERT_TRUE(three.wait(std::chrono::seconds(10)));
    t.cancel();
    q->sync([] {});
    int after = ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    q->sync([] {});
    EXPECT_LE(ticks - after, 1) << "at most one fire already posted before the cancel";
}

TEST(ThreadDispatch, StoppingBackgroundWorkWaitsForTheRunningJobAndStartsNoOther) {
    auto d = std::make_shared<ThreadDispatcher>();
    Dispatch::install(d);
    Semaphore started(0), release(0);
    std::atomic<bool> finished{false};
    std::atomic<int> runs{0};
    Dispatch::global()->async([&] {
        started.signal();
        release.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        finished = true;
    });
    ASSERT_TRUE(started.wait(std::chrono::seconds(10)));
    for (int i = 0; i < 64; ++i)
        Dispatch::global()->async([&] {
            ++runs;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
    release.signal();
    d->stopBackgroundWork(std::chrono::seconds(10));
    EXPECT_TRUE(finished) << "the stop returned while a job was still running";
    int seen = runs;
    EXPECT_LT(seen, 64) << "queued jobs were not dropped";
    Dispatch::global()->async([&] { ++runs; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(runs, seen) << "a job started after the stop";
    Dispatch::install(nullptr); // later tests get a fresh dispatcher
}

// A job may own the last reference to the queue it runs on: a closure that
// keeps its queue for a reply, a repeating timer whose owner has gone. The
// queue then ends on its own worker, which must not touch it afterwards and
// still runs the jobs queued behind, in order.
TEST(ThreadDispatch, ASerialQueueMayBeReleasedByItsOwnJob) {
    auto d = std::make_shared<ThreadDispatcher>();
    Dispatch::install(d);
    struct Seen {
        std::vector<int> ran;
        bool lastDroppedUnrun = false;
    };
    auto seen = std::make_shared<Seen>();
    // Owned by the last job: notes whether it ran before it was dropped.
    auto witness = std::make_shared<CallsWhenGone>([seen] {
        if (seen->ran.size() < 3) seen->lastDroppedUnrun = true;
    });
    auto q = Dispatch::serial("test.last-reference");
    Semaphore go(0), done(0);
    q->async([seen, &go] {
        go.wait();
        seen->ran.push_back(1);
    });
    q->async([seen, q] { seen->ran.push_back(2); }); // the last owner once the test lets go
    q->async([seen, &done, witness] {
        seen->ran.push_back(3);
        done.signal();
    });
    q.reset();
    witness.reset();
    go.signal();
    bool finished = done.wait(std::chrono::seconds(10));
    EXPECT_FALSE(seen->lastDroppedUnrun)
        << "the job behind the one that released the queue was dropped";
    ASSERT_TRUE(finished);
    EXPECT_EQ(seen->ran, (std::vector<int>{1, 2, 3}));
}

// Once its dispatcher is gone, the worker pool lives as long as a job holds
// one of its global queues; the last such job ends it from inside a worker,
// and every worker thread still ends.
TEST(ThreadDispatch, TheWorkerPoolMayBeReleasedByItsOwnJob) {
    const size_t before = threadCount();
    auto d = std::make_shared<ThreadDispatcher>();
    QueueRef global = d->global(QoS::Utility);
    Semaphore go(0), ran(0);
    global->async([&go, &ran, global] {
        go.wait();
        ran.signal();
    });
    global.reset();
    d.reset();
    go.signal();
    ASSERT_TRUE(ran.wait(std::chrono::seconds(10)));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (threadCount() > before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(threadCount(), before) << "a worker of the released pool kept running";
}

// The timer thread drops a timer's entry once it fires or is found cancelled.
// What the entry owns ends there (an object that sets a timer as it ends, a
// serial queue whose only owner was the timer, whose last job sets one), so
// the timer thread must not hold its own lock while it lets go.
TEST(ThreadDispatch, WhatATimerOwnsMaySetTimersAsItEnds) {
    auto d = std::make_shared<ThreadDispatcher>();
    Dispatch::install(d);
    Semaphore rearmed(0);
    auto rearm = [&rearmed] {
        Dispatch::asyncAfter(Dispatch::global(), std::chrono::milliseconds(1),
                             [&rearmed] { rearmed.signal(); });
    };
    Timer cancelled = Dispatch::oneShot(Dispatch::global(), std::chrono::milliseconds(5),
                                        [owned = std::make_shared<CallsWhenGone>(rearm)] {});
    cancelled.cancel();
    ASSERT_TRUE(rearmed.wait(std::chrono::seconds(10))) << "a cancelled timer's job";

    auto q = Dispatch::serial("test.timer-owned");
    Dispatch::asyncAfter(q, std::chrono::milliseconds(5), rearm);
    q.reset();
    ASSERT_TRUE(rearmed.wait(std::chrono::seconds(10))) << "a queue owned by its timer";
}

// Installing a dispatcher ends the one before, whose workers finish their
// queued jobs first; those jobs may still reach the process's dispatcher.
TEST(ThreadDispatch, ReplacingTheDispatcherLetsItsLastJobsFinish) {
    Dispatch::install(std::make_shared<ThreadDispatcher>());
    Semaphore started(0), finished(0);
    Dispatch::global()->async([&started, &finished] {
        started.signal();
        // Long enough for the install below to be ending this dispatcher.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Dispatch::asyncAfter(Dispatch::global(), std::chrono::milliseconds(1), [] {});
        finished.signal();
    });
    ASSERT_TRUE(started.wait(std::chrono::seconds(10)));
    Dispatch::install(std::make_shared<ThreadDispatcher>());
    EXPECT_TRUE(finished.wait(std::chrono::seconds(10)));
}

// A call on the process's dispatcher that is still under way when another
// dispatcher is installed must not leave it to that caller, often a pool
// worker, to end the one replaced: its destructor waits for its workers.
TEST(ThreadDispatch, ReplacingTheDispatcherEndsItOnTheReplacingThread) {
    const std::thread::id self = std::this_thread::get_id();
    std::atomic<bool> ended{false}, endedHere{false};
    auto gate = std::make_shared<qmtest::GatedDispatcher>([&](std::thread::id by) {
        endedHere = by == self;
        ended = true;
    });
    qmtest::GatedDispatcher* raw = gate.get();
    raw->holdNextMainCall = true;
    Dispatch::install(gate);
    gate.reset();
    std::thread caller([] { Dispatch::main(); });
    ASSERT_TRUE(raw->inside.wait(std::chrono::seconds(10)));
    // Lets the call return once the install below has taken the dispatcher out.
    std::thread releaser([raw] {
        while (&Dispatch::current() == raw) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        raw->release.signal();
    });
    Dispatch::install(nullptr);
    caller.join();
    releaser.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(endedHere) << "the dispatcher was ended by the thread still calling it";
}

// The process ends while a pool job is inside a call on the dispatcher (a
// background scan asking for the main queue): the job must not be left with
// the dispatcher's last reference and end it on its own worker.
TEST(ThreadDispatch, AJobInACallOnTheDispatcherWhileTheProcessEndsDoesNotEndIt) {
    ProcessSpec spec;
    spec.argv = {QM_DISPATCH_EXIT_PROBE};
    spec.timeout = std::chrono::seconds(60);
    auto result = Process::run(spec);
    ASSERT_TRUE(result.started) << result.startError;
    EXPECT_EQ(result.exitCode, 0) << result.err;
}
