/*
 * Decides from a snapshot of window, document and account state whether a menu command is enabled
 * and whether it gets a new title. The entry point for a whole item is decide, which runs the rule
 * chain and then lets a missing service overrule it. Commands that work inside a page share one
 * table, which settles the function they need, the window they address and the names a page is
 * asked about. Apart from tables built on first use, nothing is kept between calls.
 */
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
    // A leading dot marks a hidden name, not an extension, so ".pdf" gives "" while "Report.PDF"
    // gives "pdf". Dots in folder names don't count, since only the last component is searched.
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

bool pinned(const MenuState& s) {
    // The match is on the exact path text, so a root spelled with a trailing slash differs from a
    // pin without one.
    return s.libraryRoot && std::find(s.pins.begin(), s.pins.end(), *s.libraryRoot) != s.pins.end();
}

const char* const kSigningServiceNotSetUp = "The signing service is not set up on this computer.";

struct PageCall {
    const char* action;
    const char* inReader;
    const char* elsewhere; // nullptr: the command addresses readers only
};

// Which page function each View and Go command calls.
const std::vector<PageCall>& pageCalls() {
    // An empty third column does two jobs: it limits the command to readers and makes
    // addressesKeyWindow true for it. Filling it in would move the command to the front window's
    // rule.
    static const std::vector<PageCall> calls = {
        {"zoomIn", "pdfViewer", "setTW"},
        {"zoomOut", "pdfViewer", "setTW"},
        {"zoomReset", "pdfViewer", "setTW"},
        {"sortBy", "setSort", "setSort"},
        {"slideshow", "toggleSlideshow", "toggleSlideshow"},
        {"rotateImage", "rotate", "rotate"},
        {"editFocused", "editFocused", "editFocused"},
        {"goBackJS", "qmrNav", nullptr},
        {"prevPageMenu", "pdfViewer", nullptr},
        {"nextPageMenu", "pdfViewer", nullptr},
        {"firstPageMenu", "pdfViewer", nullptr},
        {"lastPageMenu", "pdfViewer", nullptr},
        {"gotoPageMenu", "#pagebox", nullptr},
        {"tocToggleMenu", "#toctgl", nullptr},
        {"thumbsToggleMenu", "#thumbtgl", nullptr},
    };
    return calls;
}

bool pageDefines(const std::optional<std::set<std::string>>& functions, const std::string& name) {
    // A page that hasn't answered yet counts as defining nothing, so its commands stay disabled
    // until it does.
    return functions && functions->count(name) > 0;
}

} // namespace

std::optional<std::string> pageFunctionFor(const std::string& action, bool isReader) {
    for (const auto& c : pageCalls())
        if (action == c.action) {
            const char* name = isReader ? c.inReader : c.elsewhere;
            // None therefore has two meanings: a command outside the table, or a reader command
            // asked about for another kind of page.
            if (!name) return std::nullopt;
            return std::string(name);
        }
    return std::nullopt;
}

const std::vector<std::string>& pageFunctionNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        auto add = [&](const char* n) {
            // The null test comes first because building a string from a null pointer is
            // undefined. Repeats are dropped, so "pdfViewer", used by seven rows, is listed once,
            // at its first place.
            if (n && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
        };
        for (const auto& c : pageCalls()) {
            add(c.inReader);
            add(c.elsewhere);
        }
        return out;
    }();
    return names;
}

bool addressesKeyWindow(const std::string& action) {
    for (const auto& c : pageCalls())
        if (action == c.action) return c.elsewhere == nullptr;
    // Commands outside the table also end here, so false alone doesn't mean that a command
    // addresses the front window.
    return false;
}

std::string accountTitle(const MenuState& s) {
    // A valid token wins over the lapsed flag when both are set.
    if (s.accountTokenValid) {
        if (s.accountEmail && !s.accountEmail->empty()) return "Sign Out (" + *s.accountEmail + ")";
        return "Sign Out of Lumevaro Account";
    }
    if (s.accountLapsed) return "Sign In Again (session expired for " + s.accountEmail.value_or("") + ")…";
    return "Sign In to Lumevaro Account…";
}

