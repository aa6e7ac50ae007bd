/*
 * Drives the permission screen through the scenes it builds, with outside effects replaced by
 * recording hooks and time moved by hand. The fixture keeps the inputs as plain fields and builds
 * a new screen value from them for each look, while a shared state object carries what must
 * outlive a build: the ask, the seconds waited, a check in flight and a restart. Building a scene
 * also starts or stops the waiting clock, so some tests build one and drop the result. Hooks,
 * statuses and stored marks outlive a single test, which is why they are reset on both sides of
 * it.
 */
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKLegacyIdentityRepair.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"
#include "app/permissions/screens/DragGuide.h"
#include "app/permissions/screens/PermissionScreen.h"
#include "app/permissions/screens/VKDragCompanion.h"
#include "platform/Bundle.h"
#include "platform/testing/FakePrivacySystem.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;
using Wizard = VKPermissionWizard;
namespace Pane = VKPermissionProbes::Pane;

namespace {

// The red channel tells the brand's colours apart and the green one shows which appearance was
// asked for: stepColor(0.1) gives {0.1, 1, 0.5, 1} for dark and {0.1, 0, 0.5, 1} for light.
VKColorFn stepColor(double red) {
    return [red](bool dark) { return VKColor{red, dark ? 1.0 : 0.0, 0.5, 1}; };
}

// The mark is only a path to recognise an image item by; the hero test counts the items that carry
// it.
VKWizardBrand stepBrand() {
    return VKWizardBrand::make(stepColor(0.1), stepColor(0.2), stepColor(0.3), std::nullopt,
                               stepColor(0.4), stepColor(0.5),
                               [](bool) { return fs::path("mark.png"); });
}

// A permission on a pane without a + hint (so the wait line is the bare one).
VKPermission stepPermission(const std::string &id = "mic",
                            const std::string &pane = Pane::microphone()) {
    VKPermission p;
    p.id = id;
    p.title = "Microphone";
    p.benefit = "Lets you dictate.";
    p.bullets = {"Only while you hold the key."};
    p.boundary = "Never records in the background.";
    p.settingsURL = pane;
    // The probe stays false throughout. Tests switch the grant with the fixture's `granted` field,
    // which screen() hands over as isGranted.
    p.probe = [] { return false; };
    return p;
}

// Compares whole texts, so a longer line that merely contains `text` is no match. An absence check
// on words that may sit inside a longer line needs hasTextContaining instead.
bool hasText(const VKScene &scene, const std::string &text) {
    const auto all = scene.texts();
    return std::find(all.begin(), all.end(), text) != all.end();
}

bool hasTextContaining(const VKScene &scene, const std::string &part) {
    const auto all = scene.texts();
    return std::any_of(all.begin(), all.end(),
                       [&part](const std::string &t) { return t.find(part) != t.npos; });
}

// The one item that shows the status line, whichever tag it carries.
const VKSceneItem *statusItem(const VKScene &scene) {
    if (const auto *item = scene.item("wait-line"))
        return item;
    return scene.item("status");
}

bool hasLink(const VKSceneText &text) {
    return std::any_of(text.runs.begin(), text.runs.end(), [](const VKTextRun &run) {
        // Target and wording must sit on the same run. An unset link compares unequal to a string,
        // so plain runs need no check of their own.
        return run.link == std::string(PermissionScreen::quitAndReopenURL) &&
               run.text == "Quit and Reopen";
    });
}

// Writes just the start of a PNG, up to the end of the header fields, with no checksum and no
// pixels. That is enough for code that reads the dimensions and no use for decoding a picture. The
// folders above the file are created as needed.
void writePngHeader(const fs::path &file, std::uint32_t width, std::uint32_t height) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.write(reinterpret_cast<const char *>(signature), 8);
    const unsigned char chunk[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    out.write(reinterpret_cast<const char *>(chunk), 8);
    for (std::uint32_t v : {width, height}) {
        // PNG stores numbers with the highest byte first: 600 is written as 0, 0, 2, 88.
        const unsigned char b[4] = {
            static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        out.write(reinterpret_cast<const char *>(b), 4);
    }
    const unsigned char rest[5] = {8, 6, 0, 0, 0};
    out.write(reinterpret_cast<const char *>(rest), 5);
}

// Each test changes the fields below, then looks at a new scene or presses a control and reads
// what the hooks recorded. Members that the hooks capture through `this` must outlive them, so
// TearDown empties those hooks before the fixture goes.
class PermissionStepScreen : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        Wizard::resetForTesting();
        privacy = std::make_shared<qmtest::FakePrivacySystem>();
        platform::privacy::setSystemForTesting(privacy);
        scratch = qmtest::makeScratchDir("stepscreen");
        // Keeps the restart record in this test's scratch folder instead of the place used outside
        // tests.
        Wizard::StaleRestarts::fileURLOverride = scratch / "stale-grant-restarts.json";
        Wizard::setCatalogue(product, std::nullopt, {stepPermission()});
        // Reports the relaunch as started without running anything; tests inspect the script's
        // text.
        Wizard::startRelauncher = [this](const std::string &script) {
            relaunchScripts.push_back(script);
            return true;
        };
        // Counts the request instead of ending the process, so a test can go on and look at the
        // screen that a surviving process would show.
        Wizard::terminateApp = [this] {
            // The relaunch-tried mark must already be there when this process
            // would end.
            markSetAtQuit = Wizard::relaunchAttempted("mic");
            ++quits;
            return true;
        };
        // Empty by default, so the clock can run without a fresh check or a restart. Tests of
        // those paths install their own hooks.
        Wizard::freshProcessGrants = {};
        Wizard::restartThisProcess = {};
        // No settings process is reported, so whatever runs on the test machine cannot change the
        // restart line.
        VKSystemSettingsRefresh::instancesForTesting = [](const std::string &) {
            return std::vector<VKSystemSettingsRefresh::Instance>{};
        };
        VKSystemSettingsRefresh::openLinkHook = [this](const std::string &link) {
            opened.push_back(link);
            return true;
        };
        VKSystemSettingsRefresh::lastOpenedPane.reset();
        VKSystemSettingsRefresh::Status::shared().restartedAt.reset();
        VKLegacyIdentityRepair::Status::shared().clearedServices.clear();
        PermissionScreen::twinNames() = {};
        PermissionScreen::listedNames() = {};
        PermissionScreen::openExternalLink() = [this](const std::string &url) {
            external.push_back(url);
        };
        PermissionScreen::revealInFileManager() = [this](const std::string &path) {
            revealed.push_back(path);
        };
        VKDragCompanion::shared().resetForTesting();
        clearMarks();
        state->changed = [this] { ++changes; };
        // Each tick goes to a newly built screen, so it sees the fixture's fields as they are at
        // that second and not as they were when the clock started.
        state->onTick = [this] { screen().tick(); };
    }
    void TearDown() override {
        state.reset();
        clearMarks();
        PermissionScreen::twinNames() = {};
        PermissionScreen::listedNames() = {};
        PermissionScreen::openExternalLink() = {};
        PermissionScreen::revealInFileManager() = {};
        VKSystemSettingsRefresh::instancesForTesting = {};
        VKSystemSettingsRefresh::openLinkHook = {};
        VKSystemSettingsRefresh::Status::shared().restartedAt.reset();
        VKLegacyIdentityRepair::Status::shared().clearedServices.clear();
        Wizard::freshProcessGrants = {};
        Wizard::restartThisProcess = {};
        Wizard::startRelauncher = {};
        Wizard::terminateApp = {};
        Wizard::StaleRestarts::fileURLOverride.reset();
        platform::Bundle::setResourcesDirForTesting({});
        platform::privacy::setSystemForTesting(nullptr);
        Wizard::resetForTesting();
    }
    // Marks are kept outside the fixture, so they are removed before and after each test. The ids
    // are those the tests give their permissions; a test that brings in a new id must add it here,
    // or its relaunch mark can reach later tests. The state table also calls this for every row.
    void clearMarks() {
        for (const char *id : {"mic", "acc", "login", "drag"})
            Wizard::clearRelaunchAttempted(id);
        vkStore().remove("VKSystemSettingsRefresh.identityEpoch.quillmar");
        vkStore().remove(Wizard::RestartSurvival::pendingKey());
        vkStore().remove(Wizard::RestartSurvival::failuresKey());
    }

