/*
 * Checks the stall ledger, which pings the main loop and appends what it finds as lines of JSON. A
 * late answer gives a stall record and a long block a hang before that; spans mark named actions,
 * and heartbeats carry counters. Records pass through enqueue to a writer that batches them, turns
 * sampled addresses into names and rotates the file. Time is virtual: tests step the watch with
 * WatchDriver, then advance the dispatcher past the batching delay before reading the file. The
 * symbol tests at the end need no ledger.
 */
#include "StallTestUtil.h"

#include "app/support/StallSymbols.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"

#include <cmath>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qmtest::ManualDispatcher;

namespace {

class StallLedgerTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::resetTestHome();
        home = qmtest::makeScratchDir("stall");
        d = ManualDispatcher::install();
    }
    std::unique_ptr<StallLedger> makeLedger(StallLedgerConfiguring config) {
        // The ledger's view of the system comes from sys, so a test can pretend that a debugger is
        // attached and count the stack samples taken.
        return std::make_unique<StallLedger>(std::move(config), sys.probes());
    }
    std::unique_ptr<StallLedger> startedLedger() {
        auto ledger = makeLedger(testConfig(home));
        // With the manual driver the watch is stepped by the test through WatchDriver, which keeps
        // hours of pings in virtual time.
        ledger->startWatch({"quillmar"}, StallLedger::Driver::Manual);
        return ledger;
    }
    std::vector<json> records(StallLedger& ledger) { return ledgerRecords(ledger.ledgerPath()); }

    fs::path home;
    std::shared_ptr<ManualDispatcher> d;
    FakeSystem sys;
};

// ---- start and configuration

TEST_F(StallLedgerTest, BadIntervalsKeepTheWatchdogOffWithTheirReason) {
    // With pings of 0.05 s the threshold has to be at least 0.10 s, so 0.09 is refused. The last
    // row is wrong twice, with a ping of 2 s and an endless heartbeat, and the second is reported:
    // the test for finite numbers comes before the ranges.
    struct Case {
        double ping, stall, beat;
        const char* error;
    } cases[] = {
        {0.05, 0.09, 3600, "stallThreshold 0.09 s is outside two pings to 10 s"},
        {0.001, 0.25, 3600, "pingInterval 0.001 s is outside 0.005 to 1 s"},
        {0.05, 0.25, 0.5, "heartbeatInterval 0.5 s is outside 1 s to a day"},
        {0.05, 12, 3600, "stallThreshold 12.0 s is outside two pings to 10 s"},
        {0.05, NAN, 3600, "an interval is not a finite number"},
        {2, 0.25, INFINITY, "an interval is not a finite number"},
    };
    for (const auto& c : cases) {
        auto config = testConfig(home);
        config.pingInterval = c.ping;
        config.stallThreshold = c.stall;
        config.heartbeatInterval = c.beat;
        auto ledger = makeLedger(config);
        ledger->startWatch({"quillmar"}, StallLedger::Driver::Manual);
        EXPECT_EQ(ledger->cfgError().value_or("none"), c.error);
        EXPECT_FALSE(ledger->running());
        EXPECT_EQ(ledger->watch(), nullptr);
        // Spans still open and close, but their records are dropped.
        ledger->endSpan(ledger->beginSpan("doc.open"), true);
        // Ten seconds are well past the two of the batching, so a record that had been kept would
        // have made the folder by now.
        d->advance(10s);
        EXPECT_FALSE(fs::exists(ledger->ledgerFolder()));
    }
}

