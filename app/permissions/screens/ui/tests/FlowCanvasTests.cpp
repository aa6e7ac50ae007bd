// The canvas's frame tick on a real display: it runs only while the window
// is seen and animations are on.
#include "app/permissions/model/VKPermission.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/screens/ChecklistRow.h"
#include "app/permissions/screens/VKChecklist.h"
#include "app/permissions/screens/VKFlowClock.h"
#include "app/permissions/screens/ui/ChecklistSymbolIcons.h"
#include "app/permissions/screens/ui/FlowCanvas.h"
#include "platform/gtk/testing/GtkTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <set>
#include <string>

namespace {

// Checks when the canvas runs its frame tick by showing, hiding and covering real windows, and
// that each checklist row finds its own theme icon. The tests wait by pumping the main loop until
// a condition holds, since mapping, drawing and visibility changes arrive as events. Canvases draw
// into counters on the fixture, so windows are destroyed in TearDown while the fixture still
// exists. The animation setting and the pinned clock are shared by the whole process and are put
// back after each test.
class FlowCanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        setAnimations(true);
    }
    // Destroys the windows first, so no canvas reacts to the settings being put back.
    void TearDown() override {
        for (GtkWindow *window : windows_)
            qmtest::gtk::destroy(window);
        setAnimations(true);
        VKFlowClock::pinned.reset();
    }

    // Pumps after the change so that whatever listens to the setting has run before the test goes
    // on.
    static void setAnimations(bool on) {
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", on ? TRUE : FALSE,
                     nullptr);
        qmtest::gtk::pump();
    }

    // Every window made here is remembered and destroyed by TearDown, also when an assertion ends
    // a test early.
    GtkWindow *windowWith(GtkWidget *child, int width, int height) {
        auto *window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, width, height);
        if (child)
            gtk_window_set_child(window, child);
        windows_.push_back(window);
        return window;
    }

    // A canvas that counts its frames and remembers the last time drawn.
    GtkWidget *countingCanvas() {
        // The callback holds the fixture's address, so the canvas must not draw after the fixture
        // is gone.
        return FlowCanvas::create([this](cairo_t *, double, double height, double t) {
            ++frames_;
            lastTime_ = t;
            lastHeight_ = height;
        });
    }

    std::vector<GtkWindow *> windows_;
    int frames_ = 0;
    // Starts at a value that is neither the still frame's 0 nor a pinned time, so a test waiting
    // for one of those cannot pass before a frame was drawn.
    double lastTime_ = -1;
    double lastHeight_ = 0;
};

} // namespace

TEST_F(FlowCanvasTest, TicksOnlyWhileItsWindowIsShown) {
    GtkWidget *canvas = countingCanvas();
    // A new widget has only a floating reference. Taking it keeps the canvas alive while it is
    // checked outside a window; once the window holds it, this reference is given back.
    g_object_ref_sink(canvas);
    // Not in a window yet: not seen, still.
    EXPECT_FALSE(FlowCanvas::isOnScreen(canvas));
    EXPECT_FALSE(FlowCanvas::isTicking(canvas));

    GtkWindow *window = windowWith(canvas, 420, 200);
    g_object_unref(canvas);
    gtk_window_present(window);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return FlowCanvas::isTicking(canvas); }));
    EXPECT_TRUE(FlowCanvas::isOnScreen(canvas));
    // Counts from here, so the three further frames must come from the running tick and not from
    // the first showing.
    const int seen = frames_;
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return frames_ >= seen + 3; }));
    EXPECT_EQ(lastHeight_, FlowCanvas::canvasHeight);
    // 20 years of 365 days are 630,720,000 s. A still frame's 0 or a small pinned time would fail
    // this, so passing shows that the real clock was used.
    EXPECT_GT(lastTime_, 20.0 * 365 * 86400); // seconds since 2001

    // Hiding the window unmaps the canvas without destroying it, so the same canvas can be shown
    // again below.
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    qmtest::gtk::pump();
    EXPECT_FALSE(FlowCanvas::isOnScreen(canvas));
    EXPECT_FALSE(FlowCanvas::isTicking(canvas));

    gtk_window_present(window);
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return FlowCanvas::isTicking(canvas); }));
}