    // The screen as the root view builds it on each refresh.
    PermissionScreen screen() {
        PermissionScreen s{VKResolvedBrand(stepBrand(), true), true, product, permission};
        // Counted from 0: index 2 of 5 is shown as "Step 3 of 5".
        s.index = 2;
        s.total = 5;
        s.isGranted = granted;
        s.isTickedDead = tickedDead;
        s.forcedDidAsk = forcedDidAsk;
        s.forcedRelaunched = forcedRelaunched;
        s.forcedLegacyNotice = forcedLegacyNotice;
        s.onSkip = [this] { ++skips; };
        s.onContinue = [this] { ++continues; };
        s.state = state;
        return s;
    }
    // The width is always 660, and the centring checks rely on it: 330 is the middle. Tests about
    // scrolling call screen().scene with a height of 600 themselves.
    VKScene scene(double height = 2000) { return screen().scene(660, height); }
    void press(const std::string &id) {
        // The scene is held in a local because `control` points into it and must stay valid while
        // the action runs.
        const VKScene s = scene();
        const auto *control = s.control(id);
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // with nothing pressed.
        ASSERT_NE(control, nullptr) << id;
        control->action();
    }
    // Goes one second at a time, so that whatever a tick sets off has taken effect before the next
    // second begins.
    void advanceSeconds(int n) {
        for (int i = 0; i < n; ++i)
            dispatcher->advance(platform::seconds(1));
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::shared_ptr<qmtest::FakePrivacySystem> privacy;
    fs::path scratch;
    VKWizardProduct product = VKWizardProduct::make("Quillmar", "quillmar");
    VKPermission permission = stepPermission();
    // Read by screen() on every build. A change therefore shows from the next scene or tick and
    // needs no other call.
    bool granted = false, tickedDead = false, forcedDidAsk = false, forcedRelaunched = false,
         forcedLegacyNotice = false;
    std::shared_ptr<PermissionScreenState> state = std::make_shared<PermissionScreenState>();
    // What the hooks from SetUp saw, in the order of the calls: relaunch scripts, settings links
    // opened, links sent outside and files revealed.
    std::vector<std::string> relaunchScripts, opened, external, revealed;
    int quits = 0, skips = 0, continues = 0, changes = 0;
    bool markSetAtQuit = false;
};

// The bare wait line ends in a question because the link follows it. waitLine() returns it without
// the link, and the whole status text then adds " Quit and Reopen.".
const std::string kBareWait = "Switch on Quillmar in the list that just opened. This screen moves "
                              "on by itself. Still waiting after a minute?";
const std::string kRepairLine =
    "The repair above is the path here. This screen keeps checking, and the moment "
    "the grant really works it turns green.";
const std::string kRestarting =
    "This computer has switched it on. Restarting Quillmar so it can see that.";

} // namespace

// ---- the state table ---------------------------------------------------------

