// The update settings controls' rules: which switches matter under which
// settings, what one toggle writes, and the status line's place in the
// chain of status handlers.
#include "app/update/VKUpdateControls.h"
#include "app/update/tests/UpdateTestSupport.h"

namespace {

using namespace qmupdatetest;
using Switch = VKUpdateControls::Switch;

// Exercises the update settings switches: toggles go in through anyToggled or masterToggled, are
// written to VKUpdate's stored settings, and come back from switches() as pairs of on and enabled.
// Status text runs the other way: a call to VKUpdate::onStatus reaches the handler that was there
// before make(), and the controls' own line follows once the dispatcher runs. Settings and
// handlers that the controls should start from are therefore put in place before make().
class UpdateControlsTest : public UpdateTest {};

// The position of a switch is its stored setting, while enabled depends on the settings above it:
// download needs check, install needs check and download, silent needs all three. Settings of
// {true, false, true, false} give install {true, false}, still on but disabled. The master is on
// in the first row alone, where check, download and install are all on.
TEST(UpdateControlsRulesTest, WhichSwitchesAreEnabled) {
    struct Case {
        const char *label;
        VKUpdateControls::Settings settings;
        VKUpdateControls::Switches expected; // master, check, download, install, silent
    };
    const Case cases[] = {
        {"everything on",
         {true, true, true, true},
         {{true, true}, {true, true}, {true, true}, {true, true}, {true, true}}},
        {"checking off disables the three below it, whatever they hold",
         {false, true, true, true},
         {{false, true}, {false, true}, {true, false}, {true, false}, {true, false}}},
        {"download off disables install and silent",
         {true, false, true, false},
         {{false, true}, {true, true}, {false, true}, {true, false}, {false, false}}},
        {"install off: silent disabled and shows its stored setting",
         {true, true, false, true},
         {{false, true}, {true, true}, {true, true}, {false, true}, {true, false}}},
        {"all off, silent on",
         {false, false, false, true},
         {{false, true}, {false, true}, {false, false}, {false, false}, {true, false}}},
    };
    for (const Case &c : cases) {
        const auto got = VKUpdateControls::switchesFor(c.settings);
        EXPECT_EQ(got.master, c.expected.master) << c.label;
        EXPECT_EQ(got.check, c.expected.check) << c.label;
        EXPECT_EQ(got.download, c.expected.download) << c.label;
        EXPECT_EQ(got.install, c.expected.install) << c.label;
        EXPECT_EQ(got.silent, c.expected.silent) << c.label;
    }
}

TEST_F(UpdateControlsTest, OneToggleWritesAllFour) {
    VKUpdate::setAutoCheck(true);
    VKUpdate::setAutoDownload(true);
    VKUpdate::setAutoInstall(false);
    VKUpdate::setSilentWhenActive(true);
    auto controls = VKUpdateControls::make("Quillmar");
    // Install is off, so silent is disabled although its stored setting is on; the toggle below
    // has to carry that position through.
    ASSERT_EQ(controls->switches().silent, (Switch{true, false}));

    // The keys are cleared first, so each one written shows.
    for (const char *key : kAllUpdateKeys)
        VKUpdate::defaults().remove(key);
    // Runs what the writes above queued, so it falls into the count taken next and the difference
    // measured later comes from the toggle alone.
    dispatcher->runUntilIdle();
    const int before = record->policyChanges;
    // Only download moved (off); the disabled silent switch is written too,
    // from its position.
    controls->anyToggled(true, false, false, true);
    dispatcher->runUntilIdle();
    EXPECT_EQ(record->policyChanges - before, 4) << "one announcement per write";
    for (const char *key : {VKUpdate::kAutoCheck, VKUpdate::kAutoDownload, VKUpdate::kAutoInstall,
                            VKUpdate::kSilentWhenActive})
        EXPECT_TRUE(VKUpdate::defaults().get(key).has_value()) << key << " written";
    EXPECT_TRUE(VKUpdate::autoCheck());
    EXPECT_FALSE(VKUpdate::autoDownload());
    EXPECT_FALSE(VKUpdate::autoInstall());
    EXPECT_TRUE(VKUpdate::silentWhenActive());
    EXPECT_EQ(controls->switches().install, (Switch{false, false}));
}

TEST_F(UpdateControlsTest, TheMasterMovesThreeAndLeavesSilent) {
    VKUpdate::setSilentWhenActive(true);
    auto controls = VKUpdateControls::make("Quillmar");
    // This test has stored silent alone, so the master's position comes from three keys with no
    // value.
    ASSERT_TRUE(controls->switches().master.on) << "absent keys read on";
    int changes = 0;
    controls->onChange = [&changes] { ++changes; };

    controls->masterToggled(false);
    EXPECT_FALSE(VKUpdate::autoCheck());
    EXPECT_FALSE(VKUpdate::autoDownload());
    EXPECT_FALSE(VKUpdate::autoInstall());
    EXPECT_TRUE(VKUpdate::silentWhenActive());
    const auto &off = controls->switches();
    EXPECT_EQ(off.master, (Switch{false, true}));
    EXPECT_EQ(off.check, (Switch{false, true}));
    EXPECT_FALSE(off.download.enabled || off.install.enabled || off.silent.enabled);
    // Three settings were written but onChange ran once, and it had run by the time masterToggled
    // returned, with no dispatcher step between.
    EXPECT_EQ(changes, 1);

    controls->masterToggled(true);
    EXPECT_TRUE(VKUpdate::fullyAutomatic());
    EXPECT_TRUE(VKUpdate::silentWhenActive());
    // Silent kept its stored setting while disabled, so it is on and usable again as soon as the
    // three above it are on.
    EXPECT_EQ(controls->switches().silent, (Switch{true, true}));
}

TEST_F(UpdateControlsTest, TheStatusLineJoinsTheChain) {
    std::vector<std::string> order;
    // Set before make(), because the controls link to the handler they find in place.
    VKUpdate::onStatus = [&order](const std::string &s) { order.push_back("before: " + s); };
    auto controls = VKUpdateControls::make("Quillmar");
    EXPECT_EQ(controls->status(), "v1.2 (100)");
    EXPECT_EQ(controls->masterTitle(), "Automatically keep Quillmar up to date");
    EXPECT_EQ(controls->silentTitle(), "Install updates silently, even while I'm using Quillmar");
    // Captures the local pointer by reference. A copy of the shared pointer inside the object's
    // own callback would keep the object alive, and the expired() check below would fail.
    controls->onChange = [&] { order.push_back("label: " + controls->status()); };

    VKUpdate::onStatus("checked 3:04pm \u00B7 up to date");
    EXPECT_EQ(order, std::vector<std::string>{"before: checked 3:04pm \u00B7 up to date"})
        << "the label changes in a later main-queue step";
    dispatcher->runUntilIdle();
    EXPECT_EQ(order.back(), "label: checked 3:04pm \u00B7 up to date");
    EXPECT_EQ(controls->status(), "checked 3:04pm \u00B7 up to date");

    // Any toggle puts the version back.
    controls->anyToggled(true, true, true, false);
    // Read without running the dispatcher: unlike a status text, a toggle changes the line at
    // once.
    EXPECT_EQ(controls->status(), "v1.2 (100)");

    // Once the controls are gone their link only passes the text on, to the
    // handler before it and through a second controls' link.
    std::weak_ptr<VKUpdateControls> gone = controls;
    controls.reset();
    // Made after the first controls are gone, so the text has to pass through their leftover link
    // to reach the first handler.
    auto second = VKUpdateControls::make("Quillmar");
    order.clear();
    VKUpdate::onStatus("feed unreachable");
    dispatcher->runUntilIdle();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(order, std::vector<std::string>{"before: feed unreachable"});
    EXPECT_EQ(second->status(), "feed unreachable");
}

TEST_F(UpdateControlsTest, CheckNowIsACheckAPersonAskedFor) {
    // Nothing listens at this port: the check ends unreachable, and a person
    // who asked is told.
    VKUpdate::feedBase = "https://127.0.0.1:1";
    auto controls = VKUpdateControls::make("Quillmar");
    controls->checkNow();
    dispatcher->runUntilIdle();
    ASSERT_EQ(record->statuses.size(), 1u);
    EXPECT_NE(record->statuses[0].find("feed unreachable"), std::string::npos);
    ASSERT_EQ(record->alerts.size(), 1u);
    EXPECT_EQ(record->alerts[0].first, "Couldn't reach the update feed");
    // The recording handler and the controls share one chain, so both end with the same text.
    EXPECT_EQ(controls->status(), record->statuses[0]);
}

} // namespace
