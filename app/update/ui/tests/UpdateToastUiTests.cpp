// The updated toast on the virtual display: where it sits, that it never
// takes the keyboard, its 4 s on the dispatcher's virtual clock, and the hold
// while the pointer rests on it (real pointer motion).
#include "app/update/ui/VKUpdateToastPanel.h"

#include "app/update/VKUpdate.h"
#include "app/update/VKUpdateExperience.h"
#include "app/update/VKUpdateToast.h"

#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/ManualDispatcher.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

namespace pg = platform::gtk;

// Shows the updated toast in a real window and checks its place, focus, texts, lifetime and look.
// The toast and the update experience are shared by the whole process, so the fixture resets both
// before and after each test. Two clocks are at work: window and pointer events need the GTK loop
// in real time, while the toast's timer runs on the dispatcher's virtual clock and moves only when
// a test advances it. Tests therefore show a toast, wait for it with shownToast, and only then
// advance the clock or move the pointer.
class UpdateToast : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        dispatcher = qmtest::ManualDispatcher::install();
        VKUpdateToast::shared().resetForTesting();
        VKUpdateExperience::resetForTesting();
        // The pointer starts away from the corner where the toast appears.
        if (qmtest::gtk::canSynthesizeInput())
            qmtest::gtk::movePointer(5, 5);
    }

    void TearDown() override {
        // No dispatcher means SetUp skipped for want of a display, so there is no GTK to pump.
        if (!dispatcher)
            return;
        // Takes down a toast that a failed test left up, before the state behind it is reset.
        VKUpdateToast::shared().dismiss();
        VKUpdateToast::shared().resetForTesting();
        VKUpdateExperience::resetForTesting();
        qmtest::gtk::pump();
    }

    // Serves windows and queued work but does not advance the virtual clock, so waiting here uses
    // up none of the toast's four seconds.
    bool serveUntil(const std::function<bool()> &done) {
        return qmtest::gtk::pumpUntil([&] {
            dispatcher->runUntilIdle();
            return done();
        });
    }

    // Runs the main queue first, since showing may have left work there, and returns null when no
    // toast came up. The pointer is borrowed and is good only until the toast goes.
    GtkWindow *shownToast() {
        dispatcher->runUntilIdle();
        GtkWindow *toast = VKUpdateToastPanel::window();
        if (!toast)
            return nullptr;
        // An ASSERT returns without a value and so cannot be used in a function that returns one;
        // callers check the pointer themselves.
        EXPECT_TRUE(serveUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(toast)); }));
        qmtest::gtk::pump();
        return toast;
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
};

} // namespace

TEST_F(UpdateToast, AfterAnUpdateItShowsInTheCornerUnfocusedAndGoesAfterFourSeconds) {
    VKUpdateExperience::showToast = VKUpdateToastPanel::show;
    // adopt is what sets the onJustUpdated handler called below, and showToast leads from there to
    // the panel.
    VKUpdateExperience::adopt("Quillmar", std::nullopt, std::nullopt, nullptr, false);
    // What the first launch of an updated build reports.
    ASSERT_TRUE(VKUpdate::onJustUpdated);
    VKUpdate::onJustUpdated("9.9.9");
    GtkWindow *toast = shownToast();
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(qmtest::gtk::findShownLabel(GTK_WIDGET(toast), "Quillmar updated to 9.9.9"));
    EXPECT_FALSE(qmtest::gtk::findShownLabel(GTK_WIDGET(toast), "See what's new"))
        << "no notes address: no link";
    // The dot separates the text from the link and must go when the link does.
    EXPECT_FALSE(qmtest::gtk::findShownLabel(GTK_WIDGET(toast), "·"));
    EXPECT_FALSE(gtk_window_is_active(toast));
    if (qmtest::gtk::isX11Display()) {
        // Asks the X server as well, since GTK's own idea of the active window could differ from
        // where keys really go.
        EXPECT_NE(qmtest::gtk::x11InputFocus(), qmtest::gtk::x11WindowId(toast));
        auto frame = pg::frameOf(toast);
        auto area = pg::primaryWorkArea();
        ASSERT_TRUE(frame && area);
        // The toast's right and bottom edges sit 24 px inside the work area. With a work area from
        // 0 to 1280 the right edge is at 1256, give or take 1 for rounding.
        EXPECT_NEAR(frame->x + frame->width, area->x + area->width - 24, 1);
        EXPECT_NEAR(frame->y + frame->height, area->y + area->height - 24, 1);
    }

    // 3.9 s and then 0.2 s more make 4.1 s, which brackets the four seconds without relying on
    // what happens exactly at the mark.
    dispatcher->advance(platform::seconds(3.9));
    EXPECT_EQ(VKUpdateToastPanel::window(), toast);
    dispatcher->advance(platform::seconds(0.2));
    EXPECT_EQ(VKUpdateToastPanel::window(), nullptr);
    EXPECT_FALSE(VKUpdateToast::shared().showing());
}

