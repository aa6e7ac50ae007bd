// The delegate's appearance choice and night schedule over fake review
// windows: the scripts the pages get, the stamp of a choice by hand, the
// debounced audit, the flip timer on the manual clock, the hand-over toast,
// the Night Mode menu it builds, waking from sleep. The time zone is UTC.
#include "app/review/core/tests/ReaderThemeTestUtil.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/SystemAppearance.h"
#include "platform/testing/FakeApplication.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// The desktop's services as far as light and dark go, each call recorded.
struct NightShellServices : ShellServices {
    std::vector<std::string> calls;
    // Records the call and then does the real work, so the resolved light or dark look in these
    // tests comes from the actual code.
    void applyAppearance() override {
        calls.push_back("appearance");
        SystemAppearance::applyAppearance();
    }
    // Takes the windows from the global shellDelegate, not from the fixture's member, so it
    // reaches the pages of whichever delegate is registered there.
    void syncWebSurfacesToSystem() override {
        calls.push_back("sync");
        SystemAppearance::syncWebSurfacesToSystem(shellDelegate->windows);
    }
    void rebuildMenu() override { calls.push_back("menu"); }
    void applyAppIcon() override { calls.push_back("icon"); }
    void reloadSettingsPanelIfOpen() override { calls.push_back("settings"); }
};

// The whole script text, compared as a fragment by count(). A change to the toast's wording has to
// be made here too.
const char *const kNightToastOn = "__qmrToast('Night Mode is on: your schedule dimmed the app, not "
                                  "the desktop. Settings changes it.')";
const char *const kNightToastOff =
    "__qmrToast('Night Mode is off: your schedule brought the daylight look back.')";

// Builds on the reader theme fixture, which brings the manual dispatcher `d` and the fake desktop
// look. Tests store a schedule, set the clock with at() and let time pass with d->advance(), which
// fires the timers on the way.
class DelegateNightTest : public ReaderThemeTest {
protected:
    qmtest::FakeApplication app;
    std::shared_ptr<NightShellServices> services = std::make_shared<NightShellServices>();
    std::shared_ptr<AppDelegate> delegate;
    std::optional<std::string> keptTZ;

    void SetUp() override {
        ReaderThemeTest::SetUp();
        // The old zone is copied into a string at once, because the pointer from getenv may become
        // invalid when setenv changes the variable.
        if (const char *tz = std::getenv("TZ"))
            keptTZ = tz;
        setenv("TZ", "UTC", 1);
        // setenv alone does not change the local time conversion; tzset makes the C library read
        // the new zone. TearDown does the same after restoring it.
        tzset();
        delegate = std::make_shared<AppDelegate>(app, services);
    }
    void TearDown() override {
        // The delegate goes before the base fixture is taken down, so its timer is gone while the
        // manual dispatcher still exists.
        delegate.reset();
        if (keptTZ)
            setenv("TZ", keptTZ->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        ReaderThemeTest::TearDown();
    }

    // A schedule of set times, 20:00 to 07:00, in `mode`, over the other keys.
    static void schedule(const std::string &mode, nlohmann::json more = nlohmann::json::object()) {
        updateConfig([&](ConfigDict &c) {
            c["night_mode"] = mode;
            c["night_from"] = "time";
            c["night_until"] = "time";
            c["night_from_time"] = "20:00";
            c["night_until_time"] = "07:00";
            c.erase("night_set_at");
            for (auto &[key, value] : more.items())
                c[key] = value;
        });
    }
    // The clock at a time of 16 June 2026 (UTC).
    void at(int hour, int minute, int second = 0) {
        const long long day = 1781568000; // 2026-06-16 00:00 UTC
        d->manualClock().setWall(
            platform::WallTime(std::chrono::seconds(day + hour * 3600 + minute * 60 + second)));
    }
    std::shared_ptr<ReviewWC> openReader(const std::string &path = "/d/a.pdf") {
        auto wc = readerTab(path);
        delegate->windows.push_back(wc);
        return wc;
    }
    // Counts scripts, not occurrences: a script that holds the fragment twice adds one.
    static size_t count(ReviewWC &wc, const std::string &fragment) {
        size_t n = 0;
        for (const auto &s : page(wc).evaluatedScripts())
            n += s.find(fragment) != std::string::npos;
        return n;
    }
    // Gives audit scripts an answer reporting dark chrome and all other scripts a null. The answer
    // is a JSON string holding the text, not a parsed object, since the constructor does not parse
    // it.
    static void answerAudits(ReviewWC &wc) {
        page(wc).evaluateResponder = [](const std::string &script) {
            return platform::ScriptResult::success(
                script.find("__qmrThemeAudit") != std::string::npos
                    ? nlohmann::json(R"({"after":{"chrome":"dark"}})")
                    : nlohmann::json());
        };
    }
    std::vector<std::string> auditLines() {
        std::vector<std::string> out;
        // rfind with position 0 can match just at the start, so it works as a "starts with" test.
        for (const auto &line : readerLogMessages())
            if (line.rfind("theme check (", 0) == 0)
                out.push_back(line);
        return out;
    }
    static bool nightNow() { return readerEnvironment().nightNow(); }
};

} // namespace

