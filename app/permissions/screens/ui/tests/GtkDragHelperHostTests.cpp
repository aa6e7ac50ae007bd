// The drag helper's real panel on the virtual display, docked under a
// Settings window that a fake window list reports: placed where the rules
// say, kept above, never handed the keyboard by being shown, focused by a
// click aimed at it, hidden by Escape. Its picture is a PNG of the face.
#include "app/permissions/screens/VKDragHelperModel.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "app/permissions/screens/ui/GtkDragHelperHost.h"
#include "app/permissions/screens/ui/VKDragHelperFaces.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/X11KeepAbove.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/FakeFrontApps.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using Helper = VKPermissionDragHelper;

// Answers with whatever the test last put in list. The fixture keeps a shared_ptr to the same
// object the host was given, so a test can edit the desktop after the host is built. Each call
// hands out a copy, so a caller's earlier answer does not change under it.
class ListedWindows final : public platform::WindowList {
public:
    std::vector<platform::ListedWindow> list;
    std::vector<platform::ListedWindow> frontToBack() override { return list; }
};

// The front application, the pid list given to the host and the listed window all carry this one
// pid, so the three fakes describe the same process. They have to be changed together.
constexpr long kSettingsPid = 4500;

class DragPanelOnScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk() || !qmtest::gtk::isX11Display())
            GTEST_SKIP() << "no X11 display";
        // The helper's timed work runs on this dispatcher, so its clock moves when a test calls
        // advance() and not with real time.
        dispatcher = qmtest::ManualDispatcher::install();
        Helper::resetForTesting();
        windows = std::make_shared<ListedWindows>();
        front = std::make_shared<qmtest::FakeFrontApps>();
        front->front = platform::FrontApp{kSettingsPid, "gnome-control-center", 7};
        Helper::setHost(makeGtkDragHelperHost({windows, front, [] {
                                                   return std::vector<std::int32_t>{
                                                       std::int32_t(kSettingsPid)};
                                               }}));
        // g_list_model_get_item returns a reference of its own, which is why the monitor is
        // released once its geometry has been read.
        GdkMonitor *monitor = GDK_MONITOR(
            g_list_model_get_item(gdk_display_get_monitors(gdk_display_get_default()), 0));
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(monitor, &geometry);
        g_object_unref(monitor);
        screenWidth = geometry.width;
        screenHeight = geometry.height;
        // Settings' window in root coordinates, well inside the screen.
        windows->list = {{kSettingsPid, "Gnome-control-center", 0, 300, 100, 715, 640, 77}};
    }
    // The pump after the reset lets GTK finish the window work that taking the panel down has
    // queued, so that it does not run into the next case.
    void TearDown() override {
        Helper::resetForTesting();
        qmtest::gtk::pump();
    }

    // Where the card docks under that window, in root coordinates.
    platform::gtk::Rect expectedCard() const {
        // Helper::place works with the origin at the bottom left, while X11 root coordinates start
        // at the top left, so y is flipped on the way in and again on the way out. On a screen
        // 1000 high the window's top of 100 and height of 640 put its lower edge at 740, hence y =
        // 260 here. Flipping that rectangle back gives 1000 - (260 + 640) = 100, the top it
        // started from.
        const double height = screenHeight;
        const VKRect window{300, height - 740, 715, 640};
        const VKRect placed =
            Helper::place(Helper::panelHeight, window, {0, 0, double(screenWidth), height});
        return {placed.x, height - placed.maxY(), placed.width, placed.height};
    }

    static Helper::Request request(Helper::Style style) {
        Helper::Request r;
        r.appName = "Example";
        r.pane = Helper::Pane::accessibility;
        r.mode = Helper::Mode::add;
        r.style = style;
        // Just a path in the temporary folder; nothing in this fixture creates a file there.
        r.target = std::filesystem::temp_directory_path() / "Example Tool";
        return r;
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::shared_ptr<ListedWindows> windows;
    std::shared_ptr<qmtest::FakeFrontApps> front;
    int screenWidth = 0;
    int screenHeight = 0;
};

} // namespace

TEST_F(DragPanelOnScreenTest, DocksAboveTheSettingsWindowWithoutTakingTheKeyboard) {
    GtkWindow *ours = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(ours, 240, 120);
    // One of the test's own windows must hold the keyboard first. Without a known holder, the
    // later check that showing the panel took nothing would prove nothing.
    platform::gtk::makeKey(ours);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return platform::gtk::isKey(ours); }));

    Helper::shared().present(request(Helper::Style::card));
    ASSERT_TRUE(Helper::shared().isShowing());
    GtkWindow *panel = gtkWindowOfDragPanel(*Helper::shared().panel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(std::string(gtk_window_get_title(panel)), "Allow Accessibility for Example");

    const auto expected = expectedCard();
    // The window manager maps and moves windows in its own time, so the frame is polled. Less than
    // one pixel of difference is allowed because the expected rectangle is computed in doubles and
    // the real one lands on whole pixels.
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] {
        const auto frame = platform::gtk::frameOf(panel);
        return frame && gtk_widget_get_mapped(GTK_WIDGET(panel)) &&
               std::abs(frame->x - expected.x) < 1 && std::abs(frame->y - expected.y) < 1 &&
               std::abs(frame->width - expected.width) < 1 &&
               std::abs(frame->height - expected.height) < 1;
    })) << "not at the docked frame";
    EXPECT_TRUE(platform::gtk::keptAbove(platform::WindowId(panel)));

    // A focus change would arrive as an event, so pending events are handled before the two checks
    // that no such change happened.
    qmtest::gtk::pump();
    EXPECT_FALSE(gtk_window_is_active(panel));
    EXPECT_TRUE(platform::gtk::isKey(ours)) << "showing the panel took the keyboard";

    // Another application in front: ordered out on the next tick.
    front->front = platform::FrontApp{4242, "other", 9};
    dispatcher->advance(platform::seconds(0.2));
    qmtest::gtk::pump();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(panel)));
    front->front = platform::FrontApp{kSettingsPid, "gnome-control-center", 7};
    // The same GtkWindow pointer is checked before and after, so the panel has to be hidden and
    // shown again, not destroyed and rebuilt.
    dispatcher->advance(platform::seconds(0.2));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(panel)));

    gtk_window_destroy(ours);
}

