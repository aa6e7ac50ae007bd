#pragma once
// The permission guide's window for "--permission-shot": titled, closable,
// its content 660 points wide and the kit's content height, in the chosen
// scheme, shown at the front. It holds the guide's root view at the chosen
// step with every permission shown as not granted; closing it only ends the
// loop.
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "app/shell/PermissionShot.h"

#include <gtk/gtk.h>

#include <memory>

namespace PermissionShotWindow {

// The guide's root view for the request: the application's brand, product
// and permissions, the request's step, no permission granted, the current
// style, the request's scheme.
std::unique_ptr<VKPermissionWizardView> makeRoot(const PermissionShot::Request& request);

// The window, not shown yet.
GtkWindow* make(const PermissionShot::Request& request);

// Shows the window and runs the loop until the window is closed; answers 0.
int run(const PermissionShot::Request& request);

} // namespace PermissionShotWindow
