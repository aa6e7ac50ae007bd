// The watchdog on real threads: the main queue is drained by the test thread,
// which blocks on purpose; the real signal sampler takes the stack.
#include "StallTestUtil.h"

#include "platform/ThreadDispatcher.h"

#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;

// Not in an anonymous namespace: the test bodies keep exported names, so the
// sampled frames can be read back by name.

class StallThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::resetTestHome();
        dispatcher = std::make_shared<platform::ThreadDispatcher>(); // this thread is its main thread
        platform::Dispatch::install(dispatcher);
        ledger = std::make_unique<StallLedger>(testConfig(qmtest::makeScratchDir("stall-thread")));
        ledger->startWatch({"quillmar"});
        ASSERT_TRUE(ledger->running());
    }
    void TearDown() override {
        StallLedger::_flushDelayForTests = 0;
        ledger.reset();
        platform::Dispatch::install(nullptr);
    }
    // The main loop: answers pings for `span`.
    void pump(platform::Duration span) {
        auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) dispatcher->mainQueue()->waitAndDrain(2ms);
    }
    [[gnu::noinline]] void busyMainThread(platform::Duration span) {
        std::this_thread::sleep_for(span);
        asm volatile("");
    }
    std::vector<json> records() { return ledgerRecords(ledger->ledgerPath()); }

    std::shared_ptr<platform::ThreadDispatcher> dispatcher;
    std::unique_ptr<StallLedger> ledger;
};

TEST_F(StallThreadTest, ABlockJustOverTheThresholdGivesOneSampledStall) {
    pump(300ms);
    busyMainThread(320ms); // 0.3 s, plus the part of a ping interval it may start into
    pump(300ms);
    ledger->flushAndWait();
    auto all = records();
    auto stalls = ofKind(all, "stall");
    ASSERT_EQ(stalls.size(), 1u) << all.size();
    EXPECT_TRUE(ofKind(all, "hang").empty());
    const json& s = stalls[0];
    EXPECT_GE(s["ms_seen"].get<int>(), 250);
    EXPECT_LT(s["ms_seen"].get<int>(), 1000);
    EXPECT_GE(s["ms"].get<int>(), s["ms_seen"].get<int>());
    EXPECT_EQ(s["sampled"], true) << s;
    EXPECT_TRUE(s.contains("top")) << s;
    ASSERT_FALSE(s["ours"].empty()) << s;
    std::string ours = s["ours"].dump();
    EXPECT_NE(ours.find("StallThreadTest_ABlockJustOverTheThresholdGivesOneSampledStall_Test::TestBody()"),
              std::string::npos)
        << "the frame walk reaches the blocked test body: " << ours;
    EXPECT_EQ(s["load"]["cores"].get<int>(), static_cast<int>(std::thread::hardware_concurrency()));
    EXPECT_EQ(ledger->writesOnMain(), 0);
}

TEST_F(StallThreadTest, AHangIsOnDiskWhileTheMainThreadIsStillBlocked) {
    pump(300ms);
    busyMainThread(2400ms);
    // Still "blocked": nothing has drained the main queue yet.
    auto during = records();
    auto hangs = ofKind(during, "hang");
    ASSERT_EQ(hangs.size(), 1u);
    EXPECT_TRUE(ofKind(during, "stall").empty());
    EXPECT_GE(hangs[0]["ms_seen"].get<int>(), 2000);
    EXPECT_LT(hangs[0]["ms_seen"].get<int>(), 2400);

    pump(300ms);
    ledger->flushAndWait();
    auto stalls = ofKind(records(), "stall");
    ASSERT_EQ(stalls.size(), 1u);
    EXPECT_GE(stalls[0]["ms_seen"].get<int>(), 2300);
    EXPECT_EQ(stalls[0]["id"], hangs[0]["id"]);
    EXPECT_EQ(stalls[0]["top"], hangs[0]["top"]);
    EXPECT_EQ(stalls[0]["ours"], hangs[0]["ours"]);
    EXPECT_EQ(hangs[0]["sampled"], true);
}

TEST_F(StallThreadTest, WaitingInTheOwnFlushIsNotAStallAndTheWaitIsBounded) {
    pump(300ms);
    auto marker = ledger->base("span");
    marker["name"] = "marker";
    ledger->enqueue(marker, false);
    StallLedger::_flushDelayForTests = 600'000; // the writer is slow
    busyMainThread(150ms);
    ledger->flushAndWait(); // gives up after 0.2 s; 0.35 s late in all
    bool writtenWhenReturned = !records().empty();
    StallLedger::_flushDelayForTests = 0;
    pump(300ms);
    ledger->askHeartbeat();
    pump(800ms); // the slow write lands meanwhile
    ledger->flushAndWait();

    EXPECT_FALSE(writtenWhenReturned) << "flushNow does not wait for a slow writer";
    auto all = records();
    EXPECT_TRUE(ofKind(all, "stall").empty());
    auto beats = ofKind(all, "heartbeat");
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(beats[1]["why"], "asked");
    EXPECT_EQ(beats[1]["own_waits"], 1);
    auto spans = ofKind(all, "span");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0]["name"], "marker");
}
