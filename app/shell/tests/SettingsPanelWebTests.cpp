// The Settings panel and its sibling panels in real windows: pages written by
// the engine's panel script, opened from the menu bar and the welcome page,
// driven by clicks and keys; what they change is read back from config.json
// and from the menu bar's keys.
#include "app/shell/tests/PanelWebTest.h"
#include "platform/Defaults.h"
#include "platform/gtk/Windows.h"
#include "platform/testing/PdfFixture.h"

#include <gdk/gdkkeysyms.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using qmtest::PdfFixture;

namespace {

// The tests share one pattern: open a panel by key, menu command or page button, get it from
// awaitPanel, act on its page with click and keys, then poll for the effect, since the page, its
// window and config.json need not change at the same moment. Some changes write the page anew, so
// awaitPanel is called again before the next control is used. Where a panel has been closed or
// reloaded, the old one is passed along so that its successor can be told from it.
class SettingsPanelWeb : public PanelWebTest {
protected:
    // Loads the configuration afresh on every poll, for up to 10 seconds. The predicate may run
    // many times, so it must have no side effects; false means it did not hold in that time.
    static bool configSays(const std::function<bool(const ConfigDict &)> &holds) {
        return qmtest::gtk::pumpUntil([&] { return holds(loadConfig()); }, 10);
    }
    static GtkWindow *panelWindow(PanelWC &panel) { return GTK_WINDOW(gtk_widget_get_root(viewOf(panel))); }
    // Gives "" both when no tab is selected and when the page returns something other than a
    // string, so a caller's comparison fails plainly instead of the conversion throwing.
    static std::string shownTab(PanelWC &panel) {
        auto tab = pageEval(panel, "(function(){var t=document.querySelector('[role=tab][aria-selected=true]');"
                                   "return t?t.dataset.tab:''})()");
        return tab.is_string() ? tab.get<std::string>() : "";
    }
};

} // namespace

TEST_F(SettingsPanelWeb, OpensFromTheMenuAndItsControlsChangeTheConfigurationAndTheMenu) {
    const fs::path doc = PdfFixture::pages(1).write(dir / "Brief.pdf");
    ASSERT_TRUE(openDoc(doc));
    ASSERT_TRUE(focus(windowOf(wc)));
    // Sets known values first so that each click below makes a real change: with night mode
    // already on, choosing "on" would prove nothing.
    updateConfig([](ConfigDict &c) {
        c["night_mode"] = "off";
        c["reader_statusbar"] = true;
        c.erase("shortcuts");
    });

    // Settings… by its key.
    ASSERT_TRUE(keys("ctrl+comma"));
    EXPECT_TRUE(ranCommand("showSettings"));
    auto settings = awaitPanel("settings");
    ASSERT_TRUE(settings) << "no Settings panel came up";
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(gtk_widget_get_root(viewOf(*settings)))),
              std::string("Settings"));

    // Appearance ▸ Night: Always On.
    ASSERT_TRUE(click(*settings, "#tab-appearance"));
    ASSERT_TRUE(click(*settings, "input[name=night_mode][value=on]"));
    // The "" default means a missing key does not pass; the value must really have been stored as
    // "on".
    EXPECT_TRUE(configSays([](const ConfigDict &c) { return c.value("night_mode", "") == "on"; }));

    // General ▸ a switch, off.
    settings = awaitPanel("settings");
    ASSERT_TRUE(settings);
    ASSERT_TRUE(click(*settings, "#tab-general"));
    // The click only flips the switch, so its starting state matters: from checked it stores
    // false, while from unchecked it would store true and the check below would wait in vain.
    ASSERT_EQ(pageEval(*settings, "document.getElementById('cfg-reader_statusbar').checked"), true);
    ASSERT_TRUE(click(*settings, "#cfg-reader_statusbar"));
    // Here the default is true, so a missing key counts as still on and only a stored false
    // passes.
    EXPECT_TRUE(
        configSays([](const ConfigDict &c) { return c.value("reader_statusbar", true) == false; }));

    // Shortcuts ▸ Open…: Ctrl+Shift+Y, in config.json and on the menu's item.
    settings = awaitPanel("settings");
    ASSERT_TRUE(settings);
    ASSERT_TRUE(click(*settings, "#tab-shortcuts"));
    ASSERT_TRUE(click(*settings, "#sc-open"));
    // Keys sent before recording has begun would not be taken as the new shortcut, so aria-pressed
    // has to turn "true" first.
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [&] {
            return pageEval(*settings,
                            "document.getElementById('sc-open').getAttribute('aria-pressed')") ==
                   "true";
        },
        5));
    ASSERT_TRUE(keys("ctrl+shift+y"));
    // The key is looked for before it is indexed because the configuration is const here and
    // indexing cannot add a missing entry. "shortcuts" was erased above, so early polls may not
    // find it.
    EXPECT_TRUE(configSays([](const ConfigDict &c) {
        return c.contains("shortcuts") && c["shortcuts"].value("open", "") == "ctrl+shift+y";
    }));
    // Kept outside the lambda because the result of pumpUntil is dropped: the expectation after
    // the wait reads this flag.
    bool onMenu = false;
    qmtest::gtk::pumpUntil(
        [&] {
            gchar **accels =
                gtk_application_get_accels_for_action(application(), "app.openConsolidated");
            // Stops at the first match, so a further accelerator of the same action cannot
            // overwrite a true result with false.
            for (gchar **a = accels; a && *a && !onMenu; ++a) {
                guint key = 0;
                GdkModifierType mods{};
                // Comparing the parsed key and modifiers makes the spelling irrelevant:
                // "<Control><Shift>y" and "<Shift><Control>y" both give GDK_KEY_y with the same
                // two bits. Text that does not parse leaves both at 0 and so never matches.
                gtk_accelerator_parse(*a, &key, &mods);
                onMenu = key == GDK_KEY_y && mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
            }
            // GTK hands over a newly allocated array on each call, and this runs once per poll, so
            // it is freed before returning.
            g_strfreev(accels);
            return onMenu;
        },
        10);
    EXPECT_TRUE(onMenu) << "the menu's Open… does not carry the new keys";

    // Settings… again closes it (a toggle).
    delegate->runMenuCommand("showSettings", std::nullopt);
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return !settings->isVisible(); }, 10));
    // Puts the starting values back so that the choices made here do not stay in config.json.
    updateConfig([](ConfigDict &c) {
        c["night_mode"] = "off";
        c["reader_statusbar"] = true;
        c.erase("shortcuts");
    });
}