TEST_F(PermissionStepScreen, EachStateShowsItsBadgeBlocksButtonStatusSkipAndGuide) {
    // The rows fill this struct by position: first the five inputs, then badge, button label and
    // status text, then the parts expected to be present. A field added in the middle shifts the
    // meaning of every row.
    struct Case {
        const char *name;
        bool granted, tickedDead, asked, restarting, relaunchTried;
        const char *badge;
        const char *primary;
        std::string status;
        bool link, skip, guide, repair, guidance;
        bool arc;
    };
    const std::string cost = "Opens Settings at the Microphone list.";
    // The stale rows show how the stages differ. Without a relaunch mark the button offers the
    // relaunch and the status has no link; with the mark the button opens the pane and the link
    // appears. In all three the repair callout takes the place of the drag guide and the row
    // guidance.
    const std::vector<Case> cases = {
        {"granted", true, false, false, false, false, "Granted", "Continue", "Microphone is on.",
         false, false, false, false, false, false},
        {"not asked", false, false, false, false, false, "Optional", "Open Microphone Settings",
         cost, false, true, true, false, true, false},
        {"asked", false, false, true, false, false, "Optional", "Waiting for Settings",
         kBareWait + " Quit and Reopen.", true, true, true, false, true, true},
        {"restarting", false, false, true, true, false, "Optional", "Waiting for Settings",
         kRestarting, false, true, true, false, true, true},
        {"stale, relaunch pending", false, true, false, false, false, "Optional",
         "Relaunch Quillmar", kRepairLine, false, true, false, true, false, false},
        {"stale, relaunch tried", false, true, false, false, true, "Optional",
         "Open Microphone Settings", kRepairLine + " Quit and Reopen.", true, true, false, true,
         false, false},
        {"stale, tried, asked", false, true, true, false, true, "Optional", "Waiting for Settings",
         kRepairLine + " Quit and Reopen.", true, true, false, true, false, true},
    };
    // Optional, draggable and with a row to tick, so that the badge, the guide and the guidance
    // all have a reason to appear. Otherwise the rows that expect them absent would pass without
    // testing anything. The row is not called Quillmar because a sole row with the product's name
    // gets no introduction.
    permission.isOptional = true;
    permission.requiresManualDrag = true;
    permission.rowsToTick = {"Quillmar Helper"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        granted = c.granted;
        tickedDead = c.tickedDead;
        // A new state for each row, so no waited seconds carry over. The callbacks from SetUp stay
        // behind on the old one; this test only builds scenes and needs none.
        state = std::make_shared<PermissionScreenState>();
        state->didAskState = c.asked;
        state->restarting = c.restarting;
        clearMarks();
        if (c.relaunchTried)
            Wizard::markRelaunchAttempted("mic");

        const VKScene s = scene();
        ASSERT_NE(s.item("badge"), nullptr);
        EXPECT_TRUE(hasText(s, c.badge));
        EXPECT_FALSE(hasText(s, std::string(c.badge) == "Granted" ? "Optional" : "Granted"));
        ASSERT_NE(s.control("primary"), nullptr);
        EXPECT_EQ(s.control("primary")->label, c.primary);
        EXPECT_TRUE(s.control("primary")->isDefault);
        EXPECT_EQ(s.item("waiting-arc") != nullptr, c.arc);
        const auto *status = statusItem(s);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text.string(), c.status);
        EXPECT_EQ(hasLink(status->text), c.link);
        EXPECT_EQ(s.control("skip") != nullptr, c.skip);
        if (c.skip) {
            EXPECT_EQ(s.control("skip")->label, "Skip");
        }
        EXPECT_EQ(s.control("drag-tile") != nullptr, c.guide);
        EXPECT_EQ(s.item("drag-guide") != nullptr, c.guide);
        EXPECT_EQ(s.item("repair-callout") != nullptr, c.repair);
        EXPECT_EQ(hasText(s, "Turn on this entry:"), c.guidance);
        // The boundary callout shows in every state.
        EXPECT_TRUE(hasText(s, "Never records in the background."));
        EXPECT_TRUE(hasText(s, "Step 3 of 5"));
    }
}

TEST_F(PermissionStepScreen, RepairCalloutTellsRelaunchFirstThenTheThreeSteps) {
    tickedDead = true;
    const std::string relaunchText =
        "Settings already lists Quillmar as on, yet this computer is not honoring";
    const std::string stepOne =
        "Turn the Quillmar row off, and remove it with the minus button if one is shown.";
    VKScene s = scene();
    EXPECT_TRUE(hasText(s, "Turned on in Settings, but not working"));
    EXPECT_TRUE(hasTextContaining(s, relaunchText));
    EXPECT_FALSE(hasText(s, stepOne));

    // Takes the place of the stored relaunch mark, so the callout moves on to its second stage
    // without a relaunch.
    forcedRelaunched = true;
    s = scene();
    EXPECT_FALSE(hasTextContaining(s, relaunchText));
    EXPECT_TRUE(hasText(s, stepOne));
    EXPECT_TRUE(hasText(
        s, "Back here, click Enable Microphone: this computer adds this copy to the list."));
    // The step numbers are texts of their own, so this shows that the third step was laid out.
    EXPECT_TRUE(hasText(s, "3."));
}

TEST_F(PermissionStepScreen, GrantedShowsOnlyTheBoundaryUnderTheHeaderWhateverIsForced) {
    // Everything that could bring up a notice is set at once, and the grant must win over all of
    // it. The accessibility pane is used because the legacy notice can appear there, and two rows
    // because they would otherwise bring the "Turn on both" introduction.
    granted = true;
    tickedDead = true;
    forcedLegacyNotice = true;
    forcedDidAsk = true;
    permission = stepPermission("acc", Pane::accessibility());
    permission.isOptional = true;
    permission.rowsToTick = {"A", "B"};
    state->waitedSeconds = 90;
    const VKScene s = scene();
    EXPECT_TRUE(hasText(s, "Granted"));
    EXPECT_FALSE(hasText(s, "Optional"));
    for (const char *tag : {"legacy-notice", "repair-callout", "stale-row-hint"})
        EXPECT_EQ(s.item(tag), nullptr) << tag;
    EXPECT_FALSE(hasTextContaining(s, "Turn on both"));
    EXPECT_NE(s.item("boundary-callout"), nullptr);
    EXPECT_EQ(s.control("skip"), nullptr);
}

