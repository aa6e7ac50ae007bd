// The Settings panel and its sibling panels in real windows: pages written by
// the engine's panel script, opened from the menu bar and the welcome page,
// driven by clicks and keys; what they change is read back from config.json
// and from the menu bar's keys.
#include "app/shell/tests/PanelWebTest.h"
#include "platform/testing/PdfFixture.h"

#include <gdk/gdkkeysyms.h>

#include <fstream>

namespace fs = std::filesystem;
using qmtest::PdfFixture;

namespace {

class SettingsPanelWeb : public PanelWebTest {
protected:
    static bool configSays(const std::function<bool(const ConfigDict &)> &holds) {
        return qmtest::gtk::pumpUntil([&] { return holds(loadConfig()); }, 10);
    }
};

} // namespace

TEST_F(SettingsPanelWeb, OpensFromTheMenuAndItsControlsChangeTheConfigurationAndTheMenu) {
    const fs::path doc = PdfFixture::pages(1).write(dir / "Brief.pdf");
    ASSERT_TRUE(openDoc(doc));
    ASSERT_TRUE(focus(windowOf(wc)));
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
    EXPECT_TRUE(configSays([](const ConfigDict &c) { return c.value("night_mode", "") == "on"; }));

    // General ▸ a switch, off.
    settings = awaitPanel("settings");
    ASSERT_TRUE(settings);
    ASSERT_TRUE(click(*settings, "#tab-general"));
    ASSERT_EQ(pageEval(*settings, "document.getElementById('cfg-reader_statusbar').checked"), true);
    ASSERT_TRUE(click(*settings, "#cfg-reader_statusbar"));
    EXPECT_TRUE(
        configSays([](const ConfigDict &c) { return c.value("reader_statusbar", true) == false; }));

    // Shortcuts ▸ Open…: Ctrl+Shift+Y, in config.json and on the menu's item.
    settings = awaitPanel("settings");
    ASSERT_TRUE(settings);
    ASSERT_TRUE(click(*settings, "#tab-shortcuts"));
    ASSERT_TRUE(click(*settings, "#sc-open"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [&] {
            return pageEval(*settings,
                            "document.getElementById('sc-open').getAttribute('aria-pressed')") ==
                   "true";
        },
        5));
    ASSERT_TRUE(keys("ctrl+shift+y"));
    EXPECT_TRUE(configSays([](const ConfigDict &c) {
        return c.contains("shortcuts") && c["shortcuts"].value("open", "") == "ctrl+shift+y";
    }));
    bool onMenu = false;
    qmtest::gtk::pumpUntil(
        [&] {
            gchar **accels =
                gtk_application_get_accels_for_action(application(), "app.openConsolidated");
            for (gchar **a = accels; a && *a && !onMenu; ++a) {
                guint key = 0;
                GdkModifierType mods{};
                gtk_accelerator_parse(*a, &key, &mods);
                onMenu = key == GDK_KEY_y && mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
            }
            g_strfreev(accels);
            return onMenu;
        },
        10);
    EXPECT_TRUE(onMenu) << "the menu's Open… does not carry the new keys";

    // Settings… again closes it (a toggle).
    delegate->runMenuCommand("showSettings", std::nullopt);
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return !settings->isVisible(); }, 10));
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
    const std::string helpPage = help->htmlPath;
    ASSERT_TRUE(click(*help, "button[data-go='qeliz://closepanel']"));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return !help->isVisible(); }, 10));
    EXPECT_TRUE(settings->isVisible());
    EXPECT_FALSE(fs::exists(helpPage)) << "a closed panel's page stays behind";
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
