#pragma once
// The drag helper on the GTK desktop: its panel is a borderless window kept
// above the others and off the taskbar, placed through X11, that never takes
// the keyboard unless a click or key is aimed at it (or a screen reader
// runs); Escape hides the helper. The desktop is read through the window
// list, the front application, the settings processes and the monitors (with
// their work areas), in screen coordinates with the origin at the bottom
// left of the first monitor. On a display that shows no other windows
// (Wayland) the window list is empty and the panel never docks. Main thread
// only.
#include "app/permissions/screens/VKDragHelperHost.h"
#include "platform/FrontApps.h"
#include "platform/WindowList.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct GtkDragHelperSources {
    // The desktop's windows; the X11 window list when not given.
    std::shared_ptr<platform::WindowList> windows;
    // The application in front; the X11 front-application reader when not given.
    std::shared_ptr<platform::FrontApps> frontApps;
    // The settings application's processes; VKSettingsProcess::running when
    // not given.
    std::function<std::vector<std::int32_t>()> settingsPIDs;
};

// The host. GTK is opened on first use; without a display the panels it
// makes only remember their state, as the headless host's do.
std::shared_ptr<VKDragHelperHost> makeGtkDragHelperHost(GtkDragHelperSources sources = {});

// The application's start-up: makes the GTK host the drag helper's when a
// display is named in the environment; leaves the headless host otherwise.
void installGtkDragHelperHost();

// The window behind a panel this host made; null for any other panel.
GtkWindow *gtkWindowOfDragPanel(VKDragHelperPanelWindow &panel);