TEST_F(StallLedgerTest, SelftestLaunchesRunWithoutTheWatchdogUnlessAHomeIsSet) {
    auto config = testConfig(home);
    // Without a home of its own the ledger would use the default folder checked below. A self-test
    // launch then leaves the watchdog off, and this is not a configuration error.
    config.homeOverride.clear();
    auto plain = makeLedger(config);
    plain->startWatch({"quillmar", "--selftest-config-atomic"}, StallLedger::Driver::Manual);
    EXPECT_FALSE(plain->running());
    EXPECT_FALSE(plain->cfgError());
    plain->endSpan(plain->beginSpan("doc.open"), true);
    d->advance(10s);
    EXPECT_FALSE(fs::exists(plain->ledgerPath()));
    EXPECT_EQ(plain->ledgerFolder(), (platform::Paths::dataHome() / "Quillmar" / "stalls").string());

    // The arguments are the same as above; the home set by testConfig is what lets the watchdog
    // run.
    auto overridden = makeLedger(testConfig(home));
    overridden->startWatch({"quillmar", "--selftest-config-atomic"}, StallLedger::Driver::Manual);
    EXPECT_TRUE(overridden->running());

    auto disabled = testConfig(home);
    disabled.enabled = false;
    auto off = makeLedger(disabled);
    off->startWatch({"quillmar"}, StallLedger::Driver::Manual);
    EXPECT_FALSE(off->running());
}

// ---- the watchdog in virtual time

TEST_F(StallLedgerTest, HeartbeatsStartThenHourlyAndOnAsk) {
    auto ledger = startedLedger();
    WatchDriver drive(*d, *ledger->watch());
    drive.run(30min);
    // The question is taken up with the next ping, 50 ms later, which is why this heartbeat is
    // expected at 1800.05 s.
    ledger->askHeartbeat();
    drive.run(100ms);
    drive.run(29min);
    drive.block(400ms); // one stall inside the first hour
    drive.run(40min);
    drive.run(60min);
    d->advance(3s);

    auto beats = ofKind(records(*ledger), "heartbeat");
    // The run lasts about two hours and 39 minutes, so hourly heartbeats fall at 3600 s and 7200
    // s. With the first and the asked one that makes four.
    ASSERT_EQ(beats.size(), 4u);
    EXPECT_EQ(beats[0]["why"], "start");
    EXPECT_EQ(beats[0]["pings"], 0);
    EXPECT_EQ(beats[1]["why"], "asked");
    EXPECT_EQ(beats[2]["why"], "hourly");
    EXPECT_EQ(beats[3]["why"], "hourly");
    // The hourly schedule is not moved by the asked heartbeat.
    EXPECT_NEAR(beats[2]["up_s"].get<double>(), 3600, 0.06);
    EXPECT_NEAR(beats[3]["up_s"].get<double>(), 7200, 0.2);
    EXPECT_NEAR(beats[1]["up_s"].get<double>(), 1800.05, 0.06);
    // "stalls" restarts after each heartbeat; the other counters keep counting.
    EXPECT_EQ(beats[2]["stalls"], 1);
    EXPECT_EQ(beats[3]["stalls"], 0);
    EXPECT_GT(beats[3]["pings"].get<int>(), beats[2]["pings"].get<int>());
    // An hour at 20 pings a second is about 72,000, so the limit leaves room for those lost to the
    // block.
    EXPECT_GT(beats[2]["pings"].get<int>(), 60'000);
    for (const auto& b : beats) {
        EXPECT_EQ(b["ping_ms"], 50);
        EXPECT_EQ(b["threshold_ms"], 250);
        EXPECT_EQ(b["watch_cpu_ms"], 12.35);
        EXPECT_EQ(b["ambiguous"], 0);
        EXPECT_EQ(b["own_waits"], 0);
        EXPECT_FALSE(b.contains("open_ms"));
        EXPECT_EQ(b["v"], 1);
        EXPECT_EQ(b["app"], "quillmar");
        EXPECT_EQ(b["pid"], static_cast<int>(getpid()));
    }
}

TEST_F(StallLedgerTest, AShortBlockWritesOneStallWithItsLength) {
    auto ledger = startedLedger();
    WatchDriver drive(*d, *ledger->watch());
    drive.run(1s);
    // The span is opened before the block and closed after it, so it is open while the loop stands
    // still and the stall has to name it.
    auto span = ledger->beginSpan("doc.open");
    drive.block(300ms);
    drive.run(1s);
    ledger->endSpan(span, true);
    // Ordinary records wait two seconds for others to join them, so the clock has to move on
    // before the file is read.
    d->advance(3s);

    auto all = records(*ledger);
    auto stalls = ofKind(all, "stall");
    ASSERT_EQ(stalls.size(), 1u);
    EXPECT_TRUE(ofKind(all, "hang").empty());
    const json& s = stalls[0];
    EXPECT_EQ(s["ms_seen"], 300);
    // Pings are 50 ms apart, so no more than 25 ms can be added: 300 seen becomes 325.
    EXPECT_EQ(s["ms"], 325) << "half the gap since the last answer, at most half a ping, is added";
    // Nobody called setLaunched and less than a minute has passed, so the launch is still under
    // way.
    EXPECT_EQ(s["phase"], "launching");
    EXPECT_EQ(s["spans"], json({"doc.open"}));
    EXPECT_EQ(s["sampled"], true);
    EXPECT_EQ(s["top"].get<std::string>().rfind("stallTestFrameMarker() (diagnostics_tests)", 0), 0u) << s;
    EXPECT_EQ(s["ours"], json({"stallTestFrameMarker()"}));
    // The raw addresses are for the writer only. By the time the line is written they have been
    // replaced by "top" and "ours".
    EXPECT_FALSE(s.contains("_addresses"));
    EXPECT_EQ(s["load"], json({{"cores", 8}, {"la1", 1.23}, {"cpu", 0.8}}));
    EXPECT_EQ(sys.samples, 1);

    auto spans = ofKind(all, "span");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0]["name"], "doc.open");
    EXPECT_EQ(spans[0]["result"], "ok");
    EXPECT_EQ(spans[0]["phase"], "launching");
}

