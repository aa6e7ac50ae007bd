/*
 * Pins down the rules that enable and title menu items, by feeding hand-built MenuState values to
 * validate() and decide() and comparing the answers. Several tests are tables: a row holds a state
 * or its flags with the expected result, and the loop below it runs the rule. No window is opened,
 * since the state struct carries what the rules are given. The last test works from the other end:
 * it builds a whole bar with rebuildMenu() and checks the actions found in it against a list of
 * known commands.
 */
#include "app/menus/menubar/MainMenu.h"
#include "app/menus/menubar/MenuValidation.h"
#include "app/update/VKStandard.h"

#include <gtest/gtest.h>

using namespace menubar;

namespace {

// State for a focused reader window showing `doc`. It differs from the tool window state in the
// first test only by isReader and the path, so where the two get different answers, the reader or
// its document is the cause.
MenuState reader(const std::string& doc) {
    MenuState s;
    s.hasKeyWindow = true;
    s.isReader = true;
    s.currentDocPath = doc;
    s.anyReviewWindow = true;
    return s;
}

} // namespace

TEST(MenuValidation, RulesDecideEnabledStatesAndTitles) {
    MenuState none; // no window at all
    // Copied from the state without a window, so reopening a tab is shown not to need one. The
    // newest title is the last in the list: the expected title names "Brief.pdf", not "old.pdf".
    MenuState closedOne = none;
    closedOne.closedTabTitles = {"old.pdf", "Brief.pdf"};
    // The extension is in capitals so that the compress and share rows fail if a rule compares it
    // with ".pdf" case-sensitively.
    MenuState upper = reader("/d/Scan.PDF");
    MenuState docx = reader("/d/Notes.docx");
    MenuState tool; // a tool window: key, not a reader, no document
    tool.hasKeyWindow = true;
    tool.anyReviewWindow = true;

    struct Case {
        const char* name;
        MenuState state;
        const char* action;
        bool enabled;
        // Empty means validate() must return no title, not that the check is skipped: a rule that
        // starts to return one fails the row.
        std::optional<std::string> title;
    };
    // Rows are best read in pairs, where one changed input flips the result. Printing is off
    // without a window but on in a tool window, while page items are off in both. For "pickAskDoc"
    // only the title changes: "/d/Notes.docx" gives its last path component in quotes, and a state
    // without a document gives the general wording, still enabled.
    const Case cases[] = {
        {"reopen, empty stack", none, "reopenClosedTab", false, "Reopen Closed Tab"},
        {"reopen names the newest", closedOne, "reopenClosedTab", true, "Reopen \u201CBrief.pdf\u201D"},
        {"no window: document items", none, "revealCurrentDoc", false, std::nullopt},
        {"no window: ask", none, "pickAskDoc", true, "Ask a Document or Folder (Private AI)…"},
        {"no window: page items", none, "nextPageMenu", false, std::nullopt},
        {"no window: print", none, "printCurrentDoc", false, std::nullopt},
        {"no window: close tab", none, "performClose", false, std::nullopt},
        {"no window: copy", none, "copy", false, std::nullopt},
        {"a window: copy", tool, "copy", true, std::nullopt},
        {"upper-case PDF compresses", upper, "shrinkCurrentDoc", true, std::nullopt},
        {"upper-case PDF shares", upper, "shareOnlineWithSettings", true, std::nullopt},
        {"docx does not compress", docx, "shrinkCurrentDoc", false, std::nullopt},
        {"docx still reveals", docx, "revealCurrentDoc", true, std::nullopt},
        {"docx still renames", docx, "renameCurrentDoc", true, std::nullopt},
        {"ask names the document", docx, "pickAskDoc", true, "Ask \u201CNotes.docx\u201D (Private AI)"},
        {"tool window: ask plain", tool, "pickAskDoc", true, "Ask a Document or Folder (Private AI)…"},
        {"tool window: page items", tool, "gotoPageMenu", false, std::nullopt},
        {"tool window: my shares", tool, "myOnlineShares", false, std::nullopt},
        {"reader: my shares", docx, "myOnlineShares", true, std::nullopt},
        {"tool window: print", tool, "printCurrentDoc", true, std::nullopt},
        {"restore needs a reader document", tool, "restoreVersionMenu", false, std::nullopt},
        {"restore in a reader", docx, "restoreVersionMenu", true, std::nullopt},
        {"no window: visual page diff", none, "openVisualCompare", false, std::nullopt},
        {"tool window: visual page diff", tool, "openVisualCompare", true, std::nullopt},
        {"anything else", none, "openCompare", true, std::nullopt},
    };
    // EXPECT lets the later rows run after a failure, and the streamed name tells which row
    // failed.
    for (const auto& c : cases) {
        Validation v = validate(c.action, c.state);
        EXPECT_EQ(v.enabled, c.enabled) << c.name;
        EXPECT_EQ(v.title, c.title) << c.name;
    }
}

