#pragma once
// The permission guide's window for "--permission-shot": titled, closable,
// its content 660 by 820 points in the chosen scheme, shown at the front.
// Until the permission kit exists the content is a stand-in painter that
// names the step the guide would open at.
#include "app/shell/PermissionShot.h"
#include "platform/gtk/Painter.h"

#include <gtk/gtk.h>

namespace PermissionShotWindow {

// The stand-in content: the step's name and number on the scheme's colours.
platform::gtk::Painter standInPainter(const PermissionShot::Request& request);

// The window, not shown yet.
GtkWindow* make(const PermissionShot::Request& request);

// Shows the window and runs the loop until the window is closed; answers 0.
int run(const PermissionShot::Request& request);

} // namespace PermissionShotWindow
