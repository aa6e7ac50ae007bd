// The screenshot banner on the virtual display over a real window: a
// screenshot file brings it over the active window without taking the
// keyboard, "Tell us" opens the composer with the snapshot at the first
// click, the margins let the pointer through, it follows its window, it goes
// after 8 s (manual clock), and it sits top right when no window qualifies.
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackReporter.h"
#include "app/feedback/ui/FeedbackBannerPanel.h"
#include "app/feedback/ui/FeedbackBannerView.h"
#include "app/feedback/ui/FeedbackComposerWindow.h"
#include "app/feedback/ui/FeedbackMenu.h"
#include "app/feedback/ui/FeedbackWindowPresenters.h"
#include "platform/gtk/Painter.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

// Xlib's macros (None, Status, Bool) go last.
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

namespace fs = std::filesystem;
namespace pg = platform::gtk;
using namespace qmtest::gtk;

namespace {

// Insets from the panel's frame to the visible capsule, which capsule() applies to every reading:
// a panel 448 wide gives a capsule of 448 - 2 * 34 = 380. The tests compare exact pixels, so these
// three must change together with the panel's layout.
constexpr double capsuleLeft = 34; // the panel's shadow margins
constexpr double capsuleTop = 12;
constexpr double capsuleHeight = 54;

// Lives on the heap because the press handler keeps its raw address for as long as the window
// exists; makeWindow creates it and closeWindow frees it.
struct AppWindow {
    GtkWindow *window = nullptr;
    GtkWidget *entry = nullptr;
    int presses = 0; // presses that reached the content
};

// A window with a field at the bottom and a content area that counts presses.
AppWindow *makeWindow(int width, int height, double x, double y) {
    auto *w = new AppWindow;
    w->window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(w->window, "Notes");
    gtk_window_set_default_size(w->window, width, height);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget *area = gtk_drawing_area_new();
    gtk_widget_set_vexpand(area, TRUE);
    GtkGesture *click = gtk_gesture_click_new();
    // The handler captures nothing, so the unary plus can turn it into a plain C function pointer;
    // the AppWindow reaches it as the signal's user data.
    g_signal_connect(click, "pressed",
                     G_CALLBACK(+[](GtkGestureClick *, int, double, double, gpointer me) {
                         ++static_cast<AppWindow *>(me)->presses;
                     }),
                     w);
    // The widget takes ownership of the gesture here, so it is not released separately.
    gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(click));
    gtk_box_append(GTK_BOX(box), area);
    w->entry = gtk_entry_new();
    gtk_box_append(GTK_BOX(box), w->entry);
    gtk_window_set_child(w->window, box);
    pg::setFrame(w->window, {x, y, double(width), double(height)});
    gtk_window_present(w->window);
    return w;
}

// The window goes first: its gesture still holds the AppWindow's address, which must stay valid
// until no more presses can be delivered.
void closeWindow(AppWindow *w) {
    destroy(w->window);
    delete w;
}

// Answers the first toplevel that the composer claims as its own, or null when none is open. The
// pointer is borrowed and must not be released by the caller.
GtkWindow *composerWindow() {
    GListModel *toplevels = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
        auto *w = static_cast<GtkWindow *>(g_list_model_get_item(toplevels, i));
        // The list model hands out a new reference for each item. It is dropped at once because
        // GTK keeps its own on a toplevel until the window is destroyed.
        g_object_unref(w);
        if (FeedbackComposerWindow::owns(w))
            return w;
    }
    return nullptr;
}

