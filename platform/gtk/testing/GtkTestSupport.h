#pragma once
// Helpers for tests that drive real GTK windows under the virtual display.
#include <gtk/gtk.h>

#include <functional>

namespace qmtest::gtk {

// Initialises GTK once; false when no display can be opened.
bool ensureGtk();
// Handles pending events until `done` answers true or `seconds` pass; returns
// whether `done` became true. The bound only guards against a hung test.
bool pumpUntil(const std::function<bool()>& done, double seconds = 5);
// Handles what is pending now, including what that causes (round trips to
// the X server included).
void pump();
// Destroys a window and handles the events that follow.
void destroy(GtkWindow* window);

} // namespace qmtest::gtk

#define QM_REQUIRE_DISPLAY()                                                   \
    do {                                                                       \
        if (!qmtest::gtk::ensureGtk()) GTEST_SKIP() << "no display";           \
    } while (0)
