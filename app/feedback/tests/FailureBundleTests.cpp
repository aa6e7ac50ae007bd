/*
 * Checks how a batch of failures gets its diagnostics bundle: one request to feedbackHost per run,
 * whose answered code then travels as bundle_id in the batches sent to hub. Some tests go the
 * whole way through upload() and read the hub bodies back, while others call diagnosticsBundle
 * directly through bundle() to look at the request and at what counts as a code. Time is virtual,
 * so the twenty-second limit on a hook passes with advance(). The last tests need no server: they
 * cover the claim that lets a single answer win and the cleaning of hardware and system names.
 */
#include "FailureRecordsTestUtil.h"

#include <atomic>
#include <cstdlib>
#include <thread>

// An answer that arrived (outer) holding a token or code, or nothing (inner).
using Answer = std::optional<std::optional<std::string>>;

using nlohmann::json;
using qmtest::ScriptedResponse;

class FailureBundle : public UploadTest {
protected:
    // The code diagnosticsBundle hands back, after running what it posts.
    std::optional<std::optional<std::string>>
    bundle(const std::string& reason, const std::vector<FailureRecords::Entry>& events) {
        // Assigning an empty code still fills the outer optional, so a callback that brought
        // nothing differs from one that never ran.
        std::optional<std::optional<std::string>> got;
        FailureRecords::diagnosticsBundle(reason, events,
                                          [&](std::optional<std::string> code) { got = code; });
        // The callback writes to a local by reference, so it has to run within this settle().
        settle();
        return got;
    }
    // One fixed entry without an account kind; a test that needs a distinct field sets it on the
    // result.
    static FailureRecords::Entry entry(const std::string& feature) {
        return FailureRecords::Entry{
            "2027-01-15T08:00:00Z", "action_failed", feature, std::nullopt, 1, "x"};
    }
};

TEST_F(FailureBundle, AskedOncePerRunWithTheFirstBatchThatHoldsAFailure) {
    hub.setHandler([](const qmtest::RecordedRequest&) { return ScriptedResponse{.status = 200}; });
    // A single answer is queued, so the code B-7 can be handed out just once and must be
    // remembered for the later batches.
    feedbackHost.enqueue({.status = 201, .body = R"({"code":"B-7"})"});
    Feedback::startRecords();
    settle();
    // The opened step from startRecords gives this batch its content; it has no events.
    ASSERT_EQ(upload(), true);
    EXPECT_EQ(feedbackHost.requestCount(), 0u) << "a batch of journey steps asks for no bundle";

    Feedback::failed("save", {.reason = "disk_full"});
    // Two features in one batch show which of them names the bundle.
    Feedback::failed("open", {.reason = "gone"});
    settle();
    ASSERT_EQ(upload(), true);
    ASSERT_EQ(feedbackHost.requestCount(), 1u);
    EXPECT_EQ(json::parse(feedbackHost.requests()[0].body)["reason"], "failure:save")
        << "the oldest entry's feature";
    // Index 0 is the journey batch above, so this is the first batch that held failures.
    EXPECT_EQ(bodies().at(1)["bundle_id"], "B-7");

    Feedback::succeeded("share"); // a later batch without events still carries the code
    settle();
    ASSERT_EQ(upload(), true);
    // The run's first success stamps a journey step, which gives this batch something to send
    // although no failure is pending.
    EXPECT_EQ(bodies().at(2)["events"], json::array());
    EXPECT_EQ(bodies().at(2)["bundle_id"], "B-7");
    Feedback::failed("sync", {.reason = "late"});
    settle();
    ASSERT_EQ(upload(), true);
    EXPECT_EQ(bodies().at(3)["bundle_id"], "B-7");
    EXPECT_EQ(feedbackHost.requestCount(), 1u);
    // This batch left before the code existed.
    EXPECT_FALSE(bodies().at(0).contains("bundle_id"));
}