TEST(MenuValidation, EditTitlesFollowTheEditorAndTheProbe) {
    struct Case {
        const char* name;
        bool key, editor, pdfEdit;
        // Three-valued: empty means the document was not probed yet, which disables the item,
        // while a probe that answered false leaves it enabled. A plain bool would lose that
        // difference.
        std::optional<bool> probe;
        bool enabled;
        std::optional<std::string> title;
    };
    // After the name come key window, editor showing, PDF for editing and the probe's answer, then
    // the expected pair. In the first row the probe says true, yet without a key window the item
    // is off and has no title. In the second an open editor is enough without a probe, because the
    // item then stops editing.
    const Case cases[] = {
        {"no window", false, false, false, true, false, std::nullopt},
        {"editor showing", true, true, false, std::nullopt, true, "Stop Editing"},
        {"never probed", true, false, false, std::nullopt, false, "Edit This Document"},
        {"probed not editable", true, false, false, false, true, "Edit This Document"},
        {"PDF for editing", true, false, true, true, true, "Edit This PDF"},
    };
    for (const auto& c : cases) {
        // A fresh state for each row, so no flag carries over from the row before.
        MenuState s;
        s.hasKeyWindow = c.key;
        s.editorShowing = c.editor;
        s.isPdfEdit = c.pdfEdit;
        s.editProbeEditable = c.probe;
        Validation v = validate("editCurrentDoc", s);
        EXPECT_EQ(v.enabled, c.enabled) << c.name;
        EXPECT_EQ(v.title, c.title) << c.name;
    }
}

TEST(MenuValidation, AccountTitles) {
    struct Case {
        bool valid, lapsed;
        std::optional<std::string> email;
        const char* title;
    };
    // An empty address must count as a missing one, or the title would end in empty parentheses.
    // In the last row the token is neither valid nor lapsed, so the address is known but must stay
    // out of the title.
    const Case cases[] = {
        {true, false, "ana@example.org", "Sign Out (ana@example.org)"},
        {true, false, "", "Sign Out of Lumevaro Account"},
        {true, false, std::nullopt, "Sign Out of Lumevaro Account"},
        {false, true, "ana@example.org", "Sign In Again (session expired for ana@example.org)…"},
        {false, false, "ana@example.org", "Sign In to Lumevaro Account…"},
    };
    for (const auto& c : cases) {
        MenuState s;
        s.accountTokenValid = c.valid;
        s.accountLapsed = c.lapsed;
        s.accountEmail = c.email;
        EXPECT_EQ(validate("signOutAccount", s).title, c.title);
    }
}

// One state is changed step by step, so the order of the lines matters. Without a library root
// both items are off; once there is a root, exactly one is on, depending on whether the same path
// is among the pins.
TEST(MenuValidation, PinItemsFollowTheRootAndThePins) {
    MenuState s;
    EXPECT_FALSE(validate("pinCurrentFolder", s).enabled);
    EXPECT_FALSE(validate("unpinCurrentFolder", s).enabled);
    s.libraryRoot = "/work/case";
    EXPECT_TRUE(validate("pinCurrentFolder", s).enabled);
    EXPECT_FALSE(validate("unpinCurrentFolder", s).enabled);
    s.pins = {"/work/case"};
    EXPECT_FALSE(validate("pinCurrentFolder", s).enabled);
    EXPECT_TRUE(validate("unpinCurrentFolder", s).enabled);
}

TEST(MenuValidation, SignatureCampaignsNeedTheSigningServiceOfThisComputer) {
    MenuItem item;
    item.action = "openSignatureCampaigns";
    MenuState s;
    // The two functions must agree: a disabled item has a reason to show and an enabled one has
    // none. A default state counts as not set up.
    EXPECT_FALSE(decide(item, s).enabled);
    EXPECT_EQ(unavailableReason(item.action, s),
              std::optional<std::string>("The signing service is not set up on this computer."));
    s.signingServiceSetUp = true;
    EXPECT_TRUE(decide(item, s).enabled);
    EXPECT_FALSE(unavailableReason(item.action, s));
    // The other signing entries check the pairing themselves when chosen.
    for (const char* action : {"showAgreements", "sendForSignature", "archiveToVellrose"}) {
        item.action = action;
        EXPECT_TRUE(decide(item, MenuState{}).enabled) << action;
        EXPECT_FALSE(unavailableReason(action, MenuState{})) << action;
    }
}

