/*
 * Checks that jobs posted to the main queue from other threads run on the thread that iterates the
 * GLib loop, also inside a nested modal loop, and that binding refuses a ManualDispatcher. Each
 * test installs its dispatcher before it binds.
 */
#include "platform/Dispatch.h"
#include "platform/ThreadDispatcher.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/ModalLoop.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;

TEST(MainQueueBinding, JobsFromOtherThreadsRunInTheGLibLoop) {
    QM_REQUIRE_DISPLAY();
    Dispatch::install(std::make_shared<ThreadDispatcher>());
    ASSERT_TRUE(gtk::bindMainQueue());
    std::atomic<int> ran{0};
    std::thread::id ranOn;
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i)
            Dispatch::main()->async([&] {
                ranOn = std::this_thread::get_id();
                ++ran;
            });
    });
    poster.join();
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return ran == 50; }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // Also inside a nested modal loop.
    gtk::ModalLoop loop;
    // Nothing else here stops the loop, so run() returns only if the nested loop serves the main
    // queue too.
    std::thread later([&] { Dispatch::main()->async([&] { loop.stop(); }); });
    loop.run();
    later.join();
    gtk::unbindMainQueue();
}

TEST(MainQueueBinding, DeclinesTheManualDispatcher) {
    QM_REQUIRE_DISPLAY();
    qmtest::ManualDispatcher::install();
    EXPECT_FALSE(gtk::bindMainQueue());
    Dispatch::install(std::make_shared<ThreadDispatcher>());
}
