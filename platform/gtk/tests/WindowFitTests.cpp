// Windows kept on their work area, on a 1280×720 screen of the test's own:
// a window shown or grown past an edge comes back inside, one larger than the
// screen whose content can shrink takes the screen's size, and windows placed
// off the screen on purpose (override-redirect) or dragged there by the
// person stay where they are.
#include "platform/gtk/WindowFit.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"

#include <gtest/gtest.h>

#include <gdk/x11/gdkx.h>

#include <string>

using namespace platform::gtk;
using qmtest::gtk::pump;
using qmtest::gtk::pumpUntil;

namespace {

std::string text(const std::optional<Rect> &r) {
    if (!r)
        return "nowhere";
    return std::to_string(int(r->width)) + "x" + std::to_string(int(r->height)) + "+" +
           std::to_string(int(r->x)) + "+" + std::to_string(int(r->y));
}

bool inside(const Rect &inner, const Rect &outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// A window of content that asks for `width` × `height` and cannot shrink
// (a fixed-size box), or that can (inside a scrolled window).
GtkWindow *windowOf(int width, int height, bool shrinks) {
    GtkWindow *w = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(w, FALSE);
    GtkWidget *content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(content, width, height);
    if (shrinks) {
        GtkWidget *scroller = gtk_scrolled_window_new();
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), content);
        gtk_window_set_child(w, scroller);
    } else {
        gtk_window_set_child(w, content);
    }
    keepOnWorkArea(w);
    return w;
}

void show(GtkWindow *w, const Rect &frame) {
    setFrame(w, frame);
    gtk_window_present(w);
    pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); });
    pump();
}

// Waits for the frame to settle: the same for half a second.
std::optional<Rect> settledFrame(GtkWindow *w) {
    std::optional<Rect> last = frameOf(w);
    for (int still = 0, turns = 0; still < 5 && turns < 50; ++turns) {
        pumpUntil([] { return false; }, 0.1);
        const auto now = frameOf(w);
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

class WindowFit : public ::testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_DISPLAY();
        if (!canPlaceWindows())
            GTEST_SKIP() << "placement needs X11";
        area = primaryWorkArea().value_or(Rect{});
        ASSERT_EQ(area.width, 1280) << "the test's screen is 1280×720";
        ASSERT_EQ(area.height, 720);
    }
    Rect area;
};

TEST_F(WindowFit, WindowsShownOrGrownPastAnEdgeComeBackInside) {
    struct Case {
        const char *name;
        Rect shownAt;
        bool shrinks;
        Rect expected;
    };
    const Case cases[] = {
        {"shown below the bottom edge", {100, 600, 400, 300}, false, {100, 420, 400, 300}},
        {"shown past the right edge", {1100, 50, 400, 300}, false, {880, 50, 400, 300}},
        {"shown above and left of the screen", {-50, -40, 400, 300}, false, {0, 0, 400, 300}},
        {"larger than the screen, content that scrolls",
         {20, 30, 1500, 900},
         true,
         {0, 0, 1280, 720}},
        {"larger than the screen, content that cannot shrink",
         {20, 30, 1000, 900},
         false,
         {20, 0, 1000, 900}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GtkWindow *w = windowOf(int(c.shownAt.width), int(c.shownAt.height), c.shrinks);
        show(w, c.shownAt);
        const auto frame = settledFrame(w);
        EXPECT_EQ(frame, c.expected) << text(frame);
        qmtest::gtk::destroy(w);
    }

    // Placed past the bottom by the program just after it was shown (as a
    // window manager or a cascade places a new window), without a change of
    // size: it comes back inside as it settles.
    {
        GtkWindow *w = windowOf(400, 300, false);
        show(w, {100, 100, 400, 300});
        pumpUntil([] { return false; }, 0.3);
        GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(w));
        XMoveWindow(GDK_SURFACE_XDISPLAY(surface), gdk_x11_surface_get_xid(surface), 100, 600);
        XFlush(GDK_SURFACE_XDISPLAY(surface));
        pumpUntil([] { return false; }, 1.5);
        const auto placed = settledFrame(w);
        EXPECT_EQ(placed, (Rect{100, 420, 400, 300})) << text(placed);
        qmtest::gtk::destroy(w);
    }

    // A window that fits and then grows downwards past the bottom moves up
    // just enough.
    GtkWindow *w = windowOf(400, 300, false);
    show(w, {300, 400, 400, 300});
    ASSERT_EQ(settledFrame(w), (Rect{300, 400, 400, 300}));
    gtk_widget_set_size_request(gtk_window_get_child(w), 400, 500);
    pumpUntil([&] { return frameOf(w) && frameOf(w)->height == 500; }, 3);
    const auto grown = settledFrame(w);
    EXPECT_EQ(grown, (Rect{300, 220, 400, 500})) << text(grown);
    qmtest::gtk::destroy(w);
}

TEST_F(WindowFit, WindowsOffTheScreenOnPurposeStayThere) {
    // An off-screen page's window (override-redirect).
    GtkWindow *page = windowOf(300, 200, false);
    gtk_widget_realize(GTK_WIDGET(page));
    keepOffFocus(page);
    show(page, {-30000, -30000, 300, 200});
    setFrame(page, {-30000, -30000, 300, 200});
    EXPECT_EQ(settledFrame(page), (Rect{-30000, -30000, 300, 200}));
    qmtest::gtk::destroy(page);

    // A window the person dragged half off the screen.
    GtkWindow *dragged = windowOf(400, 300, false);
    show(dragged, {100, 100, 400, 300});
    ASSERT_EQ(settledFrame(dragged), (Rect{100, 100, 400, 300}));
    // Dragged once it has settled (a person's hand is slower than that).
    pumpUntil([] { return false; }, 1.5);
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(dragged));
    XMoveWindow(GDK_SURFACE_XDISPLAY(surface), gdk_x11_surface_get_xid(surface), 1100, 500);
    XFlush(GDK_SURFACE_XDISPLAY(surface));
    EXPECT_EQ(settledFrame(dragged), (Rect{1100, 500, 400, 300}));
    EXPECT_FALSE(inside(*frameOf(dragged), area));
    qmtest::gtk::destroy(dragged);
}

} // namespace