TEST_F(SettingsPanelWeb, TheWelcomePagesSettingsOpensItAndHelpsCloseClosesOnlyHelp) {
    delegate->showWelcome(nullptr);
    ASSERT_FALSE(delegate->windows.empty());
    wc = delegate->windows.back();
    // The button is looked for just once below, so the page must have reported itself ready before
    // that.
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [&] { return qmtest::evaluate(*wc, "window.__qmrWelcomeReady === true") == true; }, 30));
    // The page's own "Settings…" button.
    ASSERT_EQ(qmtest::evaluate(
                  *wc, "(function(){var b=Array.from(document.querySelectorAll('button')).find("
                       "function(b){return b.textContent.indexOf('Settings\u2026')===0});"
                       "if(!b)return false;b.click();return true})()"),
              true);
    auto settings = awaitPanel("settings");
    ASSERT_TRUE(settings) << "the welcome page's Settings… opened nothing";

    delegate->runMenuCommand("showHelp", std::nullopt);
    auto help = awaitPanel("help");
    ASSERT_TRUE(help);
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(gtk_widget_get_root(viewOf(*help)))),
              std::string("Quillmar Help"));
    // Copied while Help is still open, so the check for the file after closing does not depend on
    // what the closed panel keeps.
    const std::string helpPage = help->htmlPath;
    // Both panels are open at this point, which is what shows that the link closes the panel it
    // was clicked in and leaves Settings alone.
    ASSERT_TRUE(click(*help, "button[data-go='qeliz://closepanel']"));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return !help->isVisible(); }, 10));
    EXPECT_TRUE(settings->isVisible());
    EXPECT_FALSE(fs::exists(helpPage)) << "a closed panel's page stays behind";
}