TEST_F(PermissionStepScreen, HeroReplacesTheMarkInTheHeader) {
    auto markCount = [](const VKScene &s) {
        return std::count_if(s.items.begin(), s.items.end(), [](const VKSceneItem &i) {
            return i.kind == VKSceneItem::Kind::image && i.image == fs::path("mark.png");
        });
    };
    const VKScene plain = scene();
    EXPECT_EQ(markCount(plain), 1);
    EXPECT_EQ(plain.item("hero"), nullptr);

    const fs::path hero = scratch / "hero.png";
    // The file has a header and no pixels, so the 200 points of width checked below can only come
    // from the header. Centred in 660, the picture starts at (660 - 200) / 2 = 230.
    writePngHeader(hero, 200, 100);
    permission.hero = [hero](bool) { return hero; };
    const VKScene withHero = scene();
    EXPECT_EQ(markCount(withHero), 0);
    ASSERT_NE(withHero.item("hero"), nullptr);
    EXPECT_EQ(withHero.item("hero")->frame.width, 200);
    EXPECT_EQ(withHero.item("hero")->frame.x, (660 - 200) / 2.0);
}

// ---- wait lines ---------------------------------------------------------------

TEST_F(PermissionStepScreen, WaitLineFollowsTwinsAndGainsTheSuffixFrom25Seconds) {
    struct Case {
        const char *name;
        std::vector<std::string> twins;
        int waited;
        std::string expected;
    };
    const std::string open = "Switch on Quillmar in the list that just opened. ";
    // Ends in a colon because the Quit and Reopen link comes next. It is expected from 25 seconds
    // on and only where a twin is named: the row without twins keeps the bare line even at 90
    // seconds.
    const std::string suffix =
        " Already on? This computer is reporting it only to a newly launched copy:";
    const std::vector<Case> cases = {
        {"no twins, long wait", {}, 90, kBareWait},
        {"listed twin, 24 s", {"quill old"}, 24, open + "Some lists show it as “quill old”."},
        {"listed twin, 25 s",
         {"quill old"},
         25,
         open + "Some lists show it as “quill old”." + suffix},
        {"other twin, 30 s",
         {"Quill Classic", "quill old"},
         30,
         open +
             "It may be listed as “Quill Classic”, the name of another copy of this app on this "
             "computer. "
             "Look for that row too." +
             suffix},
    };
    // The list says "Quill Old" and the twin is called "quill old", so the rows expect a match
    // that ignores case. In the last row one twin is listed and one is not, and the unlisted one
    // is named.
    PermissionScreen::listedNames() = [] { return std::vector<std::string>{"Quill Old"}; };
    std::string askedFor;
    state->didAskState = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Refers to the loop's row and to a local of this test, so it is replaced on every turn
        // and emptied in TearDown.
        PermissionScreen::twinNames() = [&c, &askedFor](const std::string &name) {
            askedFor = name;
            return c.twins;
        };
        state->waitedSeconds = c.waited;
        EXPECT_EQ(screen().waitLine(), c.expected);
        EXPECT_EQ(askedFor, "Quillmar");
        EXPECT_TRUE(hasLink(screen().statusLine()));
    }
}

TEST_F(PermissionStepScreen, WaitLineCarriesThePlusHintOnAPaneTheHelperServes) {
    permission = stepPermission("drag", Pane::screenRecording());
    // Taken from the same function the wizard uses, since the hint depends on where the test's
    // executable lies.
    const auto hint = Wizard::plusLine(permission, platform::Bundle::executablePath().string());
    ASSERT_TRUE(hint);
    state->didAskState = true;
    EXPECT_EQ(screen().waitLine(),
              "Switch on Quillmar in the list that just opened. " + *hint +
                  " This screen moves on by itself. Still waiting after a minute?");
    // "Q2" is in no list, so it is named as another copy. The hint then moves from the middle of
    // the line to its end and the sentence about moving on is dropped.
    PermissionScreen::listedNames() = [] { return std::vector<std::string>{}; };
    PermissionScreen::twinNames() = [](const std::string &) {
        return std::vector<std::string>{"Q2"};
    };
    EXPECT_EQ(screen().waitLine(),
              "Switch on Quillmar in the list that just opened. It may be listed as “Q2”, the "
              "name of another copy of this app on this computer. Look for that row too. " +
                  *hint);
}

// ---- the explanation ---------------------------------------------------------

TEST_F(PermissionStepScreen, RowIntroductionFollowsTheEntries) {
    struct Case {
        std::vector<std::string> rows;
        bool allRequired;
        std::optional<std::string> intro;
    };
    // The wording depends on the count and on whether every row is needed: "both" for two, the
    // number for three, "each one you want" when they are independent. One row gets the short form
    // unless it is simply the product's own name, which needs no introduction at all.
    const std::vector<Case> cases = {
        {{"A", "B"},
         true,
         "Turn on both of these entries. This computer treats them as separate apps, and Quillmar "
         "only works when "
         "both are on:"},
        {{"A", "B", "C"},
         true,
         "Turn on all 3 of these entries. This computer treats them as separate apps, and Quillmar "
         "only works "
         "when all of them are on:"},
        {{"A", "B"},
         false,
         "Turn on each one you want. This computer asks per app, so turning on one does not turn "
         "on the others:"},
        {{"Quillmar Helper"}, true, "Turn on this entry:"},
        {{"Quillmar"}, true, std::nullopt},
        {{}, true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rows.size());
        permission.rowsToTick = c.rows;
        permission.rowsAreAllRequired = c.allRequired;
        EXPECT_EQ(screen().rowsIntroduction(), c.intro);
        const VKScene s = scene();
        if (c.intro) {
            EXPECT_TRUE(hasText(s, *c.intro));
            for (const auto &row : c.rows)
                EXPECT_TRUE(hasText(s, row)) << row;
        } else {
            // Since whole texts are compared, the product's name inside other sentences does not
            // disturb this; it shows that no row with that name was laid out.
            EXPECT_FALSE(hasText(s, "Quillmar"));
        }
    }
}

