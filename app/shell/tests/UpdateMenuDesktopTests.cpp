// The application menu's Software Update switches in a real menu bar: each
// is clicked as a person clicks it, the switch it names changes in the
// updater's store, and the check marks drawn when the submenu opens again
// read the new settings (the master turning the three automatic switches on
// together and leaving the silent one alone).
#include "app/shell/tests/MenuBarDesktopTest.h"
#include "app/support/ProcessValues.h"
#include "app/update/VKUpdate.h"
#include "platform/testing/PdfFixture.h"

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using qmtest::PdfFixture;
using qmtest::gtk::pumpUntil;

namespace {

const char *const kSwitchKeys[] = {VKUpdate::kAutoCheck, VKUpdate::kAutoDownload,
                                   VKUpdate::kAutoInstall, VKUpdate::kSilentWhenActive};

class UpdateMenu : public MenuBarDesktopTest {
protected:
    void SetUp() override {
        MenuBarDesktopTest::SetUp();
        if (IsSkipped())
            return;
        for (const char *key : kSwitchKeys)
            VKUpdate::defaults().remove(key);
        qmtest::gtk::setDesktopColorScheme("prefer-light");
    }
    void TearDown() override {
        for (const char *key : kSwitchKeys)
            VKUpdate::defaults().remove(key);
        MenuBarDesktopTest::TearDown();
    }

    // The switches as stored: check, download, install, silent.
    static std::string stored() {
        std::string out;
        for (bool on : {VKUpdate::autoCheck(), VKUpdate::autoDownload(), VKUpdate::autoInstall(),
                        VKUpdate::silentWhenActive()})
            out += on ? '1' : '0';
        return out;
    }

    // Whether the drawn switch item reading `title` shows its check mark;
    // none when the item is not on the screen.
    std::optional<bool> drawnMark(const std::string &title) {
        GtkWidget *label = qmtest::gtk::findShownLabel(GTK_WIDGET(windowOf(wc)), title);
        for (GtkWidget *w = label; w; w = gtk_widget_get_parent(w))
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(w), "active") &&
                g_object_class_find_property(G_OBJECT_GET_CLASS(w), "role")) {
                gboolean active = FALSE;
                g_object_get(w, "active", &active, nullptr);
                return active != FALSE;
            }
        return std::nullopt;
    }

    // Opens the application menu and its Software Update submenu.
    bool openSubmenu() {
        auto shown = [&] { return drawnMark("Automatically install updates").has_value(); };
        for (int attempt = 0; attempt < 3 && !shown(); ++attempt) {
            if (!clickLabel(kBrand.name) || !clickLabel("Software Update")) {
                keys("Escape");
                continue;
            }
            pumpUntil(shown, 2);
        }
        return shown();
    }

    // Opens the submenu and clicks the switch reading `title`; true once the
    // store reads `after`.
    bool clickSwitch(const std::string &title, const std::string &after) {
        if (!openSubmenu() || !clickLabel(title))
            return false;
        return pumpUntil([&] { return stored() == after; }, 5);
    }

    // The marks as drawn in the opened submenu, master first.
    std::string marks() {
        std::string out;
        for (const std::string &title :
             {"Automatically keep " + kBrand.name + " up to date",
              std::string("Automatically check for updates"),
              std::string("Automatically download updates"),
              std::string("Automatically install updates"),
              "Install updates silently, even while I'm using " + kBrand.name}) {
            auto mark = drawnMark(title);
            out += !mark ? '?' : *mark ? '1' : '0';
        }
        return out;
    }

    std::string marksWhenReopened() {
        keys("Escape");
        keys("Escape");
        pumpUntil([] { return false; }, 0.3);
        if (!openSubmenu())
            return "not shown";
        pumpUntil([] { return false; }, 0.3);
        return marks();
    }
};

} // namespace

TEST_F(UpdateMenu, SwitchesClickedInTheApplicationMenuChangeTheStoreAndTheirMarks) {
    ASSERT_TRUE(openDoc(PdfFixture::pages(1).write(dir / "Lease.pdf")));
    ASSERT_TRUE(focus(windowOf(wc)));
    menubar_ui::rebuild();

    ASSERT_TRUE(openSubmenu()) << "Software Update opens from the application menu";
    EXPECT_EQ(marks(), "11110") << "a fresh store: all automatic, not silent";

    ASSERT_TRUE(clickSwitch("Automatically install updates", "1100"));
    EXPECT_EQ(marksWhenReopened(), "01100") << "install off, and with it the master";
    keys("Escape");

    ASSERT_TRUE(
        clickSwitch("Install updates silently, even while I'm using " + kBrand.name, "1101"));
    EXPECT_EQ(marksWhenReopened(), "01101");
    keys("Escape");

    ASSERT_TRUE(clickSwitch("Automatically keep " + kBrand.name + " up to date", "1111"))
        << "the master turns the three on";
    EXPECT_EQ(marksWhenReopened(), "11111");

    // Shots of the open submenu, light and dark.
    if (const char *out = std::getenv("QM_TEST_SHOTS"); out && *out) {
        for (const char *theme : {"light", "dark"}) {
            keys("Escape");
            keys("Escape");
            qmtest::gtk::setDesktopColorScheme(std::string("prefer-") + theme);
            ASSERT_TRUE(focus(windowOf(wc)));
            ASSERT_TRUE(openSubmenu());
            pumpUntil([] { return false; }, 0.4);
            GtkWidget *window = GTK_WIDGET(windowOf(wc));
            double x = 0, y = 0;
            ASSERT_TRUE(qmtest::gtk::rootPoint(window, 0, 0, &x, &y));
            std::ofstream(fs::path(out) / (std::string("update-menu-") + theme + ".png"),
                          std::ios::binary)
                << qmtest::gtk::screenPNG(int(x), int(y), 760, 420);
        }
        qmtest::gtk::setDesktopColorScheme("prefer-light");
    }
    keys("Escape");
    keys("Escape");

    ASSERT_TRUE(clickSwitch("Automatically keep " + kBrand.name + " up to date", "0001"))
        << "and off again, the silent switch untouched";
    EXPECT_EQ(marksWhenReopened(), "00001");
    keys("Escape");

    // A write from elsewhere (the settings controls) reaches the marks too.
    VKUpdate::setAutoDownload(true);
    pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(marksWhenReopened(), "00101");
    keys("Escape");
    keys("Escape");
}
