// The idea nudge's record and rules: session counting, the eligibility
// checks as one table, dismissals, the list of shows, separate records per
// application key, and the stamp a delivered report leaves through the kit's
// hook.
#include "app/feedback/IdeaNudge.h"

#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/tests/FeedbackHostTestUtil.h"
#include "platform/Defaults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double kDay = 86'400;
// A fixed "now" in seconds since 1970.
constexpr double kNow = 1'800'000'000;

platform::WallTime at(double since1970) {
    return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
        std::chrono::duration<double>(since1970)));
}

// Matches the part of the key that all app keys share, so records a test left under a second app
// key are removed as well.
void clearNudgeRecords() {
    auto &store = platform::Defaults::standard();
    for (const auto &key : store.keys())
        if (key.rfind("lumevaro.fbnudge.", 0) == 0)
            store.remove(key);
}

// The records live in the process-wide defaults store, so they are cleared on both sides of a
// test. Otherwise one test's sessions or dismissals would count in the next.
class IdeaNudgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Feedback::appKey = std::string("quillmar");
        clearNudgeRecords();
    }
    void TearDown() override {
        clearNudgeRecords();
        Feedback::appKey = std::string();
    }
};

} // namespace

TEST_F(IdeaNudgeTest, KeysLiveUnderTheAppKeysPrefix) {
    EXPECT_EQ(IdeaNudge::prefix(), "lumevaro.fbnudge.quillmar.");
    IdeaNudge::set(IdeaNudge::kSessions, 4);
    // Read straight from the store under the full name. A round trip through IdeaNudge alone would
    // not notice a changed key, which would orphan existing records.
    EXPECT_EQ(platform::Defaults::standard().doubleValue("lumevaro.fbnudge.quillmar.sessions"), 4);

    Feedback::appKey = std::string();
    EXPECT_EQ(IdeaNudge::prefix(), "lumevaro.fbnudge..");
}