TEST_F(StallLedgerTest, ALongBlockWritesTheHangAtOnceAndTheStallWhenItEnds) {
    auto ledger = startedLedger();
    // This ends the launch phase at once, without the wait of a minute, so the records below say
    // "running".
    ledger->setLaunched();
    WatchDriver drive(*d, *ledger->watch());
    drive.run(1s);
    drive.block(3s);
    // The answer has just run; the hang went out at once, without the 2 s batching.
    auto early = records(*ledger);
    ASSERT_EQ(ofKind(early, "hang").size(), 1u);
    EXPECT_TRUE(ofKind(early, "stall").empty());

    drive.run(1s);
    ledger->askHeartbeat();
    drive.run(100ms);
    d->advance(3s);
    auto all = records(*ledger);
    auto hangs = ofKind(all, "hang");
    auto stalls = ofKind(all, "stall");
    ASSERT_EQ(hangs.size(), 1u);
    ASSERT_EQ(stalls.size(), 1u);
    // The hang is recorded when the block reaches 2000 ms and the stall when it ends at 3000 ms.
    // The shared id tells a reader of the file that both describe one block.
    EXPECT_EQ(hangs[0]["ms_seen"], 2000);
    EXPECT_EQ(stalls[0]["ms_seen"], 3000);
    EXPECT_EQ(hangs[0]["id"], stalls[0]["id"]);
    for (const char* key : {"top", "ours", "phase", "sampled"}) EXPECT_EQ(hangs[0][key], stalls[0][key]) << key;
    EXPECT_EQ(hangs[0]["phase"], "running");
    EXPECT_FALSE(hangs[0].contains("load"));
    EXPECT_EQ(sys.samples, 1) << "one sample per stalled ping";
    auto beats = ofKind(all, "heartbeat");
    ASSERT_EQ(beats.size(), 2u);
    // The block made two records but counts as one stall.
    EXPECT_EQ(beats[1]["stalls"], 1);
}

TEST_F(StallLedgerTest, AnOpenPingShowsInTheHeartbeat) {
    auto ledger = startedLedger();
    WatchDriver drive(*d, *ledger->watch());
    drive.run(1s);
    // Asked for just before the block, the heartbeat is made while a ping is still waiting for its
    // answer, and open_ms tells for how long. The heartbeats in the hourly test fall between
    // answered pings and lack the key.
    ledger->askHeartbeat();
    drive.block(1s);
    drive.run(1s);
    d->advance(3s);
    auto beats = ofKind(records(*ledger), "heartbeat");
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_GE(beats[1]["open_ms"].get<int>(), 1) << beats[1];
}