TEST_F(SettingsPanelWeb, ReopenTabsAtStartIsASwitchOfGeneral) {
    // With the stored choice removed, the switch must start unchecked; the same removal at the end
    // leaves no choice behind.
    platform::Defaults::standard().remove("NSQuitAlwaysKeepsWindows");
    delegate->runMenuCommand("showSettings", std::nullopt);
    auto settings = awaitPanel("settings");
    ASSERT_TRUE(settings);
    ASSERT_TRUE(click(*settings, "#tab-general"));
    EXPECT_EQ(pageEval(*settings, "document.getElementById('keepwindows').checked"), false);
    ASSERT_TRUE(click(*settings, "#keepwindows"));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([] { return AppDelegate::keepWindows(); }, 10));

    // Opened again, it shows the choice; off again, tabs stay closed.
    settings->performClose();
    delegate->runMenuCommand("showSettings", std::nullopt);
    // Passing the closed panel makes the wait end on the newly opened one, whose page has to be
    // written from the stored choice.
    settings = awaitPanel("settings", settings.get());
    ASSERT_TRUE(settings);
    ASSERT_TRUE(click(*settings, "#tab-general"));
    EXPECT_EQ(pageEval(*settings, "document.getElementById('keepwindows').checked"), true);
    ASSERT_TRUE(click(*settings, "#keepwindows"));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([] { return !AppDelegate::keepWindows(); }, 10));
    platform::Defaults::standard().remove("NSQuitAlwaysKeepsWindows");
}

TEST_F(SettingsPanelWeb, NightTimesAreTakenAsTypedAndAScheduleWithoutAPlaceSaysSo) {
    updateConfig([](ConfigDict &c) {
        c["night_mode"] = "off";
        c["night_from"] = "time";
        c["night_until"] = "time";
        c["night_from_time"] = "20:00";
        c["night_until_time"] = "07:00";
    });
    delegate->runMenuCommand("showSettings", std::nullopt);
    auto settings = awaitPanel("settings");
    ASSERT_TRUE(settings);
    ASSERT_TRUE(focus(GTK_WINDOW(gtk_widget_get_root(viewOf(*settings)))));
    ASSERT_TRUE(click(*settings, "#tab-appearance"));

    // Typed into Start and End as people type times; Tab leaves the field.
    struct Case {
        // Selector of the field, its key in config.json, the text typed, and the 24-hour form
        // expected there: "6:30am" becomes "06:30" and "9pm" becomes "21:00". The third case
        // reuses the first one's field, so it must replace the stored "18:00".
        const char *field, *key, *typed, *stored;
    } cases[] = {
        {"#cfg-night_from_time", "night_from_time", "1800", "18:00"},
        {"#cfg-night_until_time", "night_until_time", "6:30am", "06:30"},
        {"#cfg-night_from_time", "night_from_time", "9pm", "21:00"},
    };
    // A night setting rewrites the page: the next control is used once the
    // new page is there (the old one carries a mark).
    auto rewritten = [&] {
        // The mark sits on the old page's window object and a newly loaded page has a fresh one,
        // so an undefined mark means the rewrite has happened. The second condition waits until
        // the night group is no longer inside anything hidden, so the next field can be clicked.
        // The captured settings pointer is renewed on each poll.
        return qmtest::gtk::pumpUntil(
            [&] {
                settings = awaitPanel("settings");
                return settings && pageEval(*settings, "window.__qmrOld === undefined") == true &&
                       pageEval(*settings, "!document.getElementById('grp-night-mode')"
                                           ".closest('[hidden]')") == true;
            },
            15);
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(settings) << c.typed;
        ASSERT_TRUE(click(*settings, c.field)) << c.typed;
        // Set before anything is typed: a mark made after Tab could land on the new page, and the
        // wait for an unmarked one would then run out.
        pageEval(*settings, "window.__qmrOld = 1");
        // Selects the time already in the field so that the typing replaces it; otherwise "1800"
        // would be added to "20:00".
        ASSERT_TRUE(keys("ctrl+a"));
        ASSERT_TRUE(qmtest::gtk::typeText(c.typed));
        ASSERT_TRUE(keys("Tab"));
        EXPECT_TRUE(configSays([&](const ConfigDict &d) { return d.value(c.key, "") == c.stored; }))
            << c.typed << " stored as " << loadConfig().value(c.key, "");
        ASSERT_TRUE(rewritten()) << c.typed;
    }
    // A time that is none is refused where it was typed, and nothing changes.
    ASSERT_TRUE(click(*settings, "#cfg-night_until_time"));
    ASSERT_TRUE(keys("ctrl+a"));
    ASSERT_TRUE(qmtest::gtk::typeText("2500"));
    ASSERT_TRUE(keys("Tab"));
    // Waiting for the field to be marked invalid gives the refusal time to happen, so the single
    // read of the configuration after it is not too early. It must still hold "06:30" from the
    // second case.
    EXPECT_TRUE(qmtest::gtk::pumpUntil(
        [&] {
            return pageEval(*settings, "document.getElementById('cfg-night_until_time')"
                                       ".getAttribute('aria-invalid')") == "true";
        },
        5));
    EXPECT_EQ(loadConfig().value("night_until_time", ""), "06:30");

    // Sunset and sunrise with no place known for the time zone: the page
    // says the set times carry the night, and they can be edited.
    updateConfig([](ConfigDict &c) {
        c["night_mode"] = "auto";
        c["night_from"] = "sunset";
        c["night_until"] = "sunrise";
        c.erase("night_lat");
        c.erase("night_lon");
    });
    // A zone that names no place, as a fresh system's UTC.
    const char *zone = std::getenv("TZ");
    // The value is copied because the setenv below may invalidate the pointer from getenv. An
    // empty optional records that TZ was not set at all, which differs from being set to nothing.
    const std::optional<std::string> savedZone = zone ? std::optional<std::string>(zone) : std::nullopt;
    // Changed before Settings is closed and opened again, so that the new page is written under
    // this zone.
    setenv("TZ", "Etc/UTC", 1);
    settings->performClose();
    delegate->runMenuCommand("showSettings", std::nullopt);
    settings = awaitPanel("settings", settings.get());
    ASSERT_TRUE(settings);
    ASSERT_TRUE(click(*settings, "#tab-appearance"));
    EXPECT_FALSE(loadConfig().contains("night_lat")) << "no place was found for the zone";
    EXPECT_EQ(pageEval(*settings, "!!document.getElementById('nightnoplace')"), true);
    EXPECT_EQ(pageEval(*settings, "!document.getElementById('cfg-night_from_time').disabled"),
              true);
    const auto summary = pageEval(*settings, "document.getElementById('nightwindow').textContent");
    EXPECT_NE(summary.get<std::string>().find("(set times)"), std::string::npos) << summary;
    shot(*settings, "settings-night-times");
    if (savedZone)
        setenv("TZ", savedZone->c_str(), 1);
    else
        unsetenv("TZ");
}

