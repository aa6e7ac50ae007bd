#pragma once
// The icon flight's window on the X11 desktop: undecorated, transparent,
// never given the focus nor the pointer (an empty input region), kept above
// every window and off the taskbar and pager; moved frame by frame along the
// flight's curve and faded. Off X11, or where the display cannot blend (no
// compositor: the picture would fly as a black square), no window is made, so
// the drag helper is revealed at once. Main thread only.
#include "app/permissions/screens/VKChecklistFlight.h"

#include <gtk/gtk.h>

#include <memory>

namespace GtkFlightHost {

// The host: windows on X11, none elsewhere; reduced motion is GTK's
// animations off.
std::shared_ptr<VKFlightHost> make();
// Installs it (VKChecklistFlight::setHost).
void install();

// The curve (0.2, 0.8, 0.2, 1.0) at time fraction `t` in 0...1.
double ease(double t);

// Tests: the window behind a panel this host made; null for any other.
GtkWindow *windowOf(VKFlightPanel &panel);

} // namespace GtkFlightHost