TEST_F(StallLedgerTest, AnAttachedDebuggerSilencesStallsAndHangs) {
    // A program held in a debugger looks just like a blocked one, so neither stalls nor hangs are
    // written and no stack is sampled. The flag is set before the ledger starts, so the whole run
    // counts as traced.
    sys.traced = true;
    auto ledger = startedLedger();
    WatchDriver drive(*d, *ledger->watch());
    drive.run(1s);
    drive.block(3s);
    drive.run(1s);
    d->advance(3s);
    auto all = records(*ledger);
    EXPECT_TRUE(ofKind(all, "stall").empty());
    EXPECT_TRUE(ofKind(all, "hang").empty());
    EXPECT_EQ(sys.samples, 0);
    EXPECT_EQ(ofKind(all, "heartbeat").size(), 1u) << "the start heartbeat is still written";
}

TEST_F(StallLedgerTest, TheLaunchPhaseEndsAfterAMinuteWithoutMarkLaunched) {
    auto ledger = startedLedger();
    WatchDriver drive(*d, *ledger->watch());
    // setLaunched is not called here; 61 s of running alone take the phase from launching to
    // running.
    drive.run(61s);
    drive.block(500ms);
    drive.run(1s);
    d->advance(3s);
    auto stalls = ofKind(records(*ledger), "stall");
    ASSERT_EQ(stalls.size(), 1u);
    EXPECT_EQ(stalls[0]["phase"], "running");
    // With no span open the key is left out instead of being written as an empty list.
    EXPECT_FALSE(stalls[0].contains("spans"));
}

// ---- spans

TEST_F(StallLedgerTest, SpansOutsideTheActionsAreDroppedAndEndOnlyOnce) {
    auto ledger = startedLedger();
    // An action outside the known ones gets the id 0, which marks a span that is not tracked:
    // ending it does nothing, and the ledger only counts the dropped name. Tracked spans are
    // numbered from 1.
    StallSpan untracked = ledger->beginSpan("doc.print");
    EXPECT_EQ(untracked.id, 0u);
    EXPECT_EQ(ledger->droppedNames(), 1);
    ledger->endSpan(untracked, true);

    StallSpan open = ledger->beginSpan("doc.open");
    StallSpan paint = ledger->beginSpan("doc.paint");
    EXPECT_EQ(open.id, 1u);
    EXPECT_EQ(paint.id, 2u);
    // 1234.567 ms have to appear as 1235, so the length is rounded and not cut.
    d->manualClock().advance(1234567us);
    ledger->endSpan(paint, false);
    // The first end removed the span, so this one changes nothing and the result stays "failed".
    ledger->endSpan(paint, true);
    ledger->endSpan(open, true);
    d->advance(3s);
    auto spans = ofKind(records(*ledger), "span");
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0]["name"], "doc.paint");
    EXPECT_EQ(spans[0]["result"], "failed");
    EXPECT_EQ(spans[0]["ms"], 1235);
    EXPECT_EQ(spans[0]["spans"], json({"doc.open"})) << "the other span was still open";
    // Records come in the order in which the spans ended. When this one ended no other was open,
    // so it has no "spans" key.
    EXPECT_EQ(spans[1]["name"], "doc.open");
    EXPECT_FALSE(spans[1].contains("spans"));
}

TEST_F(StallLedgerTest, The257thSpanRemovesTheEarliestWithoutARecord) {
    auto ledger = startedLedger();
    std::vector<StallSpan> spans;
    for (int i = 0; i < 257; ++i) {
        spans.push_back(ledger->beginSpan("doc.open"));
        d->manualClock().advance(1ms);
    }
    // The cap is 256 open spans; the 257th pushes out the one that began first.
    EXPECT_EQ(ledger->openSpanCount(), 256u);
    ledger->endSpan(spans[0], true); // removed at the cap: nothing
    ledger->endSpan(spans[1], true);
    d->advance(3s);
    auto recs = ofKind(records(*ledger), "span");
    ASSERT_EQ(recs.size(), 1u);
    // Span number i began i ms after the first, and the clock stands at 257 ms after the loop. The
    // second span therefore lasted 256 ms, while the first leaves no record at all.
    EXPECT_EQ(recs[0]["ms"], 256);
}

