#include "app/menus/menubar/MenuValidation.h"

#include <algorithm>
#include <utility>

namespace menubar {
namespace {

bool oneOf(const std::string& action, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return action == n; });
}

std::string lowerExtension(const std::string& path) {
    std::string name = lastComponent(path);
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

bool pinned(const MenuState& s) {
    return s.libraryRoot && std::find(s.pins.begin(), s.pins.end(), *s.libraryRoot) != s.pins.end();
}

// Commands shown but not runnable yet, with the reason a person reads. One
// table: when a command lands, its row goes.
const std::vector<std::pair<std::string, std::string>>& pendingTable() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"showAbout", "The About window is not available yet."},
        {"showHelp", "Help is not available yet."},
        {"checkForUpdatesMenu", "Updates are not available yet."},
        {"updateSubmenu", "Updates are not available yet."},
        {"showSettings", "The Settings window is not available yet."},
        {"showPairSheet", "Pairing with a phone is not available yet."},
        {"signOutAccount", "Accounts are not available yet."},
        {"openBrowse", "Opening a folder as a set is not available yet."},
        {"openVersions", "Opening a folder as a set is not available yet."},
        {"openSort", "Opening a folder as a set is not available yet."},
        {"openRank", "Opening a folder as a set is not available yet."},
        {"openVisualCompare", "Visual Page Diff starts from the reader's Tools menu for now."},
        {"openSignatureCampaigns", "Signing services are not available yet."},
        {"showAgreements", "Signing services are not available yet."},
        {"sendForSignature", "Signing services are not available yet."},
        {"archiveToVellrose", "Signing services are not available yet."},
        {"shareOnline", "Sharing online is not available yet."},
        {"shareOnlineWithSettings", "Sharing online is not available yet."},
        {"myOnlineShares", "Sharing online is not available yet."},
        {"chooseFolderAgain", "Folder selections are not available yet."},
        {"resetFolderPref", "Folder selections are not available yet."},
        {"revealArchive", "Revealing the reviews folder is not available yet."},
        {"editFocused", "Editing documents is not available yet."},
        {"closeWholeWindow", "Closing a whole window from the menu is not available yet."},
        {"closeAllWindows", "Closing a whole window from the menu is not available yet."},
        {"undoMenu", "Undo from the menu is not available yet."},
        {"redoMenu", "Redo from the menu is not available yet."},
        {"zoomIn", "Zoom from the menu is not available yet; use the reader's zoom."},
        {"zoomOut", "Zoom from the menu is not available yet; use the reader's zoom."},
        {"zoomReset", "Zoom from the menu is not available yet; use the reader's zoom."},
        {"rotateImage", "Rotating from the menu is not available yet."},
        {"sortBy", "Sorting from the menu is not available yet."},
        {"slideshow", "Slideshows are not available yet."},
        {"reloadReview", "Reloading from the menu is not available yet."},
        {"nightMenu", "Night mode is not available yet."},
        {"toggleStatusBarMenu", "The status bar switch is in the reader's Settings for now."},
        {"tocToggleMenu", "Page navigation from the menu is not available yet."},
        {"thumbsToggleMenu", "Page navigation from the menu is not available yet."},
        {"goBackJS", "Page navigation from the menu is not available yet."},
        {"prevPageMenu", "Page navigation from the menu is not available yet."},
        {"firstPageMenu", "Page navigation from the menu is not available yet."},
        {"nextPageMenu", "Page navigation from the menu is not available yet."},
        {"lastPageMenu", "Page navigation from the menu is not available yet."},
        {"gotoPageMenu", "Page navigation from the menu is not available yet."},
        {"showTabsInLibrary", "Showing open tabs in the Library is not available yet."},
        {"toggleAlwaysOnTop", "This desktop does not let an application keep its windows above others."},
        {"sendFeedbackMI", "Feedback is not available yet."},
        {"checkConnectionsMenu", "Checking connections is not available yet."},
    };
    return table;
}

} // namespace

std::string accountTitle(const MenuState& s) {
    if (s.accountTokenValid) {
        if (s.accountEmail && !s.accountEmail->empty()) return "Sign Out (" + *s.accountEmail + ")";
        return "Sign Out of Lumevaro Account";
    }
    if (s.accountLapsed) return "Sign In Again (session expired for " + s.accountEmail.value_or("") + ")…";
    return "Sign In to Lumevaro Account…";
}

Validation validate(const std::string& a, const MenuState& s) {
    const bool reader = s.hasKeyWindow && s.isReader;
    if (a.empty()) return {true, std::nullopt};
    if (a == "reopenClosedTab") {
        if (s.closedTabTitles.empty()) return {false, "Reopen Closed Tab"};
        return {true, "Reopen \u201C" + s.closedTabTitles.back() + "\u201D"};
    }
    if (oneOf(a, {"revealCurrentDoc", "copyCurrentDocPath", "renameCurrentDoc", "duplicateCurrentDoc"}))
        return {s.currentDocPath.has_value(), std::nullopt};
    if (oneOf(a, {"shrinkCurrentDoc", "shareOnline", "shareOnlineWithSettings"}))
        return {reader && s.currentDocPath && lowerExtension(*s.currentDocPath) == "pdf", std::nullopt};
    if (a == "myOnlineShares") return {reader, std::nullopt};
    // Restoring works on the key reader's document; without one it would do nothing.
    if (a == "restoreVersionMenu") return {reader && s.currentDocPath.has_value(), std::nullopt};
    if (a == "pickAskDoc") {
        if (reader && s.currentDocPath)
            return {true, "Ask \u201C" + lastComponent(*s.currentDocPath) + "\u201D (Private AI)"};
        return {true, "Ask a Document or Folder (Private AI)…"};
    }
    if (a == "signOutAccount") return {true, accountTitle(s)};
    if (a == "editCurrentDoc") {
        if (!s.hasKeyWindow) return {false, std::nullopt};
        if (s.editorShowing) return {true, "Stop Editing"};
        return {s.editProbeEditable.has_value(), s.isPdfEdit ? "Edit This PDF" : "Edit This Document"};
    }
    if (a == "printCurrentDoc") return {s.hasKeyWindow, std::nullopt};
    if (oneOf(a, {"goBackJS", "prevPageMenu", "nextPageMenu", "firstPageMenu", "lastPageMenu", "gotoPageMenu",
                  "tocToggleMenu", "thumbsToggleMenu"}))
        return {reader, std::nullopt};
    if (a == "pinCurrentFolder") return {s.libraryRoot && !pinned(s), std::nullopt};
    if (a == "unpinCurrentFolder") return {pinned(s), std::nullopt};
    // Window and tab commands act on our tab groups: nothing to act on
    // without one.
    if (oneOf(a, {"performClose", "performMiniaturize", "miniaturizeAll", "performZoom", "selectPreviousTab",
                  "selectNextTab", "moveTabToNewWindow", "mergeAllWindows", "arrangeInFront", "enterFull", "hide", "cut", "copy", "paste",
                  "selectAll"}))
        return {s.anyReviewWindow, std::nullopt};
    return {true, std::nullopt};
}

std::optional<std::string> pendingReason(const std::string& action) {
    for (const auto& [name, reason] : pendingTable())
        if (name == action) return reason;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> pendingCommands() { return pendingTable(); }

Validation decide(const MenuItem& item, const MenuState& state) {
    if (item.action.empty()) return {item.enabled, std::nullopt};
    Validation v = validate(item.action, state);
    if (pendingReason(item.action)) v.enabled = false;
    return v;
}

} // namespace menubar
