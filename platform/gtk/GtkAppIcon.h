#pragma once
// The application's icon over GTK (platform/AppIcon.h). A picture becomes
// GTK's default window icon: it is saved at 256 x 256 under a fresh icon name
// in a folder of this process's own (under the user's runtime folder), the
// folder replaces the previous one on the display's icon theme search path,
// and the name becomes the default icon name, so every window takes it at
// once and no cached picture of an earlier name lingers. X11 shows it as the
// windows' icon; Wayland shells show the desktop entry's icon instead. The
// status item, when there is one, shows the picture at 18 x 18. Main thread.
#include "platform/AppIcon.h"
#include "platform/gtk/StatusItem.h"

#include <functional>
#include <memory>

namespace platform::gtk {

// A sink over the default display. `statusItem` answers the application's
// status item, or null while it has none.
std::shared_ptr<AppIconSink> makeGtkAppIconSink(std::function<StatusItem *()> statusItem);

// Installs makeGtkAppIconSink(statusItem) as platform::appIconSink().
void installGtkAppIconSink(std::function<StatusItem *()> statusItem);

} // namespace platform::gtk
