// The headless update's quit request over the test's own session bus: a
// registered application in this process stands for the running copy and
// counts how often its Quit action runs.
#include "app/update/ui/VKUpdateHeadlessDesktop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Registers a GApplication in the test process and checks whom VKUpdateUi::askRunningCopyToQuit
// asks to quit. A request crosses the session bus to the owner of the name, whose action raises a
// counter once the main context is served. Requests that do not match come first and must leave
// the counter at zero, then the matching one must raise it to exactly one.
constexpr const char *kTestId = "com.lumevaro.quillmar-headless.test";

class HeadlessQuitTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address || !*address)
            GTEST_SKIP() << "no private session bus";
        app = g_application_new(kTestId, G_APPLICATION_DEFAULT_FLAGS);
        for (const char *name : {VKUpdateUi::kQuitActionName, "quit"}) {
            GSimpleAction *action = g_simple_action_new(name, nullptr);
            // Each action has its own counter, so a request that went to the plain "quit" action
            // would show in otherRuns.
            int *counter = std::string(name) == "quit" ? &otherRuns : &quitRuns;
            g_signal_connect(action, "activate",
                             G_CALLBACK(+[](GSimpleAction *, GVariant *, gpointer data) {
                                 ++*static_cast<int *>(data);
                             }),
                             counter);
            g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
            // The action map holds its own reference, so this one can go.
            g_object_unref(action);
        }
        GError *error = nullptr;
        ASSERT_TRUE(g_application_register(app, nullptr, &error))
            << (error ? error->message : "register failed");
        // A remote instance would mean another process owns the name, and the test's own process
        // id would no longer match the owner.
        ASSERT_FALSE(g_application_get_is_remote(app));
    }

    void TearDown() override {
        if (app)
            g_object_unref(app);
    }

    // Lets the bus deliver to this process for a while.
    void serve(int milliseconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end) {
            // Empties the context before looking at the counter, so a second activation already
            // waiting is counted too.
            while (g_main_context_iteration(nullptr, false)) {
            }
            if (quitRuns > 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    GApplication *app = nullptr;
    int quitRuns = 0;
    int otherRuns = 0;
};

TEST(HeadlessQuitPath, ObjectPathOfAnApplicationId) {
    EXPECT_EQ(VKUpdateUi::applicationObjectPath("com.lumevaro.quillmar"), "/com/lumevaro/quillmar");
    // Dots become slashes and the hyphen an underscore, while capitals stay.
    EXPECT_EQ(VKUpdateUi::applicationObjectPath("org.my-app.Q"), "/org/my_app/Q");
}

TEST_F(HeadlessQuitTest, OnlyTheOwnerOfTheNameIsAskedAndThroughItsQuitItemsAction) {
    // Another process's id, the wrong name, a unique name: nothing is sent.
    EXPECT_FALSE(VKUpdateUi::askRunningCopyToQuit(static_cast<int>(::getppid()), kTestId));
    EXPECT_FALSE(VKUpdateUi::askRunningCopyToQuit(static_cast<int>(::getpid()),
                                                  "com.lumevaro.quillmar-nobody.test"));
    EXPECT_FALSE(VKUpdateUi::askRunningCopyToQuit(static_cast<int>(::getpid()), ":1.1"));
    EXPECT_FALSE(VKUpdateUi::askRunningCopyToQuit(0, kTestId));
    // One wait covers all four refusals: a request sent by any of them would end it early with the
    // counter raised.
    serve(300);
    EXPECT_EQ(quitRuns, 0);

    ASSERT_TRUE(VKUpdateUi::askRunningCopyToQuit(static_cast<int>(::getpid()), kTestId));
    // Five seconds is the limit; serve returns as soon as the action has run.
    serve(5000);
    EXPECT_EQ(quitRuns, 1);
    EXPECT_EQ(otherRuns, 0);
}

} // namespace
