/*
 * Follows the menu bars' popovers through process-wide hooks on the "show" and "hide" signals. The
 * set of open menus is the shared state: menuShown adds to it, menuHidden and menuGone remove from
 * it, and a callback runs only when the set really changed, so each reported opening gets at most
 * one closing. Tokens are the widgets' addresses.
 */
#include "platform/gtk/MenuTracking.h"

#include <gtk/gtk.h>

#include <set>

namespace platform::gtk {

namespace {

struct MenuTrackingState {
    std::function<void(MenuToken)> opened;
    std::function<void(MenuToken)> closed;
    std::set<GtkWidget *> open; // popovers shown and not yet hidden
    gulong showHook = 0;
    gulong hideHook = 0;
};

MenuTrackingState &menuTracking() {
    static MenuTrackingState state;
    return state;
}

// A menu of a menu bar: a popover menu whose ancestors include the bar.
bool isMenuBarMenu(GtkWidget *widget) {
    return GTK_IS_POPOVER_MENU(widget) && gtk_widget_get_ancestor(widget, GTK_TYPE_POPOVER_MENU_BAR);
}

// A menu finalized while open (its window went) closes with it.
void menuGone(gpointer, GObject *gone) {
    // The widget is already being disposed of, so its address serves only as a key and a token.
    // The weak reference is spent by this call and needs no removal.
    MenuTrackingState &state = menuTracking();
    auto *widget = reinterpret_cast<GtkWidget *>(gone);
    if (state.open.erase(widget) > 0 && state.closed)
        state.closed(reinterpret_cast<MenuToken>(widget));
}

gboolean menuShown(GSignalInvocationHint *, guint count, const GValue *values, gpointer) {
    if (count < 1)
        return TRUE;
    auto *widget = GTK_WIDGET(g_value_get_object(&values[0]));
    MenuTrackingState &state = menuTracking();
    // insert() reports false for a menu already in the set, so a repeated "show" neither announces
    // it twice nor adds a second weak reference.
    if (!isMenuBarMenu(widget) || !state.open.insert(widget).second)
        return TRUE;
    g_object_weak_ref(G_OBJECT(widget), menuGone, nullptr);
    if (state.opened)
        state.opened(reinterpret_cast<MenuToken>(widget));
    return TRUE; // stay installed
}

gboolean menuHidden(GSignalInvocationHint *, guint count, const GValue *values, gpointer) {
    if (count < 1)
        return TRUE;
    auto *widget = GTK_WIDGET(g_value_get_object(&values[0]));
    MenuTrackingState &state = menuTracking();
    // Membership in the set decides here, not the widget's ancestors, so a menu that was counted
    // as open is still closed if it has since left its bar.
    if (state.open.erase(widget) == 0)
        return TRUE;
    // Without this, every reopening would leave one more weak reference on the widget.
    g_object_weak_unref(G_OBJECT(widget), menuGone, nullptr);
    if (state.closed)
        state.closed(reinterpret_cast<MenuToken>(widget));
    return TRUE;
}

} // namespace

void watchMenuTracking(std::function<void(MenuToken)> opened, std::function<void(MenuToken)> closed) {
    MenuTrackingState &state = menuTracking();
    state.opened = std::move(opened);
    state.closed = std::move(closed);
    // The hooks are installed once and stay; later calls only replace the functions. The class
    // reference makes sure GtkWidget's signals are registered before they are looked up by name.
    if (!state.showHook) {
        // "show" and "hide" of every widget pass here; only the bars' popovers count.
        g_type_class_ref(GTK_TYPE_WIDGET);
        state.showHook = g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0,
                                                    menuShown, nullptr, nullptr);
        state.hideHook = g_signal_add_emission_hook(g_signal_lookup("hide", GTK_TYPE_WIDGET), 0,
                                                    menuHidden, nullptr, nullptr);
    }
}

void cancelMenu(MenuToken menu) {
    auto *widget = reinterpret_cast<GtkWidget *>(menu);
    // The token is treated as a widget only after it is found in the open set. Closing then goes
    // through "hide", so the closed callback runs as for any other closing.
    if (menu && menuTracking().open.count(widget))
        gtk_popover_popdown(GTK_POPOVER(widget));
}

} // namespace platform::gtk
