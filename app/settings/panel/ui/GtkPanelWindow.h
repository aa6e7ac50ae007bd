#pragma once
// The GTK window of a panel: titled, closable and minimizable, not
// resizable, sized to its content, on the review windows' background.
#include "app/settings/panel/PanelWindow.h"

namespace GtkPanelWindow {

// Makes a window for a panel (not shown until it is brought forward).
std::unique_ptr<PanelWindow> make(const PanelWindowSpec &spec);

} // namespace GtkPanelWindow