TEST_F(PermissionStepScreen, StaleRowHintFrom45SecondsOfWaitingOnly) {
    struct Case {
        const char *name;
        int waited;
        bool forced, restarting, tickedDead;
        bool shows;
    };
    // The first two rows sit on either side of the limit of 45 seconds. The others wait 60, well
    // past it, so only their own flag can keep the hint away.
    for (const Case &c : std::vector<Case>{
             {"44 s", 44, false, false, false, false},
             {"45 s", 45, false, false, false, true},
             {"forced ask", 60, true, false, false, false},
             {"restarting", 60, false, true, false, false},
             {"ticked dead, tried", 60, false, false, true, false},
         }) {
        SCOPED_TRACE(c.name);
        state->didAskState = true;
        state->waitedSeconds = c.waited;
        state->restarting = c.restarting;
        forcedDidAsk = c.forced;
        tickedDead = c.tickedDead;
        forcedRelaunched = c.tickedDead; // so the screen waits
        EXPECT_EQ(scene().item("stale-row-hint") != nullptr, c.shows);
        EXPECT_EQ(hasText(scene(), "Already switched on? Add it once more"), c.shows);
    }
}

TEST_F(PermissionStepScreen, DialogPictureIs138HighInTheImagesProportions) {
    // The height is fixed and the width follows the proportions: 138 × 600 / 300 = 276. A height
    // of 0 gives no proportion, and 2.16 is used instead: 138 × 2.16 = 298.08, the same for a
    // width of 640 here and 600 below.
    EXPECT_EQ(PermissionScreen::dialogImageSize(600, 300), (VKSize{276, 138}));
    EXPECT_EQ(PermissionScreen::dialogImageSize(640, 0), (VKSize{298.08, 138}));

    const fs::path resources = scratch / "resources";
    // Only the dark variant is written, and the screen must find it from the bare name
    // "mic-dialog" under the permissions folder of the resources.
    writePngHeader(resources / "permissions" / "mic-dialog-dark.png", 600, 300);
    platform::Bundle::setResourcesDirForTesting(resources);
    permission.dialogImageName = "mic-dialog";
    // Asks for the drag guide on purpose, so that its absence below is due to the picture.
    permission.requiresManualDrag = true;
    const VKScene s = scene();
    const auto *picture = s.item("dialog-image");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->frame.width, 276);
    EXPECT_EQ(picture->frame.height, 138);
    EXPECT_EQ(picture->frame.x + picture->frame.width / 2, 330); // centred
    // A permission with a dialog picture needs no drag guide.
    EXPECT_EQ(s.control("drag-tile"), nullptr);

    // Written over the same path, so the next scene must read the size again and not reuse the one
    // it had.
    writePngHeader(resources / "permissions" / "mic-dialog-dark.png", 600, 0);
    EXPECT_EQ(scene().item("dialog-image")->frame.width, 298.08);
}

TEST_F(PermissionStepScreen, SettingsRestartLineSaysWhatWasOrWillBeDone) {
    const std::string stillOpen =
        "Settings is still open from before, so it points at the old copy. Opening it "
        "quits it in the background and reopens it at this list; nothing else on your "
        "screen is touched.";
    const std::string restarted =
        "Settings was restarted in the background so it lists this copy; nothing else "
        "on your screen was touched.";
    // An old settings process and an identity change after it.
    product.legacyBundleIdentifiers = {"org.example.old"};
    VKSystemSettingsRefresh::recordIdentityChange("quillmar", 2000);
    bool settingsIsOld = false;
    // Reads the flag by reference, so one hook serves every row. The instance's 1000 lies before
    // the identity change at 2000, which is what makes opening the pane quit it.
    VKSystemSettingsRefresh::instancesForTesting = [&settingsIsOld](const std::string &) {
        return settingsIsOld ? std::vector<VKSystemSettingsRefresh::Instance>{{42, 1000.0}}
                             : std::vector<VKSystemSettingsRefresh::Instance>{};
    };
    auto &status = VKSystemSettingsRefresh::Status::shared();
    struct Case {
        const char *name;
        bool forcedLegacy, asked, old;
        std::optional<double> restartedAt;
        std::optional<std::string> line;
    };
    // Before the ask the line tells what opening will do; after it, only a restart that really
    // happened is reported. The forced row shows the "still open" text even though the ask has
    // been made.
    for (const Case &c : std::vector<Case>{
             {"nothing", false, false, false, std::nullopt, std::nullopt},
             {"forced", true, true, false, std::nullopt, stillOpen},
             {"would quit, not asked", false, false, true, std::nullopt, stillOpen},
             {"would quit, asked", false, true, true, std::nullopt, std::nullopt},
             {"restarted, not asked", false, false, false, 5.0, std::nullopt},
             {"restarted, asked", false, true, false, 5.0, restarted},
         }) {
        SCOPED_TRACE(c.name);
        forcedLegacyNotice = c.forcedLegacy;
        state->didAskState = c.asked;
        settingsIsOld = c.old;
        status.restartedAt = c.restartedAt;
        EXPECT_EQ(screen().settingsRestartLine(), c.line);
        // The forced row is left out because the line then becomes part of the legacy notice's
        // longer text, where a search for a whole text would miss it.
        if (c.line && !c.forcedLegacy) {
            EXPECT_TRUE(hasText(scene(), *c.line));
        }
    }
}

