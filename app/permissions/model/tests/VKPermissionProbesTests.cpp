// The probes read the process's privacy system (a fake here); the pane links,
// their routing and the settle clock are pure.
#include "app/permissions/model/VKPermissionProbes.h"

#include "platform/privacy/PrivacySystem.h"
#include "platform/testing/FakePrivacySystem.h"

#include <gtest/gtest.h>

#include <set>

namespace P = VKPermissionProbes;
using platform::privacy::InputAccess;

namespace {

// Puts a fresh fake in place as the process-wide privacy system before the test body, so the
// probes read what the test writes into it. Passing null afterwards withdraws it, so no later test
// reads this one's values.
class ProbesOverFake : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::FakePrivacySystem> fake = std::make_shared<qmtest::FakePrivacySystem>();
    void SetUp() override { platform::privacy::setSystemForTesting(fake); }
    void TearDown() override {
        platform::privacy::setSystemForTesting(nullptr);
        // The settle time is a global and one test here lowers it to 30. The pure settle test
        // asserts 180 before using its table, so a value left behind would stop it.
        P::screenCaptureSettleSeconds = 180;
    }
};

TEST(VKPermissionProbesPanes, LinksAreDistinctKitLinksWithPanelsForFour) {
    struct Case {
        const std::string &link;
        const char *text;
        // nullopt marks a link with no panel to open. openPane answers false for such a link, as
        // the full-disk case further down shows.
        std::optional<std::string> panel;
    } cases[] = {
        {P::Pane::accessibility(), "vk-settings:accessibility", "universal-access"},
        {P::Pane::screenRecording(), "vk-settings:screen-recording", "applications"},
        {P::Pane::inputMonitoring(), "vk-settings:input-monitoring", std::nullopt},
        {P::Pane::fullDisk(), "vk-settings:full-disk-access", std::nullopt},
        {P::Pane::microphone(), "vk-settings:microphone", "microphone"},
        {P::Pane::camera(), "vk-settings:camera", "camera"},
        {P::Pane::automation(), "vk-settings:automation", std::nullopt},
        {P::Pane::loginItems(), "vk-settings:login-items", std::nullopt},
    };
    std::set<std::string> seen;
    for (const auto &c : cases) {
        EXPECT_EQ(c.link, c.text);
        // With a start position of 0, rfind can match at index 0 alone, so this is a "starts with"
        // check on the scheme and its colon.
        EXPECT_EQ(c.link.rfind(std::string(P::kPaneScheme) + ":", 0), 0u) << c.link;
        EXPECT_TRUE(seen.insert(c.link).second) << c.link;
        EXPECT_EQ(P::Pane::settingsPanel(c.link), c.panel) << c.link;
    }
    // The whole link is compared: case and trailing characters make another pane.
    EXPECT_EQ(P::Pane::settingsPanel("vk-settings:Accessibility"), std::nullopt);
    EXPECT_EQ(P::Pane::settingsPanel("VK-settings:camera"), std::nullopt);
    EXPECT_EQ(P::Pane::settingsPanel("vk-settings:camera "), std::nullopt);
    EXPECT_EQ(P::Pane::settingsPanel(""), std::nullopt);
}