// Every tab and panel pictured light and dark (each picture must be taken;
// they are kept in QM_TEST_SHOTS when it names a folder).
TEST_F(SettingsPanelWeb, PicturesOfEveryTabAndPanelLightAndDark) {
    delegate->runMenuCommand("showSettings", std::nullopt);
    auto settings = awaitPanel("settings");
    ASSERT_TRUE(settings);
    for (const char *tab : {"general", "appearance", "shortcuts", "defaultapps", "connections",
                            "voices", "feedback", "updates"}) {
        ASSERT_TRUE(click(*settings, std::string("#tab-") + tab)) << tab;
        shot(*settings, std::string("settings-") + tab);
    }
    delegate->runMenuCommand("showHelp", std::nullopt);
    // A missing panel is recorded with ADD_FAILURE instead of an ASSERT, so the remaining panels
    // are still pictured.
    if (auto help = awaitPanel("help"))
        shot(*help, "help");
    else
        ADD_FAILURE() << "no help";
    delegate->runMenuCommand("showAbout", std::nullopt);
    if (auto about = awaitPanel("about"))
        shot(*about, "about");
    else
        ADD_FAILURE() << "no about";
    delegate->grantFullDiskAccess();
    if (auto fda = awaitPanel("fda"))
        shot(*fda, "fda");
    else
        ADD_FAILURE() << "no fda";
    delegate->openAgreements();
    if (auto agreements = awaitPanel("agreements"))
        shot(*agreements, "agreements");
    else
        ADD_FAILURE() << "no agreements";
}

TEST_F(SettingsPanelWeb, EscapeClosesSettingsButFirstEndsAShortcutBeingRecorded) {
    delegate->runMenuCommand("showSettings", std::nullopt);
    auto settings = awaitPanel("settings");
    ASSERT_TRUE(settings);
    ASSERT_TRUE(focus(panelWindow(*settings)));
    ASSERT_TRUE(click(*settings, "#tab-shortcuts"));
    ASSERT_TRUE(click(*settings, "#sc-open"));
    // Asks the page anew on each call, so the same lambda serves to wait for recording to begin
    // and, negated, for it to end.
    auto recording = [&] {
        return pageEval(*settings, "document.getElementById('sc-open').getAttribute('aria-pressed')") == "true";
    };
    ASSERT_TRUE(qmtest::gtk::pumpUntil(recording, 5));
    // The first Escape leaves the shortcut as it was; Settings stays.
    ASSERT_TRUE(keys("Escape"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return !recording(); }, 5));
    // The predicate is never true, so this simply runs the main loop for half a second. A close
    // wrongly set off by the first Escape gets time to happen before visibility is checked.
    qmtest::gtk::pumpUntil([] { return false; }, 0.5);
    EXPECT_TRUE(settings->isVisible());
    // The next one closes it.
    ASSERT_TRUE(keys("Escape"));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return !settings->isVisible(); }, 10)) << "Escape left Settings open";
}

