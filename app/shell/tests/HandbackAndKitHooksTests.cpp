// The background-launch hand-back on fake desktops in virtual time, and what
// the shell hands the update and feedback kits.
#include "app/feedback/Feedback.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/crypto/Base64.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeFrontApps.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace {

// Gathers the hand-back lines of the log, each cut to start at the marker phrase, so whatever
// stands before it on the line stays out of the comparisons. A log that cannot be read gives an
// empty list, the same as a log without such lines.
std::vector<std::string> handbackLines() {
    std::vector<std::string> lines;
    auto text = platform::FileIO::read(platform::Paths::logsDir() / "reader.log");
    if (!text) return lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
        if (auto at = line.find("open tabs: app became active"); at != std::string::npos)
            lines.push_back(line.substr(at));
    return lines;
}

// Each test arms a delegate by hand and then reports activations by hand. Time moves only when a
// test advances the manual dispatcher, so the seconds written to the log can be compared exactly.
class HandbackTest : public ::testing::Test {
public:
    // Declared before the delegate because members are built in this order: the virtual clock is
    // in place by the time the delegate exists.
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    qmtest::FakeApplication app;
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>(app, nullptr);
    std::shared_ptr<qmtest::FakeFrontApps> desktop = std::make_shared<qmtest::FakeFrontApps>();
    // The process number 4242 is repeated in the cases that mark this app as quit or hidden, so
    // the two must stay the same.
    const platform::FrontApp editor{4242, "editor", 77};

    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        setenv("VK_BACKGROUND_LAUNCH", "1", 1);
        // Cleared so that a value inherited from the caller's environment cannot switch the
        // hand-back off for every test.
        unsetenv("QMR_NO_FOCUS_HANDBACK");
        delegate->frontApps = desktop;
        desktop->front = editor;
    }
    // Environment variables belong to the process, not to the fixture, and would otherwise carry
    // over into later tests.
    void TearDown() override {
        unsetenv("VK_BACKGROUND_LAUNCH");
        unsetenv("QMR_NO_FOCUS_HANDBACK");
    }
    // The delay counts from the previous step, not from the launch: calls with 2, 1, 1 and 1 put
    // the fourth activation at 5.00 s.
    void activate(double after) {
        d->advance(platform::seconds(after));
        delegate->applicationDidBecomeActive();
    }
};

} // namespace

TEST_F(HandbackTest, AnArmedLaunchHandsTheFocusBackThreeTimesThenKeepsIt) {
    delegate->armBackgroundLaunchHandback();
    EXPECT_EQ(delegate->backgroundFrontSeen, "; front app before: editor");
    activate(2);
    activate(1);
    activate(1);
    activate(1);
    // Four activations have happened but only three hand-backs are recorded; the fourth leaves the
    // focus alone and logs why.
    EXPECT_EQ(desktop->activated, (std::vector<platform::FrontApp>{editor, editor, editor}));
    auto lines = handbackLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "open tabs: app became active 2.00 s after a background launch began; handed back to editor");
    EXPECT_EQ(lines[3], "open tabs: app became active 5.00 s after a background launch began; kept (already "
                        "handed back three times)");
    activate(1);
    EXPECT_EQ(handbackLines().size(), 4u) << "disarmed: later activations log nothing";
}

