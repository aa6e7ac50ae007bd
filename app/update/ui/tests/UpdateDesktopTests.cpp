// The GTK desktop behind the update experience's in-use test, with real
// windows on the virtual display: what counts as a window in view, and the
// events that keep the snapshot current.
#include "app/update/ui/GtkUpdateDesktop.h"

#include "app/update/VKUpdateExperience.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// After GoogleTest, whose names the X11 macros (None, Bool) would clash with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

namespace {

// Checks GtkUpdateDesktop with real windows: which of them count as a document window in view, and
// which events it reports. Window events arrive through the GTK loop and their follow-up work
// lands on the manual main queue, so serveUntil serves both until the expected state shows. The
// idle reading is fixed by the test, which leaves the windows as the thing that varies. Windows
// made by newWindow belong to the fixture, and one that a test destroys itself must be taken out
// of `windows`.
class UpdateDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        dispatcher = qmtest::ManualDispatcher::install();
        VKUpdateExperience::resetForTesting();
        // The first value is the time without input in seconds, so 0.0 stands for a person active
        // right now.
        VKUpdateExperience::setTestReading(std::make_pair(0.0, false));
    }

    void TearDown() override {
        // Destroying the windows first would raise window events while the test's desktop is still
        // installed.
        VKUpdateExperience::resetForTesting();
        for (GtkWindow *window : windows)
            gtk_window_destroy(window);
        qmtest::gtk::pump();
    }

    // The window is not shown yet, so a test can mark it before presenting it. GTK holds the
    // toplevel's reference until gtk_window_destroy; the returned pointer is borrowed.
    GtkWindow *newWindow(const char *title) {
        GtkWindow *window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_title(window, title);
        gtk_window_set_default_size(window, 320, 200);
        windows.push_back(window);
        return window;
    }

    // Handles events, and main-queue work they cause, until `done`.
    bool serveUntil(const std::function<bool()> &done) {
        return qmtest::gtk::pumpUntil([&] {
            dispatcher->runUntilIdle();
            return done();
        });
    }

    static bool mapped(GtkWindow *window) { return gtk_widget_get_mapped(GTK_WIDGET(window)); }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::vector<GtkWindow *> windows;
};

// Sets _NET_WM_STATE_HIDDEN on the window as a window manager does when it
// minimises one (the virtual display runs none).
void minimiseAsWindowManager(GtkWindow *window, bool minimised) {
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
    GdkDisplay *display = gdk_display_get_default();
    // Without a surface or off X11 nothing changes, and the caller's wait for the minimised state
    // then fails instead of passing by chance.
    if (!surface || !GDK_IS_X11_DISPLAY(display))
        return;
    Display *x = gdk_x11_display_get_xdisplay(display);
    const Atom state = XInternAtom(x, "_NET_WM_STATE", False);
    const Window xid = gdk_x11_surface_get_xid(surface);
    if (minimised) {
        Atom hidden = XInternAtom(x, "_NET_WM_STATE_HIDDEN", False);
        // Format 32 makes Xlib read an array of C longs, which is what an Atom is, even where a
        // long has 64 bits. Replacing the property drops any other state the window had.
        XChangeProperty(x, xid, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&hidden), 1);
    } else {
        XDeleteProperty(x, xid, state);
    }
    // Xlib buffers requests, and without the flush the change could stay unsent while the loop
    // waits for its event.
    XFlush(x);
}

} // namespace

TEST_F(UpdateDesktopTest, AWindowInViewIsInUseUntilHiddenOrMinimised) {
    VKUpdateExperience::setDesktop(std::make_shared<GtkUpdateDesktop>());
    VKUpdateExperience::adopt("Quillmar", std::nullopt, std::nullopt, nullptr, false);
    EXPECT_FALSE(VKUpdateExperience::isInUse()) << "no window yet";

    GtkWindow *window = newWindow("Contract.pdf");
    gtk_window_present(window);
    EXPECT_TRUE(serveUntil([] { return VKUpdateExperience::isInUse(); }))
        << "the window's showing alone refreshes the snapshot";
    // 20 * 60.0 is 1200 seconds. The window stays shown, so the idle time alone turns the answer.
    VKUpdateExperience::setTestReading(std::make_pair(20 * 60.0, false));
    EXPECT_FALSE(VKUpdateExperience::isInUse()) << "in view but untouched for 20 minutes";
    // Active again, so that hiding the window is the only cause of the next change.
    VKUpdateExperience::setTestReading(std::make_pair(0.0, false));

    gtk_widget_set_visible(GTK_WIDGET(window), false);
    EXPECT_TRUE(serveUntil([] { return !VKUpdateExperience::isInUse(); })) << "hidden";

    gtk_window_present(window);
    ASSERT_TRUE(serveUntil([] { return VKUpdateExperience::isInUse(); }));
    // Asked directly, this second desktop leaves out the snapshot and the idle reading, so the
    // steps below test the window rule alone.
    GtkUpdateDesktop desktop;
    ASSERT_TRUE(desktop.documentWindowShown());
    minimiseAsWindowManager(window, true);
    EXPECT_TRUE(serveUntil([&] { return !desktop.documentWindowShown(); })) << "minimised";
    minimiseAsWindowManager(window, false);
    EXPECT_TRUE(serveUntil([&] { return desktop.documentWindowShown(); })) << "restored";
}

