/*
 * Plugs the GTK side into the hooks that the update code calls: the desktop, the card, the toast,
 * the default programs and the presence readers. The launch path installs them all and then starts
 * the listener, while the self-test path installs the desktop alone.
 */
#include "app/update/ui/VKUpdateUi.h"

#include "app/update/VKMenuController.h"
#include "app/update/VKUpdateExperience.h"
#include "app/update/VKUpdatePresence.h"
#include "app/update/ui/GtkUpdateDesktop.h"
#include "app/update/ui/VKUpdateCardPanel.h"
#include "app/update/ui/VKUpdateCheckListener.h"
#include "app/update/ui/VKUpdateToastPanel.h"

#include "platform/gtk/GioDefaultApps.h"
#include "platform/gtk/SessionInhibitors.h"
#include "platform/gtk/X11IdleTime.h"

namespace VKUpdateUi {

void installUpdateDesktop() {
    // Lives for the process, as the requests it hears may come at any time.
    static VKUpdateCheckListener *listener = nullptr;
    // The pointer doubles as the mark that installation has already happened.
    if (listener)
        return;
    listener = new VKUpdateCheckListener;
    VKUpdateExperience::setDesktop(std::make_shared<GtkUpdateDesktop>());
    // The update menus' addresses open in the desktop's default programs.
    VKMenuController::shared().setDefaultApps(platform::gtk::makeGioDefaultApps());
    VKUpdateExperience::presentCard = VKUpdateCardPanel::present;
    VKUpdateExperience::showToast = VKUpdateToastPanel::show;
    VKUpdate::idleSecondsReader = [] { return platform::gtk::x11IdleSeconds(); };
    VKUpdate::displayInhibitedReader = [] { return platform::gtk::sessionIdleInhibited(); };
    // Started last, so a request that arrives at once finds every hook in place.
    listener->start();
}

bool installSelftestDesktop() {
    const bool ready = gtk_is_initialized() || gtk_init_check();
    // Handed over even without a display; the return value tells the caller which case it is.
    VKUpdateExperience::setDesktop(std::make_shared<GtkUpdateDesktop>());
    return ready;
}

} // namespace VKUpdateUi
