/*
 * Checks the activation trace: which environment value turns it on, what it logs for each kind of
 * call, and how a raw backtrace becomes one line of text. In the first test the calls go through
 * platform::activation::willRun, and the messages are read back from the reader log. Installing
 * lasts for the rest of the process, so that test is one ordered sequence whose line counts build
 * on each other. The message and stack texts are then checked as plain functions, without log or
 * dispatcher.
 */
#include "app/support/QmrActivationTrace.h"
#include "SupportTestUtil.h"

#include "platform/testing/ManualDispatcher.h"

#include <cstdlib>
#include <regex>
#include <thread>

using platform::activation::Call;
using platform::activation::Event;

// Exported (not in an anonymous namespace) so that it shows by name in stacks.
[[gnu::noinline]] void activationTraceTestCaller(const Event& e) {
    platform::activation::willRun(e);
    // The empty asm statement keeps the call above from becoming a tail call, which would replace
    // this function's frame and take its name out of the stack that the test searches.
    asm volatile("");
}

namespace {

class ActivationTraceTest : public SupportTest {
protected:
    void SetUp() override {
        SupportTest::SetUp();
        d = qmtest::ManualDispatcher::install();
    }
    void TearDown() override {
        unsetenv("QMR_TRACE_ACTIVATION");
        // The install test sets a query that refers to one of its locals, so it is taken away here
        // before another test can cause it to be called.
        platform::activation::setActiveQuery(nullptr);
    }
    // Runs `job` as the main thread.
    void onMain(std::function<void()> job) {
        // The job is queued and the dispatcher then drained, so whatever the job logs can be read
        // as soon as onMain returns.
        platform::Dispatch::main()->async(std::move(job));
        d->runUntilIdle();
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& line : readerLogLines()) out.push_back(messageOf(line));
        return out;
    }
    std::shared_ptr<qmtest::ManualDispatcher> d;
};

// The environment is read once per process by installIfAsked, so the cases
// that must not install run first, in one test, and the installing one after.
TEST_F(ActivationTraceTest, OnlyTheValueOneInstallsTheTraceAndOnlyOnce) {
    // The null entry stands for an unset variable.
    for (const char* value : std::initializer_list<const char*>{"true", "0", "", nullptr}) {
        if (value)
            setenv("QMR_TRACE_ACTIVATION", value, 1);
        else
            unsetenv("QMR_TRACE_ACTIVATION");
        QmrActivationTrace::installIfAsked();
        EXPECT_FALSE(QmrActivationTrace::installed()) << (value ? value : "unset");
        // An activation after each refused value shows that no hook was left behind, since the log
        // must still be empty after the loop.
        onMain([] { activationTraceTestCaller({Call::AppActivate, true}); });
    }
    EXPECT_TRUE(readerLogLines().empty()) << "nothing hooked, nothing logged";

    setenv("QMR_TRACE_ACTIVATION", "1", 1);
    QmrActivationTrace::installIfAsked();
    // The second call must neither install nor report again: the log holds a single "on" line
    // afterwards.
    QmrActivationTrace::installIfAsked();
    EXPECT_TRUE(QmrActivationTrace::installed());
    EXPECT_EQ(messages(), std::vector<std::string>{"activation trace: on"});

    // A later activation on the main thread, with its stack.
    onMain([] { activationTraceTestCaller({Call::AppActivate, true}); });
    auto lines = messages();
    ASSERT_EQ(lines.size(), 2u);
    const std::string prefix = "activation trace: NSApp.activate(ignoringOtherApps: true) (active: false); stack: ";
    ASSERT_EQ(lines[1].substr(0, prefix.size()), prefix) << lines[1];
    std::string stack = lines[1].substr(prefix.size());
    EXPECT_NE(stack.find("platform::activation::willRun("), std::string::npos) << stack;
    EXPECT_NE(stack.find("activationTraceTestCaller("), std::string::npos) << stack;
    EXPECT_EQ(stack.find("QmrActivationTrace::note"), std::string::npos) << "note and the hook are dropped";
    // The anchor makes willRun the first frame that is kept. The pattern also fixes the form of a
    // frame: symbol, plus sign, decimal offset, then an arrow to its caller.
    EXPECT_TRUE(std::regex_search(stack, std::regex(R"(^platform::activation::willRun\(.*\) \+ \d+ <- )"))) << stack;

    // Windows made key: logged only while the application is inactive.
    bool active = true;
    platform::activation::setActiveQuery([&] { return active; });
    onMain([] { activationTraceTestCaller({Call::MakeKeyAndOrderFront}); });
    EXPECT_EQ(messages().size(), 2u);
    active = false;
    onMain([] { activationTraceTestCaller({Call::MakeKeyAndOrderFront}); });
    ASSERT_EQ(messages().size(), 3u);
    EXPECT_EQ(messages()[2].rfind("activation trace: makeKeyAndOrderFront while inactive (active: false); stack: ", 0),
              0u);

    // Off the main thread the activity is not asked for.
    active = true;
    // The query would answer true here, so the text "off main thread" shows that its answer was
    // not used. The join lets the line be written before the log is read.
    std::thread([] { activationTraceTestCaller({Call::RunningAppActivate, false, 3}); }).join();
    ASSERT_EQ(messages().size(), 4u);
    EXPECT_EQ(messages()[3].rfind("activation trace: NSRunningApplication.activate(options: 3) (active: off main thread)", 0),
              0u)
        << messages()[3];
}