TEST_F(PermissionStepScreen, LegacyNoticeTakesTheRestartLineAndHidesTheRowNote) {
    permission = stepPermission("acc", Pane::accessibility());
    permission.rowNote = "Only the app itself.";
    forcedLegacyNotice = true;
    VKScene s = scene();
    ASSERT_NE(s.item("legacy-notice"), nullptr);
    // The hint may be absent, so the expected notice adds it and its leading space only when there
    // is one.
    const auto hint = Wizard::plusLine(permission, platform::Bundle::executablePath().string());
    EXPECT_TRUE(hasText(
        s, "Old copies of Quillmar were holding this permission; they are cleared. Turn on " +
               product.bundleDisplayName() + " once more." + (hint ? " " + *hint : "") + " " +
               *screen().settingsRestartLine()));
    // The restart line is in the notice, not a second time in the guidance.
    EXPECT_FALSE(hasText(s, *screen().settingsRestartLine()));
    EXPECT_FALSE(hasText(s, "Only the app itself."));

    // Without the forced flag: the repair's cleared services decide.
    forcedLegacyNotice = false;
    EXPECT_EQ(scene().item("legacy-notice"), nullptr);
    EXPECT_TRUE(hasText(scene(), "Only the app itself."));
    // A cleared service that belongs to the screen's pane is enough to bring up the notice. This
    // status is shared by the whole process, so the fixture clears it around each test.
    VKLegacyIdentityRepair::Status::shared().clearedServices = {"Accessibility"};
    EXPECT_NE(scene().item("legacy-notice"), nullptr);

    // The Login Items pane has no service: never the notice; the forced
    // "still open" line shows in the guidance instead.
    permission = stepPermission("login", Pane::loginItems());
    forcedLegacyNotice = true;
    s = scene();
    EXPECT_EQ(s.item("legacy-notice"), nullptr);
    EXPECT_TRUE(hasTextContaining(s, "Settings is still open from before"));
}

TEST_F(PermissionStepScreen, ExplanationScrollsUnlessItFitsOrIsFlattened) {
    // Thirty long bullets cannot fit into a height of 600, so the explanation has to scroll while
    // the button stays on the screen.
    permission.bullets.assign(
        30, "A bullet long enough to take a line or two of the explanation's width here.");
    VKScene tall = screen().scene(660, 600);
    ASSERT_EQ(tall.scrolls.size(), 1u);
    EXPECT_TRUE(hasText(tall, "Never records in the background."));
    const auto &viewport = tall.scrolls[0].viewport;
    EXPECT_GT(tall.scrolls[0].content.size.height, viewport.height);
    // The action area sits under the scroll view, inside the screen.
    EXPECT_GE(tall.control("primary")->frame.y, viewport.y + viewport.height);
    EXPECT_LE(tall.control("primary")->frame.y + 36, 600);

    PermissionScreen flat = screen();
    // For a capture the explanation is laid out at full length with no viewport. The button
    // landing below 600 shows that nothing was squeezed into the height given.
    flat.flattenForCapture = true;
    const VKScene laidOut = flat.scene(660, 600);
    EXPECT_TRUE(laidOut.scrolls.empty());
    EXPECT_GT(laidOut.control("primary")->frame.y, 600);

    permission.bullets.resize(1);
    EXPECT_TRUE(screen().scene(660, 600).scrolls.empty());
}

TEST_F(PermissionStepScreen, LabelReserveKeepsTheButtonWidthAcrossLabels) {
    // The estimate: half the size a character, a twentieth more for semibold.
    const double perChar = 13.5 * 0.5 * 1.05;
    // The label has 24 characters at 7.0875 each, 170.1 in all. Rounded up to 171 and with 26
    // added, the reserve is 197. The shorter labels share it, so the button does not change width
    // when its text does.
    const double widest = std::string("Open Microphone Settings").size() * perChar;
    EXPECT_EQ(screen().labelReserve(), std::ceil(widest) + 26);
    const double before = scene().control("primary")->frame.width;
    state->didAskState = true;
    EXPECT_EQ(scene().control("primary")->frame.width, before);
    granted = true;
    EXPECT_EQ(scene().control("primary")->frame.width, before);
}

// ---- actions -------------------------------------------------------------------

TEST_F(PermissionStepScreen, PrimaryAsksOpensThePaneAndStartsTheClock) {
    int requests = 0;
    // Counts the system requests apart from the panes opened, because a press should do both each
    // time.
    permission.request = [&requests] { ++requests; };
    press("primary");
    EXPECT_TRUE(state->didAskState);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(opened, std::vector<std::string>{Pane::microphone()});
    EXPECT_GT(changes, 0);
    EXPECT_EQ(scene().control("primary")->label, "Waiting for Settings");
    EXPECT_EQ(scene().control("primary")->accessibleName,
              "Waiting for Settings to switch on Microphone. Press to open Settings again.");

    advanceSeconds(2);
    EXPECT_EQ(state->waitedSeconds, 2);
    // A second press opens the pane and asks again.
    press("primary");
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(opened.size(), 2u);
    advanceSeconds(1);
    // The second press asks again but does not restart the clock: it goes on from 2 to 3.
    EXPECT_EQ(state->waitedSeconds, 3);

    // Granted: the clock stops with the waiting text.
    granted = true;
    // The flag alone does not stop the clock; building a scene that no longer shows the waiting
    // text does. Hence the call with its result dropped.
    scene();
    advanceSeconds(3);
    EXPECT_EQ(state->waitedSeconds, 3);
}

TEST_F(PermissionStepScreen, InputMonitoringRoutingOpensThatPaneWithoutARequest) {
    permission = stepPermission("acc", Pane::accessibility());
    int requests = 0;
    permission.request = [&requests] { ++requests; };
    // With accessibility held and input monitoring denied, the accessibility screen leads to the
    // other pane and leaves the permission's own request alone. Once input is granted, the
    // ordinary path with its request is back.
    privacy->accessibility = true;
    privacy->input = platform::privacy::InputAccess::denied;
    EXPECT_EQ(scene().control("primary")->label, "Open Input Monitoring Settings");
    press("primary");
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(opened, std::vector<std::string>{Pane::inputMonitoring()});

    privacy->input = platform::privacy::InputAccess::granted;
    press("primary");
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(opened.back(), Pane::accessibility());
}

TEST_F(PermissionStepScreen, ManualDragRevealsThisExecutableAfterOpening) {
    permission = stepPermission("login", Pane::loginItems());
    // The first press, without the flag, shows that opening the pane alone reveals nothing.
    press("primary");
    EXPECT_TRUE(revealed.empty());
    permission.requiresManualDrag = true;
    press("primary");
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(fs::path(revealed[0]), platform::Bundle::executablePath());
}

