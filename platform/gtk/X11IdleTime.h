#pragma once
// Seconds since the person last used the keyboard or pointer of the X display
// named by $DISPLAY, from the screen-saver extension.
#include <optional>

namespace platform::gtk {

// Nothing when there is no X display or it lacks the extension.
std::optional<double> x11IdleSeconds();

} // namespace platform::gtk
