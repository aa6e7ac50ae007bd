// The update commands in the running application's menu bar: "Check for
// Updates…" from the application menu and from Help runs a check the person
// asked for (here one without a feed, which says so through the kit's
// dialog), and the status line takes the updater's texts and keeps the last
// one across a rebuild.
#include "app/notices/QMMenuKit.h"
#include "app/shell/tests/MenuBarDesktopTest.h"
#include "app/support/ProcessValues.h"
#include "app/update/VKUpdate.h"
#include "platform/testing/PdfFixture.h"

namespace fs = std::filesystem;
using qmtest::PdfFixture;
using qmtest::gtk::pumpUntil;

namespace {

class UpdateMenus : public MenuBarDesktopTest {
protected:
    void SetUp() override {
        MenuBarDesktopTest::SetUp();
        if (IsSkipped()) return;
        QMMenuKit::runModal = [this](const VKDialogContent& content, const VKMenuStyle&, void*) {
            dialogs.push_back(content.title);
            return VKDialogResult::confirmed(std::nullopt);
        };
        QMMenuKit::installUpdaterDialogs();
        VKUpdate::appKey = "quillmar";
        VKUpdate::feedBase.clear();
    }
    void TearDown() override {
        QMMenuKit::runModal = nullptr;
        VKUpdate::presentNotice = nullptr;
        VKUpdate::presentConfirm = nullptr;
        VKUpdate::appKey.clear();
        MenuBarDesktopTest::TearDown();
    }
    // The title of the menus' update status line; empty when there is none.
    static std::string statusLine() {
        for (const auto& menu : menubar_ui::model().menus)
            for (const auto& item : menu.items)
                if (menubar::isUpdateStatusLine(item)) return item.title;
        return {};
    }

    std::vector<std::string> dialogs;
};

} // namespace

TEST_F(UpdateMenus, CheckForUpdatesFromBothMenusAndTheStatusLine) {
    const fs::path doc = PdfFixture::pages(1).write(dir / "Lease.pdf");
    ASSERT_TRUE(openDoc(doc));
    ASSERT_TRUE(focus(windowOf(wc)));
    EXPECT_TRUE(actionEnabled("checkForUpdatesMenu"));

    ASSERT_TRUE(clickLabel("Help"));
    ASSERT_TRUE(clickLabel("Check for Updates…"));
    ASSERT_TRUE(pumpUntil([&] { return !dialogs.empty(); }, 10)) << "the check says why it cannot run";
    EXPECT_EQ(dialogs[0], "Updates are off for this copy");
    EXPECT_TRUE(ranCommand("checkForUpdatesMenu"));

    // This build tree cannot update itself, and the menu's line says so
    // rather than "Updates: on".
    ASSERT_TRUE(clickLabel(kBrand.name));
    EXPECT_TRUE(clickLabel("Updates: off \u00B7 this copy can\u2019t update itself"))
        << "the line reads " << statusLine();
    keys("Escape");
    ASSERT_TRUE(clickLabel(kBrand.name));
    ASSERT_TRUE(clickLabel("Check for Updates…"));
    ASSERT_TRUE(pumpUntil([&] { return dialogs.size() == 2; }, 10));

    EXPECT_EQ(statusLine(), "Updates: off \u00B7 this copy can\u2019t update itself");
    menubar_ui::setUpdateStatusLine("Updates: on · up to date");
    EXPECT_EQ(statusLine(), "Updates: on · up to date");
    menubar_ui::rebuild();
    EXPECT_EQ(statusLine(), "Updates: on · up to date") << "a rebuild keeps the last status";
}
