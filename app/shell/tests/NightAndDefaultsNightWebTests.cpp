// View ▸ Night Mode on a real review window with a real reader page: Always
// On darkens the open reader's chrome and pages at once, Off brings the day
// back, and the Light or dark buttons of the start page and of the reader,
// clicked, pause the schedule until its next flip. The night and day readers are kept as PNGs in
// QM_TEST_SHOTS when it names a folder.
#include "app/review/core/ReviewLifecycle.h"
#include "app/shell/tests/MenuBarDesktopTest.h"
#include "app/support/ConfigDocument.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qmtest::PdfFixture;
using qmtest::gtk::pumpUntil;

namespace {

const char *const kNightChrome = "document.documentElement.dataset.theme";
const char *const kNightPages = "document.documentElement.dataset.ptheme";

class NightAndDefaults : public MenuBarDesktopTest {
protected:
    void SetUp() override {
        MenuBarDesktopTest::SetUp();
        if (IsSkipped())
            return;
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        updateConfig([](ConfigDict &c) {
            c["appearance"] = "auto";
            c["night_mode"] = "off";
        });
        shots = std::getenv("QM_TEST_SHOTS") ? std::getenv("QM_TEST_SHOTS") : "";
    }

    // Runs a command as its menu item does, without opening the menu.
    void activate(const char *action) {
        ran.clear();
        ASSERT_TRUE(actionEnabled(action)) << action;
        g_action_group_activate_action(G_ACTION_GROUP(application()), action, nullptr);
        qmtest::gtk::pump();
        ASSERT_TRUE(ranCommand(action)) << action;
    }

    // The reader's window as on the screen, into QM_TEST_SHOTS.
    void shoot(const std::shared_ptr<ReviewWC> &reader, const std::string &name) {
        if (shots.empty())
            return;
        pumpUntil([] { return false; }, 0.4);
        const std::string png = windowPNG(reader);
        ASSERT_FALSE(png.empty());
        std::ofstream(fs::path(shots) / (name + ".png"), std::ios::binary) << png;
    }

    std::string shots;
};

TEST_F(NightAndDefaults, AlwaysOnDarkensTheOpenReaderAndItsPagesAndTheLightOrDarkButtonPausesIt) {
    ASSERT_TRUE(openDoc(PdfFixture::pages(2).write(dir / "Evening Notes.pdf")));
    auto reader = wc;
    ASSERT_TRUE(focus(windowOf(reader)));
    services->syncWebSurfacesToSystem();
    // The audits after the load and the window coming forward are over
    // before the schedule changes, so only the schedule can darken the page.
    const auto audits =
        std::max(ReviewLifecycleDelay::themeAuditAfterLoad, ReviewLifecycleDelay::cameForward);
    pumpUntil([] { return false; }, std::chrono::duration<double>(audits).count() + 1.0);
    ASSERT_EQ(settled(kNightChrome, "light", 10), "light");
    ASSERT_EQ(settled(kNightPages, "day", 10), "day");
    shoot(reader, "night-mode-reader-day");

    activate("setNightOn");
    EXPECT_EQ(loadConfig()["night_mode"], "on");
    EXPECT_TRUE(platform::appearance().isDark());
    EXPECT_EQ(settled(kNightChrome, "dark", 5), "dark");
    EXPECT_EQ(settled(kNightPages, "night", 5), "night");
    shoot(reader, "night-mode-reader-night");

    activate("setNightOff");
    EXPECT_FALSE(platform::appearance().isDark());
    EXPECT_EQ(settled(kNightChrome, "light", 5), "light");
    EXPECT_EQ(settled(kNightPages, "day", 5), "day");

    // Always On again, then the start page's Light or dark, clicked: a choice
    // by hand that holds the day until the schedule's next flip.
    activate("setNightOn");
    ASSERT_EQ(settled(kNightChrome, "dark", 5), "dark");
    delegate->showWelcome(windowOf(reader) ? reader->window().get() : nullptr);
    wc = delegate->windows.back();
    ASSERT_NE(wc, reader);
    ASSERT_EQ(settled("document.querySelectorAll('[role=tab]').length > 1", true, 30), true);
    // The Tools tab, then its Light or dark button, marked so a real click
    // can find them.
    ASSERT_EQ(qmtest::evaluate(*wc,
                               "(() => { const b = [...document.querySelectorAll('[role=tab]')]"
                               ".find(t => /tools/i.test(t.textContent)); if (!b) return false; "
                               "b.id = 'qm-night-tools'; return true; })()"),
              true);
    ASSERT_TRUE(clickOn("#qm-night-tools"));
    ASSERT_EQ(qmtest::evaluate(
                  *wc,
                  "(() => { const b = [...document.querySelectorAll('button')]"
                  ".find(t => t.textContent.startsWith('Light or dark')); if (!b) return false; "
                  "b.id = 'qm-night-light-or-dark'; return true; })()"),
              true);
    ASSERT_TRUE(pumpUntil([&] { return clickOn("#qm-night-light-or-dark"); }, 10));
    ASSERT_TRUE(pumpUntil([&] { return loadConfig().value("appearance", "") == "light"; }, 10));
    EXPECT_GT(loadConfig().value("night_set_at", 0.0), 0.0) << "the choice is stamped";
    EXPECT_TRUE(delegate->nightTimer.isActive()) << "until the next flip";
    EXPECT_FALSE(platform::appearance().isDark());
    wc = reader;
    EXPECT_EQ(settled(kNightChrome, "light", 5), "light");
    EXPECT_EQ(settled(kNightPages, "day", 5), "day");

    // Resuming the schedule brings the night back.
    activate("resumeNightSchedule");
    EXPECT_EQ(loadConfig()["night_set_at"], 0);
    EXPECT_EQ(settled(kNightChrome, "dark", 5), "dark");

    // The reader's own Light or dark button, clicked, is the same choice.
    reader->window()->makeKeyAndOrderFront(); // the reader's tab in front
    ASSERT_TRUE(pumpUntil([&] { return clickOn("#themebtn"); }, 10));
    ASSERT_TRUE(pumpUntil([&] { return loadConfig().value("night_set_at", 0.0) > 0.0; }, 10));
    EXPECT_EQ(settled(kNightChrome, "light", 5), "light");
    EXPECT_EQ(settled(kNightPages, "day", 5), "day");
    activate("setNightOff");
}

} // namespace