TEST(ActivationTraceMessages, EachHookedCallNotesItsMessage) {
    // No message means that the event is not logged. In this table that happens just for
    // makeKeyAndOrderFront while active; activate and orderFrontRegardless are noted even then.
    struct Case {
        Event event;
        bool active;
        std::optional<std::string> message;
    } cases[] = {
        {{Call::AppActivate, false}, false, "NSApp.activate(ignoringOtherApps: false)"},
        {{Call::AppActivate, true}, true, "NSApp.activate(ignoringOtherApps: true)"},
        {{Call::AppActivateNoArgs}, false, "NSApp.activate()"},
        {{Call::AppUnhide}, false, "NSApp.unhide"},
        {{Call::MakeKeyAndOrderFront}, false, "makeKeyAndOrderFront while inactive"},
        {{Call::MakeKeyAndOrderFront}, true, std::nullopt},
        {{Call::OrderFrontRegardless}, true, "orderFrontRegardless"},
        {{Call::RunningAppActivate, false, 2}, false, "NSRunningApplication.activate(options: 2)"},
        {{Call::WillBecomeActive}, false, "WILL BECOME ACTIVE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QmrActivationTrace::messageFor(c.event, c.active), c.message) << c.message.value_or("none");
}

TEST(ActivationTraceMessages, StackTextDropsTwoKeepsSixteenAndKeepsSymbolAndOffset) {
    EXPECT_EQ(QmrActivationTrace::stackText({}), "");
    EXPECT_EQ(QmrActivationTrace::stackText({"0 a 0x1 note + 1", "1 a 0x2 hook + 2"}), "");
    std::vector<std::string> lines = {"0   quillmar   0x0001 note + 4", "1   quillmar   0x0002 hook + 8",
                                      "2   quillmar   0x0003   Window::show(int, char)   +   12",
                                      "3   libc.so.6  0x0004 start + 0"};
    // Frame number, image and address are removed, and the wide gaps around the plus sign shrink
    // to one blank, while the blank inside the argument list stays.
    EXPECT_EQ(QmrActivationTrace::stackText(lines), "Window::show(int, char) + 12 <- start + 0");
    std::vector<std::string> many;
    // Of the frames f0 to f29 the first two are dropped and the next sixteen kept, which leaves f2
    // to f17.
    for (int i = 0; i < 30; ++i) many.push_back(std::to_string(i) + " img 0x0 f" + std::to_string(i) + " + 0");
    std::string text = QmrActivationTrace::stackText(many);
    EXPECT_EQ(text.substr(0, 9), "f2 + 0 <-");
    EXPECT_EQ(text.substr(text.size() - 10), "<- f17 + 0");
    EXPECT_EQ(text.find("f18"), std::string::npos);
}

} // namespace
