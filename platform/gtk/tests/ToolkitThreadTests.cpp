#include "platform/gtk/ToolkitThread.h"
#include "platform/gtk/testing/GtkTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// A job handed over while the toolkit's thread is not iterating its context
// waits for that thread. Run on the thread that handed it over, the release
// of a web request there aborted the web engine (a scheme handler's worker
// dropping the last reference to its task while a test slept between pumps).
TEST(ToolkitThread, AJobFromAnotherThreadWaitsForTheToolkitThread) {
    const std::thread::id self = std::this_thread::get_id();
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    std::thread other([&] {
        platform::gtk::runOnToolkitThread(self, [&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    other.join(); // nobody iterates the main context meanwhile
    EXPECT_FALSE(ran) << "the job ran on the thread that handed it over";
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return ran.load(); }, 10));
    EXPECT_EQ(ranOn, self);

    bool atOnce = false;
    platform::gtk::runOnToolkitThread(self, [&] { atOnce = true; });
    EXPECT_TRUE(atOnce) << "on the toolkit's own thread the job runs at once";
}
