// The update experience: the in-use rule, its snapshot kept from a fake
// desktop, adoption with its hook chaining, the newer-build branches and the
// preview switches.
#include "app/update/VKUpdateExperience.h"

#include "app/update/tests/UpdateTestSupport.h"
#include "platform/testing/ScopedEnv.h"

#include <cmath>
#include <limits>

namespace {

using qmupdatetest::UpdateTest;

// The desktop's answers, set by the test; events reach the experience only
// when the test fires them.
class FakeUpdateDesktop final : public VKUpdateDesktop {
public:
    // With these defaults a refresh finds an application but nothing active or shown, so adoption
    // by itself takes the snapshot to not in use.
    bool application = true;
    bool active = false;
    bool shown = false;
    // Filled by observe, so a test can fire an event only after the experience has been given this
    // desktop and has begun to observe it.
    Events events;
    // Counts registrations, which shows whether a second adoption observes the same desktop again.
    int observeCalls = 0;

    bool hasApplication() const override { return application; }
    bool applicationActive() const override { return active; }
    bool documentWindowShown() const override { return shown; }
    void observe(Events given) override {
        events = std::move(given);
        ++observeCalls;
    }
};

class UpdateExperienceTest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        VKUpdateExperience::resetForTesting();
        // Adoption replaces this hook with the in-use test. It starts from a known answer here,
        // and TearDown puts the same answer back.
        VKUpdate::shouldDeferInstall = [] { return false; };
        VKUpdate::idleSecondsReader = nullptr;
        // With no reader the display counts as held awake, which moves the release from 900 s to
        // 3600 s. A test that wants the shorter limit has to give its own reading.
        VKUpdate::displayInhibitedReader = nullptr;
        desktop = std::make_shared<FakeUpdateDesktop>();
        // The hooks below hold a copy of the shared pointer and not the fixture, so the list they
        // write to lives as long as they do.
        auto seen = events;
        // Writes the flags as words behind the version, so a whole call compares as one string: a
        // preview of 9.9.9 becomes "card 9.9.9 preview".
        VKUpdateExperience::presentCard = [seen](const std::string &version, bool preview,
                                                 bool relaunchOnly) {
            seen->push_back("card " + version + (preview ? " preview" : "") +
                            (relaunchOnly ? " relaunch-only" : ""));
        };
        VKUpdateExperience::showToast = [seen](const std::string &name, const std::string &version,
                                               const std::optional<std::string> &notes) {
            // Missing notes are written as a dash, which keeps them apart from an empty address:
            // "toast Quillmar 2.1 -".
            seen->push_back("toast " + name + " " + version + " " + notes.value_or("-"));
        };
        VKUpdateExperience::relaunchIntoInstalledBuild = [seen](bool foreground) {
            seen->push_back(foreground ? "relaunch in front" : "relaunch in background");
        };
    }

    void TearDown() override {
        VKUpdateExperience::resetForTesting();
        VKUpdate::shouldDeferInstall = [] { return false; };
        VKUpdate::idleSecondsReader = nullptr;
        VKUpdate::displayInhibitedReader = nullptr;
        UpdateTest::TearDown();
    }

    // Hands over the desktop before adopting, so that the refresh during adoption can already read
    // it. The extra function is the host's own in-use test, asked beside the desktop's answers.
    void adoptPlain(std::function<bool()> extra = nullptr) {
        VKUpdateExperience::setDesktop(desktop);
        VKUpdateExperience::adopt("Quillmar", std::nullopt, std::nullopt, std::move(extra), false);
    }

    std::shared_ptr<FakeUpdateDesktop> desktop;
    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
};

} // namespace