TEST_F(SettingsPanelWeb, WrittenAfreshItComesBackToTheTabOnShow) {
    delegate->runMenuCommand("showSettings", std::nullopt);
    auto settings = awaitPanel("settings");
    ASSERT_TRUE(settings);
    ASSERT_TRUE(click(*settings, "#tab-connections"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return shownTab(*settings) == "connections"; }, 5));
    // What a change of connection does (Connect, Disconnect, sign-in and out).
    delegate->reloadSettingsPanelIfOpen();
    auto again = awaitPanel("settings", settings.get());
    ASSERT_TRUE(again);
    // Checked once, without polling: the rewritten page must already show the old tab by the time
    // awaitPanel returns it.
    EXPECT_EQ(shownTab(*again), "connections");
    // A Settings opened afresh from the menu starts on General.
    delegate->runMenuCommand("showSettings", std::nullopt);
    // The command is a toggle, so the first call closes the open panel, and that has to be
    // finished before the second call can open a fresh one.
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return !again->isVisible(); }, 10));
    delegate->runMenuCommand("showSettings", std::nullopt);
    auto fresh = awaitPanel("settings", again.get());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(shownTab(*fresh), "general");
}

TEST_F(SettingsPanelWeb, AboutOpensCentredWithTheProgramsIconAndFitsItsContent) {
    delegate->runMenuCommand("showAbout", std::nullopt);
    auto about = awaitPanel("about");
    ASSERT_TRUE(about);
    GtkWindow *window = panelWindow(*about);
    // The icon the desktop shows, not a letter.
    const auto icon = pageEval(*about, "(function(){var i=document.querySelector('img.appmark');"
                                       "return i&&i.complete?[i.naturalWidth,i.src.slice(0,22)]:null})()");
    ASSERT_TRUE(icon.is_array()) << icon;
    // An image that failed to load also counts as complete in the page, so a natural width above 0
    // is what shows that it was decoded.
    EXPECT_GT(icon[0].get<int>(), 0);
    // The script cuts the source to 22 characters, exactly the length of this prefix, so the image
    // data itself stays out of the comparison.
    EXPECT_EQ(icon[1], "data:image/png;base64,");
    EXPECT_EQ(pageEval(*about, "!!document.querySelector('.mark')"), false);
    // Its content fills the window rather than a corner of it.
    const auto used = pageEval(*about, "document.querySelector('main').getBoundingClientRect().bottom");
    ASSERT_TRUE(used.is_number());
    const int height = gtk_widget_get_height(viewOf(*about));
    // The bottom edge of main is measured against the height of the web view: in a view 500 high
    // it must lie beyond 300 and no lower than 500.
    EXPECT_GT(used.get<double>(), height * 0.6) << "mostly empty";
    EXPECT_LE(used.get<double>(), height) << "cut off";
    // Some display servers do not let a program place its own windows; the position is checked
    // only where that is possible.
    if (platform::gtk::canPlaceWindows()) {
        std::optional<platform::gtk::Rect> frame, area;
        ASSERT_TRUE(qmtest::gtk::pumpUntil(
            [&] {
                frame = platform::gtk::frameOf(window);
                area = platform::gtk::workAreaOf(window);
                // Either rectangle may be unavailable at first, and the window may still sit at
                // the work area's origin, so this waits for both to be known and for the window to
                // have moved.
                return frame && area && (frame->x > area->x || frame->y > area->y);
            },
            5))
            << "in the top-left corner";
        // Compares centres: in a work area 1280 wide starting at 0, a window 400 wide passes with
        // its left edge from 400 to 480. The vertical tolerance is wider, 60.
        EXPECT_NEAR(frame->x + frame->width / 2, area->x + area->width / 2, 40);
        EXPECT_NEAR(frame->y + frame->height / 2, area->y + area->height / 2, 60);
    }
    shot(*about, "about-window");
}
