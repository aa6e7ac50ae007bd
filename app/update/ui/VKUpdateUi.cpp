#include "app/update/ui/VKUpdateUi.h"

#include "app/update/VKUpdateExperience.h"
#include "app/update/VKUpdatePresence.h"
#include "app/update/ui/GtkUpdateDesktop.h"
#include "app/update/ui/VKUpdateCheckListener.h"

#include "platform/gtk/SessionInhibitors.h"
#include "platform/gtk/X11IdleTime.h"

namespace VKUpdateUi {

void installUpdateDesktop() {
    // Lives for the process, as the requests it hears may come at any time.
    static VKUpdateCheckListener *listener = nullptr;
    if (listener)
        return;
    listener = new VKUpdateCheckListener;
    VKUpdateExperience::setDesktop(std::make_shared<GtkUpdateDesktop>());
    VKUpdate::idleSecondsReader = [] { return platform::gtk::x11IdleSeconds(); };
    VKUpdate::displayInhibitedReader = [] { return platform::gtk::sessionIdleInhibited(); };
    listener->start();
}

} // namespace VKUpdateUi
