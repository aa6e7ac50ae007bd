/*
 * Adds a keep-above callback to the review windows' host.
 */
#include "app/menus/commands/ui/KeepAboveHook.h"

#include "app/review/core/ReviewWC.h"
#include "platform/gtk/X11KeepAbove.h"

namespace commands_ui {

void installKeepAbove() {
    if (!platform::gtk::keepAboveAvailable()) return;
    // Change one field of a copy, so the hooks already set survive.
    ReviewWCHost host = reviewWCHost();
    host.setKeepAbove = [](platform::TabWindow& tab, bool above) {
        platform::gtk::setKeepAbove(tab.hostWindow(), above);
    };
    setReviewWCHost(std::move(host));
}

} // namespace commands_ui