// The reroute needs three things at once: the exact accessibility link, denied, and on. With one
// flag missing, or a link that differs by case or a trailing "?", paneFor hands the link back
// unchanged, even if it names no known pane.
TEST(VKPermissionProbesPanes, OnlyAccessibilityWithBothFlagsRoutesToInputMonitoring) {
    const std::string &ax = P::Pane::accessibility();
    struct Case {
        std::string link;
        bool denied, on;
        std::string want;
    } cases[] = {
        {ax, true, true, P::Pane::inputMonitoring()},
        {ax, true, false, ax},
        {ax, false, true, ax},
        {ax, false, false, ax},
        {P::Pane::inputMonitoring(), true, true, P::Pane::inputMonitoring()},
        {P::Pane::screenRecording(), true, true, P::Pane::screenRecording()},
        {"vk-settings:Accessibility", true, true, "vk-settings:Accessibility"},
        {ax + "?", true, true, ax + "?"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(P::paneFor(c.link, c.denied, c.on), c.want)
            << c.link << " denied=" << c.denied << " on=" << c.on;
}

// The new name starts at 27 itself, not after it. Called without a version, the function gives the
// older name here.
TEST(VKPermissionProbesPanes, AccessibilityPaneIsRenamedFromVersion27) {
    EXPECT_EQ(P::accessibilityPaneName(), "Accessibility");
    EXPECT_EQ(P::accessibilityPaneName(26), "Accessibility");
    EXPECT_EQ(P::accessibilityPaneName(27), "Device Control and Data Access");
    EXPECT_EQ(P::accessibilityPaneName(30), "Device Control and Data Access");
}

// The time left is 180 minus the smaller of the two ages, and not below 0. For an uptime of 200
// and a login 30 seconds ago the smaller is 30, which leaves 150.
TEST(VKPermissionProbesSettle, TheSmallerOfUptimeAndLoginCounts) {
    // The expected numbers in the table are worked out from 180, so a different global would make
    // the rows meaningless.
    ASSERT_EQ(P::screenCaptureSettleSeconds, 180);
    struct Case {
        double uptime;
        std::optional<double> sinceLogin;
        double remaining;
    } cases[] = {
        {200, std::nullopt, 0},                  // unknown login: the uptime alone
        {100, std::nullopt, 80}, {200, 30, 150}, // a recent login restarts the wait
        {100, 500, 80},                          // a recent boot too
        {180, 900, 0},                           // exactly the settle time is settled
        {179.5, 900, 0.5},       {0, 0, 180},
    };
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(P::screenCaptureSettleRemaining(c.uptime, c.sinceLogin), c.remaining)
            << c.uptime << " / " << c.sinceLogin.value_or(-1);
        // The yes/no answer has to agree with the remaining time: settled means exactly 0 left, so
        // half a second short at 179.5 is still unsettled.
        EXPECT_EQ(P::screenCaptureSettled(c.uptime, c.sinceLogin), c.remaining == 0)
            << c.uptime << " / " << c.sinceLogin.value_or(-1);
    }
}

TEST_F(ProbesOverFake, SettleTimeIsSettableAndTheClocksComeFromTheSystem) {
    fake->uptime = 1000;
    fake->login = 1'700'000'000;
    // From here the wait is 30 seconds: an uptime of 10 with an unknown login leaves 20.
    P::screenCaptureSettleSeconds = 30;
    EXPECT_DOUBLE_EQ(P::screenCaptureSettleRemaining(10, std::nullopt), 20);
    EXPECT_DOUBLE_EQ(P::uptimeSeconds(), 1000);
    // The login lies far in the past, so the uptime decides: settled.
    EXPECT_TRUE(P::screenCaptureSettled());
    // Without arguments both clocks are read again on the call. The login is long past, so the
    // uptime of 12 decides and 30 - 12 = 18 remain.
    fake->uptime = 12;
    EXPECT_DOUBLE_EQ(P::screenCaptureSettleRemaining(), 18);
}

TEST_F(ProbesOverFake, SecondsSinceLoginIsNeverNegativeAndUnknownStaysUnknown) {
    // The fake has no login time yet. The answer must stay unknown and not turn into 0, because 0
    // would mean "just logged in" and start a full wait.
    EXPECT_EQ(P::secondsSinceLogin(1'700'000'100.5), std::nullopt);
    fake->login = 1'700'000'000;
    EXPECT_EQ(P::secondsSinceLogin(1'700'000'100.5), 100.5);
    // This moment lies 1000 seconds before the login, as after a clock change. A negative age
    // would stretch the wait beyond the settle time, so it is held at 0.
    EXPECT_EQ(P::secondsSinceLogin(1'699'999'000), 0.0);
    const auto live = P::secondsSinceLogin();
    ASSERT_TRUE(live.has_value());
    EXPECT_GT(*live, 0);
}

TEST_F(ProbesOverFake, ProbesReadTheSystemWithThisApplicationsId) {
    EXPECT_FALSE(P::accessibility());
    EXPECT_FALSE(P::screenRecording());
    EXPECT_FALSE(P::canReadOtherWindows());
    fake->accessibility = true;
    fake->otherWindows = true;
    // Screen capture is granted by application id, so a filled list is not enough: the probe turns
    // true once this application's own id is in it.
    fake->screenCaptureApps = {"com.lumevaro.other"};
    EXPECT_TRUE(P::accessibility());
    EXPECT_TRUE(P::canReadOtherWindows());
    EXPECT_FALSE(P::screenRecording()) << "another application's grant is not ours";
    fake->screenCaptureApps.insert("com.lumevaro.quillmar");
    EXPECT_TRUE(P::screenRecording());
    EXPECT_TRUE(P::fullDiskAccess());
}

// The two answers are not opposites. While access is undetermined the tap cannot be created, yet
// nothing has been denied, so a caller must not take a failed tap for a refusal.
TEST_F(ProbesOverFake, InputAccessDecidesTheTapAndOnlyADenialIsDenied) {
    struct Case {
        InputAccess access;
        bool tap, denied;
    } cases[] = {
        {InputAccess::granted, true, false},
        {InputAccess::denied, false, true},
        {InputAccess::undetermined, false, false},
    };
    for (const auto &c : cases) {
        fake->input = c.access;
        EXPECT_EQ(P::canCreateListenOnlyEventTap(), c.tap) << int(c.access);
        EXPECT_EQ(P::listenEventDenied(), c.denied) << int(c.access);
    }
}

TEST_F(ProbesOverFake, OpenPaneOpensTheMappedPanelOnly) {
    EXPECT_TRUE(P::openPane(P::Pane::accessibility()));
    EXPECT_TRUE(P::openPane(P::Pane::camera()));
    EXPECT_FALSE(P::openPane(P::Pane::fullDisk()));
    EXPECT_FALSE(P::openPane("vk-settings:nothing"));
    // The list also proves that the full-disk link and the unknown link never reached the system,
    // and that the panels were opened in call order.
    EXPECT_EQ(fake->panelsOpened, (std::vector<std::string>{"universal-access", "camera"}));
    // A mapped link is not enough for success: when the system fails to open the panel, openPane
    // passes that failure on.
    fake->panelOpens = false;
    EXPECT_FALSE(P::openPane(P::Pane::microphone()));
}

} // namespace
