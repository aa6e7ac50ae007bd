// The rewards copy: the built-in record, the cache per application key and
// the refresh against a loopback feedback host.
#include "app/feedback/FeedbackRewards.h"

#include "app/feedback/FeedbackConfig.h"
#include "platform/Defaults.h"
#include "platform/crypto/Base64.h"
#include "platform/testing/FakeHttpService.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Feedback::Rewards;
using nlohmann::json;

namespace {

// A complete record whose amounts and texts differ from the built-in ones, so a check can tell
// where the copy came from. "extra" is unknown to the decoder and must not make it refuse the
// record.
json hostRecord() {
    return {{"base_usd", 25},
            {"max_usd", 200},
            {"source", "hub-2027-01"},
            {"extra", true},
            {"copy",
             {{"settings_line", "Bugs earn $25."},
              {"sheet_line", "Up to $200."},
              {"confirm_bug", "If confirmed, $25 lands at"},
              {"confirm_idea", "If built, $25 lands at"}}}};
}

} // namespace

// Serves the rewards record from a loopback host and gives each test an empty cache. The route
// reads body when a request comes in, so a test can change the answer after SetUp.
class FeedbackRewardsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::resetTestHome();
        dispatcher = qmtest::ManualDispatcher::install();
        Feedback::appKey = std::string("quillmar");
        // The stored defaults are shared by the whole process, so entries under any application
        // key are removed; one left behind would hide the built-in copy. rfind with position 0
        // tests for the prefix only.
        for (const auto &key : platform::Defaults::standard().keys())
            if (key.rfind("lumevaro.fb.rewards.", 0) == 0)
                platform::Defaults::standard().remove(key);
        ASSERT_TRUE(Feedback::setHostBaseForTests(host.origin()));
        host.route("GET", "/rewards", [this](const qmtest::FakeRequest &) {
            return qmtest::FakeReply::json(200, body);
        });
    }
    void TearDown() override {
        // Work still queued runs while the host and the application key are in place, and only
        // then are they taken away.
        dispatcher->runUntilIdle();
        Feedback::setHostBaseForTests("");
        Feedback::appKey = std::string();
        host.stop();
    }
    // refreshRewards only starts the request. Draining the dispatcher lets the answer arrive and
    // reach the cache before the test looks.
    void refresh() {
        Feedback::refreshRewards();
        dispatcher->runUntilIdle();
    }

    qmtest::FakeHttpService host;
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::string body = hostRecord().dump();
};

TEST_F(FeedbackRewardsTest, TheBuiltInCopyStandsInUntilTheHostAnswers) {
    const Rewards &builtin = Rewards::builtin();
    EXPECT_EQ(builtin.base_usd, 10);
    EXPECT_EQ(builtin.max_usd, 50);
    EXPECT_EQ(builtin.source, "builtin");
    EXPECT_EQ(builtin.copy.confirm_idea,
              "We read every idea. If we build it, $10 or more in Lumevaro Cash lands at");
    // With nothing cached under the key, rewards() falls back to the built-in record.
    EXPECT_EQ(Feedback::rewards(), builtin);

    refresh();
    auto sent = host.requestsTo("/rewards");
    ASSERT_EQ(sent.size(), 1u);
    // The application key travels as a query item; the same key names the cache entry checked
    // below.
    EXPECT_EQ(sent[0].queryItem("app"), "quillmar");
    EXPECT_EQ(sent[0].header("authorization"), "");
    Rewards got = Feedback::rewards();
    EXPECT_EQ(got.source, "hub-2027-01");
    EXPECT_EQ(got.base_usd, 25);
    EXPECT_EQ(got.copy.confirm_idea, "If built, $25 lands at");
    // The answer's bytes are kept as they came.
    auto cached = platform::Defaults::standard().get("lumevaro.fb.rewards.quillmar");
    ASSERT_TRUE(cached && cached->is_string());
    // Comparing with the whole body shows that the entry holds the raw answer, "extra" included,
    // and not a record written out again after decoding.
    EXPECT_EQ(platform::crypto::base64Decode(cached->get<std::string>()), body);
}

