// The notice panel on the virtual display: where it goes, that it never
// takes the keyboard, and that a real click on a button reaches the host.
#include "app/notices/VKNotice.h"
#include "app/notices/ui/VKNoticeWindow.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <gdk/x11/gdkx.h>
#include <X11/extensions/XTest.h>

namespace {

// Null when GDK has no default display or it is not an X11 one, such as a Wayland session. SetUp
// skips the test in that case, so the pointer helpers below pass the result on unchecked.
Display* xdpy() {
    GdkDisplay* d = gdk_display_get_default();
    return d && GDK_IS_X11_DISPLAY(d) ? gdk_x11_display_get_xdisplay(d) : nullptr;
}

// Dragging needs the pointer moved with the button held, which the shared
// click helper does not do.
void moveTo(double x, double y) {
    // Coordinates are screen pixels with any fraction cut off; -1 stands for the screen the
    // pointer is already on. XSync waits until the server has handled the request, so the motion
    // event exists before the main loop is pumped to pick it up.
    XTestFakeMotionEvent(xdpy(), -1, int(x), int(y), CurrentTime);
    XSync(xdpy(), False);
    qmtest::gtk::pump();
}
// Press and release are separate calls so that moves can come between them; each press needs its
// release, or the button stays held on the display.
void button(bool down) {
    XTestFakeButtonEvent(xdpy(), 1, down ? True : False, CurrentTime);
    XSync(xdpy(), False);
    qmtest::gtk::pump();
}

// Two clocks are at work here: the card's fades follow the manual dispatcher and move only when a
// test calls advance, while the window system answers in real time and has to be pumped for. The
// dispatcher is a member initialiser, so it is installed before SetUp shows or configures
// anything.
class NoticeWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk() || !xdpy()) GTEST_SKIP() << "no X display";
        VKNotice::resetForTesting();
        VKNotice::setArguments({"quillmar"});
        VKNotice::setAppName("Quillmar");
        VKNotice::setDisplay(std::make_shared<VKNoticeGtkDisplay>());
        store = platform::Defaults::suite("notice-window-test");
        // A dropped card stores its placement, so the suite is emptied first; a leftover one could
        // move the card away from the corner the first test expects.
        store->clear();
        VKNotice::setPlacementStore(store);
    }
    void TearDown() override {
        VKNotice::resetForTesting();
        qmtest::gtk::pump();
    }
    // Shows a card, lets it fade in and waits for its window to be placed.
    VKNoticeWindow* showCard(const VKNoticeContent& c) {
        VKNotice::show(c);
        d->advance(platform::seconds(0.3));
        // The cast gives null when there is no panel or it is of another kind. frameOf stays empty
        // until the window has a place, and the tests dereference it, so callers must check for
        // nullptr before going on.
        auto* panel = dynamic_cast<VKNoticeWindow*>(VKNotice::panel());
        if (!panel || !qmtest::gtk::pumpUntil([&] { return bool(platform::gtk::frameOf(panel->window())); }))
            return nullptr;
        return panel;
    }

    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    std::shared_ptr<platform::Defaults> store;
};

VKNoticeContent withButtons() {
    VKNoticeContent c;
    c.title = "Share link ready";
    c.body = "The link was copied. Anyone with it can download the file.";
    c.tone = VKNoticeTone::positive;
    c.actions = {VKNoticeAction("dismiss", "Dismiss"), VKNoticeAction("open", "Open", true)};
    return c;
}

} // namespace

TEST_F(NoticeWindowTest, TheCardComesUpAtTheTopRightWithoutTakingFocus) {
    // An ordinary window takes the keyboard before the card is shown; without one holding it, a
    // panel that stole focus could not be told from one that did not.
    GtkWindow* other = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(other, 200, 200);
    platform::gtk::makeKey(other);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return platform::gtk::isKey(other); }, 2));

    VKNoticeWindow* panel = showCard(withButtons());
    ASSERT_TRUE(panel);
    GtkWindow* win = panel->window();
    ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(win)));

    // The engine's frame (y up) and the window's (y down) name the same place.
    VKRect engine = panel->frame();
    EXPECT_EQ(engine.width, 344);
    auto screens = VKNoticeGtkDisplay().screens();
    ASSERT_FALSE(screens.empty());
    const VKRect& v = screens.front().visible;
    // The card sits 14 in from the right edge and 10 below the top. In y-up coordinates y is the
    // card's bottom edge, so its height comes off as well: with a visible area reaching 1920 by
    // 1080 and a card 120 high, x is 1562 and y is 950, which puts the top edge at 1070.
    EXPECT_EQ(engine.x, v.maxX() - 344 - 14);
    EXPECT_EQ(engine.y, v.maxY() - engine.height - 10);
    // The window reaches its place some time after the engine's frame is set, so this waits for
    // the two to agree instead of comparing once.
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] {
        auto f = platform::gtk::frameOf(win);
        return f && f->y == VKNoticeWindow::toSystem(engine).y && f->x == engine.x;
    }));

    // One more turn of the loop lets a late focus change arrive before the checks that none
    // happened.
    qmtest::gtk::pump();
    EXPECT_FALSE(gtk_window_is_active(win));
    EXPECT_TRUE(platform::gtk::isKey(other)) << "the panel took the keyboard";
    gtk_window_destroy(other);
}

