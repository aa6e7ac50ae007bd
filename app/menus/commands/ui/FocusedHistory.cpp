/*
 * Applies undo or redo to the widget that has keyboard focus, and installs that step as a callback
 * alongside the page-function hooks that keep the menu bar current.
 */
#include "app/menus/commands/ui/FocusedHistory.h"

#include "app/menus/commands/ViewCommands.h"
#include "app/menus/menubar/MenuValidation.h"
#include "app/menus/menubar/ui/MenuBarUi.h"
#include "app/review/core/PageFunctions.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace commands_ui {

bool focusedHistory(bool redo) {
    auto *app = GTK_APPLICATION(g_application_get_default());
    GtkWindow *window = app ? gtk_application_get_active_window(app) : nullptr;
    GtkWidget *focus = window ? gtk_window_get_focus(window) : nullptr;
    if (!focus)
        return false;
    // Focus can sit on a child of the web view, so the search starts at the focused widget and
    // climbs through its parents.
    for (GtkWidget *w = focus; w; w = gtk_widget_get_parent(w))
        if (WEBKIT_IS_WEB_VIEW(w)) {
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(w),
                                                    redo ? WEBKIT_EDITING_COMMAND_REDO
                                                         : WEBKIT_EDITING_COMMAND_UNDO);
            return true;
        }
    // GtkText (inside entries) and GtkTextView answer these; others ignore them.
    gtk_widget_activate_action(focus, redo ? "text.redo" : "text.undo", nullptr);
    // True means a widget had focus, even if it ignored the action and nothing changed.
    return true;
}

void install() {
    ViewCommands::setFocusedHistory([](bool redo) { focusedHistory(redo); });
    PageFunctions::setProbedNames(menubar::pageFunctionNames());
    PageFunctions::setLearnedHandler([] { menubar_ui::invalidate(); });
}

} // namespace commands_ui
