// The reporter's offer state on a manual clock with recording presenters: the
// guards before an offer, the 8 s dismissal, "Tell us" with and without a
// surface's own sheet, and the QA switches.
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackReporter.h"
#include "app/support/FeedbackSettings.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/ScopedEnv.h"

#include <gtest/gtest.h>

using platform::seconds;

namespace {

// Numbers its pictures, so "jpeg-2" proves that a second snapshot was taken and says which offer
// it belongs to. The counters show calls that leave no trace in the reporter's state.
struct RecordingBanner : FeedbackBannerPresenter {
    int snapshots = 0;
    int shows = 0;
    int hides = 0;
    std::optional<std::string> anchorSnapshot() override {
        ++snapshots;
        return "jpeg-" + std::to_string(snapshots);
    }
    void show() override { ++shows; }
    void hide() override { ++hides; }
};

// The test sets open by hand; present leaves it alone, so recording one opening does not block the
// next offer.
struct RecordingComposer : FeedbackComposerPresenter {
    bool open = false;
    std::vector<std::pair<FeedbackIntent, std::optional<std::string>>> presented;
    bool isOpen() const override { return open; }
    void present(FeedbackIntent intent, std::optional<std::string> screenshot) override {
        presented.emplace_back(intent, std::move(screenshot));
    }
};

class ReporterTest : public ::testing::Test {
protected:
    // Has to stay ahead of the reporter below: members are built in this order, and the manual
    // clock must be in place before the reporter exists.
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    std::shared_ptr<RecordingBanner> banner = std::make_shared<RecordingBanner>();
    std::shared_ptr<RecordingComposer> composer = std::make_shared<RecordingComposer>();
    std::vector<std::string> logs;
    // A reporter of the test's own, apart from the shared one, so its offer state starts fresh
    // each time. The pointer lets TearDown destroy it at a chosen moment.
    std::unique_ptr<FeedbackReporter> reporter = std::make_unique<FeedbackReporter>();
    using Trigger = FeedbackReporter::Trigger;