// Every second batch of a run holds a failure too, yet must not repeat the request; the batches
// themselves still succeed without a code.
TEST_F(FailureBundle, AFailedBundleIsNotAskedAgainUntilTheNextRun) {
    hub.setHandler([](const qmtest::RecordedRequest&) { return ScriptedResponse{.status = 200}; });
    feedbackHost.setHandler(
        [](const qmtest::RecordedRequest&) { return ScriptedResponse{.status = 500}; });
    for (int run = 0; run < 2; ++run) {
        for (int i = 0; i < 2; ++i) {
            // The codes run from r0 to r3 (run 1, i 1 gives 1 * 2 + 1 = 3), so each batch has a
            // failure of its own.
            Feedback::failed("save", {.reason = "r" + std::to_string(run * 2 + i)});
            settle();
            ASSERT_EQ(upload(), true);
        }
        // Two batches per run but one request: 1 after the first run, 2 after the second.
        EXPECT_EQ(feedbackHost.requestCount(), run + 1u);
        FailureRecords::resetForTests(); // a relaunch
    }
    for (const auto& b : bodies())
        EXPECT_FALSE(b.contains("bundle_id"));
}

TEST_F(FailureBundle, TheBuiltInUploadPostsTheFailureBundle) {
    Feedback::tracksSuccess = true;
    // Only saves reaches the body checked below; the upper-case key is dropped.
    Feedback::recordCounts = std::function<Feedback::Counts()>([] {
        return Feedback::Counts{{"saves", 4}, {"X", 1}};
    });
    feedbackHost.enqueue({.status = 200, .body = R"({"code":"D-1"})"});
    // Five more than a bundle carries. The marked first entry shows which end is cut: the first 50
    // go out and the last five stay behind.
    std::vector<FailureRecords::Entry> events(55, entry("save"));
    events[0].account_kind = "team";
    EXPECT_EQ(bundle("failure:save", events), Answer("D-1"));

    auto seen = feedbackHost.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/diagnostics");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header("x-app"), "quillmar");
    EXPECT_EQ(seen[0].header("x-app-version"),
              Feedback::version() + " (" + Feedback::build() + ")");
    EXPECT_EQ(seen[0].header("x-platform"), "linux");
    // The header has just the part of the reason before the colon; the body keeps the whole
    // "failure:save".
    EXPECT_EQ(seen[0].header("x-diag-reason"), "failure");
    // The fixture signs in with a token, so an empty header here means it was left out on purpose,
    // while the body still says signed_in.
    EXPECT_EQ(seen[0].header("authorization"), "") << "the bundle never carries the account token";
    json body = json::parse(seen[0].body);
    EXPECT_EQ(body["schema"], "notedock.failure-bundle.v1");
    EXPECT_EQ(body["app"], "quillmar");
    EXPECT_EQ(body["reason"], "failure:save");
    expectAppAndDevice(body);
    EXPECT_EQ(body["tracks_success"], true);
    EXPECT_EQ(body["events"].size(), 50u);
    EXPECT_EQ(body["events"][0]["account_kind"], "team");
    EXPECT_TRUE(body["events"][1]["account_kind"].is_null());
    EXPECT_EQ(body["journey"], json::array());
    EXPECT_EQ(body["counts"], (json{{"saves", 4}}));
    EXPECT_FALSE(body.contains("upload_id"));
    EXPECT_FALSE(body.contains("bundle_id"));
}

TEST_F(FailureBundle, OnlyASuccessWithANonEmptyCodeGivesACode) {
    struct Case {
        ScriptedResponse answer;
        std::optional<std::string> code;
    };
    // A code needs a 2xx status and a JSON object whose "code" is a non-empty string. A redirect
    // counts as a failure even when its body looks right.
    const Case cases[] = {
        {{.status = 201, .body = R"({"code":"B-1"})"}, "B-1"},
        {{.status = 200, .body = R"({"code":"B-2","other":1})"}, "B-2"},
        {{.status = 200, .body = R"({"code":""})"}, std::nullopt},
        {{.status = 200, .body = R"({"code":5})"}, std::nullopt},
        {{.status = 200, .body = R"({})"}, std::nullopt},
        {{.status = 200, .body = R"(["B-3"])"}, std::nullopt},
        {{.status = 200, .body = "B-4"}, std::nullopt},
        {{.status = 500, .body = R"({"code":"B-5"})"}, std::nullopt},
        {{.status = 302, .body = R"({"code":"B-6"})"}, std::nullopt},
        {{.dropConnection = true}, std::nullopt},
    };
    // Calling diagnosticsBundle directly asks every time, so each case uses up its own queued
    // answer; the once-per-run rule belongs to the upload path.
    for (const auto& c : cases) {
        feedbackHost.enqueue(c.answer);
        // The expected value has its outer optional filled, so even a dropped connection must end
        // in a callback.
        EXPECT_EQ(bundle("failure:save", {entry("save")}), Answer(c.code)) << c.answer.body;
    }
    // Nothing listens on this port any more, so the connection itself fails, and the callback
    // still has to come.
    FailureRecords::setDiagnosticsEndpoint(closedPortUrl());
    EXPECT_EQ(bundle("failure:save", {entry("save")}), Answer(std::optional<std::string>()));
}

