#include "platform/Dispatch.h"
#include "platform/RunLoop.h"
#include "platform/Semaphore.h"
#include "platform/ThreadDispatcher.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;
using qmtest::ManualDispatcher;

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
