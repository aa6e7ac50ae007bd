#pragma once
// The one target of every update menu item: the switches of the Software
// Update submenu, "Check for Updates…", the Help menu's addresses and the
// status line. The menus name its actions; whoever shows a menu hands the
// chosen action to `perform`.
//
// Main thread only. It exists once per process (`shared`), is never
// released, and chains itself into VKUpdate::onStatus when first created:
// the earlier handler still receives every status text first, in order.
#include "app/update/VKMenu.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {
class DefaultApps;
}

class VKMenuController {
public:
    static VKMenuController &shared();

    // Written only by VKStandard::helpMenu.
    std::optional<std::string> websiteURL;      // openWebsite, and openHelp
    std::optional<std::string> releaseNotesURL; // openReleaseNotes
    std::optional<std::string> supportEmail;    // contactSupport
    std::string appName;                        // the support subject's product
    // The Help menu's status line; clears when that menu is released.
    std::weak_ptr<VKMenuItem> statusMenuItem;

    // Whether `action` is one of the controller's own.
    static bool handles(const std::string &action);
    // Runs one of the actions below by name; false for a name it lacks.
    bool perform(const std::string &action);

    // VKUpdate::checkNow(true); the check reports its own outcome.
    void checkNow();
    // Each writes the negation of its switch. The master reads "fully
    // automatic" (check, download and install all on) and writes the negation
    // to those three together; the silent switch stays as it is.
    void updToggleMaster();
    void updToggleCheck();
    void updToggleDownload();
    void updToggleInstall();
    void updToggleSilent();
    // There is no help viewer on this system: the website, when set and a
    // well-formed address, else nothing.
    void openHelp();
    void openReleaseNotes();
    void openWebsite();
    // A "mailto:" address with the subject `appName` + " support (" + the
    // running version + ")" percent-encoded, handed to the desktop's mail
    // program as one address (never through a shell); nothing without a
    // support address or when the result is not a well-formed address.
    void contactSupport();

    // Only for a menu titled exactly "Software Update": sets each switch
    // item's check mark from the setting its action flips. Other items and
    // other menus stay as they are; no status line is touched.
    void menuNeedsUpdate(VKMenu &menu);
    // The switch an action flips, read now; none for any other action.
    static std::optional<bool> switchState(const std::string &action);

    // "Update v<V> ready: choose Check for Updates to install" while a
    // verified update is pending; else "Updates: automatic" or "Updates:
    // manual (auto-check off)" by the automatic-check switch.
    std::string statusLine() const;

    // Chains into VKUpdate::onStatus as creation does: the handler found
    // there is called first with every text, then the status item's title
    // becomes "Updates: on · " + the text in a later main-queue step. A
    // handler assigned after this replaces the chain.
    void chainIntoStatus();

    // The desktop that opens addresses (the GIO one at launch; a fake in
    // tests). None: addresses are not opened and a line goes to the updater
    // log.
    void setDefaultApps(std::shared_ptr<platform::DefaultApps> apps);

private:
    VKMenuController();
    void open(const std::optional<std::string> &address);

    std::shared_ptr<platform::DefaultApps> apps_;
};