TEST_F(StallLedgerTest, ASpanOpenForMoreThanAnHourIsAbandonedAtTheNextHeartbeat) {
    auto ledger = startedLedger();
    WatchDriver drive(*d, *ledger->watch());
    // After 61 minutes this span is over the hour and the second is 31 minutes old, so just this
    // one is given up.
    auto old = ledger->beginSpan("doc.paint");
    drive.run(30min);
    auto young = ledger->beginSpan("doc.open");
    drive.run(31min);
    ledger->askHeartbeat(); // more than an hour for the first: abandoned here
    drive.run(100ms);
    d->advance(3s);
    auto spans = ofKind(records(*ledger), "span");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0]["name"], "doc.paint");
    EXPECT_EQ(spans[0]["result"], "abandoned");
    EXPECT_GT(spans[0]["ms"].get<long long>(), 3'600'000);
    // An abandoned span is written without the phase that a normally ended one carries.
    EXPECT_FALSE(spans[0].contains("phase"));
    EXPECT_EQ(ledger->openSpanCount(), 1u);
    ledger->endSpan(old, true); // already abandoned: nothing
    ledger->endSpan(young, true);
    d->advance(3s);
    // The abandoned record and the end of the young span make two; the late end of the old one
    // adds nothing.
    EXPECT_EQ(ofKind(records(*ledger), "span").size(), 2u);
}

// ---- the writer

json stallRecord(StallLedger& ledger, std::vector<std::uintptr_t> addresses) {
    auto r = ledger.base("stall");
    r["id"] = 1;
    r["sampled"] = !addresses.empty();
    // This builds a stall in the form that reaches the writer, with raw addresses under a key that
    // is replaced before the line goes out. An empty list stands for a sample that got no frames.
    r["_addresses"] = addresses;
    return r;
}

TEST_F(StallLedgerTest, RecordsAreBatchedForTwoSecondsExceptHangs) {
    auto ledger = startedLedger();
    ledger->enqueue(ledger->base("span"), false);
    // The delay runs from the first waiting record and is not restarted by the second: that one
    // arrives at 1900 ms and is written 100 ms later together with the first.
    d->advance(1900ms);
    ledger->enqueue(ledger->base("span"), false);
    EXPECT_FALSE(fs::exists(ledger->ledgerPath()));
    d->advance(100ms);
    EXPECT_EQ(records(*ledger).size(), 2u) << "one write took both";
    // The second argument asks for writing at once, so draining the queue is enough and no time
    // has to pass.
    ledger->enqueue(ledger->base("hang"), true);
    d->runUntilIdle();
    EXPECT_EQ(records(*ledger).size(), 3u);
    // File work on the main thread could itself hold up the loop being watched, so the count of
    // such writes has to stay at zero.
    EXPECT_EQ(ledger->writesOnMain(), 0);
}

TEST_F(StallLedgerTest, LinesAreCompactSortedJsonWithEscapedSlashes) {
    auto ledger = startedLedger();
    auto r = ledger->base("span");
    r["name"] = "a/b";
    ledger->enqueue(r, false);
    auto bad = ledger->base("span");
    bad["ms"] = NAN; // not valid JSON: left out, the others are written
    ledger->enqueue(bad, false);
    ledger->enqueue(stallRecord(*ledger, {}), false);
    d->advance(3s);
    auto text = platform::FileIO::read(ledger->ledgerPath()).value();
    auto firstLine = text.substr(0, text.find('\n'));
    EXPECT_NE(firstLine.find(R"("name":"a\/b")"), std::string::npos) << firstLine;
    // The version text has a blank before its bracket, so the search starts 20 characters past the
    // "ver" key to get beyond it.
    EXPECT_EQ(firstLine.find(' ', firstLine.find("\"ver\"") + 20), std::string::npos) << firstLine;
    EXPECT_LT(firstLine.find("\"app\""), firstLine.find("\"kind\""));
    EXPECT_LT(firstLine.find("\"kind\""), firstLine.find("\"name\""));
    EXPECT_LT(firstLine.find("\"t\""), firstLine.find("\"v\""));
    auto recs = records(*ledger);
    // Three records were queued. The one with NaN is gone, which makes the stall the second.
    ASSERT_EQ(recs.size(), 2u);
    // An empty sample: "sampled" false, "ours" empty, no "top".
    EXPECT_EQ(recs[1]["sampled"], false);
    EXPECT_EQ(recs[1]["ours"], json::array());
    EXPECT_FALSE(recs[1].contains("top"));
    EXPECT_EQ(recs[0]["ver"], platform::Bundle::shortVersion() + " (" + platform::Bundle::buildNumber() + ")");
    double t = recs[0]["t"].get<double>();
    // Rounding to three decimals must change nothing, so the time is already stored in whole
    // milliseconds.
    EXPECT_DOUBLE_EQ(t, std::round(t * 1000) / 1000);
}