// The panel and the reporter are process-wide singletons, so state would leak from one test into
// the next; the reporter is therefore reset both before and after each test. Time has two sources
// here: display work runs in real time, while the banner's timers move only when a test advances
// the manual clock.
class BannerUi : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> d;
    std::vector<std::string> logs;
    FeedbackBannerPanel &panel = FeedbackBannerPanel::shared();
    FeedbackReporter &reporter = FeedbackReporter::shared();

    void SetUp() override {
        QM_REQUIRE_INPUT();
        if (!isX11Display())
            GTEST_SKIP() << "placement is X11's";
        // The reporter's timers and the watcher's files run on a manual clock
        // set to the real date, so that a file written now is fresh.
        d = qmtest::ManualDispatcher::install();
        // The system clock's tick may differ from that of WallTime, so the time point is converted
        // explicitly before it is set.
        d->manualClock().setWall(std::chrono::time_point_cast<platform::WallTime::duration>(
            std::chrono::system_clock::now()));
        // The handler captures the fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        Feedback::logHandler = [this](const std::string &line) { logs.push_back(line); };
        Feedback::suppressPrompts = std::optional<bool>(false);
        reporter.resetForTesting();
        FeedbackWindowPresenters::install();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after SetUp has skipped. A null dispatcher means that
        // setup stopped early and there is nothing to undo.
        if (!d)
            return;
        reporter.resetForTesting();
        if (GtkWindow *composer = composerWindow())
            destroy(composer);
        Feedback::logHandler.reset();
        Feedback::suppressPrompts.reset();
        Feedback::snapshotProvider.reset();
    }

    // Handles the display and the manual queue until `done`.
    bool settle(const std::function<bool()> &done, double seconds = 5) {
        // Each poll first runs what is ready on the manual queue and then tests the condition, so
        // work that bounces between GTK and the dispatcher can finish. The limit is in real
        // seconds and does not use up the banner's eight.
        return pumpUntil(
            [&] {
                d->runUntilIdle();
                return done();
            },
            seconds);
    }
    void waitActive(AppWindow *w) {
        pg::makeKey(w->window);
        // A failed ASSERT leaves only this helper; the calling test carries on with the failure
        // recorded.
        ASSERT_TRUE(settle([&] { return gtk_window_is_active(w->window); }));
        pump();
    }
    // Without a frame this answers an empty rectangle, which capsule() turns into a width of 0 -
    // 68 = -68. That is why the tests wait for a width above zero before they measure.
    pg::Rect panelFrame() { return pg::frameOf(panel.window()).value_or(pg::Rect{}); }
    // The capsule on the screen.
    pg::Rect capsule() {
        const pg::Rect f = panelFrame();
        return {f.x + capsuleLeft, f.y + capsuleTop, f.width - 2 * capsuleLeft, capsuleHeight};
    }
    double contentTop(AppWindow *w) {
        double x = 0, y = 0;
        // The origin of the window's child is used, not that of the frame, because a title bar may
        // lie between them. EXPECT is needed since ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(rootPoint(gtk_window_get_child(w->window), 0, 0, &x, &y));
        return y;
    }
    void shot(const std::string &name, AppWindow *w) {
        const char *dir = std::getenv("QM_TEST_SHOTS");
        if (!dir)
            return;
        pump();
        const pg::Rect f = pg::frameOf(w->window).value();
        // Takes a strip around the top of the window, where the banner sits: a window 900 wide at
        // 200, 150 gives a picture of 980 by 220 starting at 160, 130.
        const std::string png = screenPNG(int(f.x) - 40, int(f.y) - 20, int(f.width) + 80, 220);
        std::ofstream(fs::path(dir) / (name + ".png"), std::ios::binary) << png;
    }
};

