/*
 * Checks the usage counters end to end: names and times go in, and rows, reports and a JSON file
 * come out. Calls that count something queue a job, the queue is then run in virtual time, and the
 * result is read from memory or from the file after a flush. The store behind the static calls is
 * shared by the whole process, so the fixture points it at a new scratch folder and resets it
 * before each of its tests. The store loads its file at the first use after a reset, so a test
 * that wants prior content must write the file before that. Several expected numbers depend on how
 * many feature ids are declared, which the test of the declared tables pins down.
 */
#include "app/support/Stats.h"

#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qmtest::ManualDispatcher;

namespace {

// Seconds in a day. Being a long long, it widens products such as i * kDay to 64 bits before they
// are added to a double.
constexpr long long kDay = 86400;

// The manual dispatcher runs a sync job at once, ahead of queued ones, so the
// tests run the queue before each read.
class StatsTest : public ::testing::Test {
protected:
    // Sets up in an order the tests rely on: the time zone, the home, the manual clock, then the
    // store and its flush interval.
    void SetUp() override {
        // The dates expected below are UTC dates. 1,700,000,000 is 22:13:20 on 14 November 2023 in
        // UTC, but already the 15th two hours further east.
        setenv("TZ", "UTC", 1);
        tzset();
        qmtest::resetTestHome();
        d = ManualDispatcher::install();
        dir = qmtest::makeScratchDir("stats");
        Stats::_resetForTests(dir.string());
        // In seconds. The tests that advance by 5s to get a write depend on this value.
        Stats::flushInterval = 5.0;
    }
    // The environment belongs to the process and outlives a test, so the variable is cleared here
    // even when a test ends early.
    void TearDown() override { unsetenv("QMR_TEST"); }

    // Turns seconds since 1970 into a time point. The cast cuts to the clock's own tick, so tests
    // that compare times exactly use whole or half seconds, which a double holds without error.
    static Stats::TimePoint at(double secs) {
        return Stats::TimePoint(std::chrono::duration_cast<Stats::TimePoint::duration>(std::chrono::duration<double>(secs)));
    }
    // Reads the virtual wall clock. It stands still until a test advances it, so a value taken
    // before a call equals the time that call sees.
    double wallSecs() const { return platform::secondsSince1970(d->clock().wallNow()); }
    Stats::TimePoint now() const { return d->clock().wallNow(); }

    // Has an effect on the store only before its first use after a reset, because the file is not
    // read again later.
    void writeFile(const json& doc) { platform::FileIO::writeAtomic(dir / "usage-stats.json", doc.dump()); }
    // Gives nullopt when there is no file. Text that is not JSON throws from the parser and so
    // fails the test.
    std::optional<json> readFile() {
        auto text = platform::FileIO::read(dir / "usage-stats.json");
        if (!text) return std::nullopt;
        return json::parse(*text);
    }
    // Loads what is in the folder now and writes memory back out.
    json roundTrip() {
        Stats::noteSession(); // any change loads the file and makes the store dirty
        d->runUntilIdle();
        Stats::flushNow();
        // Throws when no file was written. The result includes the launch and the day that the
        // session above added, so expectations must allow for both.
        return readFile().value();
    }

