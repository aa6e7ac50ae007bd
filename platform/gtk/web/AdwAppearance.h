#pragma once
// The appearance over libadwaita's style manager, whose "dark" follows the
// desktop's settings portal unless the application forces a scheme. The
// toolkit's own prefer-dark setting is never touched: the style manager owns
// it. The review background is a display-wide style rule for windows with
// the "qmr-review" class.
#include "platform/Appearance.h"

namespace platform::gtk {

// Installs the style-manager appearance as platform::appearance(). Needs the
// toolkit initialised and a display.
void installAdwAppearance();

} // namespace platform::gtk