TEST_F(FailureBundle, AHookThatNeverAnswersDelaysTheBatchByTwentySeconds) {
    std::vector<std::string> reasons;
    // Holds the completion past the time limit, so that the test can answer too late.
    Feedback::DiagnosticsCompletion kept;
    Feedback::diagnosticsUploader = Feedback::DiagnosticsUploader(
        [&](const std::string& reason, Feedback::DiagnosticsCompletion done) {
            reasons.push_back(reason);
            kept = std::move(done);
        });
    hub.setHandler([](const qmtest::RecordedRequest&) { return ScriptedResponse{.status = 200}; });
    // The enumerator exporting has the raw value "export", which is what the reason below shows.
    Feedback::failed(DrovixFeature::exporting, {.reason = "x"});
    settle();
    // Lives in the test rather than in upload(), because the answer comes only after time has been
    // advanced.
    std::optional<bool> result;
    FailureRecords::uploadNow(now(), [&](bool ok) { result = ok; });
    settle();
    advance(19.9);
    // The batch waits for the bundle's outcome: at 19.9 s nothing has reached the hub, and at 20 s
    // it goes without a code.
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_FALSE(result);
    advance(0.1);
    EXPECT_EQ(result, true);
    ASSERT_EQ(hub.requestCount(), 1u);
    EXPECT_FALSE(bodies()[0].contains("bundle_id"));
    EXPECT_EQ(reasons, std::vector<std::string>{"failure:export"});
    EXPECT_EQ(feedbackHost.requestCount(), 0u) << "the hook replaces the built-in upload";

    kept("too-late"); // changes nothing
    Feedback::failed("save", {.reason = "y"});
    settle();
    EXPECT_EQ(upload(), true);
    EXPECT_FALSE(bodies()[1].contains("bundle_id"));
    // The unanswered request has used up this run's one chance, so the second batch goes at once
    // and the hook is not called again.
    EXPECT_EQ(reasons.size(), 1u);
}

TEST_F(FailureBundle, TheHooksFirstAnswerWins) {
    // Each row is what the hook answers, in order, and the code that must come out. An empty first
    // answer also settles it, so H-3 is ignored.
    const std::pair<std::vector<std::optional<std::string>>, std::optional<std::string>> cases[] = {
        {{"H-1", "H-2"}, "H-1"},
        {{""}, ""}, // any text the hook gives is the code
        {{std::nullopt, "H-3"}, std::nullopt},
    };
    for (const auto& [answers, expected] : cases) {
        Feedback::diagnosticsUploader = Feedback::DiagnosticsUploader(
            [answers = answers](const std::string&, Feedback::DiagnosticsCompletion done) {
                // The answers come from another thread, which is joined before the hook returns,
                // so their order is fixed and all are given before settle() goes on.
                std::thread([answers, done] {
                    for (const auto& a : answers)
                        done(a);
                }).join();
            });
        auto got = bundle("failure:save", {});
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, expected);
        advance(20); // the spent time limit finds the race decided
        EXPECT_EQ(*got, expected);
    }
}