    std::shared_ptr<ManualDispatcher> d;
    fs::path dir;
};

TEST_F(StatsTest, UndeclaredNamesAreDroppedOnTheCallersThread) {
    Stats::record("doc.unknown");
    Stats::record("");
    Stats::funnel("share", "nope");
    Stats::funnel("nope", "invoked");
    Stats::funnel("share", "");
    // Has to be checked before time advances, since advancing runs the queue and would hide a job
    // that had been queued.
    EXPECT_EQ(d->pendingJobs(), 0u) << "nothing is queued for an undeclared name";
    d->advance(10s);
    EXPECT_FALSE(fs::exists(dir / "usage-stats.json"));
    EXPECT_TRUE(Stats::snapshot().empty());
}

// The first use is the time of the first call, not the smallest time seen. After calls at t1, t2
// and the earlier t0, first is still t1 and last is t0.
TEST_F(StatsTest, RecordKeepsTheFirstUseAndTheLatestCall) {
    double t1 = wallSecs() - 100, t2 = wallSecs() - 50, t0 = wallSecs() - 1000;
    Stats::record("doc.open", at(t1));
    Stats::record("doc.open", at(t2));
    d->runUntilIdle();
    auto rows = Stats::snapshot();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].count, 2);
    EXPECT_NEAR(platform::secondsSince1970(rows[0].first), t1, 1e-6);
    EXPECT_NEAR(platform::secondsSince1970(rows[0].last), t2, 1e-6);
    Stats::record("doc.open", at(t0)); // the caller's time, even when earlier
    // Runs ahead of the third record, which is still queued, so it can write only the two uses
    // counted so far. The flush after the queue has run brings the count in the file to 3.
    Stats::flushNow();
    d->runUntilIdle();
    Stats::flushNow();
    auto file = readFile().value();
    EXPECT_EQ(file["features"]["doc.open"]["n"], 3);
    EXPECT_DOUBLE_EQ(file["features"]["doc.open"]["first"].get<double>(), t1);
    EXPECT_DOUBLE_EQ(file["features"]["doc.open"]["last"].get<double>(), t0);
}

TEST_F(StatsTest, ChangesWithinTheWindowGoOutInOneWriteFiveSecondsAfterTheFirst) {
    // An idle minute first, so that the five seconds can only be measured from the first change
    // and not from the setup.
    d->advance(60s);
    const double first = wallSecs();
    for (int i = 0; i < 10; ++i) {
        Stats::record("doc.search");
        d->advance(200ms);
    }
    // The loop took 10 times 200 ms, so 2.0 s plus 2.9 s is still inside the window. Later changes
    // in the window do not push the write back.
    d->advance(2900ms); // 4.9 s after the first
    EXPECT_FALSE(fs::exists(dir / "usage-stats.json"));
    d->advance(100ms);
    auto file = readFile();
    ASSERT_TRUE(file);
    EXPECT_EQ((*file)["features"]["doc.search"]["n"], 10);
    EXPECT_DOUBLE_EQ((*file)["updated"].get<double>(), first + 5);
    d->advance(30s);
    // The time of writing is part of the file, so a second write would show here as a later value.
    EXPECT_DOUBLE_EQ(readFile().value()["updated"].get<double>(), first + 5) << "one write only";

    // The next change opens a new window.
    Stats::record("doc.search");
    d->advance(5s);
    // The new change came at first + 35, after the 5 s window and 30 idle seconds, so its write
    // falls at first + 40.
    EXPECT_DOUBLE_EQ(readFile().value()["updated"].get<double>(), first + 40);
}

