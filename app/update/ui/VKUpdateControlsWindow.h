#pragma once
// The "updatecontrols" panel host: one window holding the update settings
// controls (VKUpdateControlsView), opened from the settings panel's Updates
// tab. At most one exists; asking again while it shows brings it to the
// front as it is. Escape and Ctrl+W close it.
//
// Main thread only.
#include <gtk/gtk.h>

#include <string>

class VKUpdateControlsWindow {
public:
    static constexpr const char *kTitle = "Software Update Settings";

    // Shows the window for `appName`, transient for `parent` when one is
    // given (the settings panel), else on its own. Already open: brought to
    // the front; `appName` and `parent` are not used.
    static void present(const std::string &appName, GtkWindow *parent = nullptr);
    // The open window; null when none is open.
    static GtkWindow *current();
    // Closes the open window; nothing when none is open.
    static void close();
};