TEST_F(BannerUi, AScreenshotBringsItOverTheActiveWindowAndTellUsOpensTheComposer) {
    AppWindow *w = makeWindow(900, 560, 200, 150);
    waitActive(w);
    // The field gets the focus and the X input focus is noted before any banner exists, so that
    // the later comparison shows whether the banner moved it.
    gtk_widget_grab_focus(w->entry);
    const unsigned long focus = x11InputFocus();

    const fs::path folder = FeedbackScreenshotWatcher::screenshotFolder();
    fs::create_directories(folder);
    // Both probes are replaced, so the outcome depends on the test window alone and not on which
    // programs happen to run on the desktop.
    reporter.watcher().setProbes({.appIsActive = [w] { return gtk_window_is_active(w->window); },
                                  .helperProcesses = [] { return std::vector<long>{}; }});
    reporter.watcher().start();
    {
        // A still: PNG by its first bytes, closed after writing.
        std::ofstream(folder / "Screenshot from today.png", std::ios::binary)
            << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(64, '\0');
    }
    ASSERT_TRUE(settle([&] { return panel.isShown(); })) << "no banner after the screenshot";
    EXPECT_EQ(reporter.phase(), FeedbackReporter::Trigger::screenshot);
    // The reporter holds the snapshot while the banner is up; the same check after the click
    // expects it to be gone.
    EXPECT_TRUE(reporter.snapshot()) << "the window's snapshot was taken";
    EXPECT_EQ(panel.anchor(), w->window);

    // Centred on the window, the capsule 6 below the top of its content,
    // 24 narrower than the window up to 460.
    ASSERT_TRUE(settle([&] { return capsule().width > 0; }));
    const pg::Rect win = pg::frameOf(w->window).value();
    EXPECT_NEAR(capsule().x + capsule().width / 2, win.x + win.width / 2, 1);
    EXPECT_NEAR(capsule().y, contentTop(w) + 6, 1);
    // 900 - 24 = 876 exceeds the cap, so the width is exactly 460.
    EXPECT_EQ(capsule().width, 460);

    // The keyboard stays with the window: a window manager neither manages
    // the panel nor hands it the input focus.
    {
        Display *dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        const unsigned long xid = x11WindowId(panel.window());
        XWindowAttributes attrs;
        ASSERT_TRUE(XGetWindowAttributes(dpy, xid, &attrs));
        EXPECT_TRUE(attrs.override_redirect);
        XWMHints *hints = XGetWMHints(dpy, xid);
        ASSERT_TRUE(hints);
        // The input field of the hints has a meaning only when this flag is set, so the flag is
        // checked before the value.
        EXPECT_TRUE(hints->flags & InputHint);
        EXPECT_FALSE(hints->input);
        // Xlib allocated the hints, so they are released with its own function.
        XFree(hints);
    }
    EXPECT_EQ(x11InputFocus(), focus);
    // The keys go to whatever holds the focus on the display, so this proves by effect what the
    // focus comparison above shows by window id. They arrive asynchronously, hence the wait for
    // the full text.
    ASSERT_TRUE(typeText("abc"));
    ASSERT_TRUE(settle([&] {
        return std::string(gtk_editable_get_text(GTK_EDITABLE(w->entry))) == "abc";
    })) << "typing went elsewhere: "
        << gtk_editable_get_text(GTK_EDITABLE(w->entry));
    EXPECT_TRUE(gtk_window_is_active(w->window));
    // A condition that is never true makes this a plain wait of one real second during which the
    // display is still served.
    pumpUntil([] { return false; }, 1); // the slide-in has come to rest
    shot("banner-light", w);

    // One click on "Tell us", the banner never having had the keyboard.
    double x = 0, y = 0;
    ASSERT_TRUE(screenCenter(panel.tellUsButton(), &x, &y));
    EXPECT_GE(x, capsule().x);
    ASSERT_TRUE(clickAt(x, y));
    ASSERT_TRUE(settle([] { return FeedbackComposerWindow::isOpen(); })) << "no composer";
    EXPECT_FALSE(reporter.offering());
    EXPECT_FALSE(panel.isShown());
    EXPECT_FALSE(reporter.snapshot()) << "handed to the composer";
    GtkWindow *composer = composerWindow();
    ASSERT_TRUE(composer);
    EXPECT_TRUE(settle([&] {
        return findShownLabel(GTK_WIDGET(composer), "Attach a snapshot of this screen") != nullptr;
    })) << "the snapshot row is missing";
    // The composer has been opened by now, yet the anchor must still be the application's window.
    EXPECT_EQ(FeedbackBannerPanel::anchorWindow(), w->window) << "the composer is never the anchor";

    // While the composer is open no banner is offered.
    d->advance(platform::seconds(3));
    reporter.offer(FeedbackReporter::Trigger::screenshot);
    EXPECT_FALSE(panel.isShown());
    // The wording is matched exactly, so a change to the reporter's log text has to be made here
    // too.
    EXPECT_EQ(logs.back(), "screenshot: composer already open, no banner");
    closeWindow(w);
}

TEST_F(BannerUi, OnlyTheCapsuleTakesThePointerAndTheCrossDismisses) {
    AppWindow *w = makeWindow(700, 500, 300, 200);
    waitActive(w);
    // Offers the banner directly, without a file or the watcher, so this test depends only on the
    // panel and the reporter.
    reporter.offer(FeedbackReporter::Trigger::screenshot);
    ASSERT_TRUE(panel.isShown());
    pumpUntil([] { return false; }, 1);
    const pg::Rect f = panelFrame();
    // Inside the panel's frame, beside the capsule: the window's content gets it.
    ASSERT_TRUE(clickAt(f.x + 12, f.y + capsuleTop + capsuleHeight + 20));
    ASSERT_TRUE(settle([&] { return w->presses == 1; })) << "the margin caught the click";
    // A click that passes through the margin must not end the offer either.
    EXPECT_TRUE(reporter.offering());

    double x = 0, y = 0;
    ASSERT_TRUE(screenCenter(panel.closeButton(), &x, &y));
    ASSERT_TRUE(clickAt(x, y));
    ASSERT_TRUE(settle([&] { return !panel.isShown(); }));
    EXPECT_EQ(w->presses, 1) << "the cross's click stayed on the banner";
    // The reason in brackets separates a click on the cross from a time-out, which hides the panel
    // just the same.
    EXPECT_EQ(logs.back(), "feedback: banner dismissed (user)");
    EXPECT_FALSE(FeedbackComposerWindow::isOpen());
    closeWindow(w);
}

