#pragma once
// Which menu items the front window allows and the titles that name the
// front document, the last closed tab or the account. The rules keep no
// state: the adapter asks them again whenever what they read changes (the
// key window, the selected tab, a finished load, the closed tabs, the
// account, the configuration, the pins) and before a shortcut is matched.
//
// Beside the rules: the commands whose work other parts of the application
// have not built yet. Their items are shown, disabled, and the adapter uses
// the reason as the item's tool tip.
#include "app/menus/menubar/MenuModel.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace menubar {

// What validation reads. Built by the application delegate from its windows
// and stores.
struct MenuState {
    bool hasKeyWindow = false; // a key review window exists
    bool isReader = false;
    bool editorShowing = false;
    bool isPdfEdit = false;
    std::optional<bool> editProbeEditable;
    std::optional<std::string> currentDocPath; // an existing file, not a folder
    std::vector<std::string> closedTabTitles;  // oldest first
    bool accountTokenValid = false;
    bool accountLapsed = false;
    std::optional<std::string> accountEmail;
    std::vector<std::string> pins;
    std::optional<std::string> libraryRoot;
    bool anyReviewWindow = false; // any open review window, key or not
    // The functions the key window's page said it defines when it last
    // loaded (see pageFunctionFor); none until it has answered.
    std::optional<std::set<std::string>> keyPageFunctions;
    // The same for the front window (the key one, else the last shown one),
    // which the View commands address.
    bool hasFrontWindow = false;
    bool frontIsReader = false;
    std::optional<std::set<std::string>> frontPageFunctions;
    bool floatOnTopAvailable = false; // the window manager can keep a window above others
    bool signingServiceSetUp = false;  // the signing service's origin is configured
};

struct Validation {
    bool enabled = true;
    std::optional<std::string> title; // a new title, when the rule sets one
};

// The rule for an item's command; the first matching row decides.
Validation validate(const std::string& action, const MenuState& state);

// The page function (or "#id" element) a View or Go command calls in the
// page it addresses, a reader's or another; none for commands that call no
// page function. An item whose function the page lacks is disabled, and the
// command sends that page nothing.
std::optional<std::string> pageFunctionFor(const std::string& action, bool isReader);
// Every name pageFunctionFor can give, which a page is asked about.
const std::vector<std::string>& pageFunctionNames();
// True when `action` addresses the key window (Go commands) rather than the
// front window (View commands).
bool addressesKeyWindow(const std::string& action);

// The account item's title for the state.
std::string accountTitle(const MenuState& state);

// Why a command cannot run in this state: what it lacks on this computer
// ("openSignatureCampaigns" without the signing service); none when it can
// run.
std::optional<std::string> unavailableReason(const std::string& action, const MenuState& state);

// The whole decision for one item: disabled with its reason while its
// command is unavailable, else the rule. Items without a command (lines such as
// "No Recent Items") keep the state the build gave them.
Validation decide(const MenuItem& item, const MenuState& state);

} // namespace menubar