TEST_F(FeedbackRewardsTest, AnswersThatLeaveTheCacheAsItWas) {
    // Fills the cache with a known good record first, since each case below must leave exactly
    // this one in place.
    refresh();
    const Rewards good = Feedback::rewards();
    ASSERT_EQ(good.source, "hub-2027-01");

    // Records that would be kept if read: another source than the cached one.
    json other = hostRecord();
    other["source"] = "other";
    json noIdea = other;
    // Each variant starts from the changed record and spoils one thing only, so a refusal has a
    // single possible cause.
    noIdea["copy"].erase("confirm_idea");
    json textAmount = other;
    textAmount["base_usd"] = "25";
    json fraction = other;
    fraction["max_usd"] = 12.5;
    struct Case {
        std::string name;
        qmtest::FakeReply reply;
    };
    // The first four fail on content, the last three on status. Only 200 may store a record: a
    // valid one under 201 is ignored, although the outbox flush counts 201 as delivered.
    const Case cases[] = {
        {"copy without confirm_idea", qmtest::FakeReply::json(200, noIdea.dump())},
        {"an amount as text", qmtest::FakeReply::json(200, textAmount.dump())},
        {"a fractional amount", qmtest::FakeReply::json(200, fraction.dump())},
        {"not JSON", qmtest::FakeReply::text(200, "<html>")},
        {"304", qmtest::FakeReply::json(304, "")},
        {"500 with a record", qmtest::FakeReply::json(500, other.dump())},
        {"201 with a record", qmtest::FakeReply::json(201, other.dump())},
    };
    body = other.dump(); // what an answer that slipped past the cases would store
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Overrides the route for one request, so each round gets its own answer.
        host.answerNextWith("/rewards", c.reply);
        refresh();
        // The source is compared first because a mismatch prints both names, while the full
        // comparison below only says true or false.
        EXPECT_EQ(Feedback::rewards().source, good.source);
        EXPECT_TRUE(Feedback::rewards() == good);
    }
    // A damaged entry reads as the built-in copy.
    platform::Defaults::standard().set(Feedback::rewardsCacheKey(), "not base64 !");
    EXPECT_EQ(Feedback::rewards(), Rewards::builtin());
}

TEST_F(FeedbackRewardsTest, EachApplicationKeyHasItsOwnCache) {
    refresh();
    ASSERT_EQ(Feedback::rewards().source, "hub-2027-01");
    EXPECT_EQ(Feedback::rewardsCacheKey(), "lumevaro.fb.rewards.quillmar");

    // Changing the key changes which entry is read, at once and with no request. Nothing is stored
    // for this one, so the built-in copy shows although the other key's record is still cached.
    Feedback::appKey = std::string("culvane-photos");
    EXPECT_EQ(Feedback::rewards(), Rewards::builtin());

    // No key: nothing is asked and the built-in copy shows.
    Feedback::appKey = std::string();
    refresh();
    // The one request is that of the first refresh; the refresh with a blank key adds none. The
    // cache key is then the bare prefix, with nothing stored under it.
    EXPECT_EQ(host.requestsTo("/rewards").size(), 1u);
    EXPECT_EQ(Feedback::rewardsCacheKey(), "lumevaro.fb.rewards.");
    EXPECT_EQ(Feedback::rewards(), Rewards::builtin());
}

TEST(FeedbackRewardsDecode, EveryMemberIsRequired) {
    EXPECT_EQ(Rewards::decode(hostRecord().dump())->max_usd, 200);
    json whole = hostRecord();
    // Written out as 25.0, which the JSON library holds as a floating-point number. The decoder
    // has to judge by value: 25.0 is a whole number and passes, while 12.5 in the cache test is
    // refused.
    whole["base_usd"] = 25.0;
    EXPECT_TRUE(Rewards::decode(whole.dump())) << "a whole number written with a point";
    for (const char *member : {"base_usd", "max_usd", "source", "copy"}) {
        json r = hostRecord();
        r.erase(member);
        EXPECT_FALSE(Rewards::decode(r.dump())) << member;
    }
    for (const char *member : {"settings_line", "sheet_line", "confirm_bug", "confirm_idea"}) {
        json r = hostRecord();
        // The text is present but null, so the decoder has to check the type as well as the
        // presence of each line of copy.
        r["copy"][member] = nullptr;
        EXPECT_FALSE(Rewards::decode(r.dump())) << member;
    }
    // Valid JSON of the wrong kind must give an empty result, not an exception from the member
    // lookups.
    EXPECT_FALSE(Rewards::decode("[]"));
}