TEST_F(PermissionStepScreen, GrantedContinuesAndSkipFollowsOptional) {
    granted = true;
    press("primary");
    EXPECT_EQ(continues, 1);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(state->didAskState);

    granted = false;
    // A required permission can be put off too, and only the wording differs from an optional one.
    EXPECT_EQ(scene().control("skip")->label, "Skip for now");
    permission.isOptional = true;
    EXPECT_EQ(scene().control("skip")->label, "Skip");
    press("skip");
    EXPECT_EQ(skips, 1);
}

TEST_F(PermissionStepScreen, RelaunchMarksTheIdBeforeRelaunchingInTheForeground) {
    tickedDead = true;
    EXPECT_EQ(scene().control("primary")->label, "Relaunch Quillmar");
    EXPECT_EQ(scene().item("waiting-arc"), nullptr);
    press("primary");
    EXPECT_EQ(quits, 1);
    // Recorded inside terminateApp, so it proves the order. If the mark came after the quit, the
    // process could end without it and the new copy would offer the same relaunch again.
    EXPECT_TRUE(markSetAtQuit);
    ASSERT_EQ(relaunchScripts.size(), 1u);
    // The absence of this word in the script is how the test tells a foreground relaunch from a
    // background one.
    EXPECT_EQ(relaunchScripts[0].find("QMR_BACKGROUND_START"), std::string::npos);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(state->didAskState);
    // Should this process live on, the next press opens the pane instead.
    EXPECT_EQ(scene().control("primary")->label, "Open Microphone Settings");
}

TEST_F(PermissionStepScreen, QuitAndReopenRelaunchesInTheForegroundOtherLinksOpenOutside) {
    state->didAskState = true;
    const VKScene s = scene();
    ASSERT_TRUE(s.openLink);
    // This target is handled by the screen itself and never reaches openExternalLink; the address
    // further down shows the other way out.
    s.openLink(PermissionScreen::quitAndReopenURL);
    EXPECT_EQ(quits, 1);
    ASSERT_EQ(relaunchScripts.size(), 1u);
    EXPECT_EQ(relaunchScripts[0].find("QMR_BACKGROUND_START"), std::string::npos);
    // Unlike the Relaunch button, the link leaves no mark, so a screen that later turns out stale
    // can still offer its relaunch.
    EXPECT_FALSE(Wizard::relaunchAttempted("mic"));

    s.openLink("https://example.invalid/help");
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(external, std::vector<std::string>{"https://example.invalid/help"});
}

TEST_F(PermissionStepScreen, FreshChecksRunEveryThirdSecondOneAtATime) {
    std::vector<int> checkedAt;
    Wizard::freshProcessGrants = [&]() -> Wizard::FreshAnswer {
        checkedAt.push_back(state->waitedSeconds);
        // Ticks sent from inside the hook take the count from 3 to 6 while the first answer is
        // still out. The check due at 6 finds one in flight and is passed over.
        if (checkedAt.size() == 1) {
            // Still running while the clock ticks on to 6 s.
            for (int i = 0; i < 3; ++i)
                state->onTick();
        }
        return std::map<std::string, bool>{{"mic", false}};
    };
    press("primary");
    advanceSeconds(2);
    EXPECT_TRUE(checkedAt.empty());
    advanceSeconds(1);
    EXPECT_EQ(checkedAt, std::vector<int>{3});
    EXPECT_EQ(state->waitedSeconds, 6);
    // The flag must come down once the answer is in, or the check at 9 would never run.
    EXPECT_FALSE(state->freshInFlight);
    // The 6 s step was skipped, not queued: the next check is at 9 s.
    advanceSeconds(2);
    EXPECT_EQ(checkedAt, std::vector<int>{3});
    advanceSeconds(1);
    EXPECT_EQ(checkedAt, (std::vector<int>{3, 9}));
    EXPECT_FALSE(state->restarting);
}

TEST_F(PermissionStepScreen, NoFreshCheckWithAForcedAskOrWithoutTheHook) {
    int checks = 0;
    forcedDidAsk = true;
    Wizard::freshProcessGrants = [&checks]() -> Wizard::FreshAnswer {
        ++checks;
        return std::nullopt;
    };
    scene(); // the status shows the waiting text: the clock runs
    EXPECT_EQ(scene().control("primary")->label, "Waiting for Settings");
    // Six seconds pass both the 3 and the 6 second step, so two checks would have run had the ask
    // not been forced.
    advanceSeconds(6);
    EXPECT_EQ(state->waitedSeconds, 6);
    EXPECT_EQ(checks, 0);

    forcedDidAsk = false;
    state->didAskState = true;
    // With no hook there is nothing to answer, so the step at 9 seconds must not raise the
    // in-flight flag: it would stay up and block later checks.
    Wizard::freshProcessGrants = {};
    advanceSeconds(3);
    EXPECT_EQ(state->waitedSeconds, 9);
    EXPECT_FALSE(state->freshInFlight);
}

TEST_F(PermissionStepScreen, AFreshGrantRestartsAndARefusedRestartBringsTheLinkBack) {
    Wizard::freshProcessGrants = [] {
        return Wizard::FreshAnswer(std::map<std::string, bool>{{"mic", true}});
    };
    bool restartStarts = true;
    int restarts = 0;
    std::optional<VKSceneText> statusDuringRestart;
    Wizard::restartThisProcess = [&] {
        ++restarts;
        // Read inside the hook, because this shows that the screen already says it is restarting
        // before the restart is tried.
        statusDuringRestart = statusItem(scene())->text;
        return restartStarts;
    };
    press("primary");
    advanceSeconds(3);
    EXPECT_EQ(restarts, 1);
    ASSERT_TRUE(statusDuringRestart);
    EXPECT_EQ(statusDuringRestart->string(), kRestarting);
    EXPECT_FALSE(hasLink(*statusDuringRestart));
    EXPECT_TRUE(state->restarting);
    EXPECT_EQ(statusItem(scene())->text.string(), kRestarting);
    // No further checks and no stale-row hint while restarting.
    state->waitedSeconds = 60;
    advanceSeconds(3);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(scene().item("stale-row-hint"), nullptr);

    // A refused restart: back to waiting with the link.
    vkStore().remove(Wizard::RestartSurvival::pendingKey());
    state->restarting = false;
    // One more second reaches 9, the next step at which a check is made.
    state->waitedSeconds = 8;
    restartStarts = false;
    advanceSeconds(1);
    EXPECT_EQ(restarts, 2);
    EXPECT_FALSE(state->restarting);
    EXPECT_TRUE(hasLink(statusItem(scene())->text));
}