TEST_F(BannerUi, ItFollowsItsWindowAndLeavesAfterEightSeconds) {
    AppWindow *w = makeWindow(404, 400, 100, 100);
    waitActive(w);
    reporter.offer(FeedbackReporter::Trigger::shake);
    ASSERT_TRUE(panel.isShown());
    ASSERT_TRUE(settle([&] { return capsule().width > 0; }));
    EXPECT_EQ(capsule().width, 380) << "404 wide: a 380 capsule in a 448 panel";
    const pg::Rect before = panelFrame();

    // The move goes from 100, 100 to 350, 260, so the panel has to shift by exactly 250 and 160 to
    // keep its place over the window.
    pg::setFrame(w->window, {350, 260, 404, 400});
    ASSERT_TRUE(settle([&] { return panelFrame().x != before.x; })) << "it stayed behind";
    EXPECT_EQ(panelFrame().x - before.x, 250);
    EXPECT_EQ(panelFrame().y - before.y, 160);

    // The two steps bracket the limit: 7.9 s is just short of it and 8.1 s just past it. The waits
    // above took real time only, so the count still starts at the offer.
    d->advance(platform::seconds(7.9));
    EXPECT_TRUE(panel.isShown());
    d->advance(platform::seconds(0.2));
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(logs.back(), "feedback: banner dismissed (timed out)");
    closeWindow(w);
}

TEST_F(BannerUi, WithoutAQualifyingWindowItSitsTopRight) {
    AppWindow *narrow = makeWindow(200, 400, 100, 100);
    waitActive(narrow);
    // Being active is not enough: at the same height of 400 a window 404 wide qualifies in the
    // test above, while this one of 200 does not.
    EXPECT_EQ(FeedbackBannerPanel::anchorWindow(), nullptr);
    reporter.offer(FeedbackReporter::Trigger::screenshot);
    ASSERT_TRUE(panel.isShown());
    EXPECT_EQ(panel.anchor(), nullptr);
    const pg::Rect area = pg::primaryWorkArea().value();
    ASSERT_TRUE(settle([&] { return capsule().width > 0; }));
    EXPECT_EQ(capsule().width, 460);
    // Measured from the work area, not the whole screen. With an area starting at 0 and 1280 wide,
    // the capsule's right edge is at 1268.
    EXPECT_EQ(capsule().x + capsule().width, area.x + area.width - 12);
    EXPECT_EQ(capsule().y, area.y + 8);
    closeWindow(narrow);
}

TEST_F(BannerUi, TheMenuItemSnapshotsTheWindowThenWaitsForTheHostsSource) {
    GtkApplication *app =
        gtk_application_new("com.lumevaro.quillmar.test.feedbackmenu", G_APPLICATION_NON_UNIQUE);
    // Registering starts the application without entering its main loop, which the test drives
    // itself. The menu code is not handed the application, so making it the default is how it can
    // be found.
    ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
    g_application_set_default(G_APPLICATION(app));
    GMenuItem *item = FeedbackMenu::item();
    gchar *label = nullptr, *action = nullptr, *accel = nullptr;
    EXPECT_TRUE(g_menu_item_get_attribute(item, G_MENU_ATTRIBUTE_LABEL, "s", &label));
    EXPECT_TRUE(g_menu_item_get_attribute(item, G_MENU_ATTRIBUTE_ACTION, "s", &action));
    // A failed lookup leaves accel null, so only the two strings that were found are freed below.
    EXPECT_FALSE(g_menu_item_get_attribute(item, "accel", "s", &accel));
    EXPECT_STREQ(label, "Send Feedback…");
    EXPECT_STREQ(action, "app.feedback-kit-compose");
    g_free(label);
    g_free(action);
    g_object_unref(item);

    AppWindow *w = makeWindow(600, 400, 100, 100);
    waitActive(w);
    std::vector<Feedback::SnapshotReply> asked;
    // Replies are stored instead of answered, which lets the test check the state between the
    // question and the answer.
    Feedback::snapshotProvider = [&](Feedback::SnapshotReply reply) { asked.push_back(reply); };
    // An action group knows its actions by their bare names; the "app." prefix in the menu item is
    // only how a menu finds the group.
    g_action_group_activate_action(G_ACTION_GROUP(app), FeedbackMenu::kActionName, nullptr);
    ASSERT_EQ(asked.size(), 1u);
    pump();
    d->runUntilIdle();
    EXPECT_FALSE(FeedbackComposerWindow::isOpen()) << "opened before the host's source answered";
    // The source has nothing: the window's own snapshot goes with the composer.
    asked[0](std::nullopt);
    ASSERT_TRUE(settle([] { return FeedbackComposerWindow::isOpen(); }));
    EXPECT_TRUE(settle([&] {
        return findShownLabel(GTK_WIDGET(composerWindow()), "Attach a snapshot of this screen") !=
               nullptr;
    })) << "the window snapshot was not attached";
    closeWindow(w);
    // The default is cleared before the last reference goes, so that GIO is not left pointing at a
    // freed application.
    g_application_set_default(nullptr);
    g_object_unref(app);
}

