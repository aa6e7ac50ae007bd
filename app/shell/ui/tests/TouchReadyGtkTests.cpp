/*
 * Checks how TouchReadyGtk::describe sorts widgets by the handling a drag and a long press get on
 * them. One window holds a sample of each kind, and a table pairs each picked widget with its
 * expected answer. The window is not presented, since describe only climbs the parents and needs
 * no layout.
 */
#include "app/shell/ui/TouchReadyGtk.h"
#include "platform/gtk/testing/GtkTestSupport.h"

#include <gtest/gtest.h>

using Drag = TouchTarget::Drag;

// Where the toolkit already handles a finger the tracker leaves it alone;
// a scroll view without kinetic scrolling is the one the tracker scrolls.
TEST(TouchReadyGtk, TargetsAreSortedByWhatTheToolkitDoesWithAFinger) {
    ASSERT_TRUE(qmtest::gtk::ensureGtk());
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_window_set_child(window, box);

    // Returns the label inside and not the scroll view, because a pick lands on the innermost
    // widget and the scroll view must be found by climbing.
    auto scrolled = [&](bool kinetic) {
        GtkWidget* sw = gtk_scrolled_window_new();
        gtk_scrolled_window_set_kinetic_scrolling(GTK_SCROLLED_WINDOW(sw), kinetic);
        GtkWidget* inner = gtk_label_new("inside");
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(sw), inner);
        gtk_box_append(GTK_BOX(box), sw);
        return inner;
    };
    GtkWidget* still = scrolled(false);
    GtkWidget* kinetic = scrolled(true);
    GtkWidget* button = gtk_button_new_with_label("Go");
    // Picked in place of the button itself, to show that an ancestor decides the drag while the
    // type reported stays the label's.
    GtkWidget* buttonLabel = gtk_button_get_child(GTK_BUTTON(button));
    GtkWidget* text = gtk_text_view_new();
    // Its ancestors are only the box and the window, which match no rule, so the drag stays at
    // none.
    GtkWidget* label = gtk_label_new("plain");
    for (GtkWidget* w : {button, text, label}) gtk_box_append(GTK_BOX(box), w);

    struct Case {
        const char* what;
        GtkWidget* picked;
        Drag drag;
        bool ownLongPress;
        const char* type;
    };
    const Case cases[] = {
        {"a scroll view the toolkit does not drag", still, Drag::native, false, "GtkLabel"},
        {"a kinetic scroll view drags itself", kinetic, Drag::byToolkit, false, "GtkLabel"},
        {"a button's label belongs to the button", buttonLabel, Drag::blocked, false, "GtkLabel"},
        {"a text view has its own long press", text, Drag::blocked, true, "GtkTextView"},
        {"a plain label", label, Drag::none, false, "GtkLabel"},
    };
    for (const Case& c : cases) {
        TouchTarget t = TouchReadyGtk::describe(window, c.picked);
        EXPECT_EQ(t.drag, c.drag) << c.what;
        EXPECT_EQ(t.hasOwnLongPress, c.ownLongPress) << c.what;
        EXPECT_EQ(t.viewName, c.type) << c.what;
        EXPECT_FALSE(t.isWebView) << c.what;
    }
    // A point with no widget under it gives a default target with an empty type name.
    EXPECT_EQ(TouchReadyGtk::describe(window, nullptr).viewName, "");
    gtk_window_destroy(window);
}
