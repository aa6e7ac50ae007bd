/*
 * Drives the upload side of the failure records against a loopback HTTP server. A typical test
 * scripts the server's answer, records failures through Feedback, lets the queued work finish with
 * settle(), and then either calls upload() or moves the test clock until the timer does it. The
 * outcome is read from three places: the requests the server received, the state in snapshot(),
 * and the log lines or the stored file. Hooks, token provider and endpoint are process-wide, so a
 * test sets them before the upload that should use them. Two plain tests at the end check the
 * request body without any upload, and the last one repeats recording and uploading with real
 * threads.
 */
#include "FailureRecordsTestUtil.h"
#include "app/support/FailureRecordsShared.h"

#include "platform/Semaphore.h"
#include "platform/ThreadDispatcher.h"

#include <atomic>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;
using qmtest::LoopbackHttpServer;
using qmtest::ScriptedResponse;

// Adds nothing to the fixture; the separate name gives these tests a suite of their own.
class FailureUpload : public UploadTest {};

// Three groups of answers: 200 and 201 resolve the batch, 400 and 413 resolve it by dropping it,
// and the remaining rows keep it for another attempt. Only a resolved batch counts towards the
// day.
TEST_F(FailureUpload, EachAnswerHasItsEffect) {
    struct Case {
        int status; // 0: no server
        bool result;
        // Drives two checks, because an entry that is still pending must also keep its upload id
        // for the retry.
        bool kept;
        std::string log;
        int sentToday;
        int refusedHookRuns;
    };
    const Case cases[] = {
        {200, true, false, "", 1, 0},
        {201, true, false, "", 1, 0},
        {400, false, false, "records: hub refused (400), batch dropped", 1, 0},
        {413, false, false, "records: hub refused (413), batch dropped", 1, 0},
        {401, false, true, "records: hub answered 401, kept for later", 0, 1},
        {500, false, true, "records: hub answered 500, kept for later", 0, 0},
        {302, false, true, "records: hub answered 302, kept for later", 0, 0},
        {0, false, true, "records: offline, 1 kept", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Each row expects counts that start from zero, so an entry kept by the row before must
        // not carry over.
        freshStore();
        {
            // The log is compared as a whole list further down, so lines from an earlier row would
            // fail this one.
            std::lock_guard lock(logMutex);
            logLines.clear();
        }
        int hookRuns = 0;
        bool hookOnMain = false;
        // The queue is checked inside the hook because isCurrent() tells something about it only
        // while the hook is running.
        Feedback::accountTokenRefused = std::function<void()>([&] {
            ++hookRuns;
            hookOnMain = platform::Dispatch::main()->isCurrent();
        });
        // With status 0 nothing is scripted and the endpoint moves to a closed port, so the
        // attempt fails to connect instead of getting an answer.
        if (c.status)
            hub.enqueue({.status = c.status});
        else
            FailureRecords::setHubEndpoint(closedPortUrl());
        Feedback::failed("save", {.reason = "disk_full"});
        settle();

        EXPECT_EQ(upload(), c.result);
        auto st = FailureRecords::snapshot();
        EXPECT_EQ(st.pending.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(st.sentToday, c.sentToday);
        EXPECT_EQ(st.uploadID.has_value(), c.kept)
            << "the upload id stays until the batch is resolved";
        // Encoding the snapshot again and comparing it with the file shows that the outcome was
        // saved, not just held in memory.
        EXPECT_EQ(file(), FailureRecords::detail::encodeState(st)) << "the file follows the state";
        EXPECT_EQ(logs(),
                  c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
        EXPECT_EQ(hookRuns, c.refusedHookRuns);
        // Rows without a hook run leave hookOnMain at false, which says nothing about the queue.
        if (hookRuns) {
            EXPECT_TRUE(hookOnMain);
        }
        // Undoes the closed port of the offline row, so the rows do not depend on their order.
        FailureRecords::setHubEndpoint(hub.url("/api/app/struggle"));
    }
}

TEST_F(FailureUpload, TheBatchRequestCarriesTheTokenAndTheBody) {
    Feedback::tracksSuccess = true;
    // Two of the four counters must not reach the body: "Bad" has a capital and neg_value is below
    // zero. A zero is a valid count and stays.
    Feedback::recordCounts = std::function<Feedback::Counts()>([] {
        return Feedback::Counts{{"opens", 3}, {"Bad", 1}, {"neg_value", -1}, {"zero_ok", 0}};
    });
    // The blanks and the line break around the token are there to be trimmed; the header below
    // must read exactly "Bearer tok-9".
    Feedback::accountToken =
        Feedback::AccountTokenProvider([](Feedback::TokenReply r) { r("  tok-9\n"); });
    // One reading serves as the expected stamp of the event and of the four journey steps, since
    // the test never advances the clock.
    auto t0 = now();
    Feedback::startRecords();
    Feedback::failed("save", {.reason = "disk_full", .account = "team", .count = 2});
    Feedback::succeeded("share");
    settle();
    hub.enqueue({.status = 200});
    EXPECT_EQ(upload(), true);

    auto seen = hub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/app/struggle");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-9");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    json body = json::parse(seen[0].body);
    std::string ts = FailureRecords::iso(t0);
    EXPECT_EQ(body["schema"], "lumevaro.struggle.v1");
    // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(body["upload_id"].get<std::string>().size(), 36u);
    expectAppAndDevice(body);
    EXPECT_EQ(body["tracks_success"], true);
    // The success of "share" is absent here: it shows up as a journey step, not as an event.
    EXPECT_EQ(body["events"], json::array({{{"ts", ts},
                                            {"event", "action_failed"},
                                            {"feature", "save"},
                                            {"account_kind", "team"},
                                            {"count", 2},
                                            {"code", "disk_full"}}}));
    // The steps are ordered by name, not by time. No call above records signed_in; it is stamped
    // when an upload finds a usable token.
    EXPECT_EQ(body["journey"],
              json::array({{{"step", "first_action"}, {"ts", ts}, {"feature", "save"}},
                           {{"step", "first_success"}, {"ts", ts}, {"feature", "share"}},
                           {{"step", "opened"}, {"ts", ts}},
                           {{"step", "signed_in"}, {"ts", ts}}}));
    EXPECT_EQ(body["counts"], (json{{"opens", 3}, {"zero_ok", 0}}));
    EXPECT_FALSE(body.contains("bundle_id")) << "the feedback host gave no code";

    // An accepted batch marks its journey steps as sent, which keeps them out of later uploads.
    auto st = FailureRecords::snapshot();
    EXPECT_EQ(st.journeySent,
              (std::vector<std::string>{"first_action", "first_success", "opened", "signed_in"}));
    EXPECT_TRUE(st.pending.empty());
    // The token may appear in the request header but in no log line.
    for (const auto& line : logs())
        EXPECT_EQ(line.find("tok-9"), std::string::npos);
}

TEST_F(FailureUpload, AnEventWithoutAccountKindIsSentAsNull) {
    Feedback::failed("open");
    settle();
    hub.enqueue({.status = 200});
    upload();
    ASSERT_EQ(hub.requestCount(), 1u);
    EXPECT_TRUE(bodies()[0]["events"][0]["account_kind"].is_null());
}

// Covers three ways of being signed out: a provider that answers with no token, one that answers
// with blanks, and no provider at all.
TEST_F(FailureUpload, SignedOutSendsNothing) {
    int n = 0;
    for (std::optional<std::string> token :
         {std::optional<std::string>(), std::optional<std::string>(" \n")}) {
        Feedback::accountToken =
            Feedback::AccountTokenProvider([token](Feedback::TokenReply r) { r(token); });
        // n keeps rising across both rounds, so the 60 failures have 60 different reasons and none
        // are merged. The 50 left at the end show the limit on pending entries.
        for (int i = 0; i < 30; ++i)
            Feedback::failed("save", {.reason = "r" + std::to_string(n++)});
        // 45 seconds is long enough for the timer to make its own attempt, so that path is tried
        // as well as the direct call below.
        advance(45);
        EXPECT_EQ(upload(), false);
    }
    Feedback::accountToken.reset();
    EXPECT_EQ(upload(), false);
    EXPECT_EQ(hub.requestCount(), 0u);
    auto st = FailureRecords::snapshot();
    EXPECT_EQ(st.pending.size(), 50u);
    // An attempt that gets no token must leave no trace: neither the signed_in step nor an upload
    // id.
    EXPECT_FALSE(st.journey.count("signed_in"));
    EXPECT_FALSE(st.uploadID);
}

TEST_F(FailureUpload, OnlyJourneyStepsGiveAnEmptyEventList) {
    Feedback::startRecords();
    settle();
    hub.enqueue({.status = 200});
    EXPECT_EQ(upload(), true);
    json body = bodies().at(0);
    EXPECT_EQ(body["events"], json::array());
    // The two steps are opened, from startRecords(), and signed_in, from the upload itself. Both
    // are then marked as sent, so the second upload has nothing to carry and makes no request.
    EXPECT_EQ(body["journey"].size(), 2u);
    EXPECT_EQ(upload(), false) << "nothing left to send";
    EXPECT_EQ(hub.requestCount(), 1u);
}

TEST_F(FailureUpload, AtMostTwelveBatchesAUtcDay) {
    // A handler answers any number of requests, which spares the test from scripting thirteen
    // single replies.
    hub.setHandler([](const qmtest::RecordedRequest&) { return ScriptedResponse{.status = 200}; });
    dispatcher->manualClock().setWall(
        platform::WallTime(std::chrono::seconds(1'800'000'000))); // 08:00 UTC
    // Each round records one new reason and uploads it, so twelve rounds make twelve counted
    // batches.
    for (int i = 0; i < 12; ++i) {
        Feedback::failed("save", {.reason = "r" + std::to_string(i)});
        settle();
        ASSERT_EQ(upload(), true) << i;
    }
    // Fifty entries are the most that one batch takes, so a single upload after midnight can empty
    // the list.
    for (int i = 0; i < 50; ++i)
        Feedback::failed("open", {.reason = "n" + std::to_string(i)});
    settle();
    // The clock began at 08:00, so the UTC day has 16 hours left, or 57,600 seconds; one second
    // less is the last moment of the same day.
    dispatcher->manualClock().setWall(
        platform::WallTime(std::chrono::seconds(1'800'000'000 + 16 * 3600 - 1)));
    EXPECT_EQ(upload(), false) << "23:59:59 the same day";
    EXPECT_EQ(hub.requestCount(), 12u);
    EXPECT_EQ(FailureRecords::snapshot().pending.size(), 50u);

    dispatcher->manualClock().setWall(
        platform::WallTime(std::chrono::seconds(1'800'000'000 + 16 * 3600)));
    EXPECT_EQ(upload(), true) << "00:00:00 the next day";
    EXPECT_EQ(hub.requestCount(), 13u);
    auto st = FailureRecords::snapshot();
    // The first upload of the new day replaces the stored day and starts the count again at 1
    // rather than 13.
    EXPECT_EQ(st.sentDay, "2027-01-16");
    EXPECT_EQ(st.sentToday, 1);
    EXPECT_TRUE(st.pending.empty());
}

// A refused batch is dropped but still uses up one of the day's twelve, so a hub that keeps
// refusing is not asked without end.
TEST_F(FailureUpload, RefusedBatchesCountAgainstTheDay) {
    hub.setHandler([](const qmtest::RecordedRequest&) { return ScriptedResponse{.status = 413}; });
    for (int i = 0; i < 12; ++i) {
        Feedback::failed("save", {.reason = "r" + std::to_string(i)});
        settle();
        upload();
    }
    // This entry is ready to go, yet the day's limit ends the attempt before a request is made.
    Feedback::failed("save", {.reason = "late"});
    settle();
    EXPECT_EQ(upload(), false);
    EXPECT_EQ(hub.requestCount(), 12u);
    EXPECT_EQ(FailureRecords::snapshot().sentToday, 12);
}

TEST_F(FailureUpload, WhatArrivesDuringTheUploadStaysPending) {
    Feedback::failed("save", {.reason = "disk_full", .count = 4});
    settle();
    // Atomic, so the count holds whichever thread runs the handler.
    std::atomic<int> seen{0};
    hub.setHandler([&](const qmtest::RecordedRequest&) {
        // Only the first request records more; otherwise the follow-up upload would leave new
        // entries behind too and the list would never become empty.
        if (seen++ == 0) {
            // Recorded while the batch is on its way.
            Feedback::failed("save", {.reason = "disk_full", .count = 2});
            Feedback::failed("share", {.reason = "no_link"});
        }
        return ScriptedResponse{.status = 200};
    });
    auto sentAt = now();
    EXPECT_EQ(upload(), true);
    auto st = FailureRecords::snapshot();
    // The "save" failure recorded during the upload merges into the entry that was already
    // pending. Resolving the batch therefore subtracts the count that was sent instead of removing
    // the entry, which would lose the 2 new failures.
    ASSERT_EQ(st.pending.size(), 2u);
    EXPECT_EQ(st.pending[0].code, "disk_full");
    EXPECT_EQ(st.pending[0].count, 2) << "6 pending minus the 4 sent";
    EXPECT_EQ(st.pending[1].code, "no_link");
    EXPECT_EQ(bodies()[0]["events"][0]["count"], 4);

    // What stayed behind goes out through the timer, without another upload() call. The wait is 45
    // seconds from the upload: nothing at 44.9, the second request at 45.
    advance(44.9);
    EXPECT_EQ(hub.requestCount(), 1u);
    advance(0.1);
    ASSERT_EQ(hub.requestCount(), 2u);
    EXPECT_EQ(std::chrono::duration<double>(now() - sentAt).count(), 45.0);
    EXPECT_TRUE(FailureRecords::snapshot().pending.empty());
}

TEST_F(FailureUpload, TheUploadIdStaysUntilTheBatchIsResolved) {
    // The first three answers belong to one batch, which fails twice and then succeeds; the fourth
    // belongs to the next batch.
    for (int s : {500, 500, 200, 200})
        hub.enqueue({.status = s});
    Feedback::failed("save", {.reason = "x"});
    settle();
    EXPECT_EQ(upload(), false);
    FailureRecords::resetForTests(); // a relaunch keeps the id in records.json
    EXPECT_EQ(upload(), false);
    EXPECT_EQ(upload(), true);
    Feedback::failed("save", {.reason = "y"});
    settle();
    EXPECT_EQ(upload(), true);
    auto b = bodies();
    ASSERT_EQ(b.size(), 4u);
    // Requests 0 to 2 share one id, so the hub can recognise a repeated batch. Request 3 carries a
    // new one, because the 200 before it resolved the old batch.
    EXPECT_EQ(b[0]["upload_id"], b[1]["upload_id"]);
    EXPECT_EQ(b[1]["upload_id"], b[2]["upload_id"]);
    EXPECT_NE(b[2]["upload_id"], b[3]["upload_id"]);
    EXPECT_FALSE(FailureRecords::snapshot().uploadID);
}

TEST_F(FailureUpload, RefusedTokenLeavesTheFileAsItWas) {
    // The 500 comes first so that the upload id is already in the file. Without it the 401 attempt
    // would store the id itself and the two readings would differ.
    hub.enqueue({.status = 500});
    hub.enqueue({.status = 401});
    int hookRuns = 0;
    Feedback::accountTokenRefused = std::function<void()>([&] { ++hookRuns; });
    Feedback::failed("save", {.reason = "x"});
    settle();
    upload(); // fixes the upload id and the signed_in stamp
    auto before = platform::FileIO::read(store).value();
    EXPECT_EQ(upload(), false);
    EXPECT_EQ(platform::FileIO::read(store).value(), before);
    EXPECT_EQ(hookRuns, 1);
}

TEST_F(FailureUpload, OneUploadAtATime) {
    Feedback::failed("save", {.reason = "x"});
    settle();
    hub.enqueue({.status = 200});
    // An optional tells "not called yet" apart from "called with false", and the checks below rely
    // on that difference.
    std::optional<bool> first, second;
    FailureRecords::uploadNow(now(), [&](bool ok) { first = ok; });
    FailureRecords::uploadNow(now(), [&](bool ok) { second = ok; });
    // An empty optional does not equal false, so this also proves that the second callback ran
    // before settle().
    EXPECT_EQ(second, false) << "the second attempt ends at once";
    EXPECT_FALSE(first);
    settle();
    EXPECT_EQ(first, true);
    EXPECT_EQ(hub.requestCount(), 1u);
}

TEST_F(FailureUpload, TheTokenGoesOnlyToHttpsOrLoopback) {
    // Counts how often the provider is asked. An unacceptable address must be turned down before
    // the token is even requested.
    int asked = 0;
    Feedback::accountToken = Feedback::AccountTokenProvider([&](Feedback::TokenReply r) {
        ++asked;
        r("tok");
    });
    Feedback::failed("save", {.reason = "x"});
    settle();
    FailureRecords::setHubEndpoint("http://example.com/api/app/struggle");
    EXPECT_EQ(upload(), false);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(logs(), std::vector<std::string>{
                          "records: the account service address is not https, nothing sent"});
    EXPECT_FALSE(FailureRecords::snapshot().uploadID);

    // The same entry can go now: plain http is accepted because the server listens on loopback.
    // Had the early exit above kept its claim, this attempt would end at once like the second one
    // in OneUploadAtATime.
    FailureRecords::setHubEndpoint(hub.url("/api/app/struggle"));
    hub.enqueue({.status = 200});
    EXPECT_EQ(upload(), true) << "the claim was released";
}

// Neither upload() nor settle() is called here; moving the clock is enough. Recording a failure
// sets the wait of 45 seconds: no request at 44, one at 45.
TEST_F(FailureUpload, TheTimerStartsTheUpload) {
    hub.enqueue({.status = 200});
    Feedback::failed("save", {.reason = "x"});
    advance(44);
    EXPECT_EQ(hub.requestCount(), 0u);
    advance(1);
    EXPECT_EQ(hub.requestCount(), 1u);
    EXPECT_TRUE(FailureRecords::snapshot().pending.empty());
}

TEST(FailureBody, BuildNumbersAndCounters) {
    // One optional sign followed by digits up to the end is a number. Anything else gives 0: no
    // digits, a second sign, a leading blank, or text after the digits as in "12a".
    const std::pair<std::string, long long> builds[] = {{"318", 318}, {"+7", 7},  {"-3", -3},
                                                        {"", 0},      {"1.2", 0}, {"+-1", 0},
                                                        {"abc", 0},   {"12a", 0}, {" 5", 0}};
    for (const auto& [text, n] : builds)
        EXPECT_EQ(FailureRecords::buildNumber(text), n) << text;

    // A counter passes when its name has 1 to 40 characters, all lower-case letters or
    // underscores, and its value is zero or more. The names of 40 and 41 letters sit on either
    // side of the length limit.
    Feedback::Counts counts = {{"opens", 1},
                               {"zero", 0},
                               {"neg", -1},
                               {"Upper", 2},
                               {"digit1", 3},
                               {"", 4},
                               {std::string(40, 'a'), 5},
                               {std::string(41, 'b'), 6},
                               {"with_under", 7}};
    EXPECT_EQ(FailureRecords::filteredCounts(counts),
              (Feedback::Counts{
                  {"opens", 1}, {"zero", 0}, {std::string(40, 'a'), 5}, {"with_under", 7}}));
}

TEST(FailureBody, PayloadTakesAtMostFiftyEventsAndLeavesOutWhatIsAbsent) {
    // Sixty entries against a limit of fifty; payload() itself cuts the list.
    std::vector<FailureRecords::Entry> events(
        60, FailureRecords::Entry{"t", "e", "f", std::nullopt, 1, "c"});
    json body = FailureRecords::payload(events, {}, "ID", std::nullopt, {});
    EXPECT_EQ(body["events"].size(), 50u);
    EXPECT_FALSE(body.contains("bundle_id"));
    EXPECT_FALSE(body.contains("counts"));
    // The only counter is dropped for its capital letter, and the key must then be absent, just as
    // when no counters were given. The check for "no counts" therefore has to come after the
    // filter.
    body = FailureRecords::payload({}, {}, "ID", "B-1", {{"Bad", 1}});
    EXPECT_EQ(body["bundle_id"], "B-1");
    EXPECT_FALSE(body.contains("counts")) << "no counter passes the rule";
}

TEST_F(FailureUpload, RunsOverRealThreads) {
    auto threaded = std::make_shared<platform::ThreadDispatcher>();
    platform::Dispatch::install(threaded);
    FailureRecords::resetForTests(); // the records queue now runs on its own thread

    // The two answers match the two rounds below: the 401 ends the first with false and keeps the
    // batch, the 200 ends the second with true.
    hub.enqueue({.status = 401});
    hub.enqueue({.status = 200});
    std::atomic<int> refused{0};
    Feedback::accountTokenRefused = std::function<void()>([&] { ++refused; });
    std::vector<std::thread> callers;
    // Four threads make 25 calls each, and i % 5 spreads them over five reasons: 100 calls become
    // 5 entries with a count of 20. A lost update would show as a lower count.
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([] {
            for (int i = 0; i < 25; ++i)
                Feedback::failed("save", {.reason = "r" + std::to_string(i % 5)});
        });
    for (auto& c : callers)
        c.join();
    // Nothing waits between the joins and this call, so the snapshot has to include the records
    // queued before it.
    auto st = FailureRecords::snapshot();
    ASSERT_EQ(st.pending.size(), 5u);
    for (const auto& e : st.pending)
        EXPECT_EQ(e.count, 20);

    for (bool expected : {false, true}) {
        platform::Semaphore done;
        // Starts as the opposite of what is expected, so a round whose callback stored nothing
        // cannot pass.
        std::atomic<bool> result{!expected};
        FailureRecords::uploadNow(platform::Dispatch::clock().wallNow(), [&](bool ok) {
            result = ok;
            done.signal();
        });
        // The time limit turns a callback that never comes into a failed test instead of a hang.
        ASSERT_TRUE(done.wait(std::chrono::seconds(30)));
        EXPECT_EQ(result, expected);
    }
    // The hook was queued on the main queue, which runs its work here when drained; the count is
    // checked after that.
    threaded->mainQueue()->drain();
    EXPECT_EQ(refused, 1) << "the refused hook ran on the main queue";
    EXPECT_TRUE(FailureRecords::snapshot().pending.empty());

    // Resets on both sides of the swap: the records queue belongs to the dispatcher that is
    // installed when the reset happens, so the second reset brings it back to the fixture's manual
    // one.
    FailureRecords::resetForTests();
    platform::Dispatch::install(dispatcher);
    FailureRecords::resetForTests();
}