// The capsule with its shadow (which a display without a compositor cannot
// show) drawn over a picture of the window, light and dark; kept in
// QM_TEST_SHOTS when it is set.
TEST_F(BannerUi, Shots) {
    const char *out = std::getenv("QM_TEST_SHOTS");
    // An empty variable counts as unset here, and the pictures then go to a scratch directory, so
    // the drawing is checked on every run.
    const fs::path dir = out && *out ? fs::path(out) : qmtest::makeScratchDir("banner-shots");
    for (const bool dark : {false, true}) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark,
                     nullptr);
        AppWindow *w = makeWindow(760, 360, 60, 60);
        waitActive(w);
        // The banner of the previous round was never dismissed, so the reporter is reset before
        // the next offer.
        reporter.resetForTesting();
        reporter.offer(FeedbackReporter::Trigger::screenshot);
        pumpUntil([] { return false; }, 1);
        shot(dark ? "banner-screen-dark" : "banner-screen-light", w);
        // The panel as a compositor shows it: painter over the window's picture.
        const pg::Rect win = pg::frameOf(w->window).value();
        const pg::Rect f = panelFrame();
        const std::string back = screenPNG(int(win.x), int(win.y), int(win.width), 200);
        const pg::Painter banner =
            FeedbackBannerView::painter({false, Feedback::accentColor.get(), 1, true});
        // The panel's place relative to the window's picture. For a window 760 wide the panel is
        // 460 + 68 = 528, so dx is (760 - 528) / 2 = 116.
        const double dx = f.x - win.x, dy = f.y - win.y, width = f.width;
        const fs::path file = fs::path(dir) / (dark ? "banner-dark.png" : "banner-light.png");
        const std::string error = pg::renderPainterToPng(
            [&](cairo_t *cr, double, double) {
                // Cairo pulls the PNG in pieces through a callback, so the reader keeps a position
                // in the bytes. It only refers to them; back must outlive the call.
                struct Reader {
                    const std::string &bytes;
                    size_t at = 0;
                } reader{back};
                cairo_surface_t *image = cairo_image_surface_create_from_png_stream(
                    +[](void *r, unsigned char *data, unsigned int length) {
                        auto *me = static_cast<Reader *>(r);
                        // Cairo expects exactly the requested number of bytes, so a request past
                        // the end is an error and not a short read.
                        if (me->at + length > me->bytes.size())
                            return CAIRO_STATUS_READ_ERROR;
                        std::copy_n(me->bytes.data() + me->at, length, data);
                        me->at += length;
                        return CAIRO_STATUS_SUCCESS;
                    },
                    &reader);
                cairo_set_source_surface(cr, image, 0, 0);
                cairo_paint(cr);
                cairo_surface_destroy(image);
                // Moves the origin to the panel's corner, because the painter draws in the panel's
                // own coordinates.
                cairo_translate(cr, dx, dy);
                banner(cr, width, 108);
            },
            win.width, 200, file, 1);
        EXPECT_EQ(error, "");
        EXPECT_TRUE(fs::exists(file) && fs::file_size(file) > 0) << file;
        closeWindow(w);
    }
    // The setting belongs to the whole process, so it is put back for the last picture and for
    // later tests.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    // The narrowest capsule, for a shake.
    AppWindow *narrow = makeWindow(300, 300, 60, 60);
    waitActive(narrow);
    reporter.resetForTesting();
    reporter.offer(FeedbackReporter::Trigger::shake);
    pumpUntil([] { return false; }, 1);
    shot("banner-screen-narrow-shake", narrow);
    closeWindow(narrow);
}

} // namespace