// Runs one activation per case and checks three things: the logged reason, that no app was
// activated, and that the restore time is gone, which is how a disarmed delegate shows.
TEST_F(HandbackTest, EachReasonToKeepTheFocusDisarms) {
    struct Case {
        const char* name;
        // Runs after arming and before the activation, so it changes the state that the activation
        // will find.
        std::function<void(HandbackTest&)> set;
        double after;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a document open chose us", [](HandbackTest& t) { t.delegate->choseUsAt = t.d->manualClock().wallNow() + platform::seconds(1); },
         2, "a status item click or document open chose Quillmar"},
        {"a click just now", [](HandbackTest& t) { t.desktop->clickAge = 0.1; }, 2, "a click just now chose Quillmar"},
        {"too late", [](HandbackTest&) {}, 12, "too long after the launch to be its doing"},
        {"the other app quit", [](HandbackTest& t) { t.desktop->quit.insert(4242); }, 2, "no app to hand back to"},
        {"the other app hid", [](HandbackTest& t) { t.desktop->hidden.insert(4242); }, 2, "the previous app is hidden"},
        {"switched off", [](HandbackTest&) { setenv("QMR_NO_FOCUS_HANDBACK", "1", 1); }, 2, "hand-back off"},
    };
    for (const auto& c : cases) {
        // Every case expects exactly one line in the log, so the lines of the case before must be
        // gone.
        qmtest::resetTestHome();
        unsetenv("QMR_NO_FOCUS_HANDBACK");
        // A delegate that has been armed once does not arm again, so each case needs a new one,
        // with a new desktop that has no apps marked quit or hidden.
        delegate = std::make_shared<AppDelegate>(app, nullptr);
        desktop = std::make_shared<qmtest::FakeFrontApps>();
        desktop->front = editor;
        delegate->frontApps = desktop;
        delegate->armBackgroundLaunchHandback();
        c.set(*this);
        activate(c.after);
        auto lines = handbackLines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        // The closing parenthesis is part of the search, so a longer reason that merely begins the
        // same way does not pass.
        EXPECT_NE(lines[0].find(std::string("; kept (") + c.reason + ")"), std::string::npos) << c.name << ": " << lines[0];
        EXPECT_TRUE(desktop->activated.empty()) << c.name;
        EXPECT_FALSE(delegate->backgroundRestoreAt) << c.name;
    }
}

TEST_F(HandbackTest, OurselvesInFrontFallsBackToTheWindowOrder) {
    // Uses the real process number of the test program, so that the front app is recognised as the
    // application itself.
    desktop->front = platform::FrontApp{static_cast<long>(::getpid()), "quillmar", 1};
    desktop->byWindowOrder = editor;
    delegate->armBackgroundLaunchHandback();
    EXPECT_EQ(delegate->backgroundFrontSeen, "; front app before: Quillmar itself, by window order: editor");
    activate(1);
    EXPECT_EQ(desktop->activated.size(), 1u);

    // Nothing reported in front and nothing by window order (as on Wayland).
    auto blind = std::make_shared<AppDelegate>(app, nullptr);
    // A new fake desktop has neither a front app nor a window order set.
    blind->frontApps = std::make_shared<qmtest::FakeFrontApps>();
    blind->armBackgroundLaunchHandback();
    EXPECT_EQ(blind->backgroundFrontSeen, "; front app before: none reported");
    blind->applicationDidBecomeActive();
    // The first delegate wrote to the same log, so only the last line belongs to this one.
    EXPECT_NE(handbackLines().back().find("; kept (no app to hand back to)"), std::string::npos);
}

// Tries arming without the environment variable, then with it but with the application already
// active. Neither attempt may record a front app or lead to a log line.
TEST_F(HandbackTest, OnlyABackgroundLaunchWhileInactiveArmsAndOnlyOnce) {
    unsetenv("VK_BACKGROUND_LAUNCH");
    delegate->armBackgroundLaunchHandback();
    activate(1);
    setenv("VK_BACKGROUND_LAUNCH", "1", 1);
    app.active = true;
    delegate->armBackgroundLaunchHandback();
    activate(1);
    EXPECT_TRUE(handbackLines().empty());
    EXPECT_TRUE(delegate->backgroundFrontSeen.empty());

    app.active = false;
    delegate->armBackgroundLaunchHandback();
    // Twenty seconds is beyond the 12 s that already counts as too late, so this activation ends
    // the arming and the next attempt finds it used up.
    activate(20); // kept: too late, and disarmed
    delegate->armBackgroundLaunchHandback();
    EXPECT_FALSE(delegate->backgroundRestoreAt) << "arming happens once per process";
}

// ---- the kits

