// The update experience's self-test against the real updater state: a
// correct wiring passes, each broken wiring is caught by the step meant to
// catch it, and what the test changes is put back on every path.
#include "app/update/VKUpdateExperienceSelftest.h"

#include "app/update/VKUpdateExperience.h"
#include "app/update/VKUpdateHolds.h"
#include "app/update/VKUpdateMenu.h"
#include "app/update/tests/UpdateTestSupport.h"

#include <gmock/gmock.h>

namespace {

using qmupdatetest::UpdateTest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The answers other than hasApplication are fixed at false and observe drops its events, so no
// desktop event can move the snapshot while the self-test runs.
class ProbeDesktop final : public VKUpdateDesktop {
public:
    bool application = true;
    bool hasApplication() const override { return application; }
    bool applicationActive() const override { return false; }
    bool documentWindowShown() const override { return false; }
    void observe(Events) override {}
};

class UpdateExperienceSelftest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        VKUpdateExperience::resetForTesting();
        VKUpdate::resetHoldsForTesting();
        // Sends the courtesy hold to the real rule, so that the self-test examines that rule until
        // a case puts a broken hook here.
        VKUpdate::courtesyHolds = [] { return VKUpdate::courtesyRuleHolds(); };
        desktop = std::make_shared<ProbeDesktop>();
    }
    void TearDown() override {
        VKUpdateExperience::setMainMenu(nullptr);
        VKUpdateExperience::resetForTesting();
        VKUpdate::resetHoldsForTesting();
        // Adoption puts its in-use test in this hook; a plain false takes its place so that no
        // later test asks it.
        VKUpdate::shouldDeferInstall = [] { return false; };
        UpdateTest::TearDown();
    }

    // As the application launches: its desktop, adoption with add-menu off,
    // the menu placement as the ensureMenu hook.
    void adoptAsLaunch() {
        // Add-menu is off, so the placement comes from installMenuHook. A case breaks its hook
        // after these three calls, or adoption would cover the damage.
        VKUpdateExperience::setDesktop(desktop);
        VKUpdateExperience::adopt("Quillmar", std::nullopt, std::nullopt, nullptr, false);
        VKUpdateExperience::installMenuHook();
    }

    std::shared_ptr<ProbeDesktop> desktop;
};

TEST_F(UpdateExperienceSelftest, ACorrectWiringPassesAndPutsEverythingBack) {
    adoptAsLaunch();
    auto realMenu = VKMenu::make("main");
    VKUpdateExperience::setMainMenu(realMenu);
    // Pins the snapshot at not in use; the check after the run fails if the self-test leaves its
    // own in-use reading behind.
    VKUpdateExperience::setTestSnapshot(false, std::nullopt);
    ASSERT_FALSE(VKUpdate::defaults().get(VKUpdate::kSilentWhenActive));

    EXPECT_THAT(VKUpdateExperience::selftest(), IsEmpty());
    EXPECT_FALSE(VKUpdate::defaults().get(VKUpdate::kSilentWhenActive))
        << "an absent silent switch stays absent";
    EXPECT_FALSE(VKUpdateExperience::inUseSnapshot());
    EXPECT_EQ(VKUpdateExperience::mainMenu(), realMenu);
    EXPECT_TRUE(realMenu->items.empty()) << "only the probe was changed";
    EXPECT_FALSE(VKUpdateExperience::addMenu());

    // The test readings are gone: the live idle time decides again.
    VKUpdate::idleSecondsReader = [] { return std::optional<double>(2 * 3600.0); };
    // The snapshot says in use, so idle time alone can release. Two hours are 7200 s, past the
    // 3600 s that release even a display held awake, so the inhibitor state does not matter here.
    VKUpdateExperience::setTestSnapshot(true, std::nullopt);
    EXPECT_FALSE(VKUpdateExperience::isInUse());
    EXPECT_FALSE(VKUpdate::courtesyRuleHolds());
    VKUpdate::idleSecondsReader = nullptr;

    VKUpdate::setSilentWhenActive(true);
    EXPECT_THAT(VKUpdateExperience::selftest(), IsEmpty());
    EXPECT_TRUE(VKUpdate::silentWhenActive()) << "a stored silent switch keeps its value";
}