TEST_F(DelegateNightTest, TheChoiceScriptClearsThePagesMemoryAndFollowsTheDesktopOnlyForAutoByDay) {
    auto reader = openReader();
    struct Case {
        const char *what;
        std::string pref;
        bool desktopDark;
        std::string mode; // the schedule's
        int hour, minute;
        std::string call; // the __setTheme arguments
    };
    // The fixed choices are paired with the opposite desktop look, so following the desktop by
    // mistake would give the wrong scheme. At 2:00 with the mode off there is no night, so "auto"
    // still follows the desktop.
    const Case cases[] = {
        {"light", "light", true, "off", 12, 0, "'light',false"},
        {"dark", "dark", false, "off", 12, 0, "'dark',false"},
        {"auto by day follows the desktop", "auto", true, "auto", 12, 0, "'dark',true"},
        {"auto by day, light desktop", "auto", false, "off", 2, 0, "'light',true"},
        // A choice at the very moment night begins does not hold against it:
        // night applies, and the page is told not to follow.
        {"auto as night begins", "auto", false, "auto", 20, 0, "'dark',false"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        schedule(k.mode);
        look->dark = k.desktopDark;
        // The clock is set before the choice, because the choice is stamped with the current time
        // and that stamp decides whether it holds against the night.
        at(k.hour, k.minute);
        page(*reader).evaluations.clear();
        services->calls.clear();
        delegate->setAppearancePref(k.pref);
        // Cuts the scheme out of the arguments: in 'light',false the second quote is at index 6,
        // so five characters are taken from index 1, giving light.
        const std::string scheme = k.call.substr(1, k.call.find('\'', 1) - 1);
        // Compares the full list, so a second script sent for the same choice would fail as well
        // as a wrong one.
        EXPECT_EQ(page(*reader).evaluatedScripts(),
                  std::vector<std::string>{
                      "try{localStorage.removeItem('zostrel-theme')}catch(e){}; "
                      "if(window.__setTheme){__setTheme(" +
                      k.call + ")}else{document.documentElement.dataset.theme='" + scheme + "'}"});
        ConfigDict config = loadConfig();
        EXPECT_EQ(config["appearance"], k.pref);
        EXPECT_EQ(config["night_base_released"], false);
        // The appearance has to be applied first and the menu rebuilt last, so its check marks are
        // drawn from the new state. Calls in between are left open.
        EXPECT_EQ(services->calls.front(), "appearance");
        EXPECT_EQ(services->calls.back(), "menu") << "the check marks follow";
    }
}

TEST_F(DelegateNightTest, TogglingAtNightStoresLightAndHoldsItUntilTheNextFlip) {
    auto reader = openReader();
    schedule("auto", {{"appearance", "auto"}});
    at(2, 0);
    ASSERT_TRUE(nightNow());
    // Night makes the app dark although the stored appearance is "auto", so the toggle works from
    // the look in effect and stores light.
    delegate->toggleTheme();
    ConfigDict config = loadConfig();
    EXPECT_EQ(config["appearance"], "light");
    // The stamp is the moment of the choice. Without it the schedule would go on applying night
    // and the toggle would have no visible effect.
    EXPECT_DOUBLE_EQ(config["night_set_at"].get<double>(),
                     platform::secondsSince1970(d->manualClock().wallNow()));
    EXPECT_FALSE(nightNow());
    EXPECT_EQ(readerEnvironment().resolvedScheme(), "light");
    EXPECT_TRUE(page(*reader).evaluatedContaining("__setTheme('light',false)"));
    EXPECT_TRUE(delegate->nightTimer.isActive()) << "the hold ends at the next flip";

    // Held through the rest of the night; the 7:00 flip brings day anyway,
    // and the 20:00 one brings night back.
    d->advance(std::chrono::hours(4) + std::chrono::minutes(59));
    // 2:00 plus 4:59 is 6:59, the last minute of the night, and the choice still holds.
    EXPECT_FALSE(nightNow());
    d->advance(std::chrono::minutes(1));
    EXPECT_FALSE(nightNow());
    page(*reader).evaluations.clear();
    // From 7:00 to 20:00. The scripts were cleared just before, so the counts below belong to this
    // one flip.
    d->advance(std::chrono::hours(13));
    EXPECT_TRUE(nightNow());
    EXPECT_EQ(count(*reader, "__setTheme('dark',false)"), 1u) << "the 20:00 flip applied night";
    EXPECT_EQ(count(*reader, "__qmrNightPages(true)"), 1u);

    // Toggling again by night stores dark; with mode off nothing is stamped.
    delegate->setNightMode("off");
    // With the mode off there is no next flip to wait for, so the timer must be cancelled and not
    // just ignored when it fires.
    EXPECT_FALSE(delegate->nightTimer.isActive());
    // An arbitrary marker: if the toggle wrote a stamp, the value would no longer be 123.
    updateConfig([](ConfigDict &c) { c["night_set_at"] = 123; });
    delegate->toggleTheme();
    config = loadConfig();
    EXPECT_EQ(config["appearance"], "dark");
    EXPECT_EQ(config["night_set_at"], 123) << "mode off leaves the stamp alone";
    EXPECT_FALSE(delegate->nightTimer.isActive());
}

TEST_F(DelegateNightTest, TwoAppearanceEventsWithinASecondGiveOneAuditLine) {
    auto reader = openReader();
    answerAudits(*reader);
    set({"dark", false});
    delegate->systemAppearanceChanged();
    // The second event comes at 0.6 s and restarts the one-second wait. At 1.59 s it has run for
    // 0.99 s, so nothing is logged; 0.02 s later it is over.
    d->advance(platform::seconds(0.6));
    delegate->systemAppearanceChanged();
    d->advance(platform::seconds(0.99));
    EXPECT_TRUE(auditLines().empty()) << "a second after the last event, not the first";
    d->advance(platform::seconds(0.02));
    // The page reports dark chrome and dark is wanted, so the one reader counts as already right
    // and no repair is made.
    EXPECT_EQ(
        auditLines(),
        std::vector<std::string>{
            "theme check (desktop appearance changed): 1 document(s), want dark with night pages; "
            "already right 1, repaired 0, still wrong 0, not read 0, reloaded meanwhile 0, "
            "no answer 0"});
    EXPECT_EQ(count(*reader, "__setTheme"), 0u) << "a fixed preference does not follow the desktop";
    // A long wait shows that the first event's audit was replaced and not merely delayed.
    d->advance(platform::seconds(15));
    EXPECT_EQ(auditLines().size(), 1u);

    // Under "auto" the pages follow 0.15 s after the flip; the audit comes
    // last, with the reason of the last request.
    set({"auto", true});
    delegate->systemAppearanceChanged();
    // Asked for right after the appearance event, so it replaces that event's pending audit and
    // its reason. One more line appears, not two.
    delegate->auditReadersSoon("woke from sleep");
    d->advance(platform::seconds(0.15));
    EXPECT_EQ(count(*reader, "__setTheme('dark',true)"), 1u);
    d->advance(platform::seconds(1));
    ASSERT_EQ(auditLines().size(), 2u);
    EXPECT_EQ(auditLines()[1].rfind("theme check (woke from sleep): 1 document(s)", 0), 0u)
        << auditLines()[1];
}

TEST_F(DelegateNightTest, TheFlipTimerRunsOnlyUnderASchedulePendingAndFiresAtTheWallClockFlip) {
    at(12, 0);
    const double now = platform::secondsSince1970(d->manualClock().wallNow());
    struct Case {
        const char *what;
        nlohmann::json config;
        bool timer;
    };
    // The timer is needed when a flip would change something: under "auto", or under "on" while a
    // choice is being held. With 20:00 as both start and end the night is empty, so there is no
    // flip to wait for.
    const Case cases[] = {
        {"off", {{"night_mode", "off"}}, false},
        {"on without a choice", {{"night_mode", "on"}}, false},
        {"on with a choice", {{"night_mode", "on"}, {"night_set_at", now}}, true},
        {"auto", {{"night_mode", "auto"}}, true},
        {"auto without a window", {{"night_mode", "auto"}, {"night_until_time", "20:00"}}, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // "off" is just a placeholder here, as each case brings its own night_mode. The stamp is
        // erased for the cases that do not set one.
        schedule("off", k.config);
        // The same delegate serves all cases, so the last one also checks that a timer left from
        // the case before is cancelled.
        delegate->scheduleNightFlip();
        EXPECT_EQ(delegate->nightTimer.isActive(), k.timer);
    }

    // A flip not later than now waits 60 s instead of firing at once.
    const auto t = d->manualClock().wallNow();
    // Without this minimum, a flip time equal to now or slightly past would fire, re-arm and fire
    // again without a pause. Later flips keep their exact distance, such as 1.5 s.
    EXPECT_EQ(AppDelegate::nightFlipDelay(t, t), platform::seconds(60));
    EXPECT_EQ(AppDelegate::nightFlipDelay(t - std::chrono::seconds(5), t), platform::seconds(60));
    EXPECT_EQ(AppDelegate::nightFlipDelay(t + std::chrono::milliseconds(1500), t),
              platform::seconds(1.5));

    // Auto from noon: night at 20:00 sharp, not a moment before.
    auto reader = openReader();
    schedule("auto");
    delegate->scheduleNightFlip();
    // Stops at 19:59:59, one second short of the flip.
    d->advance(std::chrono::hours(8) - std::chrono::seconds(1));
    EXPECT_EQ(count(*reader, "__setTheme('dark',false)"), 0u);
    d->advance(std::chrono::seconds(1));
    EXPECT_EQ(count(*reader, "__setTheme('dark',false)"), 1u);
    EXPECT_TRUE(delegate->nightTimer.isActive()) << "re-armed for 07:00";
}

TEST_F(DelegateNightTest, AScheduledHandOverToastsOnceInEveryWindowFromTheFirstFlipAfterLaunch) {
    auto a = openReader("/d/a.pdf"), b = openReader("/d/b.pdf");
    schedule("auto");
    at(19, 0);
    // Arming the timer applies nothing, so there is no toast yet. The first flip that follows is
    // already announced.
    delegate->scheduleNightFlip(); // the launch's step: nothing is applied yet
    EXPECT_EQ(count(*a, "__qmrToast"), 0u);

    d->advance(std::chrono::hours(1)); // 20:00
    for (auto *wc : {a.get(), b.get()}) {
        // The two counts together show that the window got one toast and that it was the one for
        // night.
        EXPECT_EQ(count(*wc, kNightToastOn), 1u);
        EXPECT_EQ(count(*wc, "__qmrToast"), 1u);
    }
    // Night re-applied is silent; the 7:00 flip says day is back.
    delegate->resumeNightSchedule();
    EXPECT_EQ(count(*a, "__qmrToast"), 1u);
    // From 20:00 to 07:00 the next morning, the schedule's other flip.
    d->advance(std::chrono::hours(11));
    EXPECT_EQ(count(*a, kNightToastOff), 1u);
    EXPECT_EQ(count(*b, "__qmrToast"), 2u);
    // The flip's audit follows a second later.
    EXPECT_TRUE(logHas("theme check (night schedule changed)"));

    // A choice by hand is not announced, and mode off announces nothing.
    delegate->setAppearancePref("dark");
    schedule("off");
    delegate->applyNightNow();
    delegate->setAppearancePref("light");
    delegate->applyNightNow();
    // Still the two toasts of the scheduled flips, one for night and one for day.
    EXPECT_EQ(count(*a, "__qmrToast"), 2u);
}

TEST_F(DelegateNightTest, NightPagesFlipFromTheDefaultAndReachTheReaders) {
    auto reader = openReader();
    schedule("on", {{"reading_theme_files", "perfile"}});
    // With the key gone the default applies, which is on, so the first switch stores false.
    updateConfig([](ConfigDict &c) { c.erase("night_pages"); });
    at(12, 0);
    delegate->toggleNightPages();
    EXPECT_EQ(loadConfig()["night_pages"], false);
    EXPECT_EQ(page(*reader).evaluatedScripts().back(),
              "if(window.__qmrNightPages){__qmrNightPages(false)}");
    delegate->toggleNightPages();
    EXPECT_EQ(loadConfig()["night_pages"], true);
    EXPECT_EQ(page(*reader).evaluatedScripts().back(),
              "if(window.__qmrNightPages){__qmrNightPages(true)}");
    updateConfig([](ConfigDict &c) { c["night_pages"] = "yes"; });
    delegate->toggleNightPages();
    EXPECT_EQ(loadConfig()["night_pages"], false) << "a value that is no Boolean counts as on";
    EXPECT_EQ(services->calls.back(), "settings");
}

TEST_F(DelegateNightTest, AutoOverDarkReleasesItWithItsNoteAndTheMenuFollows) {
    schedule("off", {{"appearance", "dark"}, {"night_set_at", 55}});
    at(12, 0);
    // Rebuilds the menu from the current settings at each call. The items are returned by value,
    // which matters because the menu bar they come from ends with the lambda.
    auto nightItems = [&] {
        auto bar = menubar::rebuildMenu(delegate->menuInputs());
        return bar.menu("Night Mode")->items;
    };
    EXPECT_EQ(nightItems().size(), 3u) << "mode off: the three modes only";

    services->calls.clear();
    // A stored Dark would keep mornings dark, so choosing "auto" moves the appearance to "auto" as
    // well and records that it did. The note and its menu line depend on that record.
    delegate->runMenuCommand("setNightAuto", std::nullopt);
    ConfigDict config = loadConfig();
    EXPECT_EQ(config["night_mode"], "auto");
    EXPECT_EQ(config["appearance"], "auto");
    EXPECT_EQ(config["night_base_released"], true);
    // The 55 stored above is overwritten, so an old choice cannot hold against the schedule just
    // picked.
    EXPECT_EQ(config["night_set_at"], 0) << "a new mode ends the hold";
    EXPECT_EQ(services->calls.back(), "settings");
    EXPECT_TRUE(delegate->nightTimer.isActive());
    EXPECT_EQ(delegate->nightBaseNote(),
              std::optional<std::string>(
                  "Appearance moved from Dark to Follow System, so mornings can come back."));
    auto items = nightItems();
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const menubar::MenuItem &i) {
        return i.title == "Appearance moved from Dark to Follow System, so mornings can come back.";
    }));
    EXPECT_EQ(items[1].checked, true) << "Automatically at Night";

    // Choosing Dark by hand undoes the release: the flag goes back to false, the note changes to a
    // warning, and the choice is stamped, so it holds until the next flip.
    delegate->runMenuCommand("setAppearanceDark", std::nullopt);
    EXPECT_EQ(
        delegate->nightBaseNote()->rfind("Appearance is set to Dark, so mornings stay dark.", 0),
        0u);
    EXPECT_EQ(loadConfig()["night_base_released"], false);
    items = nightItems();
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const menubar::MenuItem &i) {
        return i.action == "setAppearanceAuto";
    }));
    // The choice was by hand: the menu offers to resume.
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const menubar::MenuItem &i) {
        return i.action == "resumeNightSchedule";
    }));
    delegate->runMenuCommand("resumeNightSchedule", std::nullopt);
    // Resuming ends the hold by setting the stamp to 0 and does not touch the chosen appearance,
    // which is still Dark below.
    EXPECT_EQ(loadConfig()["night_set_at"], 0);

    // Switching to "on" or "off" leaves a Dark appearance alone.
    delegate->runMenuCommand("setNightOn", std::nullopt);
    // The release belongs to "auto" alone; the other two modes have no mornings to bring back.
    EXPECT_EQ(loadConfig()["appearance"], "dark");
    EXPECT_EQ(loadConfig()["night_mode"], "on");
    delegate->runMenuCommand("setNightOff", std::nullopt);
    EXPECT_EQ(loadConfig()["night_mode"], "off");
    EXPECT_FALSE(delegate->nightTimer.isActive());
}

TEST_F(DelegateNightTest, WakingRechecksTheScheduleOrFollowsTheDesktop) {
    auto reader = openReader();
    answerAudits(*reader);
    // No schedule: under "auto" the pages follow the desktop.
    schedule("off", {{"appearance", "auto"}});
    look->dark = true;
    delegate->nightWakeCheck();
    // The pages follow the desktop after the same 0.15 s delay as for an appearance event, and the
    // audit comes a second after the wake.
    d->advance(platform::seconds(0.15));
    EXPECT_EQ(count(*reader, "__setTheme('dark',true)"), 1u);
    d->advance(platform::seconds(1));
    EXPECT_TRUE(logHas("theme check (woke from sleep): 1 document(s)"));

    // A schedule: applied now, and the timer re-armed from the wall clock.
    schedule("auto");
    at(21, 0);
    // Cancelled on purpose, so an active timer afterwards can just come from the wake check
    // itself.
    delegate->nightTimer.cancel();
    delegate->nightWakeCheck();
    // No time has passed since the wake check, so night was applied directly and not by the timer.
    EXPECT_EQ(count(*reader, "__setTheme('dark',false)"), 1u);
    EXPECT_TRUE(delegate->nightTimer.isActive());
}