TEST(FailureOnce, ExactlyOneClaimWins) {
    // A fresh Once per round gives the eight threads twenty chances to collide.
    for (int round = 0; round < 20; ++round) {
        FailureRecords::Once once;
        std::atomic<int> wins{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                if (once.claim())
                    ++wins;
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(wins, 1);
        // A claim is never given back, even after every contender has finished.
        EXPECT_FALSE(once.claim());
    }
}

TEST(FailureDevice, HardwareFacts) {
    const std::string fifty(50, 'A');
    // 17,179,869,184 bytes are 16 * 2^30. The @ is removed from the chip but the spaces around it
    // stay, hence two in a row, while the model loses its spaces.
    json hw = FailureRecords::Device::hardwareFrom(
        17179869184ull, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "ThinkPad X1 Carbon Gen 9");
    EXPECT_EQ(hw, (json{{"ram_gb", 16},
                        {"chip", "Intel(R) Core(TM) i7-8700 CPU  3.20GHz"},
                        {"model", "ThinkPadX1CarbonGen9"}}));

    // Bytes are divided by 2^30 and rounded to the nearest whole number: 16,642,998,272 is 15.5
    // and becomes 16. Zero bytes still give a ram_gb of 0.
    const std::tuple<unsigned long long, int> rams[] = {
        {25769803776ull, 24}, {16642998272ull, 16}, {1610612736ull, 2} /* 1.5 rounds up */, {0, 0}};
    for (auto [bytes, gb] : rams)
        EXPECT_EQ(FailureRecords::Device::hardwareFrom(bytes, "", "")["ram_gb"], gb) << bytes;

    const std::tuple<std::string, std::optional<std::string>> chips[] = {
        {"Apple M2\u2122 Pro", "Apple M2 Pro"}, // the trademark sign goes
        {fifty, std::string(40, 'A')},          // cut to 40
        {"\u00C9lan 5\u00B2 (x+y)_z-1",
         "\u00C9lan 5\u00B2 (x+y)_z-1"}, // letters and numbers beyond ASCII stay
        {"\u2122#!", std::nullopt},      // nothing left: no key
        {"", std::nullopt},
    };
    for (const auto& [chip, kept] : chips) {
        json h = FailureRecords::Device::hardwareFrom(0, chip, "");
        EXPECT_EQ(h.contains("chip"), kept.has_value()) << chip;
        if (kept) {
            EXPECT_EQ(h["chip"], *kept);
        }
        EXPECT_FALSE(h.contains("model"));
    }
    // A model keeps ASCII letters, digits, comma, dot, underscore and hyphen, loses spaces,
    // brackets and slashes, and is cut to 40 characters.
    const std::pair<std::string, std::string> models[] = {
        {"MacBookPro18,3", "MacBookPro18,3"},
        {"Virtual Machine (x86/64)", "VirtualMachinex8664"},
        {"a.b_c-d", "a.b_c-d"},
        {std::string(45, 'm'), std::string(40, 'm')}};
    for (const auto& [model, kept] : models)
        EXPECT_EQ(FailureRecords::Device::hardwareFrom(0, "", model)["model"], kept) << model;
}

TEST(FailureDevice, OsAndChipFromSystemFiles) {
    // The result reads as name and version without the bracketed codename. Quotes of either kind
    // are taken off and escaped ones restored, a missing VERSION_ID leaves the name alone, and
    // empty text falls back to "Linux".
    const std::pair<std::string, std::string> releases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian "
         "GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12"},
        {"NAME=Fedora\nVERSION_ID=39\n", "Fedora 39"},
        {"NAME='Arch Linux'\nBUILD_ID=rolling\n", "Arch Linux"},
        {"NAME=\"Quote \\\"d\\\"\"\nVERSION_ID=1.0", "Quote \"d\" 1.0"},
        {"", "Linux"},
    };
    for (const auto& [text, os] : releases)
        EXPECT_EQ(FailureRecords::Device::osFromRelease(text), os) << text;

    // The first "model name" line wins. The @ stays at this stage; hardwareFrom is what removes
    // it.
    EXPECT_EQ(
        FailureRecords::Device::chipFromCpuinfo("processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                                "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
                                                "processor\t: 1\nmodel name\t: other\n"),
        "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(FailureRecords::Device::chipFromCpuinfo("processor\t: 0\nBogoMIPS\t: 50.00\n"), "");
    EXPECT_EQ(FailureRecords::Device::platform(), "linux");
    EXPECT_FALSE(FailureRecords::Device::os().empty());
    EXPECT_TRUE(FailureRecords::Device::hardware().contains("ram_gb"));
}

TEST(FailureDevice, ASimulatedModelWinsOverTheMachine) {
    setenv("SIMULATOR_MODEL_IDENTIFIER", "iPhone15,2 (sim)", 1);
    EXPECT_EQ(FailureRecords::Device::model(), "iPhone15,2 (sim)");
    // model() gives the variable as it is, while hardware() cleans it: the space and the brackets
    // go.
    EXPECT_EQ(FailureRecords::Device::hardware()["model"], "iPhone15,2sim");
    // The variable belongs to the whole process, so it must go before other tests ask for the
    // machine's model.
    unsetenv("SIMULATOR_MODEL_IDENTIFIER");
    EXPECT_NE(FailureRecords::Device::model(), "iPhone15,2 (sim)");
}