TEST_F(UpdateExperienceSelftest, EachBrokenWiringIsCaught) {
    struct Case {
        const char *label;
        std::function<void(ProbeDesktop &)> breakIt;
        // Compared as a whole list and in order, so a broken wiring must produce its own messages
        // and no others.
        std::vector<std::string> failures;
    };
    const Case cases[] = {
        {"the placement runs on every call",
         [](ProbeDesktop &) {
             // This placement does not look for an entry that is already there, so the self-test's
             // two calls leave two submenus where one is wanted.
             VKUpdateExperience::ensureMenu = [] {
                 VKUpdateExperience::insertUpdateItems(
                     *VKUpdateExperience::mainMenu()->items.front()->submenu);
             };
         },
         {"Software Update submenu inserted 2 times, wanted exactly 1"}},
        {"no placement at all",
         [](ProbeDesktop &) { VKUpdateExperience::ensureMenu = nullptr; },
         {"Software Update submenu inserted 0 times, wanted exactly 1",
          "no 'Automatically install updates' switch", "no 'Install updates silently' switch",
          "no Check for Updates item"}},
        {"the courtesy hold ignores the silent switch",
         [](ProbeDesktop &) {
             // Asks the deferral hook directly and so passes by the silent switch, which the real
             // rule takes into account.
             VKUpdate::courtesyHolds = [] { return VKUpdate::shouldDeferInstall(); };
         },
         {"the silent switch is on, but the install still holds for the card"}},
        {"no application object",
         [](ProbeDesktop &probe) { probe.application = false; },
         {"the application object does not exist yet; create the shared application before "
          "the selftest"}},
    };
    for (const Case &c : cases) {
        // Adoption takes effect once until a reset. Each round therefore resets, restores the hold
        // and the probe that an earlier case may have broken, and adopts again before it breaks
        // one thing.
        VKUpdateExperience::resetForTesting();
        VKUpdate::courtesyHolds = [] { return VKUpdate::courtesyRuleHolds(); };
        desktop->application = true;
        adoptAsLaunch();
        c.breakIt(*desktop);
        EXPECT_EQ(VKUpdateExperience::selftest(), c.failures) << c.label;
    }
}

TEST_F(UpdateExperienceSelftest, WithoutAdoptionNothingIsWired) {
    // A hook that never answers "in use" stands where adopt would put its own.
    VKUpdate::shouldDeferInstall = [] { return false; };
    VKUpdateExperience::setDesktop(desktop);
    const auto failures = VKUpdateExperience::selftest();
    // The missing adoption has to lead the list, because the failures after it follow from it.
    EXPECT_EQ(failures.front(), "adopt() was never called, so none of the hooks below are wired");
    EXPECT_THAT(failures,
                Contains("in use, but shouldDeferInstall reads false (hook not wired to the "
                         "snapshot)"));
    EXPECT_THAT(failures, Contains("decoy: a call or a presentation on screen let the install "
                                   "through at the short release"));
}

TEST(UpdateExperienceSelftestReport, LinesAndStatus) {
    std::vector<std::string> lines;
    auto print = [&lines](const std::string &line) { lines.push_back(line); };
    EXPECT_EQ(VKUpdateExperience::reportSelftest({}, print), 0);
    EXPECT_THAT(lines,
                ElementsAre("update experience: every decoy refused, every control accepted"));
    lines.clear();
    // The status tells whether something failed, not how much: two failures give 1, and the count
    // stands in the last printed line.
    EXPECT_EQ(VKUpdateExperience::reportSelftest({"one", "two"}, print), 1);
    EXPECT_THAT(lines, ElementsAre("FAIL one", "FAIL two", "update experience: 2 failure(s)"));
}

} // namespace