namespace {

// Builds a token whose part before the dot is base64 of a JSON object holding only the expiry
// time. The expiry is reckoned from the dispatcher's clock, so it is relative to virtual time
// rather than the machine's.
std::string tokenExpiringIn(double seconds) {
    double exp = platform::secondsSince1970(platform::Dispatch::clock().wallNow()) + seconds;
    return platform::crypto::base64Encode(nlohmann::json{{"exp", exp}}.dump()) + ".signature";
}

class KitHooksTest : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    qmtest::FakeApplication app;
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>(app, nullptr);
    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        // Starts switched on, so a test that finds it off knows the setup call turned it off.
        Feedback::recordsEnabled = true;
    }
    void TearDown() override {
        unsetenv("QMR_TEST");
        // Feedback's settings are static and outlive the fixture, so the token hook and the switch
        // are put back for the next test.
        Feedback::accountToken.reset();
        Feedback::recordsEnabled = true;
    }
};

} // namespace

TEST_F(KitHooksTest, ATestLaunchLeavesUpdatesAndFailureRecordsOff) {
    setenv("QMR_TEST", "1", 1);
    delegate->setupAutoUpdate();
    delegate->setupFeedback();
    // A log that cannot be read becomes an empty text, which then fails the search below instead
    // of being dereferenced.
    auto log = platform::FileIO::read(platform::Paths::logsDir() / "reader.log").value_or("");
    EXPECT_NE(log.find("updates: off for this test launch (QMR_TEST)"), std::string::npos);
    EXPECT_TRUE(delegate->updateFeedKey.empty());
    EXPECT_FALSE(Feedback::recordsEnabled);
    EXPECT_EQ(Feedback::appKey.get(), "quillmar");
}

// The two lookups agree on a known identifier and differ on an unknown one: the update key falls
// back to the part after the last dot, or the whole name without a dot, while the feedback key is
// empty.
TEST_F(KitHooksTest, FeedKeysComeFromTheFamilyTableElseTheLastComponent) {
    EXPECT_EQ(AppDelegate::updateFeedKeyFor("com.lumevaro.quillmar"), "quillmar");
    EXPECT_EQ(AppDelegate::updateFeedKeyFor("org.example.Viewer"), "Viewer");
    EXPECT_EQ(AppDelegate::updateFeedKeyFor("plain"), "plain");
    EXPECT_EQ(AppDelegate::feedbackProductKey("com.lumevaro.quillmar"), "quillmar");
    EXPECT_EQ(AppDelegate::feedbackProductKey("org.example.Viewer"), "");
}

TEST_F(KitHooksTest, WithoutTheDeploymentsIngestKeyNothingIsRecordedForSending) {
    delegate->setupFeedback();
    EXPECT_FALSE(delegate->ingestKey);
    EXPECT_FALSE(Feedback::recordsEnabled);
}

// The cases lie on either side of the minute, with 30 s refused and 120 s offered; the exact
// boundary is not pinned down here.
TEST_F(KitHooksTest, OnlyATokenWithMoreThanAMinuteLeftIsOffered) {
    auto secrets = qmtest::FakeSecretStore::install();
    delegate->setupFeedback();
    struct Case {
        double expiresIn;
        bool offered;
    };
    for (Case c : {Case{30, false}, Case{120, true}}) {
        std::string token = tokenExpiringIn(c.expiresIn);
        ASSERT_TRUE(secrets->write("com.lumevaro.quillmar.account", "token", token).ok());
        std::optional<std::string> got;
        bool answered = false;
        // The callback fills local variables by reference, so the answer has to arrive before this
        // call returns, which the assertion after it checks.
        Feedback::currentAccountToken([&](std::optional<std::string> t) {
            answered = true;
            got = std::move(t);
        });
        ASSERT_TRUE(answered);
        EXPECT_EQ(got.has_value(), c.offered) << c.expiresIn;
        if (c.offered) {
            EXPECT_EQ(*got, token);
        }
        auto log = platform::FileIO::read(platform::Paths::logsDir() / "reader.log").value_or("");
        EXPECT_EQ(log.find(token), std::string::npos) << "never logged";
    }
}