TEST_F(StallLedgerTest, OnlyTheNewest500WaitingRecordsAreKept) {
    auto ledger = startedLedger();
    // No time passes in this loop, so nothing is written in between and all 600 wait together. The
    // oldest hundred, 0 to 99, are dropped, which leaves 100 to 599.
    for (int i = 0; i < 600; ++i) {
        auto r = ledger->base("span");
        r["n"] = i;
        ledger->enqueue(r, false);
    }
    d->advance(3s);
    auto recs = records(*ledger);
    ASSERT_EQ(recs.size(), 500u);
    EXPECT_EQ(recs.front()["n"], 100);
    EXPECT_EQ(recs.back()["n"], 599);
}

// A batch of records whose lines add up to about `bytes`.
void enqueueBytes(StallLedger& ledger, size_t bytes) {
    // A first record with an empty pad gives the length of everything else, newline included; the
    // pad of the second fills the rest. The size asked for must therefore be at least that length,
    // since the subtraction is unsigned.
    auto probe = ledger.base("span");
    probe["pad"] = "";
    size_t line = probe.dump().size() + 1;
    auto r = ledger.base("span");
    r["pad"] = std::string(bytes - line, 'x');
    ledger.enqueue(r, true);
}

TEST_F(StallLedgerTest, TheFileRotatesAtItsSizeLimit) {
    // The size after the write decides: 999,000 plus 2,000 would pass one million bytes and
    // rotates, while 998,000 plus 2,000 comes to exactly one million and does not.
    struct Case {
        size_t existing;
        bool rotates;
    } cases[] = {{999'000, true}, {998'000, false}};
    for (const auto& c : cases) {
        auto ledger = startedLedger();
        fs::create_directories(ledger->ledgerFolder());
        const std::string previous = ledger->ledgerFolder() + "/stall-ledger.1.jsonl";
        platform::FileIO::writeAtomic(previous, "older\n");
        platform::FileIO::writeAtomic(ledger->ledgerPath(), std::string(c.existing - 1, 'o') + "\n");
        enqueueBytes(*ledger, 2'000);
        d->runUntilIdle();
        if (c.rotates) {
            // Rotation replaces the earlier previous file, so one old generation is kept. Its six
            // bytes "older\n" survive only when nothing rotates.
            EXPECT_EQ(fs::file_size(previous), c.existing);
            EXPECT_EQ(fs::file_size(ledger->ledgerPath()), 2'000u);
        } else {
            EXPECT_EQ(fs::file_size(previous), 6u);
            EXPECT_EQ(fs::file_size(ledger->ledgerPath()), c.existing + 2'000);
        }
        // Both cases use the same home, so the files of the first must be gone before the second
        // ledger starts.
        fs::remove_all(ledger->ledgerFolder());
    }
}

TEST_F(StallLedgerTest, ABatchOverTheLimitMakesALargeFileThatTheNextBatchRotates) {
    auto ledger = startedLedger();
    // With no file yet there is nothing to rotate, and the batch is written whole although it is
    // over the limit by itself. The next batch finds 1,200,000 bytes, moves them aside and starts
    // a new file.
    enqueueBytes(*ledger, 1'200'000);
    d->runUntilIdle();
    EXPECT_EQ(fs::file_size(ledger->ledgerPath()), 1'200'000u);
    EXPECT_FALSE(fs::exists(ledger->ledgerFolder() + "/stall-ledger.1.jsonl"));
    enqueueBytes(*ledger, 1'000);
    d->runUntilIdle();
    EXPECT_EQ(fs::file_size(ledger->ledgerFolder() + "/stall-ledger.1.jsonl"), 1'200'000u);
    EXPECT_EQ(fs::file_size(ledger->ledgerPath()), 1'000u);
}

TEST_F(StallLedgerTest, AFileInTheFolderPlaceDropsEachBatchWithItsReason) {
    auto ledger = startedLedger();
    platform::FileIO::writeAtomic(ledger->ledgerFolder(), "not a folder");
    ledger->enqueue(ledger->base("hang"), true);
    d->runUntilIdle();
    EXPECT_EQ(ledger->writeError().value_or(""), "folder " + ledger->ledgerFolder() + ": a file is in the way");
    // The writer gives up its batch but must not remove or overwrite the file that stands in its
    // place.
    EXPECT_EQ(platform::FileIO::read(ledger->ledgerFolder()).value(), "not a folder");

    // The next batch tries again from the start, and the error stays on record.
    fs::remove(ledger->ledgerFolder());
    ledger->enqueue(ledger->base("hang"), true);
    d->runUntilIdle();
    // One record and not two: the first hang was lost with its batch and is not tried again.
    EXPECT_EQ(records(*ledger).size(), 1u);
    EXPECT_TRUE(ledger->writeError().has_value());

    // Missing parents are created too, since neither "a" nor "b" exists at this point.
    EXPECT_TRUE(ledger->ensureFolder((home / "a" / "b").string()));
    EXPECT_TRUE(fs::is_directory(home / "a" / "b"));
}

TEST_F(StallLedgerTest, AFailedOpenIsReportedWithItsErrno) {
    auto ledger = startedLedger();
    fs::create_directories(ledger->ledgerPath()); // a folder where the file belongs
    ledger->enqueue(ledger->base("hang"), true);
    d->runUntilIdle();
    // Opening a folder for writing fails with EISDIR, which is 21 on Linux.
    EXPECT_EQ(ledger->writeError().value_or(""), "open " + ledger->ledgerPath() + ": errno 21");
}

// ---- symbols

TEST(StallSymbols, DemangleReadsCppNamesAndCutsAt160) {
    EXPECT_EQ(StallSymbols::demangle("_ZN3foo3barEv"), "foo::bar()");
    // A second leading underscore, as symbols in Mach-O files have, is accepted. Names that are
    // not mangled or cannot be read come back as they are.
    EXPECT_EQ(StallSymbols::demangle("__ZN3foo3barEv"), "foo::bar()");
    EXPECT_EQ(StallSymbols::demangle("main"), "main");
    EXPECT_EQ(StallSymbols::demangle("_Znot-a-name"), "_Znot-a-name");
    EXPECT_EQ(StallSymbols::demangle(std::string(300, 'a')), std::string(160, 'a'));
    // A long mangled name is cut after demangling.
    std::string longName = "_ZN" + std::to_string(200) + std::string(200, 'q') + "3runEv";
    auto d = StallSymbols::demangle(longName);
    EXPECT_EQ(d.size(), 160u);
    // Cut to 160 characters first, the mangled name would be broken and would still begin with
    // "_ZN". Beginning with the q's shows that it was demangled before the cut.
    EXPECT_EQ(d.rfind("qqq", 0), 0u);
}

TEST(StallSymbols, FramesBecomeTopAndOurs) {
    const std::string root = "/opt/quillmar/";
    // Addresses 0x1000.. are ours, 0x9000.. a system library, 0x5000 nowhere.
    StallSymbols::Lookup lookup = [&](std::uintptr_t a) -> std::optional<StallSymbols::ImageHit> {
        if (a >= 0x9000) return StallSymbols::ImageHit{"/usr/lib/libc.so.6", 0x9000, "poll"};
        if (a >= 0x1000 && a < 0x2000) {
            // Each sixteen bytes of our range are one function, Tool0, Tool1 and so on; from
            // 0x1700 on they share one name, and from 0x1800 there is none. The 5 in the mangled
            // text is the length of "Tool0", so it holds for numbers of one digit.
            std::string sym = a >= 0x1800 ? "" : "_ZN5Tool" + std::to_string((a - 0x1000) / 16) + "3runEv";
            if (a >= 0x1700 && a < 0x1800) sym = "_ZN4Same3oneEv";
            return StallSymbols::ImageHit{"/opt/quillmar/bin/quillmar", 0x1000, sym};
        }
        return std::nullopt;
    };
    // "top" is the first frame whatever image it lies in, with the image name in brackets, or the
    // bare address if nothing is known there. "ours" takes only frames under the root and lists a
    // repeated name once. Without a symbol the distance from the image base is used: 0x1900 less
    // 0x1000 gives +0x900.
    struct Case {
        const char* what;
        std::vector<std::uintptr_t> addresses;
        std::optional<std::string> top;
        json ours;
    } cases[] = {
        {"system frames only", {0x9010, 0x9021, 0x9031}, "poll (libc.so.6)", json::array()},
        {"unknown top", {0x5000, 0x9021}, "0x5000", json::array()},
        {"unknown inner frame skipped", {0x9010, 0x5001, 0x1701}, "poll (libc.so.6)", json({"Same::one()"})},
        {"six identical own frames", {0x1700, 0x1711, 0x1721, 0x1731, 0x1741, 0x1751}, "Same::one() (quillmar)",
         json({"Same::one()"})},
        {"no symbol", {0x1900}, "quillmar+0x900 (quillmar)", json({"quillmar+0x900"})},
        {"empty", {}, std::nullopt, json::array()},
    };
    for (const auto& c : cases) {
        json r = {{"kind", "stall"}, {"_addresses", c.addresses}};
        StallSymbols::symbolicate(r, root, lookup);
        EXPECT_FALSE(r.contains("_addresses")) << c.what;
        EXPECT_EQ(r.contains("top"), c.top.has_value()) << c.what;
        if (c.top) {
            EXPECT_EQ(r["top"], *c.top) << c.what;
        }
        EXPECT_EQ(r["ours"], c.ours) << c.what;
    }

    // Seven distinct own frames give the first six.
    json seven = {{"_addresses", json::array()}};
    // Frames after the first end in 1, as a return address lies behind its call. Looked up
    // directly or one byte earlier they fall in the same slot: 0x1011 and 0x1010 are both Tool1.
    for (int i = 0; i < 7; ++i) seven["_addresses"].push_back(std::uintptr_t(0x1000 + 16 * i + (i ? 1 : 0)));
    StallSymbols::symbolicate(seven, root, lookup);
    ASSERT_EQ(seven["ours"].size(), 6u);
    EXPECT_EQ(seven["ours"][0], "Tool0::run()");
    EXPECT_EQ(seven["ours"][5], "Tool5::run()");

    // Addresses that are not a list of unsigned integers: neither key.
    json bad = {{"_addresses", "0x1000"}};
    StallSymbols::symbolicate(bad, root, lookup);
    // The unusable value is removed as well, which leaves an empty object instead of raw data in
    // the record.
    EXPECT_EQ(bad, json::object());
}

TEST(StallSymbols, TheSystemLookupNamesOurOwnFunctions) {
    auto hit = StallSymbols::lookupLoaded(reinterpret_cast<std::uintptr_t>(&stallTestFrameMarker));
    ASSERT_TRUE(hit);
    // The lookup gives the symbol as the image stores it, still mangled, so the caller has to
    // demangle it.
    EXPECT_EQ(StallSymbols::demangle(hit->symbol), "stallTestFrameMarker()");
    EXPECT_EQ(hit->imagePath, platform::Bundle::executablePath().string());
    // The test program itself lies under the root, which is why its marker function counts as
    // "ours" in the stall test above.
    EXPECT_EQ(hit->imagePath.rfind(StallSymbols::ourRoot(), 0), 0u);
    // The address 0x10 belongs to no loaded image, so the result is empty.
    EXPECT_FALSE(StallSymbols::lookupLoaded(0x10));
}

} // namespace