TEST_F(IdeaNudgeTest, AFreshInstallCountsSessionsMoreThanSixHoursApart) {
    const double t0 = kNow;
    EXPECT_EQ(IdeaNudge::noteSession(at(t0)), 1) << "the first call always counts";
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kFirstSeen), t0);
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kLastSession), t0);

    // The gap is measured from the last session that counted. This call at 21,600 s must not move
    // that mark, or the next one would be only a second later and would not count either.
    EXPECT_EQ(IdeaNudge::noteSession(at(t0 + 21'600)), 1) << "exactly six hours does not count";
    EXPECT_EQ(IdeaNudge::noteSession(at(t0 + 21'601)), 2);
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kLastSession), t0 + 21'601);
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kFirstSeen), t0) << "first use is kept";
    EXPECT_FALSE(IdeaNudge::eligible(at(t0 + 2 * kDay))) << "two sessions";

    // 86,400 - 21,601 = 64,799 s since the last counted session, well over six hours, so this is
    // the third.
    EXPECT_EQ(IdeaNudge::noteSession(at(t0 + kDay)), 3);
    EXPECT_FALSE(IdeaNudge::eligible(at(t0 + 3 * kDay - 1))) << "three sessions, not three days";
    EXPECT_TRUE(IdeaNudge::eligible(at(t0 + 3 * kDay)));
}

TEST_F(IdeaNudgeTest, ASessionCountOutsideWholeIntsAnswersZero) {
    // 1e12 is beyond a 32-bit int, whose largest value is 2,147,483,647. Such a count is answered
    // with 0 and not converted.
    IdeaNudge::set(IdeaNudge::kSessions, 1e12);
    EXPECT_EQ(IdeaNudge::noteSession(at(kNow)), 0);
    platform::Defaults::standard().set(IdeaNudge::prefix() + "sessions", "many");
    // A day has passed, so the six-hour rule lets this call count: the unreadable text stands for
    // 0, and 0 + 1 = 1.
    EXPECT_EQ(IdeaNudge::noteSession(at(kNow + kDay)), 1) << "a text reads as 0, then counts";
}

TEST_F(IdeaNudgeTest, EligibilityFollowsTheChecksInOrder) {
    struct Case {
        const char *name;
        double sessions;
        // The "ago" fields are ages in seconds before kNow. An empty optional means that nothing
        // of the kind was ever recorded.
        double firstSeenAgo;
        std::vector<double> shownAgo; // oldest first
        std::optional<double> submittedAgo;
        std::optional<double> dismissedAgo;
        bool off;
        bool eligible;
    };
    const double d = kDay;
    // Many rows come in pairs, one exactly on a limit and one a second or a session short of it,
    // which pins whether the limit itself counts. After a single show within the year 8 sessions
    // are needed, while the row with two shows passes with 3. A third show within 365 days blocks
    // whatever the session count.
    const Case cases[] = {
        {"3 sessions, first use exactly 3 days ago", 3, 3 * d, {}, {}, {}, false, true},
        {"3 sessions, first use a second short of 3 days", 3, 3 * d - 1, {}, {}, {}, false, false},
        {"2 sessions", 2, 30 * d, {}, {}, {}, false, false},
        {"switched off", 20, 400 * d, {}, {}, {}, true, false},
        {"dismissed 14 days ago less a second", 3, 30 * d, {}, {}, 14 * d - 1, false, false},
        {"dismissed exactly 14 days ago", 3, 30 * d, {}, {}, 14 * d, false, true},
        {"one show exactly 14 days ago, 8 sessions", 8, 400 * d, {14 * d}, {}, {}, false, true},
        {"one show 14 days ago less a second", 8, 400 * d, {14 * d - 1}, {}, {}, false, false},
        {"one show exactly 365 days ago no longer counts", 3, 400 * d, {365 * d}, {}, {}, false,
         true},
        {"one show 20 days ago, 7 sessions", 7, 400 * d, {20 * d}, {}, {}, false, false},
        {"one show 20 days ago, 8 sessions", 8, 400 * d, {20 * d}, {}, {}, false, true},
        {"two shows, the later 15 days ago", 3, 400 * d, {100 * d, 15 * d}, {}, {}, false, true},
        {"two shows, the later 13 days ago", 9, 400 * d, {100 * d, 13 * d}, {}, {}, false, false},
        {"three shows in the year", 20, 400 * d, {300 * d, 200 * d, 100 * d}, {}, {}, false,
         false},
        {"a show 366 days ago leaves two", 20, 800 * d, {366 * d, 200 * d, 100 * d}, {}, {},
         false, true},
        {"a report delivered 89 days ago", 20, 400 * d, {}, 89 * d, {}, false, false},
        {"a report delivered exactly 90 days ago", 20, 400 * d, {}, 90 * d, {}, false, true},
    };
    for (const Case &c : cases) {
        // Values a row leaves out have to be absent from the store. Without this, the dismissal or
        // "off" of an earlier row would decide the later ones.
        clearNudgeRecords();
        IdeaNudge::set(IdeaNudge::kSessions, c.sessions);
        // Ages become absolute times: three days ago is 1,800,000,000 - 259,200 = 1,799,740,800.
        IdeaNudge::set(IdeaNudge::kFirstSeen, kNow - c.firstSeenAgo);
        std::vector<double> shown;
        for (double ago : c.shownAgo)
            shown.push_back(kNow - ago);
        IdeaNudge::setShownAt(shown);
        if (c.submittedAgo)
            IdeaNudge::set(IdeaNudge::kLastSubmitAt, kNow - *c.submittedAgo);
        if (c.dismissedAgo)
            IdeaNudge::set(IdeaNudge::kLastDismissAt, kNow - *c.dismissedAgo);
        if (c.off)
            platform::Defaults::standard().set(IdeaNudge::prefix() + "off", true);
        EXPECT_EQ(IdeaNudge::eligible(at(kNow)), c.eligible) << c.name;
    }
}

TEST_F(IdeaNudgeTest, TheThirdDismissalSwitchesTheNudgeOffForGood) {
    // Plenty of sessions and a long-past first use, so only the dismissals can make the answer
    // change.
    IdeaNudge::set(IdeaNudge::kSessions, 50);
    IdeaNudge::set(IdeaNudge::kFirstSeen, kNow - 1000 * kDay);
    IdeaNudge::recordDismissal(at(kNow - 100 * kDay));
    IdeaNudge::recordDismissal(at(kNow - 50 * kDay));
    EXPECT_FALSE(IdeaNudge::isOff());
    // The second dismissal is 50 days old, past the 14-day pause, so two dismissals on their own
    // do not block.
    EXPECT_TRUE(IdeaNudge::eligible(at(kNow)));

    IdeaNudge::recordDismissal(at(kNow - 20 * kDay));
    EXPECT_TRUE(IdeaNudge::isOff());
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kLastDismissAt), kNow - 20 * kDay);
    // This dismissal is 20 days old and so past the pause too. The refusal comes from the switch,
    // which the ten-year check below shows does not expire.
    EXPECT_FALSE(IdeaNudge::eligible(at(kNow)));
    EXPECT_FALSE(IdeaNudge::eligible(at(kNow + 3650 * kDay)));

    IdeaNudge::recordSubmission(at(kNow));
    EXPECT_TRUE(IdeaNudge::isOff()) << "a delivered report leaves \"off\" as it is";
}

