// Cases that misbehave on purpose. They run only through the registrations
// in platform/testing/CMakeLists.txt, which pass when the test main reports
// the misbehaviour as a failure with the stacks that show where it is.
#include "platform/Dispatch.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

// Outside any unnamed namespace and exported (the program links with
// ENABLE_EXPORTS), so the stack shows this name with gdb or without it.
[[gnu::noinline]] void waitForAnAnswerThatNeverComes() {
    std::mutex mutex;
    std::condition_variable answered;
    std::unique_lock lock(mutex);
    answered.wait(lock, [] { return false; });
}

TEST(WatchdogOnPurpose, ACaseThatHangs) {
    std::thread helper(waitForAnAnswerThatNeverComes);
    waitForAnAnswerThatNeverComes();
    helper.join();
}

// Kept from being folded away: the fault must happen.
volatile int* faultingAddress = nullptr;

TEST(WatchdogOnPurpose, ACaseThatFaults) {
    *faultingAddress = 1;
}

TEST(WatchdogOnPurpose, AnAbortAfterTheVerdict) {
    // A background job still running when the cases are done, which aborts
    // once the test main has taken SIGABRT for the end of the process. The
    // case ends once the job runs: a job still queued at the end is dropped,
    // not waited for.
    auto running = std::make_shared<std::promise<void>>();
    std::future<void> started = running->get_future();
    platform::Dispatch::global(platform::QoS::Utility)->async([running] {
        running->set_value();
        for (int i = 0; i < 3000; ++i) {
            struct sigaction now {};
            sigaction(SIGABRT, nullptr, &now);
            if (now.sa_handler != SIG_DFL) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::abort();
    });
    ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}