TEST_F(DragPanelOnScreenTest, AClickGivesItTheKeyboardAndEscapeHidesTheHelper) {
    if (!qmtest::gtk::canSynthesizeInput())
        GTEST_SKIP() << "no XTEST";
    Helper::shared().present(request(Helper::Style::card));
    GtkWindow *panel = gtkWindowOfDragPanel(*Helper::shared().panel());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(panel)); }));
    const auto expected = expectedCard();
    // The click below goes to root coordinates worked out from the expected frame, so it must wait
    // until the panel has really arrived there.
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] {
        const auto frame = platform::gtk::frameOf(panel);
        return frame && std::abs(frame->x - expected.x) < 1 && std::abs(frame->y - expected.y) < 1;
    }));

    // The headline: no control lies there.
    const auto headline =
        VKDragHelperFaces::layout(Helper::Style::card, {expected.width, expected.height}).headline;
    // The layout is relative to the card, so the card's origin is added. A headline centred on
    // (100, 20) in a card at (300, 750) is clicked at (400, 770).
    ASSERT_TRUE(qmtest::gtk::clickAt(expected.x + headline.midX(), expected.y + headline.midY()));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return platform::gtk::isKey(panel); }))
        << "a click did not focus it";

    // A synthetic key goes to whichever window has the keyboard, so this depends on the wait for
    // isKey just before it.
    ASSERT_TRUE(qmtest::gtk::pressKey(GDK_KEY_Escape));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([] { return !Helper::shared().isShowing(); }));
}

TEST_F(DragPanelOnScreenTest, ThePictureIsAPngOfTheFaceAtThePanelsSize) {
    for (auto style : {Helper::Style::card, Helper::Style::glass}) {
        SCOPED_TRACE(Helper::rawValue(style));
        // Each round starts from a hidden helper, so the second style is presented afresh and not
        // over the first one's panel.
        Helper::shared().hide();
        Helper::shared().present(request(style));
        ASSERT_TRUE(Helper::shared().isShowing());
        auto *panel = Helper::shared().panel();
        const auto picture = Helper::picture(*panel);
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->width, panel->frame().width);
        EXPECT_EQ(picture->height, panel->frame().height);
        // The length is asserted first because the two checks below cut into the bytes, and a
        // shorter string would make them compare less than the signature.
        ASSERT_GT(picture->png.size(), 8u);
        EXPECT_EQ(picture->png.substr(1, 3), "PNG");
        EXPECT_EQ(picture->png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        const auto departure = Helper::shared().departure();
        ASSERT_TRUE(departure.has_value()) << "a visible panel departs";
        EXPECT_TRUE(departure->picture.has_value());

        // Files are written only when the variable is set and not empty, one per style, so an
        // ordinary run leaves none behind.
        if (const char *dir = std::getenv("QM_TEST_SHOTS"); dir && *dir) {
            std::filesystem::create_directories(dir);
            std::ofstream(std::filesystem::path(dir) /
                              ("drag-panel-" + Helper::rawValue(style) + ".png"),
                          std::ios::binary)
                << picture->png;
        }
    }
}

TEST_F(DragPanelOnScreenTest, TheHostReadsTheMonitorsBottomLeftAndAFreshPanelRefusesTheKeyboard) {
    auto &host = Helper::host();
    const auto screens = host.screens();
    ASSERT_FALSE(screens.empty());
    // In bottom-left coordinates the first monitor's lower edge is y = 0, and its height must
    // match what GDK reported in SetUp.
    EXPECT_EQ(screens.front().frame.y, 0);
    EXPECT_EQ(screens.front().frame.height, screenHeight);
    EXPECT_EQ(host.mainScreen(), screens.front());
    EXPECT_EQ(host.frontmostPID(), std::optional<std::int32_t>(kSettingsPid));
    ASSERT_EQ(host.onScreenWindows().size(), 1u);
    EXPECT_EQ(host.onScreenWindows().front().owner, "Gnome-control-center");
    // The expected answer follows the environment: false when no screen reader runs and true when
    // one does, so the case holds on either kind of desktop.
    EXPECT_EQ(host.freshPanelTakesKey(), std::optional<bool>(host.screenReaderRunning()));
}
