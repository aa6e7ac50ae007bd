/*
 * Turns an action name into its effect. The five switch names go through one table of getters and
 * setters, which performing an action, reading a check mark and recognising a name share; the
 * other names are compared one by one. The address actions meet in a single opener, which drops
 * absent or malformed addresses before the desktop sees them. Status texts travel the other way,
 * from the updater's callback to a weakly held menu item.
 */
#include "app/update/VKMenuController.h"

#include "app/update/VKUpdate.h"

#include "platform/DefaultApps.h"
#include "platform/Dispatch.h"
#include "platform/url/UrlComponents.h"

#include <array>
#include <utility>

namespace {

struct SwitchAction {
    const char *action;
    bool (*read)();
    void (*write)(bool);
};

const std::array<SwitchAction, 5> &switchActions() {
    // The rows hold functions, not values, so a lookup reads the setting as it stands at that
    // moment.
    static const std::array<SwitchAction, 5> table = {{
        {"updToggleMaster", VKUpdate::fullyAutomatic, VKUpdate::setFullyAutomatic},
        {"updToggleCheck", VKUpdate::autoCheck, VKUpdate::setAutoCheck},
        {"updToggleDownload", VKUpdate::autoDownload, VKUpdate::setAutoDownload},
        {"updToggleInstall", VKUpdate::autoInstall, VKUpdate::setAutoInstall},
        {"updToggleSilent", VKUpdate::silentWhenActive, VKUpdate::setSilentWhenActive},
    }};
    return table;
}

// The pointer leads into the static table and stays valid for the life of the process. A name that
// is no switch, the empty one of separators included, gives null.
const SwitchAction *switchFor(const std::string &action) {
    for (const auto &row : switchActions())
        if (action == row.action)
            return &row;
    return nullptr;
}

// With check and install on but download off, the master reads false, so one flip turns all three
// on; the next flip turns all three off.
void flip(const std::string &action) {
    if (const SwitchAction *row = switchFor(action))
        row->write(!row->read());
}

// A link the desktop can be handed: it splits, and it has a scheme.
bool wellFormed(const std::string &address) {
    auto parts = platform::UrlComponents::split(address);
    return parts && !parts->scheme.empty();
}

} // namespace

VKMenuController &VKMenuController::shared() {
    // The constructor runs while this static is being initialised, so nothing it calls may call
    // shared() in turn. chainIntoStatus only mentions it inside a closure that runs later.
    static VKMenuController *controller = new VKMenuController;
    return *controller;
}

VKMenuController::VKMenuController() {
    chainIntoStatus();
}

void VKMenuController::chainIntoStatus() {
    // Copied before the hook is replaced: a closure that looked up VKUpdate::onStatus when called
    // would find itself and recurse without end.
    auto earlier = VKUpdate::onStatus;
    VKUpdate::onStatus = [earlier](const std::string &text) {
        if (earlier)
            earlier(text);
        // After the earlier handlers have run; the controller is never
        // released, so only the status item can be gone by then.
        platform::Dispatch::main()->async([text] {
            if (auto item = shared().statusMenuItem.lock())
                item->title = "Updates: on · " + text;
        });
    };
}

bool VKMenuController::handles(const std::string &action) {
    // Keep these names in step with the chain in perform: one listed only here would be claimed as
    // handled and then answer false.
    return switchFor(action) || action == "checkNow" || action == "openHelp" ||
           action == "openReleaseNotes" || action == "openWebsite" || action == "contactSupport";
}

// True means the name was known, not that something happened: "openWebsite" without an address
// still answers true.
bool VKMenuController::perform(const std::string &action) {
    if (switchFor(action))
        flip(action);
    else if (action == "checkNow")
        checkNow();
    else if (action == "openHelp")
        openHelp();
    else if (action == "openReleaseNotes")
        openReleaseNotes();
    else if (action == "openWebsite")
        openWebsite();
    else if (action == "contactSupport")
        contactSupport();
    else
        return false;
    return true;
}

void VKMenuController::checkNow() {
    VKUpdate::checkNow(true);
}
void VKMenuController::updToggleMaster() {
    flip("updToggleMaster");
}
void VKMenuController::updToggleCheck() {
    flip("updToggleCheck");
}
void VKMenuController::updToggleDownload() {
    flip("updToggleDownload");
}
void VKMenuController::updToggleInstall() {
    flip("updToggleInstall");
}
void VKMenuController::updToggleSilent() {
    flip("updToggleSilent");
}

void VKMenuController::openHelp() {
    open(websiteURL);
}
void VKMenuController::openReleaseNotes() {
    open(releaseNotesURL);
}
void VKMenuController::openWebsite() {
    open(websiteURL);
}

void VKMenuController::contactSupport() {
    // Every byte but letters, digits and "-._~/" is escaped, the blanks and
    // both parentheses of "(v2.1 (40))" included.
    const std::string subject = platform::percentEncodeQueryPart(
        appName + " support (" + VKUpdate::currentVersionString() + ")");
    if (!supportEmail)
        return;
    open("mailto:" + *supportEmail + "?subject=" + subject);
}

void VKMenuController::open(const std::optional<std::string> &address) {
    if (!address || !wellFormed(*address))
        return;
    if (!apps_) {
        // Cut at the question mark, so the support subject stays out of the log; without one, find
        // gives npos and the whole address is written.
        VKUpdate::trace("menu: no desktop to open " + address->substr(0, address->find('?')));
        return;
    }
    apps_->open(*address, [](std::optional<std::string> error) {
        if (error)
            VKUpdate::trace("menu: the desktop did not open the address: " + *error);
    });
}

void VKMenuController::menuNeedsUpdate(VKMenu &menu) {
    // The title is the key: renaming the submenu in VKStandard alone would stop its check marks
    // from being refreshed.
    if (menu.title != "Software Update")
        return;
    for (auto &item : menu.items)
        if (auto on = switchState(item->action))
            item->checked = *on;
}

std::optional<bool> VKMenuController::switchState(const std::string &action) {
    if (const SwitchAction *row = switchFor(action))
        return row->read();
    return std::nullopt;
}

std::string VKMenuController::statusLine() const {
    if (auto version = VKUpdate::pendingUpdateVersion())
        return "Update v" + *version + " ready: choose Check for Updates to install";
    return VKUpdate::autoCheck() ? "Updates: automatic" : "Updates: manual (auto-check off)";
}

void VKMenuController::setDefaultApps(std::shared_ptr<platform::DefaultApps> apps) {
    apps_ = std::move(apps);
}