TEST_F(PermissionStepScreen, AFreshAnswerWithoutTheGrantOrForAGrantedScreenChangesNothing) {
    // Four ways to learn nothing useful: no answer, an empty one, a grant for another permission
    // and a plain no for this one. Checks at 3, 6, 9 and 12 seconds use one each.
    std::vector<Wizard::FreshAnswer> answers = {std::nullopt, std::map<std::string, bool>{},
                                                std::map<std::string, bool>{{"other", true}},
                                                std::map<std::string, bool>{{"mic", false}}};
    std::size_t next = 0;
    // `next` counts every call, while the index stops at the last answer, so an extra check would
    // fail the count below and not read past the end.
    Wizard::freshProcessGrants = [&] { return answers[std::min(next++, answers.size() - 1)]; };
    int restarts = 0;
    Wizard::restartThisProcess = [&restarts] { return ++restarts > 0; };
    press("primary");
    advanceSeconds(12);
    EXPECT_EQ(next, 4u);
    EXPECT_EQ(restarts, 0);
    EXPECT_FALSE(state->restarting);
}

TEST_F(PermissionStepScreen, AnAnswerAfterTheScreenLeftIsDropped) {
    int restarts = 0;
    Wizard::restartThisProcess = [&restarts] { return ++restarts > 0; };
    // The screen goes away between question and answer, and the answer is a grant, so only the
    // `alive` flag can keep the restart from happening.
    Wizard::freshProcessGrants = [this]() -> Wizard::FreshAnswer {
        *state->alive = false; // the step left while the copy answered
        return std::map<std::string, bool>{{"mic", true}};
    };
    press("primary");
    advanceSeconds(3);
    EXPECT_EQ(restarts, 0);
    EXPECT_FALSE(state->restarting);
}

TEST_F(PermissionStepScreen, CompanionHooksActOnlyForThisPermission) {
    auto &companion = VKDragCompanion::shared();
    // The companion is shared by all permissions, so a screen that leaves or is granted may clear
    // it only when it holds that screen's own id.
    companion.permissionID = "other";
    screen().disappeared();
    screen().grantedChanged(true);
    EXPECT_EQ(companion.permissionID, "other");

    companion.permissionID = "mic";
    // A change to not granted leaves the companion alone; only a grant lets it go.
    screen().grantedChanged(false);
    EXPECT_EQ(companion.permissionID, "mic");
    screen().grantedChanged(true);
    EXPECT_FALSE(companion.permissionID);

    companion.permissionID = "mic";
    state->didAskState = true;
    // Starts the clock, as the ask is already made. Without the stop in disappeared(), the two
    // seconds below would be counted.
    scene();
    screen().disappeared();
    EXPECT_FALSE(companion.permissionID);
    // The clock stopped with the screen.
    advanceSeconds(2);
    EXPECT_EQ(state->waitedSeconds, 0);
}

// ---- the drag guide ---------------------------------------------------------------

TEST_F(PermissionStepScreen, DragGuideTileDragsThisExecutableAndFollowsThePointer) {
    permission.requiresManualDrag = true;
    VKScene s = scene();
    const auto *tile = s.control("drag-tile");
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->role, VKSceneControl::Role::dragSource);
    EXPECT_EQ(tile->tooltip, "Drag Quillmar into the list in Settings");
    // The tile hands over the running executable with links resolved, here the test program
    // itself.
    EXPECT_EQ(tile->dragFile, fs::canonical("/proc/self/exe"));
    EXPECT_TRUE(hasText(s, "Click + in that list and choose Quillmar, then switch it on:"));
    EXPECT_TRUE(hasText(s, "the list in Settings, not here"));
    EXPECT_EQ(s.item("drag-tile")->frame.width, 52);
    EXPECT_EQ(s.item("drag-tile")->scale, 1);
    EXPECT_EQ(s.item("drag-tile")->shadowOpacity, 0.1);
    EXPECT_EQ(s.item("drag-guide")->dash, (std::pair<double, double>{4, 4}));

    const int before = changes;
    // The handler works on the shared state, so it still takes effect although the screen value
    // that built this scene is gone.
    tile->hover(true);
    EXPECT_TRUE(state->hovering);
    EXPECT_GT(changes, before);
    // Replacing the scene ends the controls `tile` points into, so the next hover looks the
    // control up again.
    s = scene();
    EXPECT_EQ(s.item("drag-tile")->scale, 1.06);
    EXPECT_EQ(s.item("drag-tile")->shadowOpacity, 0.2);
    EXPECT_EQ(s.item("drag-tile")->shadowRadius, 9);
    s.control("drag-tile")->hover(false);
    EXPECT_FALSE(state->hovering);
}

TEST(DragGuide, ReducedMotionKeepsTheTileStillButDeepensTheShadow) {
    // Hovering and reduced motion are both on. The tile then keeps its scale of 1, where the hover
    // test above expects 1.06, but still gets the deeper shadow of 0.2.
    DragGuide guide{VKResolvedBrand(stepBrand(), false), "Quillmar", true, true, {}};
    const VKScene s = guide.scene(400);
    EXPECT_EQ(s.item("drag-tile")->scale, 1);
    EXPECT_EQ(s.item("drag-tile")->shadowOpacity, 0.2);
    // The list picture takes the rest of the row.
    const auto *list = s.item("drag-guide");
    EXPECT_EQ(list->frame.x + list->frame.width, 400);
    EXPECT_EQ(list->frame.height, 62);
}
