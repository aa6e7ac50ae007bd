/*
 * Exercises placement, key status, overlays, close and frame notices, window appearance and the
 * nested modal loop against a live display. The window tests open real GTK windows, drive them
 * through the platform functions and pump the main context until the wanted state shows, because
 * mapping, moves and focus arrive as later events. Tests that compare exact positions are skipped
 * where windows cannot be placed. The modal loop test queues idle callbacks first, since run()
 * blocks its caller until something inside it calls stop().
 */
#include "platform/gtk/ModalLoop.h"
#include "platform/Appearance.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"

#include <gtest/gtest.h>

using namespace platform::gtk;
using qmtest::gtk::pump;
using qmtest::gtk::pumpUntil;

namespace {
// Sets the frame before presenting, then waits for the map and drains the events that follow it,
// so the caller starts from a window that has settled on screen. The caller destroys the window.
GtkWindow* shownWindow(const Rect& frame) {
    GtkWindow* w = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(w, FALSE);
    setFrame(w, frame);
    gtk_window_present(w);
    pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); });
    pump();
    return w;
}
} // namespace

TEST(Windows, FramesArePlacedAndReadBack) {
    QM_REQUIRE_DISPLAY();
    if (!canPlaceWindows()) GTEST_SKIP() << "placement needs X11";
    GtkWindow* w = shownWindow({120, 80, 300, 200});
    EXPECT_EQ(frameOf(w), (Rect{120, 80, 300, 200}));
    setFrame(w, {400, 90, 320, 240});
    pumpUntil([&] { return frameOf(w) == Rect{400, 90, 320, 240}; });
    EXPECT_EQ(frameOf(w), (Rect{400, 90, 320, 240}));

    auto area = workAreaOf(w);
    ASSERT_TRUE(area);
    // The window now spans x from 400 to 720 (400 + 320), so a work area that holds it starts at
    // 400 or before and ends at 720 or after.
    EXPECT_LE(area->x, 400);
    EXPECT_GE(area->x + area->width, 720);
    EXPECT_TRUE(primaryWorkArea());
    EXPECT_TRUE(workAreaAtPointer());
    qmtest::gtk::destroy(w);
}

TEST(Windows, KeyStatusFollowsMakeKey) {
    QM_REQUIRE_DISPLAY();
    GtkWindow* a = shownWindow({50, 50, 200, 150});
    GtkWindow* b = shownWindow({300, 50, 200, 150});
    makeKey(a);
    ASSERT_TRUE(pumpUntil([&] { return isKey(a); }));
    EXPECT_FALSE(isKey(b));
    makeKey(b);
    // Losing and gaining key status are separate events, so the wait covers both windows.
    ASSERT_TRUE(pumpUntil([&] { return isKey(b) && !isKey(a); }));
    qmtest::gtk::destroy(a);
    qmtest::gtk::destroy(b);
}

TEST(Windows, OverlayCoversItsParent) {
    QM_REQUIRE_DISPLAY();
    if (!canPlaceWindows()) GTEST_SKIP() << "placement needs X11";
    GtkWindow* parent = shownWindow({200, 150, 500, 400});
    GtkWindow* dim = newOverlayWindow(parent, Rgba{0.05, 0.07, 0.09, 0.52});
    gtk_window_present(dim);
    pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(dim)); });
    pump();
    EXPECT_EQ(frameOf(dim), frameOf(parent));
    EXPECT_EQ(gtk_window_get_transient_for(dim), parent);
    qmtest::gtk::destroy(dim);
    qmtest::gtk::destroy(parent);
}

TEST(WindowWatch, ReportsCloseOnceAndFrameChanges) {
    QM_REQUIRE_DISPLAY();
    GtkWindow* w = shownWindow({100, 100, 300, 200});
    int closes = 0, changes = 0;
    {
        WindowWatch watch(w, [&] { ++closes; }, [&] { ++changes; });
        if (canPlaceWindows()) {
            setFrame(w, {150, 120, 340, 220});
            EXPECT_TRUE(pumpUntil([&] { return changes > 0; }));
        }
        gtk_window_close(w); // close-request, then the window goes
        pump();
        EXPECT_EQ(closes, 1);
    }
    EXPECT_EQ(closes, 1) << "the destroy that follows the close request is not a second close";

    // No close request comes this time, so the watch has to report the close from the destruction
    // itself. It also goes out of scope after its window is gone.
    GtkWindow* v = shownWindow({100, 100, 300, 200});
    int vCloses = 0;
    WindowWatch watch(v, [&] { ++vCloses; }, nullptr);
    qmtest::gtk::destroy(v); // destroyed without a close request
    EXPECT_EQ(vCloses, 1);
}

TEST(Windows, AppearanceOfAWindowOverridesTheApplications) {
    QM_REQUIRE_DISPLAY();
    // The application's appearance, as the desktop's style manager reports it.
    struct Look : platform::Appearance {
        bool dark = false;
        bool isDark() const override { return dark; }
    };
    auto look = std::make_shared<Look>();
    platform::setAppearance(look);
    GtkWindow* w = GTK_WINDOW(gtk_window_new());
    // Without an override a window takes the application's appearance; a null window asks for the
    // application's own.
    EXPECT_EQ(appearanceOf(w), platform::gtk::Appearance::light);
    EXPECT_EQ(appearanceOf(nullptr), platform::gtk::Appearance::light);
    setAppearance(w, platform::gtk::Appearance::dark);
    EXPECT_EQ(appearanceOf(w), platform::gtk::Appearance::dark);
    look->dark = true;
    EXPECT_EQ(appearanceOf(nullptr), platform::gtk::Appearance::dark);
    setAppearance(w, platform::gtk::Appearance::light);
    EXPECT_EQ(appearanceOf(w), platform::gtk::Appearance::light);
    // Clearing the override makes the window follow the application again, which is dark by now.
    setAppearance(w, std::nullopt);
    EXPECT_EQ(appearanceOf(w), platform::gtk::Appearance::dark);
    // The appearance is shared by the process, so it is taken back before later tests run.
    platform::setAppearance(nullptr);
    gtk_window_destroy(w);
}

TEST(ModalLoop, BlocksUntilStoppedFromInside) {
    QM_REQUIRE_DISPLAY();
    ModalLoop loop;
    bool ranInside = false;
    g_idle_add(
        +[](gpointer p) {
            auto* l = static_cast<ModalLoop*>(p);
            EXPECT_TRUE(l->running());
            l->stop();
            return G_SOURCE_REMOVE;
        },
        &loop);
    // The idle above stops the loop, so this one may still be waiting when run() returns. The
    // pump() at the end lets it run while ranInside, the local it writes to, still exists.
    g_idle_add(
        +[](gpointer p) {
            *static_cast<bool*>(p) = true;
            return G_SOURCE_REMOVE;
        },
        &ranInside);
    loop.run();
    EXPECT_FALSE(loop.running());

    ModalLoop early;
    // A stop before run() is remembered, so the run() that follows does not block.
    early.stop();
    early.run(); // returns at once
    EXPECT_FALSE(early.running());
    pump();
    EXPECT_TRUE(ranInside);
}
