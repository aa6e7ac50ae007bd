/*
 * Places the update items in a host's application menu and describes the same menu for hosts that
 * declare theirs. ensureMainMenu checks its guards and then lets insertUpdateItems find the
 * position by title. On the declared side, body() takes a snapshot of the switches, and each
 * toggle writes its switch and then moves a shared tick, which tells the host to call body()
 * again.
 */
#include "app/update/VKUpdateMenu.h"

#include "app/update/VKMenuController.h"
#include "app/update/VKStandard.h"
#include "app/update/VKUpdate.h"
#include "app/update/VKUpdateExperience.h"

#include <algorithm>

namespace VKUpdateExperience {

namespace {

std::shared_ptr<VKMenu> &mainMenuSlot() {
    static std::shared_ptr<VKMenu> menu;
    return menu;
}

bool beginsWith(const std::string &text, const std::string &prefix) {
    // Matches at position 0 only, so a title that merely contains the prefix does not count.
    return text.rfind(prefix, 0) == 0;
}

std::shared_ptr<VKMenuItem> checkItem() {
    VKMenuController::shared();
    return VKMenuItem::make("Check for Updates…", "checkNow");
}

} // namespace

void setMainMenu(std::shared_ptr<VKMenu> menu) {
    mainMenuSlot() = std::move(menu);
}
std::shared_ptr<VKMenu> mainMenu() {
    return mainMenuSlot();
}

void ensureMainMenu() {
    auto main = mainMenu();
    if (!addMenu() || !main || main->items.empty() || !main->items.front()->submenu)
        return;
    VKMenu &applicationMenu = *main->items.front()->submenu;
    // The title is the only mark of an earlier placement; renaming the submenu without changing
    // this text would add another one on every call.
    const bool placed =
        std::any_of(applicationMenu.items.begin(), applicationMenu.items.end(),
                    [](const auto &item) { return item->title == "Software Update"; });
    if (placed)
        return;
    insertUpdateItems(applicationMenu);
}

void insertUpdateItems(VKMenu &applicationMenu) {
    auto &items = applicationMenu.items;
    // Returns an index, not an iterator, because the insert below invalidates iterators into
    // items.
    auto find = [&](const std::string &prefix) -> long {
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const auto &item) { return beginsWith(item->title, prefix); });
        return it == items.end() ? -1 : long(it - items.begin());
    };
    long check = find("Check for Update");
    if (check < 0) {
        // Without an "About" item find gives -1, so check becomes 0, the top. With About,
        // Settings, Quit it becomes 1, and the submenu then goes in at 2.
        check = find("About") + 1;
        items.insert(items.begin() + check, checkItem());
    }
    items.insert(items.begin() + check + 1, VKStandard::updateSubmenu(appName()));
}

void installMenuHook() {
    ensureMenu = ensureMainMenu;
}

std::vector<std::shared_ptr<VKMenuItem>> menuItems(const std::optional<std::string> &name) {
    std::string chosen = name ? *name : appName();
    // Only an omitted name falls back to the display name; an empty name passed in is used as it
    // is.
    if (!name && chosen.empty())
        chosen = VKUpdate::appDisplayName();
    return {checkItem(), VKStandard::updateSubmenu(chosen)};
}

} // namespace VKUpdateExperience

VKUpdateSoftwareUpdateMenu::Toggle
VKUpdateSoftwareUpdateMenu::bind(std::string title, bool (*get)(), void (*set)(bool)) {
    Toggle toggle;
    toggle.title = std::move(title);
    toggle.on = get();
    // The tick is captured as a shared pointer, so a toggle stays valid after the menu object is
    // gone. The switch is written before the tick moves, so a redraw prompted by the tick reads
    // the new value.
    toggle.set = [set, tick = tick_](bool on) {
        set(on);
        ++*tick;
    };
    return toggle;
}

VKUpdateSoftwareUpdateMenu::Body VKUpdateSoftwareUpdateMenu::body() {
    Body out;
    out.title = "Software Update";
    out.id = *tick_;
    out.toggles.push_back(bind("Automatically keep " + appName_ + " up to date",
                               VKUpdate::fullyAutomatic, VKUpdate::setFullyAutomatic));
    out.toggles.push_back(
        bind("Automatically check for updates", VKUpdate::autoCheck, VKUpdate::setAutoCheck));
    out.toggles.push_back(
        bind("Automatically download updates", VKUpdate::autoDownload, VKUpdate::setAutoDownload));
    out.toggles.push_back(
        bind("Automatically install updates", VKUpdate::autoInstall, VKUpdate::setAutoInstall));
    out.toggles.push_back(bind("Install updates silently, even while I'm using " + appName_,
                               VKUpdate::silentWhenActive, VKUpdate::setSilentWhenActive));
    return out;
}

// Every call makes a new menu whose tick starts at 0; copies of one menu share their tick.
VKUpdateCommands::Body VKUpdateCommands::body() const {
    return Body{"Check for Updates…", [] { VKUpdate::checkNow(true); },
                VKUpdateSoftwareUpdateMenu(appName)};
}
