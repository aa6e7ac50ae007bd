/*
 * Assembles the standard menus from plain items and ties them to the shared controller. The
 * submenu copies the present settings into its check marks and names the controller as its
 * delegate for later refreshes. The help menu stores the given addresses on the controller,
 * because its items carry only action names, and ends with the update items, whose status line the
 * controller then tracks.
 */
#include "app/update/VKStandard.h"

#include "app/update/VKMenuController.h"

namespace VKStandard {

namespace {

std::shared_ptr<VKMenuItem> switchItem(std::string title, std::string action) {
    auto item = VKMenuItem::make(std::move(title), std::move(action));
    item->isSwitch = true;
    return item;
}

// The separator rule: after at least one item that is not a separator.
void separate(VKMenu &menu) {
    if (!menu.items.empty() && !menu.lastIsSeparator())
        menu.add(VKMenuItem::makeSeparator());
}

} // namespace

std::shared_ptr<VKMenuItem> updateSubmenu(const std::string &appName) {
    VKMenuController &controller = VKMenuController::shared();
    auto submenu = VKMenu::make("Software Update");
    submenu->add(switchItem("Automatically keep " + appName + " up to date", "updToggleMaster"));
    submenu->add(VKMenuItem::makeSeparator());
    submenu->add(switchItem("Automatically check for updates", "updToggleCheck"));
    submenu->add(switchItem("Automatically download updates", "updToggleDownload"));
    submenu->add(switchItem("Automatically install updates", "updToggleInstall"));
    submenu->add(
        switchItem("Install updates silently, even while I'm using " + appName, "updToggleSilent"));
    // The separator's empty action matches no switch, so it passes through untouched.
    for (auto &item : submenu->items)
        if (auto on = VKMenuController::switchState(item->action))
            item->checked = *on;
    // A plain pointer is enough, since the controller is never deleted and so outlives the menu.
    submenu->delegate = &controller;
    auto holder = VKMenuItem::make("Software Update");
    holder->submenu = std::move(submenu);
    return holder;
}

std::shared_ptr<VKMenu> helpMenu(const std::string &appName,
                                 const std::optional<std::string> &website,
                                 const std::optional<std::string> &supportEmail,
                                 const std::optional<std::string> &releaseNotes) {
    VKMenuController &controller = VKMenuController::shared();
    auto menu = VKMenu::make("Help");
    // No help book on this system: the help item stands for the website.
    if (website)
        menu->add(VKMenuItem::make(appName + " Help", "openHelp"));
    if (releaseNotes) {
        menu->add(VKMenuItem::make("What's New", "openReleaseNotes"));
        controller.releaseNotesURL = releaseNotes;
    }
    separate(*menu);
    if (website) {
        menu->add(VKMenuItem::make(appName + " Website", "openWebsite"));
        controller.websiteURL = website;
    }
    if (supportEmail) {
        menu->add(VKMenuItem::make("Contact Support…", "contactSupport"));
        controller.supportEmail = supportEmail;
        controller.appName = appName;
    }
    // Release notes alone leave the separator added above as the last item, so this call adds
    // nothing; a website alone gives help, separator, website, separator.
    separate(*menu);
    appendUpdateItems(*menu);
    return menu;
}

void appendUpdateItems(VKMenu &menu) {
    VKMenuController &controller = VKMenuController::shared();
    menu.add(VKMenuItem::make("Check for Updates…", "checkNow"));
    auto status = VKMenuItem::make(controller.statusLine());
    status->enabled = false;
    // Must come before the move below, which empties `status`. A later call points the controller
    // at the newer line, and the older one gets no more texts.
    controller.statusMenuItem = status;
    menu.add(std::move(status));
}

} // namespace VKStandard