TEST_F(UpdateToast, KeptWhileHoveredAndGoneFourSecondsAfterLeaving) {
    QM_REQUIRE_INPUT();
    VKUpdateToastPanel::show("Quillmar", "2.1", std::nullopt);
    GtkWindow *toast = shownToast();
    ASSERT_NE(toast, nullptr);
    double x = 0, y = 0;
    ASSERT_TRUE(qmtest::gtk::screenCenter(GTK_WIDGET(toast), &x, &y));
    ASSERT_TRUE(qmtest::gtk::movePointer(x, y));
    // The first move brings the pointer onto the toast; this one adds a motion that both starts
    // and ends inside it.
    ASSERT_TRUE(qmtest::gtk::movePointer(x + 2, y));
    ASSERT_TRUE(serveUntil([] { return !VKUpdateToast::shared().timerRunning(); }))
        << "the pointer on the toast stops its timer";

    // Well past four seconds, so a timer that was still running would have removed the toast.
    dispatcher->advance(platform::seconds(10));
    EXPECT_EQ(VKUpdateToastPanel::window(), toast) << "kept while the pointer rests on it";

    ASSERT_TRUE(qmtest::gtk::movePointer(5, 5));
    // The timer must be running again before the clock moves, or the 3.9 s would pass without
    // counting towards it.
    ASSERT_TRUE(serveUntil([] { return VKUpdateToast::shared().timerRunning(); }));
    // The four seconds count from the pointer's leaving; the ten spent hovering use up none of
    // them.
    dispatcher->advance(platform::seconds(3.9));
    EXPECT_EQ(VKUpdateToastPanel::window(), toast);
    dispatcher->advance(platform::seconds(0.2));
    EXPECT_EQ(VKUpdateToastPanel::window(), nullptr);
}

TEST_F(UpdateToast, ASecondShowIsDroppedAndTheLinkShowsWithAnAddress) {
    VKUpdateToastPanel::show("Quillmar", "2.1", std::string("https://quillmar.test/n/2.1"));
    VKUpdateToastPanel::show("Quillmar", "2.2", std::nullopt);
    GtkWindow *toast = shownToast();
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(qmtest::gtk::findShownLabel(GTK_WIDGET(toast), "Quillmar updated to 2.1"));
    EXPECT_TRUE(qmtest::gtk::findShownLabel(GTK_WIDGET(toast), "See what's new"));
    EXPECT_TRUE(qmtest::gtk::findShownLabel(GTK_WIDGET(toast), "·"));
    // Counts the toplevels by title, because VKUpdateToastPanel::window() gives one pointer and
    // could not reveal a second toast.
    int shown = 0;
    GListModel *list = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(list); i < n; ++i) {
        // g_list_model_get_item returns a new reference, which the unref at the end of the loop
        // gives back.
        auto *window = GTK_WINDOW(g_list_model_get_item(list, i));
        const char *title = gtk_window_get_title(window);
        // A toplevel may have no title, and a std::string must not be built from null.
        if (title && std::string(title).find(" updated to ") != std::string::npos &&
            gtk_widget_get_visible(GTK_WIDGET(window)))
            ++shown;
        g_object_unref(window);
    }
    EXPECT_EQ(shown, 1);
}

TEST_F(UpdateToast, TheCloseButtonRemovesItAtOnce) {
    QM_REQUIRE_INPUT();
    VKUpdateToastPanel::show("Quillmar", "2.1", std::nullopt);
    GtkWindow *toast = shownToast();
    ASSERT_NE(toast, nullptr);
    GtkWidget *close = nullptr;
    // Looks only at the direct children of the toast's content, so the close button has to stay
    // one of them.
    for (GtkWidget *w = gtk_widget_get_first_child(gtk_window_get_child(toast)); w;
         w = gtk_widget_get_next_sibling(w))
        if (gtk_widget_has_css_class(w, "vk-update-toast-close"))
            close = w;
    ASSERT_NE(close, nullptr);
    double x = 0, y = 0;
    ASSERT_TRUE(qmtest::gtk::screenCenter(close, &x, &y));
    ASSERT_TRUE(qmtest::gtk::clickAt(x, y));
    // The virtual clock is not advanced, so the click alone must remove the toast.
    EXPECT_TRUE(serveUntil([] { return !VKUpdateToastPanel::window(); }));
    EXPECT_FALSE(VKUpdateToast::shared().timerRunning());
    // A timer left behind could fire later and take down the next toast early.
    EXPECT_EQ(dispatcher->pendingTimers(), 0u);
}

