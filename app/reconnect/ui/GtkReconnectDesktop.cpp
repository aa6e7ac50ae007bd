#include "app/reconnect/ui/GtkReconnectDesktop.h"

#include "app/reconnect/VKReconnectWizard.h"
#include "platform/WindowList.h"
#include "platform/gtk/MenuTracking.h"

namespace GtkReconnectDesktop {

void install(std::function<bool()> appIsActive) {
    VKReconnectDesktop desktop;
    desktop.appIsActive = std::move(appIsActive);
    desktop.cancelMenu = [](VKMenuToken menu) { platform::gtk::cancelMenu(menu); };
    // The status item lives in the desktop's panel.
    desktop.statusWindowLevel = platform::WindowLayer::dock;
    VKReconnectWizard::setDesktop(std::move(desktop));
    platform::gtk::watchMenuTracking(
        [](platform::gtk::MenuToken menu) { VKReconnectWizard::menuBeganTracking(menu); },
        [](platform::gtk::MenuToken menu) { VKReconnectWizard::menuEndedTracking(menu); });
}

void statusItemClicked() {
    // The tray host opens the item's menu itself: a consumed click cannot
    // keep it shut, so the answer is not used.
    (void)VKReconnectWizard::mouseDown(platform::WindowLayer::dock, true, false);
}

} // namespace GtkReconnectDesktop