TEST_F(StatsTest, TheFileFollowsSchemaTwo) {
    Stats::record("doc.open", at(1'700'000'000.5));
    Stats::funnel("share", "signin");
    Stats::funnel("share", "signin");
    Stats::noteSession(at(1'700'000'000.5));
    d->advance(5s);
    auto text = platform::FileIO::read(dir / "usage-stats.json").value();
    EXPECT_NE(text.find("\n  \"activity\""), std::string::npos) << "pretty-printed";
    json file = json::parse(text);
    std::set<std::string> members;
    for (auto it = file.begin(); it != file.end(); ++it) members.insert(it.key());
    // Compares the whole set of members, so an added member fails the test just as a missing one
    // does.
    EXPECT_EQ(members, (std::set<std::string>{"app", "schema", "updated", "features", "funnels", "activity"}));
    EXPECT_EQ(file["app"], "quillmar-mac");
    EXPECT_EQ(file["schema"], 2);
    EXPECT_TRUE(file["updated"].is_number());
    EXPECT_EQ(file["features"], json::parse(R"({"doc.open":{"n":1,"first":1700000000.5,"last":1700000000.5}})"));
    // A funnel step is stored as a bare count under flow, dot, step, without the first and last
    // times a feature has.
    EXPECT_EQ(file["funnels"], json::parse(R"({"share.signin":2})"));
    EXPECT_EQ(file["activity"], json::parse(R"({"launches":1,"days":["2023-11-14"]})"));
}

TEST_F(StatsTest, LaunchesCountAndDaysKeepTheLatestSixty) {
    const double base = 1'800'000'000;
    Stats::noteSession(at(base));
    Stats::noteSession(at(base + 60));
    d->runUntilIdle();
    auto a = Stats::activity(30, at(base + 120));
    // Two launches a minute apart fall on one calendar day, so they count as two launches but one
    // active day.
    EXPECT_EQ(a.launches, 2);
    EXPECT_EQ(a.activeDays, 1);
    // Adds 60 further days to the base day, 61 in all. The base day is the one dropped, so the
    // list starts at base + 1 day, while launches are not trimmed: 2 + 60 = 62.
    for (int i = 1; i <= 60; ++i) Stats::noteSession(at(base + i * kDay));
    d->runUntilIdle();
    Stats::flushNow();
    auto days = readFile().value()["activity"]["days"];
    ASSERT_EQ(days.size(), 60u);
    EXPECT_EQ(days.front(), Stats::dayKey(at(base + kDay)));
    EXPECT_EQ(days.back(), Stats::dayKey(at(base + 60 * kDay)));
    EXPECT_EQ(readFile().value()["activity"]["launches"], 62);
}

TEST_F(StatsTest, LoadingTakesWhatIsWellFormedAndDropsTheRest) {
    const double t = 1'790'000'000;
    // Damage is contained to a different extent in each part. A malformed features part discards
    // the whole file, so the 9 launches and 3 sign-ins in the first case are lost. A text count
    // empties only the funnels, and a bad day list loses only the days: 7 launches become 8.
    struct Case {
        const char* what;
        // Nested braces become a JSON object when every inner list is a pair led by a text, and an
        // array otherwise. Empty braces would give null, so empty parts are spelled json::object()
        // or json::array().
        json file;
        json features, funnels, activity; // after loading (plus the launch roundTrip adds)
    } cases[] = {
        {"features an array: nothing taken",
         {{"features", json::array()}, {"funnels", {{"share.signin", 3}}}, {"activity", {{"launches", 9}}}},
         json::object(), json::object(), {{"launches", 1}}},
        {"a feature that is a number: nothing taken",
         {{"features", {{"doc.open", {{"n", 2}}}, {"doc.grid", 4}}}, {"funnels", {{"share.signin", 3}}}},
         json::object(), json::object(), {{"launches", 1}}},
        {"undeclared id and a non-integer count dropped",
         {{"features", {{"doc.gone", {{"n", 2}, {"first", t}, {"last", t}}},
                        {"doc.grid", {{"n", "2"}, {"first", t}, {"last", t}}},
                        {"doc.open", {{"n", 2}, {"first", t}, {"last", t + 5}}}}}},
         {{"doc.open", {{"n", 2}, {"first", t}, {"last", t + 5}}}}, json::object(), {{"launches", 1}}},
        {"funnel keys checked piece by piece",
         {{"features", json::object()},
          {"funnels", {{"share.signin", 3}, {"share", 1}, {"share.bogus", 1}, {"nope.invoked", 1}, {"share.", 1},
                       {".sign_assist.open", 2}}}},
         json::object(), {{"share.signin", 3}, {".sign_assist.open", 2}}, {{"launches", 1}}},
        {"one text count empties the funnels",
         {{"features", json::object()}, {"funnels", {{"share.signin", 3}, {"share.invoked", "4"}}}},
         json::object(), json::object(), {{"launches", 1}}},
        {"activity without launches keeps its days",
         {{"features", json::object()}, {"activity", {{"days", {"2026-01-01"}}}}},
         json::object(), json::object(), {{"launches", 1}, {"days", {"2026-01-01"}}}},
        {"days not all texts are dropped",
         {{"features", json::object()}, {"activity", {{"launches", 7}, {"days", {"2026-01-01", 3}}}}},
         json::object(), json::object(), {{"launches", 8}}},
    };
    for (const auto& c : cases) {
        // Without a reset the store would keep the counts of the previous case and never read the
        // new file.
        Stats::_resetForTests(dir.string());
        writeFile(c.file);
        json out = roundTrip();
        EXPECT_EQ(out["features"], c.features) << c.what;
        EXPECT_EQ(out["funnels"], c.funnels) << c.what;
        EXPECT_EQ(out["activity"]["launches"], c.activity["launches"]) << c.what;
        // The expected days are those that survived loading, followed by today, which the session
        // in roundTrip adds.
        json days = json::array();
        if (c.activity.contains("days")) days = c.activity["days"];
        days.push_back(Stats::dayKey(now()));
        EXPECT_EQ(out["activity"]["days"], days) << c.what;
    }
}

TEST_F(StatsTest, MissingTimesAndLongDayListsOnLoad) {
    json days = json::array();
    // A hundred consecutive days, of which loading keeps the latest sixty: indexes 40 to 99, so
    // days[40] comes first.
    for (int i = 0; i < 100; ++i) days.push_back(Stats::dayKey(at(1'600'000'000.0 + i * kDay)));
    writeFile({{"features",
                {{"doc.open", {{"n", 1}}}, {"doc.grid", {{"n", 4}, {"first", 1'700'000'000.5}}}}},
               {"activity", {{"launches", 5}, {"days", days}}}});
    // Loading happens when the queue runs below, but the clock has not moved by then, so this is
    // also the load time.
    const double loadTime = wallSecs();
    // A feature use triggers the load without adding a launch or a day, which leaves the launches
    // at 5 and the day list as loaded.
    Stats::record("doc.print", now());
    d->runUntilIdle();
    Stats::flushNow();
    auto file = readFile().value();
    // With both times missing, both become the load time. With only the last one missing, as for
    // doc.grid, it takes the value of the first.
    EXPECT_DOUBLE_EQ(file["features"]["doc.open"]["first"].get<double>(), loadTime);
    EXPECT_DOUBLE_EQ(file["features"]["doc.open"]["last"].get<double>(), loadTime);
    EXPECT_DOUBLE_EQ(file["features"]["doc.grid"]["last"].get<double>(), 1'700'000'000.5);
    ASSERT_EQ(file["activity"]["days"].size(), 60u);
    EXPECT_EQ(file["activity"]["days"][0], days[40]);
    EXPECT_EQ(file["activity"]["launches"], 5);
}

TEST_F(StatsTest, AnUnreadableFileStartsEmptyAndIsReplaced) {
    platform::FileIO::writeAtomic(dir / "usage-stats.json", "{not json");
    Stats::record("doc.open");
    d->advance(5s);
    auto file = readFile().value();
    // The one feature is the new one: the broken content is given up and overwritten by the next
    // regular write.
    EXPECT_EQ(file["features"].size(), 1u);
    EXPECT_EQ(file["features"]["doc.open"]["n"], 1);
}

TEST_F(StatsTest, TestLaunchesUseTheAutomatedRunsFolder) {
    EXPECT_EQ(Stats::automatedHome(), Stats::realHome() + "/automated-runs");
    EXPECT_EQ(Stats::realHome(), (platform::Paths::dataHome() / "Quillmar").string());
    setenv("QMR_TEST", "1", 1);
    EXPECT_EQ(Stats::homeForEnvironment(), Stats::automatedHome());
    // A variable that is set but empty counts as not set.
    setenv("QMR_TEST", "", 1);
    EXPECT_EQ(Stats::homeForEnvironment(), Stats::realHome());
    unsetenv("QMR_TEST");
    EXPECT_EQ(Stats::homeForEnvironment(), Stats::realHome());

    Stats::_resetForTests(Stats::automatedHome());
    EXPECT_EQ(Stats::report(), "usage stats: nothing recorded yet (feature is new)");
    Stats::record("doc.open");
    d->runUntilIdle();
    Stats::flushNow();
    EXPECT_TRUE(fs::exists(Stats::automatedHome() + "/usage-stats.json"));
    EXPECT_FALSE(fs::exists(Stats::realHome() + "/usage-stats.json"));
    auto text = Stats::report();
    const std::string tail = "\n\n(automated runs: " + Stats::automatedHome() + "/usage-stats.json)";
    // The sizes are unsigned, so a shorter text would make the subtraction below wrap round and
    // substr throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(StatsTest, AFailedWriteLeavesTheStoreCleanAndTheNextChangeWritesAll) {
    // A plain file stands where the store needs a folder, so its write must fail.
    platform::FileIO::writeAtomic(dir / "blocker", "a file");
    Stats::_resetForTests((dir / "blocker" / "stats").string());
    Stats::record("doc.open");
    d->advance(5s);
    fs::remove(dir / "blocker");
    // Writing would now succeed, but the failed write already cleared the dirty state and no retry
    // is scheduled.
    d->advance(30s);
    EXPECT_FALSE(fs::exists(dir / "blocker" / "stats" / "usage-stats.json")) << "clean: nothing more is written";
    // A new change makes the store dirty again, and that write holds both features, because the
    // failure lost nothing from memory. It also creates the missing folders.
    Stats::record("doc.grid");
    d->advance(5s);
    auto text = platform::FileIO::read(dir / "blocker" / "stats" / "usage-stats.json");
    ASSERT_TRUE(text);
    auto file = json::parse(*text);
    EXPECT_EQ(file["features"].size(), 2u) << "the counts stayed in memory";
}

TEST_F(StatsTest, FlushNowWritesAtOnceButNothingWhenNothingChanged) {
    Stats::flushNow();
    EXPECT_FALSE(fs::exists(dir / "usage-stats.json"));
    Stats::record("doc.open");
    // The record must be applied first: flushNow would otherwise run ahead of it and find nothing
    // changed.
    d->runUntilIdle();
    Stats::flushNow();
    EXPECT_TRUE(fs::exists(dir / "usage-stats.json"));
}

// The first call moves the file and creates the target's folders. The second finds a target in
// place and leaves both files as they are, so the source still exists afterwards.
TEST_F(StatsTest, CarryingAnOlderFileNeverReplacesACurrentOne) {
    auto from = dir / "old" / "usage-stats.json";
    auto to = dir / "new" / "deeper" / "usage-stats.json";
    fs::create_directories(from.parent_path());
    platform::FileIO::writeAtomic(from, "old");
    Stats::carryUsageFile(from.string(), to.string());
    EXPECT_EQ(platform::FileIO::read(to).value_or(""), "old");
    EXPECT_FALSE(fs::exists(from));
    platform::FileIO::writeAtomic(from, "older");
    Stats::carryUsageFile(from.string(), to.string());
    EXPECT_EQ(platform::FileIO::read(to).value_or(""), "old");
    EXPECT_TRUE(fs::exists(from));
}

// A key is the part of the id after the last dot plus "-mac", or the whole id when it has no dot.
// One id has a hyphenated key of its own, and an empty last part falls back to this app's key.
TEST(StatsNames, AppKeysAndDeclaredTables) {
    struct Case {
        const char* id;
        const char* key;
    } cases[] = {{"com.lumevaro.quillmar", "quillmar-mac"},
                 {"com.lumevaro.culvanephotos", "culvane-photos-mac"},
                 {"org.example.tool", "tool-mac"},
                 {"single", "single-mac"},
                 {"org.example.", "quillmar-mac"},
                 {"", "quillmar-mac"}};
    for (const auto& c : cases) EXPECT_EQ(Stats::appKeyFor(c.id), c.key) << c.id;
    EXPECT_EQ(Stats::appKey(), "quillmar-mac");
    // Declaring or removing a feature id changes this number and also the 100 and 103 expected in
    // the tests of the report and of unusedSince.
    EXPECT_EQ(Stats::known().size(), 105u);
    EXPECT_TRUE(Stats::notWired().empty());
    EXPECT_EQ(Stats::knownFlows().size(), 3u);
}

// ---- the report

TEST_F(StatsTest, ReportMatchesItsFormat) {
    // Uses the real folder inside the test home, since a store in the automated folder adds a
    // closing line to the report.
    Stats::_resetForTests(Stats::realHome());
    const double n = wallSecs();
    json f = json::object();
    // Adds one feature entry. The first use is put 100 days before the last, so a report that used
    // the wrong one of the two would show other ages.
    auto put = [&](const char* id, long long count, double last) {
        f[id] = {{"n", count}, {"first", last - 100 * kDay}, {"last", last}};
    };
    // Ages are cut to whole days: 23 hours shows as today, 47 hours as 1d and two days and a
    // second as 2d.
    put("history.pin", 123456, n - 2 * kDay - 1);
    put("doc.open", 12, n - 23 * 3600);
    put("doc.search", 3, n - 29 * kDay);
    put("doc.grid", 3, n - 47 * 3600);
    put("share.menu", 1, n - 30 * kDay - 1);
    put("sign_assist.form_for_offered", 1, n - 30 * kDay);
    fs::create_directories(Stats::realHome());
    platform::FileIO::writeAtomic(Stats::realHome() + "/usage-stats.json", json({{"features", f}}).dump());

    const std::string report = Stats::report(now());
    // Names are padded to 26 columns and counts to 5. The six-digit count and the 28-letter id are
    // longer than that and push the rest of their row right instead of being cut. The two features
    // with 3 uses are ordered by id. Of the 105 declared ids, five were used within 30 days, which
    // leaves 100 candidates.
    const std::string head = "Feature usage (quillmar-mac), most used first:\n"
                             "  history.pin                123456 uses   last 2d ago\n"
                             "  doc.open                      12 uses   last today\n"
                             "  doc.grid                       3 uses   last 1d ago\n"
                             "  doc.search                     3 uses   last 29d ago\n"
                             "  share.menu                     1 uses   last 30d ago\n"
                             "  sign_assist.form_for_offered     1 uses   last 30d ago\n"
                             "\n"
                             "Not used in 30+ days (100), candidates to remove:\n"
                             "  account.renewed\n"
                             "  account.signin\n"
                             "  account.signout\n"
                             "  doc.ask\n"
                             "  doc.bates\n"
                             "  doc.compare\n"
                             "  doc.edit\n"
                             "  doc.office\n"
                             "  doc.print\n"
                             "  doc.redact\n"
                             "  doc.shrink\n"
                             "  doc.timeline\n"
                             "  finder.access_ask\n";
    // Stops the test on a mismatch, so the subtraction of sizes at the end only runs on a report
    // at least as long as this head.
    ASSERT_EQ(report.substr(0, head.size()), head);
    // The line feed right after the id matches only the candidate list, since a usage row goes on
    // with its count. The table shows 30d for both ids, but the cutoff is compared to the second.
    EXPECT_NE(report.find("\n  share.menu\n"), std::string::npos) << "a second past 30 days is a candidate";
    EXPECT_EQ(report.find("\n  sign_assist.form_for_offered\n"), std::string::npos) << "exactly 30 days is not";
    const std::string end = "\n  tab.restore_update\n  vellrose.send";
    EXPECT_EQ(report.substr(report.size() - end.size()), end) << "no automated-runs line, no trailing line feed";
}

TEST_F(StatsTest, UnusedSinceHonoursTheBoundaryAndNeverCountedIds) {
    const double n = 1'800'000'000;
    Stats::record("doc.open", at(n - 30 * kDay));
    Stats::record("doc.grid", at(n - 30 * kDay - 1));
    Stats::record("doc.search", at(n - kDay));
    d->runUntilIdle();
    auto unused = Stats::unusedSince(30, at(n));
    auto has = [&](const char* id) { return std::find(unused.begin(), unused.end(), id) != unused.end(); };
    EXPECT_FALSE(has("doc.open"));
    EXPECT_TRUE(has("doc.grid"));
    EXPECT_FALSE(has("doc.search"));
    EXPECT_TRUE(has("doc.print")) << "never counted";
    // The 105 declared ids less doc.open and doc.search.
    EXPECT_EQ(unused.size(), 103u);
    EXPECT_TRUE(std::is_sorted(unused.begin(), unused.end()));
}

TEST_F(StatsTest, SnapshotOrdersByCountThenId) {
    // Recorded before doc.grid but expected after it: equal counts are ordered by id, not by time
    // of use.
    Stats::record("doc.open");
    Stats::record("doc.grid");
    Stats::record("reader.toc");
    Stats::record("reader.toc");
    d->runUntilIdle();
    auto rows = Stats::snapshot();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "reader.toc");
    EXPECT_EQ(rows[1].id, "doc.grid");
    EXPECT_EQ(rows[2].id, "doc.open");
    // A record without a time takes the clock's current one, so no day has passed.
    EXPECT_EQ(rows[2].daysSinceLast(), 0);
}

// Every declared step gets a row in the order of the flow, used or not. The share is taken from
// the first step and not from the one before: uploaded is 1 of 4, so 25, although rendered before
// it is 0.
TEST_F(StatsTest, FunnelReportMeasuresEveryStepAgainstTheFirst) {
    for (int i = 0; i < 4; ++i) Stats::funnel("share", "invoked");
    Stats::funnel("share", "signin");
    Stats::funnel("share", "signin");
    Stats::funnel("share", "uploaded");
    d->runUntilIdle();
    EXPECT_EQ(Stats::funnelReport("share"), (std::vector<FunnelRow>{{"invoked", 4, 100},
                                                                   {"signin", 2, 50},
                                                                   {"rendered", 0, 0},
                                                                   {"uploaded", 1, 25},
                                                                   {"copied", 0, 0},
                                                                   {"updated", 0, 0},
                                                                   {"autosynced", 0, 0},
                                                                   {"link_early", 0, 0}}));
    Stats::funnel("sign_assist", "all_done");
    d->runUntilIdle();
    // With no use of the first step there is nothing to divide by, so the share is 0 even for a
    // step that was counted.
    EXPECT_EQ(Stats::funnelReport("sign_assist"),
              (std::vector<FunnelRow>{{"open", 0, 0}, {"first_signed", 0, 0}, {"all_done", 1, 0}, {"flattened", 0, 0}}));
    Stats::funnel("vellrose_send", "invoked");
    Stats::funnel("vellrose_send", "sent");
    Stats::funnel("vellrose_send", "sent");
    d->runUntilIdle();
    // A share is not capped: 2 sent against 1 invoked gives 200.
    EXPECT_EQ(Stats::funnelReport("vellrose_send")[4], (FunnelRow{"sent", 2, 200}));
    EXPECT_TRUE(Stats::funnelReport("nope").empty());
}

TEST_F(StatsTest, ActivityCountsDaysFromTheCutoffDay) {
    const double n = 1'800'000'000; // 2027-01-15 08:00 UTC
    // The cutoff for 30 days is 16 December 2026 and that day counts, so the launches 30, 1 and 0
    // days back are in and those 31 and 40 days back are out.
    for (int back : {40, 31, 30, 1, 0}) Stats::noteSession(at(n - back * kDay));
    d->runUntilIdle();
    auto month = Stats::activity(30, at(n));
    EXPECT_EQ(month.launches, 5);
    EXPECT_EQ(month.activeDays, 3) << "30 days back through today: 31 calendar days";
    auto today = Stats::activity(0, at(n));
    // The window limits only the active days. Launches are a running total without dates, so they
    // stay 5 whatever the window.
    EXPECT_EQ(today.launches, 5);
    EXPECT_EQ(today.activeDays, 1);
    EXPECT_EQ(Stats::dayKey(at(n)), "2027-01-15");
}

} // namespace