TEST_F(IdeaNudgeTest, ADeliveredReportAfterTwoDismissalsStartsTheCountAgain) {
    IdeaNudge::recordDismissal(at(kNow - 3 * kDay));
    IdeaNudge::recordDismissal(at(kNow - 2 * kDay));
    IdeaNudge::recordSubmission(at(kNow - kDay));
    // The delivery puts the count back to 0, so the two dismissals that follow make 2 and not 4,
    // and the switch-off at the third is not reached.
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kDismissals), 0);
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kLastSubmitAt), kNow - kDay);

    IdeaNudge::recordDismissal(at(kNow));
    IdeaNudge::recordDismissal(at(kNow));
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kDismissals), 2);
    EXPECT_FALSE(IdeaNudge::isOff());
}

TEST_F(IdeaNudgeTest, ShowsKeepTheLastSixAndAForeignElementEmptiesTheList) {
    // Seven shows against a list of six: the oldest, kNow + 1, drops out and the order stays
    // oldest first.
    for (int i = 1; i <= 7; ++i)
        IdeaNudge::recordShown(at(kNow + i));
    EXPECT_EQ(IdeaNudge::shownAt(),
              (std::vector<double>{kNow + 2, kNow + 3, kNow + 4, kNow + 5, kNow + 6, kNow + 7}));

    auto &store = platform::Defaults::standard();
    const std::string key = IdeaNudge::prefix() + "shownAt";
    // One element that is not a number discards the whole list, the valid time before it included.
    // A value that is no array at all, as in the next case, reads the same way.
    store.set(key, nlohmann::json::array({kNow, "yesterday"}));
    EXPECT_TRUE(IdeaNudge::shownAt().empty());
    store.set(key, "1800000000");
    EXPECT_TRUE(IdeaNudge::shownAt().empty());

    // Read as empty, the next show starts a new list.
    IdeaNudge::recordShown(at(kNow));
    EXPECT_EQ(IdeaNudge::shownAt(), std::vector<double>{kNow});
}

TEST_F(IdeaNudgeTest, EachAppKeyKeepsItsOwnRecord) {
    IdeaNudge::noteSession(at(kNow));
    IdeaNudge::recordDismissal(at(kNow));

    Feedback::appKey = std::string("culvane-photos");
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kSessions), 0);
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kDismissals), 0);
    // Only 60 s after the other key's session. Had the two keys shared a last session, the
    // six-hour rule would have turned this call down.
    EXPECT_EQ(IdeaNudge::noteSession(at(kNow + 60)), 1) << "its own first session counts";

    Feedback::appKey = std::string("quillmar");
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kSessions), 1);
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kDismissals), 1);
    // Still kNow and not kNow + 60: the other key's session did not touch this record.
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kLastSession), kNow);
}

namespace {

// The report tests' fake host, with the kit's own hook left in place.
class IdeaNudgeDelivery : public FeedbackHostTest {
protected:
    void SetUp() override {
        // The hook is read before the base set-up and put back after it, so these tests deliver
        // through the kit's hook whatever that set-up assigns.
        kitHook = Feedback::reportSubmitted.get();
        FeedbackHostTest::SetUp();
        Feedback::reportSubmitted = kitHook;
        clearNudgeRecords();
    }
    void TearDown() override {
        // Same order on the way out: the base class finishes first, then the hook is restored for
        // the tests that follow in this process.
        FeedbackHostTest::TearDown();
        Feedback::reportSubmitted = kitHook;
        clearNudgeRecords();
    }
    std::function<void(platform::WallTime)> kitHook;
};

} // namespace

TEST_F(IdeaNudgeDelivery, AReportTheHostAcceptsStampsTheLastSubmission) {
    ASSERT_TRUE(kitHook) << "the kit's hook is set without any set-up";
    // Two dismissals are on record first, so that the count of 0 below can only come from the
    // delivery.
    IdeaNudge::recordDismissal(at(kNow));
    IdeaNudge::recordDismissal(at(kNow));

    ASSERT_EQ(sendNow().kind(), Feedback::SendOutcome::Kind::sent)
        << ::testing::PrintToString(logs());
    // The stamp is compared with the dispatcher's manual clock, not with the real time.
    const double sentAt = platform::secondsSince1970(dispatcher->manualClock().wallNow());
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kLastSubmitAt), sentAt);
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kDismissals), 0);
    EXPECT_FALSE(IdeaNudge::eligible(dispatcher->manualClock().wallNow()));
}

TEST_F(IdeaNudgeDelivery, ARefusedReportLeavesTheRecordAlone) {
    // Replaces the host's answer to reports with a refusal for this test.
    host.route("POST", "/report", [](const qmtest::FakeRequest &) {
        return qmtest::FakeReply::json(403, R"({"refusal":"spam","message":"Too many reports"})");
    });
    ASSERT_EQ(sendNow().kind(), Feedback::SendOutcome::Kind::refused);
    // A value that was never stored reads as 0, and the records were cleared in the set-up, so 0
    // here means that no stamp was written.
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kLastSubmitAt), 0);
}