// Without a compositor a part-transparent pixel shows dark: there the card's
// rounded corners are cut out of its window (the screen behind shows) and a
// card fading in shows whole at once rather than darkened.
TEST_F(NoticeWindowTest, WithoutCompositorTheCornersShowWhatIsBehind) {
    if (gdk_display_is_composited(gdk_display_get_default()))
        GTEST_SKIP() << "the display has a compositor";
    // The same colour as the three fractions given to setBackground below; change them together,
    // or the corner checks compare against a colour that is not on the screen.
    constexpr uint32_t kBehind = 0xD98C40;
    auto screens = VKNoticeGtkDisplay().screens();
    ASSERT_FALSE(screens.empty());
    const VKRect whole = VKNoticeWindow::toSystem(screens.front().frame);
    GtkWindow* behind = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(behind, FALSE);
    platform::gtk::setBackground(behind, {0xD9 / 255.0, 0x8C / 255.0, 0x40 / 255.0, 1});
    // The backdrop fills the whole first screen, so the corners have a known colour behind them
    // wherever on it the card lands.
    platform::gtk::setFrame(behind, {whole.x, whole.y, whole.width, whole.height});
    gtk_window_present(behind);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(behind)); }));

    VKNotice::show(withButtons());
    d->advance(platform::seconds(0.05)); // part way into the fade
    auto* panel = dynamic_cast<VKNoticeWindow*>(VKNotice::panel());
    ASSERT_TRUE(panel);
    // The engine is still fading, yet the widget's own opacity must already be 1: the window does
    // not follow alpha on a display without a compositor.
    EXPECT_LT(panel->alpha(), 1);
    EXPECT_EQ(gtk_widget_get_opacity(GTK_WIDGET(panel->window())), 1) << "no fade through black";
    d->advance(platform::seconds(0.3));
    GtkWindow* win = panel->window();
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return bool(platform::gtk::frameOf(win)); }));
    qmtest::gtk::pump();
    const platform::gtk::Rect f = *platform::gtk::frameOf(win);
    // Gives the screen time to repaint. Running out of time here does not fail the test; the
    // corner check below does that and reports which corners are wrong.
    qmtest::gtk::pumpUntil([&] {
        return qmtest::gtk::nearColour(
            qmtest::gtk::ScreenPixels(int(f.x), int(f.y), 2, 2).at(f.x, f.y), kBehind);
    });
    EXPECT_EQ(qmtest::gtk::cornersNotShowing(f.x, f.y, f.width, f.height, kBehind),
              std::vector<std::string>{});
    // A window that drew nothing would pass the corner check too, so a point at mid-width, 6 below
    // the top edge, must differ from the backdrop.
    qmtest::gtk::ScreenPixels screen(int(f.x), int(f.y), int(f.width), int(f.height));
    EXPECT_FALSE(qmtest::gtk::nearColour(screen.at(f.x + f.width / 2, f.y + 6), kBehind, 40))
        << "the card itself shows";
    gtk_window_destroy(behind);
}

TEST_F(NoticeWindowTest, AClickOnAButtonReachesTheHostAndTheCardGoes) {
    QM_REQUIRE_INPUT();
    std::string chosen;
    VKNotice::onAction = [&](const VKNoticeContent&, const std::string& id) { chosen = id; };
    VKNoticeWindow* panel = showCard(withButtons());
    ASSERT_TRUE(panel);
    GtkWindow* win = panel->window();
    auto frame = *platform::gtk::frameOf(win);
    ASSERT_TRUE(VKNotice::buttonFrames().count("open"));
    VKRect open = VKNotice::buttonFrames().at("open");

    // Button frames are measured from the window's top left, so the window's origin is added. With
    // the window at (1562, 10) and a button centred on (285, 92), the click lands at (1847, 102).
    ASSERT_TRUE(qmtest::gtk::clickAt(frame.x + open.midX(), frame.y + open.midY()));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return !chosen.empty(); }));
    EXPECT_EQ(chosen, "open");
    EXPECT_FALSE(VKNotice::current());
    EXPECT_FALSE(gtk_window_is_active(win)) << "clicking the card does not make it key";
    // The card stops being current as soon as it is clicked, but its window stays up until the
    // fade has run, and that needs the dispatcher advanced.
    d->advance(platform::seconds(0.3));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(win))) << "ordered out after the fade";
}

TEST_F(NoticeWindowTest, ADragMovesThePanelAndSettlesIt) {
    QM_REQUIRE_INPUT();
    VKNoticeWindow* panel = showCard(withButtons());
    ASSERT_TRUE(panel);
    auto frame = *platform::gtk::frameOf(panel->window());
    double x = frame.x + 40, y = frame.y + 12; // on the head row, away from the buttons
    moveTo(x, y);
    button(true);
    // Moves in ten steps with the button held, ending 1000 left of the press and 600 below it:
    // from (1602, 22) to (602, 622).
    for (int i = 1; i <= 10; ++i) moveTo(x - 100.0 * i, y + 60.0 * i);
    EXPECT_TRUE(panel->isDragging());
    button(false);
    EXPECT_FALSE(panel->isDragging());
    // The drop is followed by a settling step on the manual clock, so time is advanced before the
    // store is read.
    d->advance(platform::seconds(0.3));
    auto stored = store->get("VKNotice.placement");
    ASSERT_TRUE(stored) << "the drop was stored";
    EXPECT_TRUE(VKNotice::current()) << "a drag is not a click";
}