// A snapshot of not in use settles the answer, even at 0 seconds idle. Otherwise two limits apply:
// 900 s without input release when nothing holds the display awake, and 3600 s release in either
// case. Both limits belong to the release side, so 899 holds and 900 releases, and while watched
// 3599 holds and 3600 releases.
TEST(UpdateExperienceRule, StillInUseAgainstTheTwoAllowances) {
    struct Case {
        bool snapshot;
        double idle;
        bool watched;
        bool inUse;
        const char *label;
    };
    const Case cases[] = {
        {true, 5, false, true, "touched 5 seconds ago"},
        {true, 899, false, true, "just under 15 minutes"},
        {true, 900, false, false, "15 minutes releases"},
        {true, 20 * 60, false, false, "20 minutes idle, nothing held awake"},
        {true, 20 * 60, true, true, "20 minutes idle while held awake"},
        {true, 3599, true, true, "just under an hour, held awake"},
        {true, 3600, true, false, "an hour releases even when held awake"},
        {false, 0, false, false, "not in front, touched just now"},
        {false, 0, true, false, "not in front, held awake"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(VKUpdateExperience::stillInUse(c.snapshot, c.idle, c.watched), c.inUse);
    }
}

TEST(UpdateExperienceRule, AnUnknownInhibitorStateCountsAsHeldAwake) {
    // An unknown state errs towards holding, but it costs at most the longer limit: the install
    // waits for 3600 s of idle time instead of 900 s, not for good.
    EXPECT_TRUE(VKUpdateExperience::heldAwake(std::nullopt));
    EXPECT_TRUE(VKUpdateExperience::heldAwake(true));
    EXPECT_FALSE(VKUpdateExperience::heldAwake(false));

    VKUpdate::displayInhibitedReader = nullptr;
    EXPECT_TRUE(VKUpdateExperience::displayHeldAwake()) << "no reader installed";
    // Here a reader is installed but gives an empty answer, which must count the same as having no
    // reader.
    VKUpdate::displayInhibitedReader = [] { return std::optional<bool>(); };
    EXPECT_TRUE(VKUpdateExperience::displayHeldAwake()) << "unreadable";
    VKUpdate::displayInhibitedReader = [] { return std::optional<bool>(false); };
    EXPECT_FALSE(VKUpdateExperience::displayHeldAwake());
    // This test runs without the fixture, so nobody else would take the reader away before the
    // next test.
    VKUpdate::displayInhibitedReader = nullptr;
}

// Nothing is adopted or refreshed here, so the snapshot keeps its starting value, in use, and the
// readings alone decide the rows.
TEST_F(UpdateExperienceTest, LiveIdleReadingsDecideWhileTheSnapshotHolds) {
    // A comparison with NaN is false, so a bare "idle below the limit" test would take it for a
    // release. The row for it demands the opposite answer.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> idle;
        std::optional<bool> inhibited;
        bool inUse;
        // The inhibitors are asked once the idle time reaches 900 s, and also at 3600 s, where
        // they no longer change the answer. Below 900 s, or when the idle reading is missing,
        // negative or not a number, they are left alone.
        bool inhibitorsAsked;
        const char *label;
    };
    const Case cases[] = {
        {std::nullopt, false, true, false, "no idle clock: in use"},
        {-30, false, true, false, "a negative reading: in use"},
        {nan, false, true, false, "not a number: in use"},
        {899, false, true, false, "recent input needs no inhibitor reading"},
        {900, false, false, true, "15 minutes, nothing held awake"},
        {900, std::nullopt, true, true, "15 minutes, inhibitors unreadable (held)"},
        {3599, true, true, true, "an hour not yet over while held awake"},
        {3600, true, false, true, "an hour over while held awake"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        int asked = 0;
        VKUpdate::idleSecondsReader = [idle = c.idle] { return idle; };
        // Refers to this row's own counter, so it must not be called once the row has ended. The
        // next row, or TearDown after the last one, replaces it.
        VKUpdate::displayInhibitedReader = [&asked, inhibited = c.inhibited] {
            ++asked;
            return inhibited;
        };
        EXPECT_EQ(VKUpdateExperience::isInUse(), c.inUse);
        // Fixes whether the inhibitors are asked, not how often.
        EXPECT_EQ(asked > 0, c.inhibitorsAsked);
    }
}

TEST_F(UpdateExperienceTest, ATestReadingReplacesTheLiveReadings) {
    int liveReads = 0;
    VKUpdate::idleSecondsReader = [&liveReads] {
        ++liveReads;
        return std::optional<double>(0);
    };
    VKUpdate::displayInhibitedReader = [&liveReads] {
        ++liveReads;
        return std::optional<bool>(true);
    };
    struct Case {
        double idle;
        bool watched;
        bool inUse;
    };
    // A test reading passes through the same rule as a live one: 1200 s release unless the display
    // is watched, 3600 s release even then, and a negative or NaN idle time still counts as in
    // use.
    const Case cases[] = {
        {20 * 60, false, false}, {20 * 60, true, true},       {3600, true, false},
        {-1, false, true},       {std::nan(""), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.idle);
        VKUpdateExperience::setTestReading(std::make_pair(c.idle, c.watched));
        EXPECT_EQ(VKUpdateExperience::isInUse(), c.inUse);
    }
    EXPECT_EQ(liveReads, 0);
    VKUpdateExperience::setTestReading(std::nullopt);
    EXPECT_TRUE(VKUpdateExperience::isInUse());
    // One read and not two: the live idle time is 0, below 900 s, so the inhibitor reader, which
    // shares this counter, is not asked.
    EXPECT_EQ(liveReads, 1) << "the live idle clock is read again";
}

TEST_F(UpdateExperienceTest, TheSnapshotStartsInUseAndFollowsTheDesktop) {
    // An idle time of 0 is below both limits, so from here on isInUse answers as the snapshot
    // does.
    VKUpdateExperience::setTestReading(std::make_pair(0.0, false));
    EXPECT_TRUE(VKUpdateExperience::inUseSnapshot());
    EXPECT_TRUE(VKUpdateExperience::isInUse()) << "before any refresh nothing installs";

    // The host's test looks at this variable when it is called, so a new value shows only after
    // the next refresh.
    bool extra = false;
    adoptPlain([&extra] { return extra; });
    EXPECT_FALSE(VKUpdateExperience::isInUse())
        << "no window in view, not active, no extra test: not in use whatever the idle time";

    struct Case {
        bool active;
        bool shown;
        bool extra;
        bool inUse;
        const char *label;
    };
    // The first three rows turn on one source apiece, which shows that each is enough by itself.
    // The last row turns all three off, which shows that nothing else keeps the snapshot up.
    const Case cases[] = {
        {true, false, false, true, "active"},
        {false, true, false, true, "in the background with a document window in view"},
        {false, false, true, true, "only the host's own test says so"},
        {false, false, false, false, "hidden, nothing in view"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        desktop->active = c.active;
        desktop->shown = c.shown;
        extra = c.extra;
        VKUpdateExperience::refreshInUse();
        EXPECT_EQ(VKUpdateExperience::isInUse(), c.inUse);
    }
}

TEST_F(UpdateExperienceTest, WithoutAnApplicationTheSnapshotKeepsItsValue) {
    VKUpdateExperience::setTestReading(std::make_pair(0.0, false));
    VKUpdateExperience::refreshInUse();
    EXPECT_TRUE(VKUpdateExperience::inUseSnapshot()) << "no desktop at all";

    adoptPlain();
    ASSERT_FALSE(VKUpdateExperience::inUseSnapshot());
    // The two answers now disagree: the desktop says active but has no application. A refresh that
    // looked at the first alone would turn the snapshot to true.
    desktop->application = false;
    desktop->active = true;
    VKUpdateExperience::refreshInUse();
    EXPECT_FALSE(VKUpdateExperience::inUseSnapshot()) << "the desktop has no application yet";
}

TEST_F(UpdateExperienceTest, DesktopEventsAndTheTimerRefreshTheSnapshot) {
    int menus = 0;
    // Set before adoption, because adoption queues a first call of this hook on the main queue.
    VKUpdateExperience::ensureMenu = [&menus] { ++menus; };
    desktop->shown = true;
    adoptPlain();
    EXPECT_EQ(desktop->observeCalls, 1);
    EXPECT_TRUE(VKUpdateExperience::inUseSnapshot()) << "refreshed once at adoption";
    EXPECT_EQ(menus, 0) << "the menu waits for the next turn of the main queue";
    dispatcher->runUntilIdle();
    EXPECT_EQ(menus, 1);

    // The snapshot is a stored value, so changing the desktop does nothing until an event arrives.
    // A changed event just refreshes it, while becameActive and finishedLaunching also call
    // ensureMenu.
    desktop->shown = false;
    desktop->events.changed();
    EXPECT_FALSE(VKUpdateExperience::inUseSnapshot());
    EXPECT_EQ(menus, 1) << "a window change is no activation";

    desktop->active = true;
    desktop->events.becameActive();
    EXPECT_TRUE(VKUpdateExperience::inUseSnapshot());
    EXPECT_EQ(menus, 2);

    desktop->active = false;
    desktop->events.finishedLaunching();
    EXPECT_FALSE(VKUpdateExperience::inUseSnapshot());
    EXPECT_EQ(menus, 3);

    // Without any event, the 30 s timer notices.
    desktop->shown = true;
    // The virtual clock has not been advanced since adoption, so the first tick is due at 30 s:
    // after 29 s the old value must still stand, and one second more brings the refresh.
    dispatcher->advance(platform::seconds(29));
    EXPECT_FALSE(VKUpdateExperience::inUseSnapshot());
    dispatcher->advance(platform::seconds(1));
    EXPECT_TRUE(VKUpdateExperience::inUseSnapshot());

    // A desktop handed over later is observed at once.
    auto later = std::make_shared<FakeUpdateDesktop>();
    VKUpdateExperience::setDesktop(later);
    EXPECT_EQ(later->observeCalls, 1);
    // The first desktop still has a window shown and this one has nothing, so a snapshot of false
    // proves that the refresh now asks the later desktop.
    later->events.changed();
    EXPECT_FALSE(VKUpdateExperience::inUseSnapshot());
}

TEST_F(UpdateExperienceTest, AdoptionRecordsItsArgumentsOnceAndReplacesTheInstallTest) {
    ASSERT_TRUE(platform::FileIO::writeAtomic(
                    root / "share/quillmar/bundle.info",
                    "identifier=com.lumevaro.quillmar\nname=Quillmar Preview\nversion=1.2\n")
                    .ok);
    EXPECT_EQ(VKUpdateExperience::accent(), VKUpdateExperience::kDefaultAccent);
    // The answer before adoption is true, so the false seen afterwards can be put down to the
    // argument.
    EXPECT_TRUE(VKUpdateExperience::addMenu());

    VKUpdateExperience::setDesktop(desktop);
    // With no name given, the app name is taken from the name line of the bundle.info written
    // above.
    VKUpdateExperience::adopt(std::nullopt, std::nullopt, std::nullopt, nullptr, false);
    EXPECT_TRUE(VKUpdateExperience::adopted());
    EXPECT_EQ(VKUpdateExperience::appName(), "Quillmar Preview");
    EXPECT_EQ(VKUpdateExperience::notesURL(), std::nullopt);
    EXPECT_EQ(VKUpdateExperience::accent(), VKUpdateExperience::kDefaultAccent);
    EXPECT_FALSE(VKUpdateExperience::addMenu());

    // The courtesy hold now asks the in-use test.
    desktop->active = true;
    VKUpdateExperience::refreshInUse();
    // The snapshot stays in use for both readings, so idle time alone turns the answer: 10 s is
    // below 900 s and defers, 1200 s is past it with nothing held awake and does not.
    VKUpdateExperience::setTestReading(std::make_pair(10.0, false));
    EXPECT_TRUE(VKUpdate::shouldDeferInstall());
    VKUpdateExperience::setTestReading(std::make_pair(20 * 60.0, false));
    EXPECT_FALSE(VKUpdate::shouldDeferInstall());

    // A second adoption with other arguments changes nothing, and chains no
    // second card onto the hooks.
    const VKColor red{1, 0, 0, 1};
    // The arguments all differ from those recorded, so if one of them were taken over, a check
    // below would show it.
    VKUpdateExperience::adopt(
        "Other", "https://notes.example/other", red, [] { return true; }, true);
    EXPECT_EQ(VKUpdateExperience::appName(), "Quillmar Preview");
    EXPECT_EQ(VKUpdateExperience::notesURL(), std::nullopt);
    EXPECT_EQ(VKUpdateExperience::accent(), VKUpdateExperience::kDefaultAccent);
    EXPECT_FALSE(VKUpdateExperience::addMenu());
    EXPECT_EQ(desktop->observeCalls, 1);
    desktop->active = false;
    VKUpdateExperience::refreshInUse();
    EXPECT_FALSE(VKUpdateExperience::inUseSnapshot()) << "the second extra test was not taken";
    // Had the second adoption wrapped the hook again, this one call would record two cards. The
    // queue is run until idle so that a second one could not go unseen.
    VKUpdate::onPendingUpdate("2.0");
    dispatcher->runUntilIdle();
    EXPECT_EQ(*events, std::vector<std::string>{"card 2.0"});
}

TEST_F(UpdateExperienceTest, GivenNameNotesAndAccentAreKept) {
    const VKColor accent{0.2, 0.4, 0.6, 1};
    VKUpdateExperience::adopt("Quillmar", "https://notes.example/", accent, nullptr, true);
    EXPECT_EQ(VKUpdateExperience::appName(), "Quillmar");
    EXPECT_EQ(VKUpdateExperience::notesURL(), "https://notes.example/");
    EXPECT_EQ(VKUpdateExperience::accent(), accent);
    EXPECT_TRUE(VKUpdateExperience::addMenu());
    // The toast is recorded during the call itself, without a turn of the main queue; the card
    // does need one.
    VKUpdate::onJustUpdated("2.0");
    EXPECT_EQ(*events, std::vector<std::string>{"toast Quillmar 2.0 https://notes.example/"});
}

TEST_F(UpdateExperienceTest, HooksInstalledBeforeAdoptionAreCalledFirst) {
    auto seen = events;
    // The order matters: adoption wraps the hook it finds and calls it first. A plain assignment
    // after adoption would replace the wrapper and lose the experience's own part.
    VKUpdate::onPendingUpdate = [seen](const std::string &v) {
        seen->push_back("host pending " + v);
    };
    VKUpdate::onNewerBuildInstalled = [seen](const std::string &v) {
        seen->push_back("host newer " + v);
    };
    VKUpdate::onJustUpdated = [seen](const std::string &v) {
        seen->push_back("host updated " + v);
    };
    adoptPlain();
    desktop->active = true;
    VKUpdateExperience::refreshInUse();
    VKUpdateExperience::setTestReading(std::make_pair(0.0, false));

    VKUpdate::onPendingUpdate("2.0");
    EXPECT_EQ(*events, std::vector<std::string>{"host pending 2.0"})
        << "the card waits for a later turn of the main queue";
    dispatcher->runUntilIdle();
    // The copy is active and 0 s idle, so the newer build on disk gets a relaunch-only card. The
    // same call at 1200 s idle relaunches in the background instead.
    VKUpdate::onNewerBuildInstalled("2.1 (210)");
    VKUpdateExperience::setTestReading(std::make_pair(20 * 60.0, false));
    VKUpdate::onNewerBuildInstalled("2.1 (210)");
    VKUpdate::onJustUpdated("2.1");
    // Host and experience write to one list, so this comparison also proves that the host's line
    // comes first for all three hooks.
    EXPECT_EQ(*events, (std::vector<std::string>{
                           "host pending 2.0", "card 2.0", "host newer 2.1 (210)",
                           "card 2.1 (210) relaunch-only", "host newer 2.1 (210)",
                           "relaunch in background", "host updated 2.1", "toast Quillmar 2.1 -"}));
}

TEST_F(UpdateExperienceTest, ANewerBuildOnDiskShowsTheCardRelaunchesOrWaits) {
    bool liveWork = false;
    // The closure reads the variable at the time of the call, so a row changes the answer by
    // setting it and needs no new hook.
    VKUpdate::setMustNotInstallNow([&liveWork] { return liveWork; });
    adoptPlain();
    struct Case {
        bool autoInstall;
        bool silent;
        bool liveWork;
        bool inUse;
        const char *expected; // nullptr: nothing happens
    };
    // In these rows auto install turned off or live work means that nothing happens, even with the
    // silent switch on. Past those two checks, a copy in use gets the card unless the silent
    // switch is on, and a copy not in use relaunches.
    const Case cases[] = {
        {true, false, false, true, "card 3.0 (300) relaunch-only"},
        {true, true, false, true, "relaunch in background"},
        {true, false, false, false, "relaunch in background"},
        {false, false, false, false, nullptr},
        {false, false, false, true, nullptr},
        {true, false, true, false, nullptr},
        {true, true, true, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("auto install ") + (c.autoInstall ? "on" : "off") + ", silent " +
                     (c.silent ? "on" : "off") + ", live work " + (c.liveWork ? "yes" : "no") +
                     ", in use " + (c.inUse ? "yes" : "no"));
        VKUpdate::setAutoInstall(c.autoInstall);
        VKUpdate::setSilentWhenActive(c.silent);
        liveWork = c.liveWork;
        desktop->active = c.inUse;
        VKUpdateExperience::refreshInUse();
        // Idle time is held at 0, below both limits, so the row's inUse value, passed through
        // desktop->active and the refresh, decides alone.
        VKUpdateExperience::setTestReading(std::make_pair(0.0, false));
        events->clear();
        // The hook is called within a turn of the main queue, and runUntilIdle then also carries
        // out what the hook itself queues there.
        platform::Dispatch::main()->async([] { VKUpdate::onNewerBuildInstalled("3.0 (300)"); });
        dispatcher->runUntilIdle();
        if (c.expected)
            EXPECT_EQ(*events, std::vector<std::string>{c.expected});
        else
            EXPECT_TRUE(events->empty()) << events->front();
    }
}

TEST_F(UpdateExperienceTest, PreviewSwitchesShowTheCardAndTheToast) {
    {
        // The variables are set just for this block, which ends before the clock is advanced. The
        // card must still come later, so the switches have to be read during adoption.
        qmtest::ScopedEnv card("VK_UPDATE_PREVIEW_CARD", "1");
        qmtest::ScopedEnv toast("VK_UPDATE_PREVIEW_TOAST", "1");
        VKUpdateExperience::adopt("Quillmar", "https://notes.example/", std::nullopt, nullptr,
                                  false);
    }
    EXPECT_EQ(*events, std::vector<std::string>{"toast Quillmar 9.9.9 https://notes.example/"});
    dispatcher->advance(platform::seconds(0.7));
    EXPECT_EQ(events->size(), 1u) << "the card comes 0.8 s later";
    dispatcher->advance(platform::seconds(0.1));
    EXPECT_EQ(events->back(), "card 9.9.9 preview");

    // Nothing but the exact value "1" turns a preview on; words such as "true" and the empty
    // string leave it off.
    for (const char *value : {"true", "yes", "0", ""}) {
        SCOPED_TRACE(value);
        // A second adoption has no effect until a reset, so without this the values would not be
        // looked at and the test would pass for the wrong reason.
        VKUpdateExperience::resetForTesting();
        VKUpdateExperience::presentCard = [this](const std::string &, bool, bool) {
            events->push_back("card");
        };
        events->clear();
        qmtest::ScopedEnv card("VK_UPDATE_PREVIEW_CARD", value);
        qmtest::ScopedEnv toast("VK_UPDATE_PREVIEW_TOAST", value);
        VKUpdateExperience::adopt("Quillmar", std::nullopt, std::nullopt, nullptr, false);
        // Goes well past the 0.8 s after which a preview card would be shown.
        dispatcher->advance(platform::seconds(2));
        EXPECT_TRUE(events->empty());
    }
}

TEST_F(UpdateExperienceTest, WithoutCardOrToastTheUpdaterLogSaysWhatWasNotShown) {
    // Takes away the presenters that SetUp installed. The previews and the pending update must
    // then get by without them and leave a log line instead.
    VKUpdateExperience::presentCard = nullptr;
    VKUpdateExperience::showToast = nullptr;
    qmtest::ScopedEnv card("VK_UPDATE_PREVIEW_CARD", "1");
    qmtest::ScopedEnv toast("VK_UPDATE_PREVIEW_TOAST", "1");
    adoptPlain();
    // One second covers the 0.8 s delay, so the preview card has come due before the log is read.
    dispatcher->advance(platform::seconds(1));
    VKUpdate::onPendingUpdate("2.0");
    dispatcher->runUntilIdle();
    const std::string log = logText();
    EXPECT_NE(log.find("app: updated toast for v9.9.9 not shown"), std::string::npos) << log;
    EXPECT_NE(log.find("app: ready card for v9.9.9 (preview) not shown"), std::string::npos) << log;
    EXPECT_NE(log.find("app: ready card for v2.0 not shown"), std::string::npos) << log;
}