    void SetUp() override {
        Feedback::logHandler = [this](const std::string &line) { logs.push_back(line); };
        // An explicit false keeps a mute switch in the environment from silencing the offers of
        // these tests.
        Feedback::suppressPrompts = std::optional<bool>(false);
        reporter->setPresenters(banner, composer);
    }
    void TearDown() override {
        // The reporter goes first, while the hooks it may call are still set; only then are they
        // cleared.
        reporter.reset();
        Feedback::logHandler.reset();
        Feedback::suppressPrompts.reset();
        Feedback::snapshotProvider.reset();
        Feedback::diagnosticsUploader.reset();
        Feedback::composerDiagCode.reset();
    }
};

// The names are matched exactly, case included, and an unknown or empty name gives no trigger
// instead of a default.
TEST(ReporterTriggers, RawValues) {
    EXPECT_EQ(FeedbackReporter::rawValue(FeedbackReporter::Trigger::screenshot), "screenshot");
    EXPECT_EQ(FeedbackReporter::trigger("shake"), FeedbackReporter::Trigger::shake);
    EXPECT_EQ(FeedbackReporter::trigger("screenshot"), FeedbackReporter::Trigger::screenshot);
    EXPECT_FALSE(FeedbackReporter::trigger("Screenshot"));
    EXPECT_FALSE(FeedbackReporter::trigger(""));
}

TEST_F(ReporterTest, MutedAndComposerOpenRefuseWithALine) {
    Feedback::suppressPrompts = std::optional<bool>(true);
    // Both offers come at the same virtual moment and both get their line, so a refused offer does
    // not make the next one count as too close.
    reporter->offer(Trigger::screenshot);
    Feedback::suppressPrompts = std::optional<bool>(false);
    composer->open = true;
    reporter->offer(Trigger::shake);
    EXPECT_FALSE(reporter->offering());
    EXPECT_EQ(banner->shows, 0);
    EXPECT_EQ(logs, (std::vector<std::string>{"screenshot: feedback banner MUTED",
                                              "shake: composer already open, no banner"}));
}

TEST_F(ReporterTest, TheQASwitchesReadTheVariableOrTheArgument) {
    // Only the exact value "1" turns a switch on; "true" and "01" do not. The argument must match
    // in full as well, so the form with two dashes is ignored. A null value stands for an unset
    // variable.
    struct Case {
        const char *value;
        std::vector<std::string> args;
        bool want;
    } cases[] = {
        {"1", {}, true},
        {"true", {}, false},
        {"01", {}, false},
        {nullptr, {"quillmar", "-FeedbackQAMute"}, true},
        {nullptr, {"quillmar"}, false},
        {"0", {"--FeedbackQAMute"}, false},
    };
    for (const auto &c : cases) {
        qmtest::ScopedEnv env("FEEDBACK_QA_MUTE", c.value);
        EXPECT_EQ(FeedbackReporter::qaSwitch("FEEDBACK_QA_MUTE", c.args, "-FeedbackQAMute"), c.want)
            << (c.value ? c.value : "unset");
    }
    // A setting of the kit wins over the switch either way.
    Feedback::suppressPrompts = std::optional<bool>(false);
    EXPECT_FALSE(reporter->muted());
    Feedback::suppressPrompts = std::optional<bool>(true);
    EXPECT_TRUE(reporter->muted());
}

// The offers come at 0, 1.5 and 2.5 s. The second is dropped. The third is accepted though only
// 1.0 s after the dropped one, so the spacing counts from the last accepted offer.
TEST_F(ReporterTest, OffersTooCloseAreOneAndTheTimerRestarts) {
    reporter->offer(Trigger::screenshot);
    EXPECT_EQ(reporter->phase(), Trigger::screenshot);
    EXPECT_EQ(reporter->snapshot(), "jpeg-1");
    d->advance(seconds(1.5));
    reporter->offer(Trigger::screenshot);
    EXPECT_EQ(banner->snapshots, 1) << "dropped without a new snapshot";
    EXPECT_EQ(logs.size(), 1u) << "and without a line";
    d->advance(seconds(1.0)); // 2.5 s after the first
    reporter->offer(Trigger::screenshot);
    EXPECT_EQ(banner->snapshots, 2);
    // The second accepted offer calls show again with no hide in between; the one hide comes when
    // the banner finally goes.
    EXPECT_EQ(banner->shows, 2);
    EXPECT_EQ(reporter->snapshot(), "jpeg-2");
    // The new timer ends at 2.5 + 8 = 10.5 s, so the banner is still there at 10.4 s and gone at
    // 10.6 s.
    d->advance(seconds(7.9)); // 10.4 s after the first: the first timer was replaced
    EXPECT_TRUE(reporter->offering());
    d->advance(seconds(0.2));
    EXPECT_FALSE(reporter->offering());
    EXPECT_FALSE(reporter->snapshot());
    EXPECT_EQ(banner->hides, 1);
    EXPECT_EQ(logs.back(), "feedback: banner dismissed (timed out)");
}

TEST_F(ReporterTest, CloseAndIdleCalls) {
    // With no offer pending, act and dismiss must return without a line, so a late click or a
    // repeated close does no harm to the log.
    reporter->act();
    reporter->dismiss("user");
    EXPECT_TRUE(logs.empty()) << "idle: nothing happens";
    reporter->offer(Trigger::screenshot);
    reporter->dismiss("user");
    EXPECT_EQ(logs.back(), "feedback: banner dismissed (user)");
    const size_t lines = logs.size();
    // Goes past the 8 s limit; a timer still alive would add a "timed out" line.
    d->advance(seconds(10));
    EXPECT_EQ(logs.size(), lines) << "the cancelled timer does not dismiss again";
}

TEST_F(ReporterTest, TellUsOpensTheComposerWithTheSnapshotAndFetchesDiagnostics) {
    // An old code is planted so that the check below can tell clearing from never having been set.
    Feedback::composerDiagCode = std::optional<std::string>("old");
    Feedback::diagnosticsUploader = [](const std::string &reason,
                                       Feedback::DiagnosticsCompletion done) {
        // Completes within its own call, yet the new code is expected only after the dispatcher
        // has run. Any other reason string would yield no code, so the "D-42" check also proves
        // which reason was passed.
        done(reason == "user-report" ? std::optional<std::string>("D-42") : std::nullopt);
    };
    reporter->offer(Trigger::screenshot);
    reporter->act();
    ASSERT_EQ(composer->presented.size(), 1u);
    // The composer opens with the idea intent here, although the trigger was a screenshot.
    EXPECT_EQ(composer->presented[0].first, FeedbackIntent::idea);
    EXPECT_EQ(composer->presented[0].second, "jpeg-1");
    EXPECT_FALSE(reporter->offering());
    EXPECT_FALSE(reporter->snapshot());
    EXPECT_EQ(banner->hides, 1);
    EXPECT_FALSE(Feedback::composerDiagCode.get()) << "cleared as the composer opens";
    d->runUntilIdle();
    EXPECT_EQ(Feedback::composerDiagCode.get(), "D-42");
    EXPECT_EQ(logs.back(), "feedback: diagnostics bundle uploaded, code=D-42");
    d->advance(seconds(10));
    EXPECT_EQ(logs.back(), "feedback: diagnostics bundle uploaded, code=D-42") << "no timeout";
}

TEST_F(ReporterTest, AHandlerKeyTakesOverUntilWithdrawnUnderItsOwnKey) {
    int handed = 0;
    // Handlers are kept by key: withdrawing "other", which was never set, must leave "review" in
    // charge.
    reporter->setHandler("review", [&] { ++handed; });
    reporter->setHandler("other", nullptr);
    reporter->offer(Trigger::screenshot);
    reporter->act();
    EXPECT_EQ(handed, 1);
    EXPECT_TRUE(composer->presented.empty());
    // This differs from the composer path, where act clears the reporter's snapshot. Here it stays
    // readable after the handler has run.
    EXPECT_EQ(reporter->snapshot(), "jpeg-1") << "the surface's sheet may still use it";
    EXPECT_EQ(logs.back(), "feedback: handing off to the surface's own reporting sheet");

    reporter->setHandler("review", nullptr);
    // Without this pause the next offer would be dropped as too close to the first, and act would
    // find nothing to act on.
    d->advance(seconds(3));
    reporter->offer(Trigger::screenshot);
    reporter->act();
    EXPECT_EQ(handed, 1);
    EXPECT_EQ(composer->presented.size(), 1u);
}

TEST_F(ReporterTest, TheSnapshotProviderReplacesThePictureWhileOffering) {
    Feedback::SnapshotReply pending;
    // Keeps the reply instead of answering, so the test decides when the picture arrives and can
    // answer more than once.
    Feedback::snapshotProvider = [&](Feedback::SnapshotReply reply) { pending = reply; };
    reporter->offer(Trigger::screenshot);
    ASSERT_TRUE(pending);
    pending(std::nullopt);
    d->runUntilIdle();
    EXPECT_EQ(reporter->snapshot(), "jpeg-1") << "nothing keeps the window's picture";
    // The same reply is used again while the banner is up, and the newer picture wins over the
    // window's.
    pending(std::string("owner"));
    d->runUntilIdle();
    EXPECT_EQ(reporter->snapshot(), "owner");

    // A reply after the banner went changes nothing.
    reporter->offer(Trigger::screenshot); // too soon: no new request
    reporter->dismiss("user");
    // The reply outlives its offer. It must not bring a snapshot back once the reporter is idle.
    pending(std::string("late"));
    d->runUntilIdle();
    EXPECT_FALSE(reporter->snapshot());
}

TEST_F(ReporterTest, WithoutPresentersAnOfferIsOnlyLogged) {
    // Null presenters are allowed: the offer skips the banner and its picture but still writes its
    // line, and act ends the offer with no composer to open.
    reporter->setPresenters(nullptr, nullptr);
    reporter->offer(Trigger::screenshot);
    EXPECT_EQ(logs, std::vector<std::string>{"screenshot: taken, feedback offered"});
    reporter->act();
    EXPECT_FALSE(reporter->offering());
}

TEST_F(ReporterTest, TheQAOfferComesTwoSecondsAfterActivation) {
    // Set before activate, since the switch has to be visible when activation runs. The shared
    // reporter is used because activate is static, so the fixture's own reporter plays no part.
    qmtest::ScopedEnv offer("FEEDBACK_QA_OFFER", "1");
    FeedbackReporter &shared = FeedbackReporter::shared();
    shared.resetForTesting();
    FeedbackReporter::activate();
    EXPECT_TRUE(shared.watcher().started());
    // 1.9 s is just short of the two-second delay, and the next 0.2 s brings it to 2.1 s. The
    // explicit false set in SetUp keeps the offer from being muted.
    d->advance(seconds(1.9));
    EXPECT_FALSE(shared.offering());
    d->advance(seconds(0.2));
    EXPECT_TRUE(shared.offering());
    // The shared reporter lives on after this test, so its offer is cleared here.
    shared.resetForTesting();
}

} // namespace
