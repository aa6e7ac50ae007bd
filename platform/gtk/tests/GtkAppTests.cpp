/*
 * Runs a real GtkApp main loop and has a worker thread post work back to the main queue, which
 * then ends the run.
 */
#include "platform/Dispatch.h"
#include "platform/ThreadDispatcher.h"
#include "platform/gtk/GtkApp.h"
#include "platform/gtk/testing/GtkTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

TEST(GtkApp, RunsMainQueueWorkAndStaysUpWithoutWindows) {
    QM_REQUIRE_DISPLAY();
    Dispatch::install(std::make_shared<ThreadDispatcher>());
    gtk::GtkApp app("com.lumevaro.quillmar.gtkapptest");
    bool activated = false, ranOnMain = false;
    std::thread worker;
    app.onActivate([&] {
        activated = true;
        app.hold(); // no window is open: the hold alone keeps the loop running
        worker = std::thread([&] {
            Dispatch::main()->async([&] {
                ranOnMain = Dispatch::main()->isCurrent();
                app.release();
                app.quit();
            });
        });
    });
    char name[] = "gtkapptest";
    char* argv[] = {name, nullptr};
    int status = app.run(1, argv);
    // The run ends once the posted work has called quit. The worker must be joined before its
    // std::thread is destroyed, or the process would terminate.
    worker.join();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(activated);
    EXPECT_TRUE(ranOnMain);
}