TEST(MenuValidation, EveryItemOfTheBarHasSomethingToRunIt) {
    MenuInputs in;
    in.brandName = "Quillmar";
    in.updateSubmenu = VKStandard::updateSubmenu("Quillmar");
    // Answers yes for every path, so the bar does not depend on what is on the disk.
    in.exists = [](const std::string&) { return true; };
    in.modules = {{"redact", true}};
    // Every item of the Night Mode menu shows: a schedule held by hand, with
    // Appearance on Dark.
    in.night.night.mode = "on";
    // A fixed time, 24 * 365 * 57 = 499320 hours after the clock's epoch, so the outcome does not
    // depend on when the test runs.
    in.night.now = platform::WallTime(std::chrono::hours(24 * 365 * 57));
    // Taken from `now`, which must be set first, so that the choice by hand lies 60 seconds in the
    // past.
    in.night.night.setAt = platform::secondsSince1970(in.night.now) - 60;
    in.night.appearance = "dark";
    in.night.baseNote = "a note";
    MenuBarModel bar = rebuildMenu(in);
    // Commands the adapter or the delegate runs.
    const std::set<std::string> runnable = {
        "hide", "terminate", "newTab", "newWindow", "reopenClosedTab", "openConsolidated", "openHistory",
        "toggleLibrary", "pinCurrentFolder", "unpinCurrentFolder", "openCompare", "openDraftTimelinePicker",
        "pickAskDoc", "signOutAccount", "openBates", "openRedact", "revealCurrentDoc", "shrinkCurrentDoc", "printCurrentDoc",
        "performClose", "restoreVersionMenu", "cut", "copy", "paste", "selectAll", "toggleAutoRefresh",
        "toggleTheme", "setAppearanceLight", "setAppearanceDark", "setAppearanceAuto", "enterFull",
        "toolMenuAction", "performMiniaturize", "miniaturizeAll", "performZoom", "selectPreviousTab",
        "selectNextTab", "moveTabToNewWindow", "mergeAllWindows", "arrangeInFront", "openRecentItem",
        "clearRecent", "openPinnedItem", "openInApp", "selectWindow", "openSignatureCampaigns",
        "showPairSheet", "shareOnline", "shareOnlineWithSettings", "myOnlineShares", "checkConnectionsMenu",
        "checkForUpdatesMenu", "openVisualCompare", "sendFeedbackMI",
        // The signing service's entries.
        "showAgreements", "sendForSignature", "archiveToVellrose",
        // The panels.
        "showSettings", "editConfig", "showHelp", "showAbout", "showNightSettings",
        // The update controller's switches.
        "updToggleMaster", "updToggleCheck", "updToggleDownload", "updToggleInstall", "updToggleSilent",
        // The night schedule's commands.
        "setNightOff", "setNightAuto", "setNightOn", "resumeNightSchedule", "toggleNightPages",
        // The document commands.
        "copyCurrentDocPath", "renameCurrentDoc", "duplicateCurrentDoc", "editCurrentDoc",
        // The View, Go and history commands.
        "undoMenu", "redoMenu", "zoomIn", "zoomOut", "zoomReset", "sortBy", "slideshow", "rotateImage",
        "editFocused", "toggleStatusBarMenu", "tocToggleMenu", "thumbsToggleMenu", "goBackJS", "prevPageMenu",
        "firstPageMenu", "nextPageMenu", "lastPageMenu", "gotoPageMenu",
        // The close, window and folder commands.
        "closeWholeWindow", "closeAllWindows", "toggleAlwaysOnTop", "showTabsInLibrary", "chooseFolderAgain",
        "resetFolderPref", "reloadReview", "revealArchive", "openBrowse", "openVersions", "openSort", "openRank"};
    // A std::function, because the lambda has to call itself by name for nested menus.
    std::function<void(const Menu&)> walk = [&](const Menu& menu) {
        for (const auto& item : menu.items) {
            // Go down before the skip below: an item that only opens a submenu may have an empty
            // action, and its children would otherwise be left unchecked.
            if (item.submenu) walk(*item.submenu);
            if (item.isSeparator() || item.action.empty()) continue;
            EXPECT_EQ(runnable.count(item.action), 1u) << item.action << " has nothing to run it";
        }
    };
    for (const auto& menu : bar.menus) walk(menu);
}
