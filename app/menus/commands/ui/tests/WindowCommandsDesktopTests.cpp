// The window commands in real review windows under the virtual display:
// Ctrl+Shift+W, pressed as keys of the X server, closes every tab of the key
// window and leaves the other window; Float on Top sets the window
// manager's "above" state on every review window's real X window.
#include "app/menus/commands/ui/KeepAboveHook.h"
#include "app/menus/menubar/ui/MenuBarUi.h"
#include "app/shell/tests/MenuBarDesktopTest.h"
#include "app/support/ConfigDocument.h"
#include "platform/gtk/X11KeepAbove.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using qmtest::PdfFixture;
using qmtest::gtk::pumpUntil;

namespace {

class WindowCommandsDesktop : public MenuBarDesktopTest {
protected:
    void SetUp() override {
        MenuBarDesktopTest::SetUp();
        if (IsSkipped()) return;
        commands_ui::installKeepAbove();
    }

    static bool closed(const std::shared_ptr<ReviewWC>& w) { return !w->window() || !w->window()->group(); }
};

TEST_F(WindowCommandsDesktop, CloseWindowFromItsKeysClosesTheWholeGroupAndLeavesTheOtherWindow) {
    auto report = openDoc(PdfFixture::pages(3).write(dir / "Report.pdf"));
    ASSERT_TRUE(report);
    auto notes = openDoc(PdfFixture::pages(1).write(dir / "Notes.pdf"));
    auto other = openDoc(PdfFixture::pages(1).write(dir / "Other.pdf"));
    ASSERT_TRUE(notes && other);
    other->window()->group()->moveToNewWindow(*other->window());
    ASSERT_TRUE(pumpUntil([&] { return report->window()->group() == notes->window()->group(); }, 5));
    ASSERT_NE(report->window()->group(), other->window()->group());

    ASSERT_TRUE(focus(windowOf(report)));
    menubar_ui::validate();
    ASSERT_TRUE(g_action_group_get_action_enabled(G_ACTION_GROUP(application()), "closeWholeWindow"));
    ASSERT_TRUE(keys("ctrl+shift+w"));
    EXPECT_TRUE(pumpUntil([&] { return closed(report) && closed(notes); }, 20)) << "the group stayed open";
    EXPECT_FALSE(closed(other));
    // Each tab went through its own close path, which records it.
    EXPECT_TRUE(pumpUntil([&] { return delegate->closedTabs.size() >= 2; }, 5));
}

TEST_F(WindowCommandsDesktop, FloatOnTopKeepsEveryReviewWindowAboveOnX11) {
    if (!platform::gtk::keepAboveAvailable()) GTEST_SKIP() << "not an X11 display";
    auto a = openDoc(PdfFixture::pages(1).write(dir / "A.pdf"));
    auto b = openDoc(PdfFixture::pages(1).write(dir / "B.pdf"));
    ASSERT_TRUE(a && b);
    b->window()->group()->moveToNewWindow(*b->window());
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(windowOf(b))); }, 5));
    menubar_ui::validate();
    ASSERT_TRUE(g_action_group_get_action_enabled(G_ACTION_GROUP(application()), "toggleAlwaysOnTop"));

    g_action_group_activate_action(G_ACTION_GROUP(application()), "toggleAlwaysOnTop", nullptr);
    EXPECT_TRUE(pumpUntil([&] {
        return platform::gtk::keptAbove(a->window()->hostWindow()) && platform::gtk::keptAbove(b->window()->hostWindow());
    }, 5));
    EXPECT_TRUE(cfgBool("always_on_top", false));
    // The menu's check mark follows.
    ASSERT_TRUE(menubar_ui::model().find("toggleAlwaysOnTop"));
    EXPECT_TRUE(menubar_ui::model().find("toggleAlwaysOnTop")->checked);

    g_action_group_activate_action(G_ACTION_GROUP(application()), "toggleAlwaysOnTop", nullptr);
    EXPECT_TRUE(pumpUntil([&] {
        return !platform::gtk::keptAbove(a->window()->hostWindow()) &&
               !platform::gtk::keptAbove(b->window()->hostWindow());
    }, 5));
}

} // namespace