// Without a compositor a part-transparent pixel shows dark: there the
// strip's rounded corners are cut out of its window and the screen behind
// shows in them.
TEST_F(UpdateToast, WithoutCompositorTheCornersShowWhatIsBehind) {
    if (!pg::canPlaceWindows() || gdk_display_is_composited(gdk_display_get_default()))
        GTEST_SKIP() << "needs an X11 display without a compositor";
    // The same colour as the fractions given to setBackground below: red D9, green 8C, blue 40.
    // Change both together.
    constexpr uint32_t kBehind = 0xD98C40;
    auto area = pg::primaryWorkArea();
    ASSERT_TRUE(area);
    GtkWindow *behind = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(behind, FALSE);
    pg::setBackground(behind, {0xD9 / 255.0, 0x8C / 255.0, 0x40 / 255.0, 1});
    pg::setFrame(behind, *area);
    gtk_window_present(behind);
    // On screen before the toast is shown, so that the toast comes up above it.
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(behind)); }));
    VKUpdateToastPanel::show("Quillmar", "2.1", std::nullopt);
    GtkWindow *toast = shownToast();
    ASSERT_NE(toast, nullptr);
    const pg::Rect f = *pg::frameOf(toast);
    // A mapped window may not be painted yet, so this waits for the first corner to show the
    // colour. The result is not needed: the check of all the corners follows and fails if it never
    // did.
    qmtest::gtk::pumpUntil([&] {
        qmtest::gtk::ScreenPixels corner(int(f.x), int(f.y), 2, 2);
        return qmtest::gtk::nearColour(corner.at(f.x, f.y), kBehind);
    });
    EXPECT_EQ(qmtest::gtk::cornersNotShowing(f.x, f.y, f.width, f.height, kBehind),
              std::vector<std::string>{});
    qmtest::gtk::ScreenPixels screen(int(f.x), int(f.y), int(f.width), int(f.height));
    // Two pixels below the middle of the top edge lies the strip. Without this check a toast that
    // was never drawn would pass, as its corners would show the colour too.
    EXPECT_FALSE(qmtest::gtk::nearColour(screen.at(f.x + f.width / 2, f.y + 2), kBehind, 40))
        << "the strip itself shows";
    VKUpdateToast::shared().dismiss();
    // This window is unknown to the fixture, so the test has to destroy it.
    gtk_window_destroy(behind);
}

// Pictures of the toast in light and dark for a person to look at, kept in
// QM_TEST_SHOTS when it names a folder: each must be taken, and the two differ.
TEST_F(UpdateToast, Shots) {
    const char *out = std::getenv("QM_TEST_SHOTS");
    // Without a folder named, the pictures go to a scratch folder, so taking and writing them is
    // tested either way.
    const std::filesystem::path dir =
        out && *out ? std::filesystem::path(out) : qmtest::makeScratchDir("update-toast-shots");
    adw_init();
    std::vector<std::string> pictures;
    for (bool dark : {false, true}) {
        // Forced, so the pictures do not depend on the desktop's own preference, and set before
        // the toast is made.
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                           dark ? ADW_COLOR_SCHEME_FORCE_DARK
                                                : ADW_COLOR_SCHEME_FORCE_LIGHT);
        VKUpdateToastPanel::show("Quillmar", "2.1", std::string("https://quillmar.test/n"));
        GtkWindow *toast = shownToast();
        ASSERT_NE(toast, nullptr);
        auto frame = pg::frameOf(toast);
        ASSERT_TRUE(frame);
        // The screen around it, so the corner and the inset show.
        std::string png = qmtest::gtk::screenPNG(int(frame->x) - 60, int(frame->y) - 60,
                                                 int(frame->width) + 120, int(frame->height) + 120);
        // The shot starts 60 px up and left of the toast and is 120 px larger each way, which
        // leaves 60 px on every side.
        ASSERT_FALSE(png.empty());
        EXPECT_TRUE(platform::FileIO::writeAtomic(dir / (dark ? "toast-dark.png" : "toast-light.png"), png).ok);
        pictures.push_back(png);
        // A show is dropped while a toast is up, so without this the second round would picture
        // the light toast again.
        VKUpdateToast::shared().dismiss();
        qmtest::gtk::pump();
    }
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_NE(pictures[0], pictures[1]) << "the dark toast looks like the light one";
    // The colour scheme belongs to the whole process and would carry over into later tests.
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
}
