/*
 * Checks how a changed file becomes a run of the hidden reader, one at a time, and what the
 * watch's list holds afterwards. The usual path is that watch stamps a file, a rewrite makes the
 * file differ from its stamp, a tick notices, and the settle check 2 s later starts a run, queues
 * the file or only restamps it. The fixture's hidden->made counts the runs started, and finishRun
 * plays the page's answer, which records the outcome and lets the next queued file have its turn.
 * Timers fire only when a test moves the manual clock.
 */
#include "ShareWatchTestKit.h"

#include <cstdlib>

namespace fs = std::filesystem;
using nlohmann::json;
namespace SW = QmrShareWatch;
using SW::Decision;
using SW::Stamp;

namespace {

using ShareWatchQueueTest = ShareWatchTest;

// Calls decide on plain values, with no file, timer or queue behind it: the stamp in the list, the
// stamp seen now, and the stamp seen again at the settle check.
TEST(ShareWatchDecide, TheNineRows) {
    const Stamp a{1000.5, 100, 42};
    const Stamp copied{1001.25, 200, 42}; // the same inode, another size and time
    const Stamp c{1002, 300, 43};
    struct Row {
        const char *what;
        std::optional<Stamp> was, now, settled;
        bool open;
        std::optional<double> retryAfter;
        double clock;
        Decision expected;
    };
    // Some rows hold two reasons at once, which fixes the one that wins. The unchanged row is also
    // open and its clock of 0 is before the limit of 5000, so equal stamps beat both. The
    // backing-off row is open too, so the back-off is answered before the reader. With a limit of
    // 2000, a clock of 1999.5 still waits and exactly 2000 goes ahead.
    const Row rows[] = {
        {"unchanged", a, a, a, true, 5000.0, 0, Decision::unchanged},
        {"changed, settled, not open", a, c, c, false, std::nullopt, 0, Decision::sync},
        {"changed, open in a reader", a, c, c, true, std::nullopt, 0, Decision::openInReader},
        {"still being written", a, c, copied, false, std::nullopt, 0, Decision::settling},
        {"gone at the settle check", a, c, std::nullopt, false, std::nullopt, 0,
         Decision::settling},
        {"missing", a, std::nullopt, std::nullopt, false, std::nullopt, 0, Decision::missing},
        {"backing off", a, c, c, true, 2000.0, 1999.5, Decision::backingOff},
        {"back-off over", a, c, c, false, 2000.0, 2000, Decision::sync},
        {"never stamped", std::nullopt, c, c, false, std::nullopt, 0, Decision::sync},
        {"copied over (same inode)", a, copied, copied, false, std::nullopt, 0, Decision::sync},
    };
    for (const Row &r : rows)
        EXPECT_EQ(SW::decide(r.was, r.now, r.settled, r.open, r.retryAfter, r.clock), r.expected)
            << r.what;
}

TEST_F(ShareWatchQueueTest, ARewriteJustAfterATickWaitsForTheNextTick) {
    const std::string pdf = writeFile("draft.pdf", "%PDF-1.7 one");
    SW::watch(pdf, "abcde");
    // The stamp watch recorded for the first version; it must survive a settle check that comes
    // too early.
    const auto sent = SW::entry(pdf)->stamp;
    // Each rewrite in these tests also changes the length, here from 12 to 20 bytes, so the stamps
    // differ by size even if two writes get the same file time.
    rewriteInPlace(pdf, "%PDF-1.7 two, longer");
    SW::tick();
    d->advance(platform::seconds(1));
    // This falls 1 s after the tick and 1 s before its settle check, so the two readings of the
    // file disagree and nothing may be sent.
    rewriteInPlace(pdf, "%PDF-1.7 three, longer still");
    d->advance(platform::seconds(1)); // the settle check: not settled
    EXPECT_TRUE(hidden->made.empty());
    EXPECT_EQ(SW::entry(pdf)->stamp, sent);

    tickAndSettle(); // the next tick finds it settled
    ASSERT_EQ(hidden->made.size(), 1u);
    EXPECT_EQ(SW::runningKey(), pdf);
    EXPECT_TRUE(logHas(
        "share-watch: draft.pdf changed on disk with no window showing it; updating its link"));
}

TEST_F(ShareWatchQueueTest, APdfOfAnyCaseIsSentOtherFilesAreOnlyRestamped) {
    const std::string upper = writeFile("SCAN.PDF", "%PDF-1.7 one");
    const std::string text = writeFile("notes.txt", "one");
    SW::watch(upper, "abcde");
    SW::watch(text, "fghij");
    rewriteInPlace(upper, "%PDF-1.7 two, longer");
    rewriteInPlace(text, "two, longer");
    tickAndSettle();

    // The PDF runs; the text file waits its turn behind it and is only restamped.
    ASSERT_EQ(hidden->made.size(), 1u);
    EXPECT_EQ(SW::runningKey(), upper);
    EXPECT_EQ(SW::queued(), std::vector<std::string>{text});
    EXPECT_NE(SW::entry(upper)->stamp, SW::stampOf(upper)); // recorded when the run ends

    // While they wait, ticks leave them alone.
    tickAndSettle();
    // A tick during a run must neither start a second reader nor queue the waiting file twice.
    EXPECT_EQ(hidden->made.size(), 1u);
    EXPECT_EQ(SW::queued().size(), 1u);

    // The end of the run moves the queue on by itself, without another tick. The text file then
    // gets its new stamp, and the count of hidden readers stays at 1.
    finishRun({{"ok", true}, {"rev", 2}});
    EXPECT_EQ(hidden->made.size(), 1u);
    EXPECT_FALSE(SW::runningKey());
    EXPECT_TRUE(SW::queued().empty());
    EXPECT_EQ(SW::entry(upper)->stamp, SW::stampOf(upper));
    EXPECT_EQ(SW::entry(text)->stamp, SW::stampOf(text));
    EXPECT_TRUE(
        logHas("share-watch: notes.txt changed; not a PDF, so its link follows on the next open"));
}

TEST_F(ShareWatchQueueTest, ChangedPdfsWaitInTheQueueOneRunAtATime) {
    const std::string one = writeFile("one.pdf", "%PDF-1.7 1");
    const std::string two = writeFile("two.pdf", "%PDF-1.7 2");
    SW::watch(one, "abcde");
    SW::watch(two, "fghij");
    rewriteInPlace(one, "%PDF-1.7 1, longer");
    rewriteInPlace(two, "%PDF-1.7 2, longer");
    tickAndSettle();
    ASSERT_EQ(hidden->made.size(), 1u);
    ASSERT_EQ(SW::queued().size(), 1u);
    // Taken from the watch, so the test does not depend on which of the two files goes first.
    const std::string first = *SW::runningKey();
    finishRun({{"ok", true}, {"rev", 2}});
    // The second run starts from within the end of the first, with no time passing between them.
    ASSERT_EQ(hidden->made.size(), 2u);
    EXPECT_NE(SW::runningKey(), first);
    EXPECT_TRUE(SW::queued().empty());
    EXPECT_EQ(SW::entry(first)->stamp, SW::stampOf(first));
}

TEST_F(ShareWatchQueueTest, AMissingFileIsKeptFourteenDaysThenPurged) {
    const std::string pdf = writeFile("moved.pdf", "%PDF-1.7");
    SW::watch(pdf, "abcde");
    fs::remove(pdf);
    // Only the wall clock moves here, and tick is called by hand. At exactly missingKeepSeconds
    // the entry is still kept, and one second more drops it. That second tick comes just 1 s after
    // the first one to miss the file, so the keeping time does not begin at that first tick.
    moveWall(SW::missingKeepSeconds);
    SW::tick();
    EXPECT_TRUE(SW::entry(pdf));
    moveWall(1);
    SW::tick();
    EXPECT_TRUE(hidden->made.empty());
    EXPECT_FALSE(SW::entry(pdf));
    // Asked again after forgetMemory, so the entry must not come back once the list in memory is
    // dropped.
    SW::forgetMemory();
    EXPECT_FALSE(SW::entry(pdf));
}

TEST_F(ShareWatchQueueTest, AReaderShowingTheFileRefreshesItUnlessAutoRefreshIsOff) {
    const std::string pdf = writeFile("open.pdf", "%PDF-1.7 one");
    SW::watch(pdf, "abcde");
    // The path contains "/./", so the watch has to normalise it before it can match the entry. The
    // window is not added to shown either: being open is enough.
    auto wc = readerTab((dir / "." / "open.pdf").string()); // another spelling, not shown
    windows = {wc};
    rewriteInPlace(pdf, "%PDF-1.7 two, longer");
    tickAndSettle();
    EXPECT_TRUE(hidden->made.empty());
    // The file is restamped although no run took place; otherwise the next tick would find the
    // same change again.
    EXPECT_EQ(SW::entry(pdf)->stamp, SW::stampOf(pdf));
    EXPECT_TRUE(logHas("share-watch: open.pdf changed and is open in a reader; its refresh keeps "
                       "the link current"));

    // Without automatic refresh the open reader no longer brings the link up to date, so the same
    // kind of change now needs a hidden run.
    updateConfig([](ConfigDict &config) { config["auto_refresh"] = false; });
    rewriteInPlace(pdf, "%PDF-1.7 three, longer still");
    tickAndSettle();
    EXPECT_EQ(hidden->made.size(), 1u);
    EXPECT_EQ(SW::runningKey(), pdf);
}

TEST_F(ShareWatchQueueTest, NoShareWatchOneTurnsTheTimerOffAnyOtherValueLeavesItOn) {
    const std::string pdf = writeFile("timed.pdf", "%PDF-1.7 one");
    SW::watch(pdf, "abcde");
    rewriteInPlace(pdf, "%PDF-1.7 two, longer");

    ::setenv("QMR_NO_SHARE_WATCH", "1", 1);
    SW::start();
    d->advance(platform::seconds(60));
    EXPECT_TRUE(hidden->made.empty());

    ::setenv("QMR_NO_SHARE_WATCH", "0", 1);
    SW::start();
    ::unsetenv("QMR_NO_SHARE_WATCH");
    // Stops half a second short of the first tick, to show that start does not look at the files
    // at once.
    d->advance(platform::seconds(SW::firstTickSeconds - 0.5));
    EXPECT_TRUE(hidden->made.empty());
    d->advance(
        platform::seconds(0.5 + SW::settleSeconds)); // the first tick, 8 s in, and its settle
    ASSERT_EQ(hidden->made.size(), 1u);
    finishRun({{"ok", true}, {"rev", 2}});

    // Armed once: a second start adds no timer; the next change is found by the 20 s tick.
    SW::start();
    rewriteInPlace(pdf, "%PDF-1.7 three, longer still");
    // 10 s have passed since the timer was armed: 8 to the first tick and 2 to its settle check.
    // Adding 20 - 8 - 2 - 0.5 = 9.5 s reaches 19.5 s, just before the next tick. The last step
    // goes to 22 s, past the tick at 20 s and its check. The 20 s therefore count from start, not
    // from the first tick.
    d->advance(platform::seconds(SW::tickSeconds - SW::firstTickSeconds - SW::settleSeconds - 0.5));
    EXPECT_EQ(hidden->made.size(), 1u);
    d->advance(platform::seconds(0.5 + SW::settleSeconds));
    EXPECT_EQ(hidden->made.size(), 2u);
}

// The outcomes of a run, recorded in the list.
TEST_F(ShareWatchQueueTest, RunOutcomesAreRecorded) {
    struct Case {
        json result;
        bool backsOff;
        std::string summary;
    };
    // A 404 is final and sets no back-off, while 503, 0 and a status that is not a number all do.
    // The text "true" does not count as success: ok has to be a real boolean.
    const std::vector<Case> cases = {
        {{{"ok", true}, {"rev", 3}}, false, "link updated (rev 3)"},
        {{{"ok", false}, {"skipped", "no share records"}},
         false,
         "nothing sent (no share records)"},
        {{{"unchanged", true}}, false, "already current"},
        {{{"baselined", true}}, false, "fingerprint recorded, nothing sent"},
        {{{"ok", false}, {"status", 404}}, false, "not updated (status 404)"},
        {{{"ok", false}, {"status", 503}}, true, "not updated (status 503)"},
        {{{"ok", false}, {"status", 0}}, true, "not updated (status 0)"},
        {{{"ok", false}}, true, "not updated (status ?)"},                   // no readable status
        {{{"ok", "true"}, {"status", "x"}}, true, "not updated (status x)"}, // neither is usable
    };
    int n = 0;
    for (const auto &c : cases) {
        // A new name for each case, because the log line looked for below contains it and lines of
        // earlier cases must not match.
        const std::string pdf = writeFile("out" + std::to_string(n++) + ".pdf", "%PDF-1.7 one");
        SW::watch(pdf, "abcde");
        rewriteInPlace(pdf, "%PDF-1.7 two, longer");
        const auto sentVersion = SW::stampOf(pdf);
        tickAndSettle();
        ASSERT_EQ(SW::runningKey(), pdf) << c.result;
        finishRun(c.result);
        EXPECT_FALSE(SW::runningKey());
        EXPECT_EQ(SW::lastResult(), c.result);
        auto e = SW::entry(pdf);
        // The version sent is recorded even when the run failed, so the same bytes are not sent
        // again.
        EXPECT_EQ(e->stamp, sentVersion) << c.result;
        if (c.backsOff)
            EXPECT_EQ(e->retryAfter, wallNow() + SW::backoffSeconds) << c.result;
        else
            EXPECT_FALSE(e->retryAfter) << c.result;
        EXPECT_TRUE(logHas("share-watch: " + fs::path(pdf).filename().string() + ": " + c.summary))
            << c.summary;
        // Removes the entry by its link id, which the next case uses again for another file.
        SW::unwatch("abcde");
    }
}

TEST_F(ShareWatchQueueTest, AServerFailureIsNotResentAndAChangeWaitsFiveMinutes) {
    const std::string pdf = writeFile("busy.pdf", "%PDF-1.7 one");
    SW::watch(pdf, "abcde");
    rewriteInPlace(pdf, "%PDF-1.7 two, longer");
    tickAndSettle();
    finishRun({{"ok", false}, {"status", 503}});
    ASSERT_EQ(hidden->made.size(), 1u);

    tickAndSettle(); // the same version: not sent again
    EXPECT_EQ(hidden->made.size(), 1u);
    rewriteInPlace(pdf, "%PDF-1.7 three, longer still");
    // The settle checks add to the time moved by hand: 2 + 290 + 2 = 294 s, still short of the
    // 300.
    moveWall(SW::backoffSeconds - 10);
    tickAndSettle();
    EXPECT_EQ(hidden->made.size(), 1u);
    EXPECT_FALSE(SW::runningKey());
    moveWall(10);
    tickAndSettle();
    EXPECT_EQ(hidden->made.size(), 2u);
}

TEST_F(ShareWatchQueueTest, ATimedOutRunClearsTheStampAndTriesAgainAfterFiveMinutes) {
    const std::string pdf = writeFile("slow.pdf", "%PDF-1.7 one");
    SW::watch(pdf, "abcde");
    rewriteInPlace(pdf, "%PDF-1.7 two, longer");
    tickAndSettle();
    ASSERT_EQ(hidden->made.size(), 1u);
    // The page keeps answering that it is loading and never posts a result, so only the run's own
    // time limit can end it.
    hiddenPage().evaluateResponder = [](const std::string &) {
        return platform::ScriptResult::success("{\"ready\":\"loading\"}");
    };
    d->advance(platform::seconds(QmrBgShareRun::limitSeconds));
    EXPECT_EQ(SW::lastResult(), (json{{"timedOut", true}}));
    auto e = SW::entry(pdf);
    // Unlike a 503, a time-out leaves no stamp. The unchanged file then counts as never stamped
    // and is sent again once the back-off is over.
    EXPECT_FALSE(e->stamp);
    EXPECT_EQ(e->retryAfter, wallNow() + SW::backoffSeconds);
    EXPECT_TRUE(logHas("share-watch: slow.pdf: the hidden reader did not finish in time; trying "
                       "again in 5 minutes"));

    // The settle check, 2 s after the tick, decides.
    moveWall(SW::backoffSeconds - SW::settleSeconds - 1);
    tickAndSettle();
    EXPECT_EQ(hidden->made.size(), 1u);
    moveWall(1);
    tickAndSettle(); // the same version, sent again once the 300 s are over
    EXPECT_EQ(hidden->made.size(), 2u);
}

TEST_F(ShareWatchQueueTest, AQueuedFileGoneWhenItsTurnComesIsDropped) {
    const std::string one = writeFile("first.pdf", "%PDF-1.7 1");
    const std::string two = writeFile("second.pdf", "%PDF-1.7 2");
    SW::watch(one, "abcde");
    SW::watch(two, "fghij");
    rewriteInPlace(one, "%PDF-1.7 1, longer");
    rewriteInPlace(two, "%PDF-1.7 2, longer");
    tickAndSettle();
    ASSERT_EQ(SW::queued().size(), 1u);
    const std::string waiting = SW::queued().front();
    const auto before = SW::entry(waiting);
    fs::remove(waiting);
    finishRun({{"ok", true}, {"rev", 2}});
    EXPECT_EQ(hidden->made.size(), 1u);
    EXPECT_TRUE(SW::queued().empty());
    // The whole entry stays as it was, old stamp included; losing its turn does not remove the
    // file from the list.
    EXPECT_EQ(SW::entry(waiting), before);
}

} // namespace