Validation validate(const std::string& a, const MenuState& s) {
    // The reader flag counts only together with a key window, so the rules below can test this one
    // value.
    const bool reader = s.hasKeyWindow && s.isReader;
    if (a.empty()) return {true, std::nullopt};
    if (a == "reopenClosedTab") {
        if (s.closedTabTitles.empty()) return {false, "Reopen Closed Tab"};
        // Titles are stored oldest first, so the last one is the tab closed most recently. The
        // empty check above must stay ahead of this, as back() needs an element.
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
        // The command stays enabled either way; only the title depends on the document.
        if (reader && s.currentDocPath)
            return {true, "Ask \u201C" + lastComponent(*s.currentDocPath) + "\u201D (Private AI)"};
        return {true, "Ask a Document or Folder (Private AI)…"};
    }
    if (a == "signOutAccount") return {true, accountTitle(s)};
    if (a == "editCurrentDoc") {
        if (!s.hasKeyWindow) return {false, std::nullopt};
        // An open editor is tested before the probe, so editing can be stopped whatever the probe
        // says.
        if (s.editorShowing) return {true, "Stop Editing"};
        return {s.editProbeEditable.has_value(), s.isPdfEdit ? "Edit This PDF" : "Edit This Document"};
    }
    if (a == "printCurrentDoc") return {s.hasKeyWindow, std::nullopt};
    // The two-PDF chooser opens over a review window, beside its document.
    if (a == "openVisualCompare") return {s.hasKeyWindow || s.hasFrontWindow, std::nullopt};
    // A View or Go command needs its function in the page it addresses.
    if (addressesKeyWindow(a)) {
        // The name can be read without a check: the action has just been found in the table, and
        // each row fills its reader column.
        auto name = pageFunctionFor(a, true);
        return {reader && pageDefines(s.keyPageFunctions, *name), std::nullopt};
    }
    // Rows reaching this point have both columns filled. The front page's kind picks one: zoomIn
    // needs "pdfViewer" in a reader and "setTW" elsewhere.
    if (auto name = pageFunctionFor(a, s.frontIsReader))
        return {s.hasFrontWindow && pageDefines(s.frontPageFunctions, *name), std::nullopt};
    if (a == "toggleAlwaysOnTop") return {s.floatOnTopAvailable, std::nullopt};
    if (a == "openSignatureCampaigns") return {s.signingServiceSetUp, std::nullopt};
    // With a library root exactly one of the two pin commands is enabled; without one, neither is.
    if (a == "pinCurrentFolder") return {s.libraryRoot && !pinned(s), std::nullopt};
    if (a == "unpinCurrentFolder") return {pinned(s), std::nullopt};
    // Window and tab commands act on our tab groups: nothing to act on
    // without one.
    if (oneOf(a, {"performClose", "performMiniaturize", "miniaturizeAll", "performZoom", "selectPreviousTab",
                  "selectNextTab", "moveTabToNewWindow", "mergeAllWindows", "arrangeInFront", "enterFull", "hide", "cut", "copy", "paste",
                  "selectAll"}))
        return {s.anyReviewWindow, std::nullopt};
    // A command that no row names is enabled, so a new command that depends on state needs its own
    // row above.
    return {true, std::nullopt};
}

std::optional<std::string> unavailableReason(const std::string& action, const MenuState& state) {
    if (action == "openSignatureCampaigns" && !state.signingServiceSetUp)
        return std::string(kSigningServiceNotSetUp);
    return std::nullopt;
}

Validation decide(const MenuItem& item, const MenuState& state) {
    // This must come before validate, which enables an empty action and would wake lines the build
    // had disabled. For items with a command, the build's own enabled value isn't read.
    if (item.action.empty()) return {item.enabled, std::nullopt};
    Validation v = validate(item.action, state);
    // A reason can only turn the item off; a title chosen by the rule is kept.
    if (unavailableReason(item.action, state)) v.enabled = false;
    return v;
}

} // namespace menubar