TEST_F(UpdateDesktopTest, TheCardPanelsAndUndecoratedWindowsNeverCount) {
    GtkUpdateDesktop desktop;
    struct Case {
        const char *label;
        std::function<void(GtkWindow *)> make;
    };
    const Case cases[] = {
        {"the update card", [](GtkWindow *w) { GtkUpdateDesktop::markCardWindow(w); }},
        {"a panel", [](GtkWindow *w) { g_object_set_data(G_OBJECT(w), "qm-panel", w); }},
        {"an undecorated window", [](GtkWindow *w) { gtk_window_set_decorated(w, FALSE); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        GtkWindow *window = newWindow(c.label);
        // Marked before it is presented, so the window is never in view as an ordinary one.
        c.make(window);
        gtk_window_present(window);
        // Without this wait the expectation below could pass merely because the window was not
        // shown yet.
        ASSERT_TRUE(serveUntil([&] { return mapped(window); }));
        qmtest::gtk::pump();
        EXPECT_FALSE(desktop.documentWindowShown());
        // Hidden again, so the next case and the final check see only their own window.
        gtk_widget_set_visible(GTK_WIDGET(window), false);
        qmtest::gtk::pump();
    }

    // The same window unmarked is a document window again.
    GtkWindow *card = windows.front();
    GtkUpdateDesktop::markCardWindow(card, false);
    gtk_window_present(card);
    ASSERT_TRUE(serveUntil([&] { return mapped(card); }));
    EXPECT_TRUE(desktop.documentWindowShown());
}

TEST_F(UpdateDesktopTest, ActivationLaunchAndWindowEventsAreReported) {
    // Declared outside the block, because the callbacks capture them by reference and they are
    // read once more after the desktop is gone.
    int changed = 0, becameActive = 0, launched = 0;
    {
        GtkUpdateDesktop desktop;
        EXPECT_TRUE(desktop.hasApplication());
        desktop.observe({[&] { ++changed; }, [&] { ++becameActive; }, [&] { ++launched; }});
        EXPECT_EQ(launched, 0) << "the launch is over only once the loop idles";
        EXPECT_TRUE(serveUntil([&] { return launched == 1; }));

        // A window made after observation starts is watched too.
        GtkWindow *first = newWindow("First");
        gtk_window_present(first);
        ASSERT_TRUE(serveUntil([&] { return gtk_window_is_active(first); }));
        EXPECT_TRUE(desktop.applicationActive());
        EXPECT_EQ(becameActive, 1);

        // Focus passing to a second window of ours is no new activation.
        GtkWindow *second = newWindow("Second");
        gtk_window_present(second);
        ASSERT_TRUE(serveUntil([&] { return gtk_window_is_active(second); }));
        // Focus can pass through a moment with no active window; the extra 0.2 s lets a wrongly
        // reported activation show.
        qmtest::gtk::pumpUntil([] { return false; }, 0.2);
        EXPECT_EQ(becameActive, 1);

        // One window event may report more than once, so only a rise is expected, not a number.
        const int before = changed;
        gtk_widget_set_visible(GTK_WIDGET(second), false);
        EXPECT_TRUE(serveUntil([&] { return changed > before; })) << "hiding a window";
        const int closed = changed;
        gtk_window_destroy(first);
        // `first` is at the front of the list. Left there, TearDown would destroy it a second
        // time.
        windows.erase(windows.begin());
        EXPECT_TRUE(serveUntil([&] { return changed > closed; })) << "closing a window";
        EXPECT_EQ(launched, 1);
    }
    // Gone: a window shown later reports to nobody.
    const int after = changed;
    GtkWindow *late = newWindow("Late");
    gtk_window_present(late);
    ASSERT_TRUE(serveUntil([&] { return mapped(late); }));
    qmtest::gtk::pump();
    EXPECT_EQ(changed, after);
}
