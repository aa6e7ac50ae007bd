// The menu bars' menus as the reconnect check hears of them: F10 opens a
// window's menu bar; its popover is reported open, and cancelling it closes
// it, reported once. A popover outside a menu bar is not a menu of the bar.
#include "platform/gtk/MenuTracking.h"
#include "platform/gtk/testing/GtkTestSupport.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <X11/keysym.h>

#include <vector>

namespace {

TEST(MenuTracking, AMenuBarsMenuIsReportedOpenAndClosedAndCanBeDismissed) {
    QM_REQUIRE_INPUT();
    std::vector<platform::gtk::MenuToken> opened, closed;
    platform::gtk::watchMenuTracking([&](platform::gtk::MenuToken m) { opened.push_back(m); },
                                     [&](platform::gtk::MenuToken m) { closed.push_back(m); });

    GMenu *file = g_menu_new();
    g_menu_append(file, "Open", "app.nothing");
    GMenu *bar = g_menu_new();
    g_menu_append_submenu(bar, "File", G_MENU_MODEL(file));
    GtkWidget *window = gtk_window_new();
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(bar)));
    // A popover of an ordinary button, shown too: not a menu of the bar.
    GtkWidget *button = gtk_menu_button_new();
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), gtk_popover_new());
    gtk_box_append(GTK_BOX(box), button);
    gtk_window_set_child(GTK_WINDOW(window), box);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(window)); }, 5));

    gtk_menu_button_popup(GTK_MENU_BUTTON(button));
    qmtest::gtk::pumpUntil([] { return false; }, 0.3);
    EXPECT_TRUE(opened.empty());
    gtk_menu_button_popdown(GTK_MENU_BUTTON(button));

    ASSERT_TRUE(qmtest::gtk::pressKey(XK_F10));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return !opened.empty(); }, 5));
    ASSERT_EQ(opened.size(), 1u);
    auto *menu = reinterpret_cast<GtkWidget *>(opened.front());
    EXPECT_TRUE(gtk_widget_get_visible(menu));
    EXPECT_TRUE(closed.empty());

    platform::gtk::cancelMenu(opened.front());
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return !closed.empty(); }, 5));
    EXPECT_FALSE(gtk_widget_get_visible(menu));
    EXPECT_EQ(closed, opened);
    // A closed menu is no longer known: cancelling it again does nothing.
    platform::gtk::cancelMenu(opened.front());
    qmtest::gtk::pump();
    EXPECT_EQ(closed.size(), 1u);

    platform::gtk::watchMenuTracking({}, {});
    gtk_window_destroy(GTK_WINDOW(window));
    g_object_unref(bar);
    g_object_unref(file);
}

} // namespace