TEST_F(FlowCanvasTest, AnimationsOffDrawsTheStillFramePinnedTimeWins) {
    GtkWidget *canvas = countingCanvas();
    GtkWindow *window = windowWith(canvas, 420, 200);
    gtk_window_present(window);
    // The tick has to be seen running first, or its absence after the switch would prove nothing.
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return FlowCanvas::isTicking(canvas); }));

    setAnimations(false);
    EXPECT_FALSE(FlowCanvas::isTicking(canvas));
    // The still frame arrives by a draw after the tick has stopped, so it is waited for and not
    // read at once.
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return lastTime_ == 0; }));
    EXPECT_EQ(FlowCanvas::currentTime(), 0);

    // Set while animations are still off, which shows that a pinned time takes precedence over the
    // still frame's 0.
    VKFlowClock::pinned = 12.5;
    EXPECT_EQ(FlowCanvas::currentTime(), 12.5);
    // With no tick running, nothing else would ask for a new frame, so the draw is requested by
    // hand.
    gtk_widget_queue_draw(canvas);
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return lastTime_ == 12.5; }));
    EXPECT_FALSE(FlowCanvas::isTicking(canvas));

    // The pin goes before animations return, so the last wait sees the canvas under its normal
    // conditions.
    VKFlowClock::pinned.reset();
    setAnimations(true);
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return FlowCanvas::isTicking(canvas); }));
}

TEST_F(FlowCanvasTest, AFullyCoveredWindowStopsTheTick) {
    if (!qmtest::gtk::isX11Display())
        GTEST_SKIP() << "only X11 tells a window it is covered";
    GtkWidget *canvas = countingCanvas();
    GtkWindow *below = windowWith(canvas, 300, 160);
    gtk_window_present(below);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return FlowCanvas::isTicking(canvas); }));

    // An opaque window of another client over the whole screen. (A window
    // with an alpha channel would not count: the server draws what lies
    // under it too.)
    Display *other = XOpenDisplay(nullptr);
    // A second connection makes the covering window a foreign client's, as another program's would
    // be.
    ASSERT_NE(other, nullptr);
    const int screen = DefaultScreen(other);
    const Window cover = XCreateSimpleWindow(other, RootWindow(other, screen), 0, 0,
                                             unsigned(DisplayWidth(other, screen)),
                                             unsigned(DisplayHeight(other, screen)), 0, 0, 0);
    XSetWindowAttributes attributes;
    // Keeps the window manager from placing, framing or restacking the cover. It has to be set
    // before the window is mapped to have that effect.
    attributes.override_redirect = True;
    XChangeWindowAttributes(other, cover, CWOverrideRedirect, &attributes);
    XMapRaised(other, cover);
    XFlush(other);
    // Kept on top: the toolkit may still raise its own window once after
    // showing it.
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] {
        XRaiseWindow(other, cover);
        // Nothing reads events on this connection, so requests could sit in its buffer; the flush
        // sends each raise to the server.
        XFlush(other);
        return !FlowCanvas::isTicking(canvas);
    }));
    EXPECT_FALSE(FlowCanvas::isOnScreen(canvas));

    // Unmapping alone uncovers the canvas; the tick must come back without the window being
    // presented again.
    XUnmapWindow(other, cover);
    XFlush(other);
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return FlowCanvas::isTicking(canvas); }));
    // Destroyed only after the wait above, so that the recovery seen there comes from the
    // unmapping.
    XDestroyWindow(other, cover);
    XCloseDisplay(other);
}

TEST_F(FlowCanvasTest, EveryRowSymbolHasAnIconInTheTheme) {
    namespace Pane = VKPermissionProbes::Pane;
    GtkIconTheme *theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    gtk_icon_theme_set_theme_name(theme, "Adwaita");
    // The first eight rows share one id and differ only by settings pane, so their symbols must
    // come from the pane; the rest have no pane and must be told apart by id.
    const std::pair<const char *, std::string> rows[] = {{"a", Pane::accessibility()},
                                                         {"a", Pane::screenRecording()},
                                                         {"a", Pane::inputMonitoring()},
                                                         {"a", Pane::fullDisk()},
                                                         {"a", Pane::microphone()},
                                                         {"a", Pane::camera()},
                                                         {"a", Pane::automation()},
                                                         {"a", Pane::loginItems()},
                                                         {"notifications", ""},
                                                         {"location", ""},
                                                         {"bluetooth", ""},
                                                         {"calendar", ""},
                                                         {"contacts", ""},
                                                         {"photos", ""},
                                                         {"share-extension", ""},
                                                         {"finder", ""},
                                                         {"other", ""}};
    std::set<std::string> names;
    for (const auto &[id, pane] : rows) {
        VKPermission permission;
        permission.id = id;
        permission.settingsURL = pane;
        const std::string symbol = ChecklistRow::symbol(permission);
        const std::string icon = ChecklistSymbolIcons::iconName(symbol);
        // A set drops repeats, so two rows sharing an icon would leave fewer names than the 17
        // rows and fail the size check below.
        names.insert(icon);
        EXPECT_TRUE(gtk_icon_theme_has_icon(theme, icon.c_str())) << symbol << " " << icon;
    }
    // Each symbol its own icon.
    EXPECT_EQ(names.size(), std::size(rows));
    // Separate icons are required of the rows above, not of every symbol key: these two share one.
    EXPECT_EQ(ChecklistSymbolIcons::iconName("trash"),
              ChecklistSymbolIcons::iconName("lock.shield"));
}
