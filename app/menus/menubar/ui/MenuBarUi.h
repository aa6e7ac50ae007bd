#pragma once
// The menu bar on this desktop: the data of MainMenu.h as the application's
// menu model (GMenu) with one application action per command (GSimpleAction,
// "app.<command>"), keys set with the application's accelerators, and a
// GtkPopoverMenuBar atop every tab-group window over that one model.
//
// GTK has no hook before a menu of the bar opens, so validation runs when
// what it reads changes (the key window, the selected tab, the closed tabs,
// a rebuild), when the bar is pressed, and before every key press that could
// be a shortcut: an action is disabled while its rule says so, and a disabled
// action's key does nothing here (it goes on to the focused view).
//
// Commands aimed at the focused window (cut, copy, close tab, minimize, the
// tab moves, full screen) are carried out here, on our tab groups; the rest
// go to the delegate through `Hooks::run`. Main thread only.
#include "app/menus/menubar/MainMenu.h"
#include "app/menus/menubar/MenuValidation.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkApplication GtkApplication;
typedef struct _GMenuModel GMenuModel;
typedef struct _GtkWindow GtkWindow;

namespace platform {
class TabGroupHost;
}

namespace menubar_ui {

struct Hooks {
    std::function<menubar::MenuInputs()> inputs;
    std::function<menubar::MenuState()> state;
    // A delegate command with its payload; false when the delegate has none.
    std::function<bool(const std::string&, const std::optional<std::string>&)> run;
    // The applications for the "Open With" list.
    std::function<std::vector<menubar::OpenWithChoice>(const std::string&)> openWith;
    // The open review windows for the end of the Window menu.
    std::function<std::vector<menubar::OpenWindowEntry>()> openWindows;
    // Asked when the bar is pressed (the share state of the front page).
    std::function<void()> barPressed;
    std::function<void()> terminate;
};

// Builds the bar and puts it atop every tab-group window of `tabs` (the
// toolkit's tab groups), present and future. `app` none: the process's
// application object. A later call (tests) takes new hooks and tab groups.
void install(GtkApplication* app, const std::shared_ptr<platform::TabGroupHost>& tabs, Hooks hooks);
bool installed();
// The model afresh: menus, keys and actions replaced, then validated.
void rebuild();
// Enabled states, changing titles, the Open With list and the window list.
void validate();
// validate() soon, once for any number of calls.
void invalidate();
// Runs a command as its menu item would (the status item's rows use this).
void runCommand(const std::string& action, const std::optional<std::string>& payload);
// Retitles the update status line ("Updates: on · …") and rebuilds; a title
// that arrives while no status line is shown is dropped.
void setUpdateStatusLine(const std::string& title);

// For tests: the current model, the application's menu model, the window a
// bar was put on last.
const menubar::MenuBarModel& model();
GMenuModel* menuModel();

} // namespace menubar_ui
