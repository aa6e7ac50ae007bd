/*
 * Checks the main menu by building it from plain inputs and looking at the result, with no window
 * or display. Tests of the whole bar start from firstLaunch, change a few fields and call
 * rebuildMenu; the Favorites and Open With tests call their own builders directly. Results are
 * read in two ways: as a text listing from dump, which fixes order, keys and marks at once, or by
 * looking up single items by action or menus by title. Several tests reuse one set of inputs for
 * successive builds, so later steps depend on the fields set earlier.
 */
#include "app/menus/menubar/MainMenu.h"
#include "app/update/VKStandard.h"

#include <gtest/gtest.h>

using namespace menubar;

namespace {

// The existence check answers yes to every path, so the made-up paths need no files on disk.
// Fields not set here keep their defaults, and each test then changes only what it is about.
MenuInputs firstLaunch() {
    MenuInputs in;
    in.brandName = "Quillmar";
    in.exists = [](const std::string&) { return true; };
    // The update switches of a fresh store: all on but the silent one.
    in.updateSubmenu = VKStandard::updateSubmenu("Quillmar");
    return in;
}

std::vector<RecentItem> recents(int n) {
    std::vector<RecentItem> out;
    // Numbering starts at 1 and the last value falls with it, 99 for r1 and 87 for r13, so list
    // order and descending order agree.
    for (int i = 1; i <= n; ++i) out.push_back({"/docs/r" + std::to_string(i) + ".pdf", false, 100.0 - i});
    return out;
}

// The whole bar of a first launch with an empty configuration, with this
// desktop's keys: Command and Control as Control, Option as Alt, F11 for
// full screen, alternates as their own items.
const char* kFirstLaunchBar = R"(== (application)
  About Quillmar ->showAbout
  Check for Updates… ->checkForUpdatesMenu
  Software Update
    Automatically keep Quillmar up to date ->updToggleMaster (on)
    ---
    Automatically check for updates ->updToggleCheck (on)
    Automatically download updates ->updToggleDownload (on)
    Automatically install updates ->updToggleInstall (on)
    Install updates silently, even while I'm using Quillmar ->updToggleSilent (off)
  Updates: on (disabled)
  ---
  Settings… [<Control>comma] ->showSettings
  Edit Configuration File… ->editConfig
  Pair with iPhone… ->showPairSheet
  Lumevaro Account ->signOutAccount
  ---
  Hide Quillmar [<Control>h] ->hide
  ---
  Quit Quillmar [<Control>q] ->terminate
== File
  New Tab [<Control>t] ->newTab
  New Window [<Control>n] ->newWindow
  Reopen Closed Tab [<Control><Shift>t] ->reopenClosedTab
  Open… [<Control>o] ->openConsolidated
  Open Recent
    No Recent Items (disabled)
  File History… ->openHistory
  Library [<Control>j] ->toggleLibrary
  Favorites
    No Pinned Libraries (disabled)
    ---
    Pin Current Folder ->pinCurrentFolder (disabled)
    Unpin Current Folder ->unpinCurrentFolder (disabled)
  Open Folder As
    Browse / Compare a Set ->openBrowse
    Compare Versions (pick best) ->openVersions
    Sort a Pile (keep / trash) ->openSort
    ---
    Rank by Focus (Quillmar) ->openRank
  Compare Two Documents… ->openCompare
  Compare Drafts on a Timeline… ->openDraftTimelinePicker
  Visual Page Diff (two PDFs)… ->openVisualCompare
  Ask a Document or Folder (Private AI)… ->pickAskDoc
  Bates Number a Production… ->openBates
  Signature Campaigns… ->openSignatureCampaigns
  Agreements Needing Attention… ->showAgreements
  Send for Signature… ->sendForSignature
  Archive to Vellrose… ->archiveToVellrose
  Share Online… ->shareOnline
  Share Online with Settings… ->shareOnlineWithSettings (alternate)
  My Online Shares… ->myOnlineShares
  ---
  Change Selection for This Folder… ->chooseFolderAgain
  Reset Selection for This Folder ->resetFolderPref
  Reveal Reviews Folder ->revealArchive
  ---
  Open With
  Edit This Document [<Control><Shift>e] ->editCurrentDoc
  Show in File Manager ->revealCurrentDoc
  Copy Path ->copyCurrentDocPath (alternate)
  Rename… ->renameCurrentDoc
  Duplicate [<Control>d] ->duplicateCurrentDoc
  Compress PDF… ->shrinkCurrentDoc
  ---
  Print… [<Control>p] ->printCurrentDoc
  ---
  Close Tab [<Control>w] ->performClose
  Close Window [<Control><Shift>w] ->closeWholeWindow
  Close All Windows [<Control><Shift><Alt>w] ->closeAllWindows (alternate)
== Edit
  Undo [<Control>z] ->undoMenu
  Redo [<Control><Shift>z] ->redoMenu
  Restore Previous Version… ->restoreVersionMenu
  ---
  Cut [<Control>x] ->cut
  Copy [<Control>c] ->copy
  Paste [<Control>v] ->paste
  Select All [<Control>a] ->selectAll
== View
  Zoom In [<Control>equal] ->zoomIn
  Zoom Out [<Control>minus] ->zoomOut
  Actual Size [<Control>0] ->zoomReset
  ---
  Rotate Image ->rotateImage
  Open in Default App [<Control>e] ->editFocused
  ---
  Sort By
    Name ->sortBy(name)
    Date Modified ->sortBy(date)
    Size ->sortBy(size)
    Type ->sortBy(type)
  Slideshow ->slideshow
  ---
  Reload & Recache [<Control>r] ->reloadReview
  Auto-Refresh on File Changes ->toggleAutoRefresh (on)
  Toggle Light / Dark ->toggleTheme
  Night Mode
    Off ->setNightOff (on)
    Automatically at Night ->setNightAuto
    Always On ->setNightOn
  Appearance
    Light ->setAppearanceLight
    Dark ->setAppearanceDark
    Follow System ->setAppearanceAuto (on)
  ---
  Hide Status Bar [<Control>slash] ->toggleStatusBarMenu
  Table of Contents [<Control><Alt>t] ->tocToggleMenu
  Page Thumbnails [<Control><Alt>p] ->thumbsToggleMenu
  ---
  Enter Full Screen [F11] ->enterFull
== Go
  Back [<Control>bracketleft] ->goBackJS
  ---
  Previous Page [<Control>Up] ->prevPageMenu
  First Page [<Control><Alt>Up] ->firstPageMenu (alternate)
  Next Page [<Control>Down] ->nextPageMenu
  Last Page [<Control><Alt>Down] ->lastPageMenu (alternate)
  Go to Page… [<Control><Alt>g] ->gotoPageMenu
)";

// Cuts each " {…}" at the end of a line out of a listing, so long explanations need not be
// repeated in the expected text. "A ->x {tip}\nB" becomes "A ->x\nB". Each " {" in the text must
// be closed by a "}" that ends its line.
std::string withoutToolTips(std::string text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find(" {", at);
        // With no tool tip left, the return statement adds the rest of the text unchanged.
        if (open == std::string::npos) break;
        size_t close = text.find("}\n", open);
        out += text.substr(at, open - at);
        // Resumes just after the brace, so the newline stays and the lines do not run together.
        at = close + 1;
    }
    return out + text.substr(at);
}

} // namespace

// The listing is compared in two parts, split at the Tools heading. The first must match exactly
// as dumped; the second has its tool tips removed first, because the tools carry explanations. A
// new, moved or renamed item anywhere in the bar therefore needs a change to the expected text.
TEST(MainMenu, FirstLaunchBarMatchesTheTablesWithThisDesktopsKeys) {
    MenuBarModel bar = rebuildMenu(firstLaunch());
    // Application, File, Edit, View, Go, Tools, Window and Help. A wrong count stops the test
    // before the listings are compared.
    ASSERT_EQ(bar.menus.size(), 8u);
    std::string text = dump(bar.menus);
    EXPECT_EQ(text.substr(0, text.find("== Tools")), kFirstLaunchBar);

    const char* tail = R"(== Tools
  Make Searchable (OCR) ->toolMenuAction(ocr)
  Compress PDFs… ->toolMenuAction(compress)
  Split into Single Pages… ->toolMenuAction(split)
  Merge PDFs… ->toolMenuAction(merge)
  Combine Images into a PDF… ->toolMenuAction(imagestopdf)
  Export Pages as Images… ->toolMenuAction(toimages)
  Strip Blank Pages… ->toolMenuAction(blank)
  ---
  Organize with AI… ->toolMenuAction(organize)
== Window
  Minimize [<Control>m] ->performMiniaturize
  Minimize All [<Control><Alt>m] ->miniaturizeAll (alternate)
  Zoom ->performZoom
  ---
  Show Previous Tab [<Control><Shift>Tab] ->selectPreviousTab
  Show Next Tab [<Control>Tab] ->selectNextTab
  Move Tab to New Window ->moveTabToNewWindow
  Merge All Windows ->mergeAllWindows
  Show Open Tabs in Library [<Control><Shift>backslash] ->showTabsInLibrary
  ---
  Float on Top ->toggleAlwaysOnTop
  ---
  Bring All to Front ->arrangeInFront
== Help
  Quillmar Help [<Control>question] ->showHelp
  Send Feedback… ->sendFeedbackMI
  Check for Updates… ->checkForUpdatesMenu
  Check Connections… ->checkConnectionsMenu
  ---
  About Quillmar ->showAbout
)";
    EXPECT_EQ(withoutToolTips(text.substr(text.find("== Tools"))), tail);
    // Every tool carries its explanation.
    for (const auto& tool : bar.menu("Tools")->items)
        if (!tool.isSeparator()) {
            // The comparison above drops the tool tips, so their presence is checked here, though
            // not their wording. Separators have nothing to explain and are skipped.
            EXPECT_FALSE(tool.toolTip.empty()) << tool.title;
        }
}

// Each row is a full build with its own configuration and module switches. The third row holds the
// rule for values of the wrong type: the text "false" does not count as false, so each switch
// keeps its default, which is on for auto-refresh, off for floating on top and a visible status
// bar. An unknown appearance word checks nothing, whereas an absent one checks Follow System.
TEST(MainMenu, ConfigurationSwitchesAndTheBrandDecideMarksTitlesAndItems) {
    struct Case {
        const char* name;
        nlohmann::json config;
        std::map<std::string, bool> modules;
        const char* checkedAppearance; // nullptr: none checked
        bool autoRefresh;
        bool onTop;
        const char* statusBarTitle;
        bool redact;
    };
    const Case cases[] = {
        {"empty", nlohmann::json::object(), {}, "setAppearanceAuto", true, false, "Hide Status Bar", false},
        {"light, switches off",
         {{"appearance", "light"}, {"auto_refresh", false}, {"reader_statusbar", false}, {"always_on_top", true}},
         {{"redact", true}},
         "setAppearanceLight",
         false,
         true,
         "Show Status Bar",
         true},
        {"unknown word, texts not booleans",
         {{"appearance", "sepia"}, {"auto_refresh", "false"}, {"reader_statusbar", "false"}, {"always_on_top", "true"}},
         {{"redact", false}},
         nullptr,
         true,
         false,
         "Hide Status Bar",
         false},
        {"dark", {{"appearance", "dark"}}, {}, "setAppearanceDark", true, false, "Hide Status Bar", false},
    };
    for (const auto& c : cases) {
        MenuInputs in = firstLaunch();
        in.config = c.config;
        in.modules = c.modules;
        MenuBarModel bar = rebuildMenu(in);
        // Joins the actions of all checked looks, so two marks at once give a longer text and
        // fail, and no mark gives an empty one.
        std::string checked;
        for (const auto& look : bar.menu("Appearance")->items)
            if (look.checked) checked += look.action;
        // A null pointer cannot be compared as a text, so the "none checked" case is turned into
        // an empty one first.
        EXPECT_EQ(checked, c.checkedAppearance ? c.checkedAppearance : "") << c.name;
        EXPECT_EQ(bar.find("toggleAutoRefresh")->checked, c.autoRefresh) << c.name;
        EXPECT_EQ(bar.find("toggleAlwaysOnTop")->checked, c.onTop) << c.name;
        // The title names what a click would do: "Hide Status Bar" while it is visible and "Show
        // Status Bar" once the configuration turns it off.
        EXPECT_EQ(bar.find("toggleStatusBarMenu")->title, c.statusBarTitle) << c.name;
        // The redaction item is left out of the bar, not just disabled, unless its module is
        // switched on. A missing entry and an explicit false give the same result.
        EXPECT_EQ(bar.find("openRedact") != nullptr, c.redact) << c.name;
    }
}

// The title travels in the inputs and not in the bar, so a rebuild shows whatever the inputs hold.
// The searched text includes the indentation and the "(disabled)" ending, which fixes the whole
// line: the first text would not match the longer title.
TEST(MainMenu, TheUpdateLineKeepsItsLastTitleAcrossRebuilds) {
    MenuInputs in = firstLaunch();
    EXPECT_NE(dump(rebuildMenu(in).menus).find("  Updates: on (disabled)\n"), std::string::npos);
    in.updateStatusTitle = "Updates: on · checked just now";
    EXPECT_NE(dump(rebuildMenu(in).menus).find("  Updates: on · checked just now (disabled)\n"), std::string::npos);
}

TEST(MainMenu, ShortcutOverridesReachTheirItemsAndTheShareAlternate) {
    MenuInputs in = firstLaunch();
    // Covers three override forms: "none", a working combination, and "NONE" to show that case
    // does not matter.
    in.config = {{"shortcuts", {{"shareonline", "none"}, {"newtab", "cmd+alt+y"}, {"library", "NONE"}}}};
    MenuBarModel bar = rebuildMenu(in);
    const MenuItem* alt = bar.find("shareOnlineWithSettings");
    ASSERT_TRUE(alt);
    EXPECT_EQ(alt->key, "");
    // The alternate takes the modifiers of Share Online and adds Alt. With the shortcut removed
    // there are none to take, so Alt stands alone beside an empty key.
    EXPECT_EQ(alt->mods, kOption);
    EXPECT_EQ(accel(bar.find("newTab")->key, bar.find("newTab")->mods), "<Control><Alt>y");
    EXPECT_EQ(bar.find("toggleLibrary")->key, "");

    // This replaces the whole configuration, so the earlier overrides are gone. The items are
    // looked up again because the bar they belonged to is replaced as well.
    in.config = {{"shortcuts", {{"shareonline", "ctrl+shift+s"}}}};
    bar = rebuildMenu(in);
    EXPECT_EQ(accel(bar.find("shareOnline")->key, bar.find("shareOnline")->mods), "<Control><Shift>s");
    // Control and Shift come from the override and Alt is added, so the alternate follows its base
    // item to the new key.
    EXPECT_EQ(accel(bar.find("shareOnlineWithSettings")->key, bar.find("shareOnlineWithSettings")->mods),
              "<Control><Shift><Alt>s");
}

TEST(MainMenu, OpenRecentShowsTwelveThenClearMenuAndTellsMissingPaths) {
    MenuInputs in = firstLaunch();
    in.recents = recents(13);
    // The second entry is made missing to show that such a path keeps its place in the list and
    // differs in its tool tip.
    in.recents[1].path = "/gone/r2.pdf";
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // paths under /gone/ are missing and others exist.
    in.exists = [](const std::string& p) { return p.rfind("/gone/", 0) != 0; };
    MenuBarModel bar = rebuildMenu(in);
    const Menu* recent = bar.menu("Open Recent");
    ASSERT_TRUE(recent);
    // Thirteen recents give twelve items at 0 to 11, a separator at 12 and Clear Menu at 13. The
    // thirteenth recent is dropped.
    ASSERT_EQ(recent->items.size(), 14u);
    EXPECT_EQ(recent->items[0].title, "r1.pdf");
    EXPECT_EQ(recent->items[0].payload, "/docs/r1.pdf");
    EXPECT_EQ(recent->items[0].toolTip, "/docs/r1.pdf");
    EXPECT_EQ(recent->items[1].toolTip, "/gone/r2.pdf  (not found at this path)");
    EXPECT_EQ(recent->items[11].title, "r12.pdf");
    EXPECT_TRUE(recent->items[12].isSeparator());
    EXPECT_EQ(recent->items[13].action, "clearRecent");

    // Same name in two folders: two items told apart by their tool tips.
    in.recents = {{"/a/same.pdf", false, 2}, {"/b/same.pdf", false, 1}};
    bar = rebuildMenu(in);
    // Looked up anew, since the rebuild replaced the bar in which the earlier menu was found.
    recent = bar.menu("Open Recent");
    EXPECT_EQ(recent->items[0].title, recent->items[1].title);
    EXPECT_NE(recent->items[0].toolTip, recent->items[1].toolTip);
}

// Pinning is offered when there is a library root that is not yet pinned, and unpinning when it
// is. Without a root both are disabled. In the last row the pin ends in a slash and the root does
// not, so the two count as different folders and pinning stays available.
TEST(MainMenu, FavoritesListPinsAndEnableThePinItemsByTheLibraryRoot) {
    struct Case {
        std::vector<std::string> pins;
        std::optional<std::string> root;
        bool pinEnabled, unpinEnabled;
    };
    const Case cases[] = {
        {{}, std::nullopt, false, false},
        {{}, "/work/case", true, false},
        {{"/work/case", "/work/other"}, "/work/case", false, true},
        {{"/work/case/"}, "/work/case", true, false}, // exact text comparison
    };
    for (const auto& c : cases) {
        Menu fav = favoritesMenu(c.pins, c.root);
        size_t n = fav.items.size();
        // Pin and Unpin are the last two items, so they are counted from the end; the number of
        // pins before them varies.
        EXPECT_EQ(fav.items[n - 2].enabled, c.pinEnabled) << (c.root ? *c.root : "none");
        EXPECT_EQ(fav.items[n - 1].enabled, c.unpinEnabled) << (c.root ? *c.root : "none");
        if (c.pins.empty()) {
            EXPECT_EQ(fav.items[0].title, "No Pinned Libraries");
        }
    }
    Menu fav = favoritesMenu({"/work/case", "/srv/x/"}, std::nullopt);
    EXPECT_EQ(fav.items[0].title, "case");
    EXPECT_EQ(fav.items[0].payload, "/work/case");
    EXPECT_EQ(fav.items[0].toolTip, "/work/case");
    // A trailing slash does not leave the title empty: "/srv/x/" is shown as "x".
    EXPECT_EQ(fav.items[1].title, "x");
}

TEST(MainMenu, OpenWithListsTheApplicationsAndMarksTheDefault) {
    // Without a document the applications are ignored, even though one is given here, and a single
    // disabled line stands in their place.
    Menu none = openWithMenu(std::nullopt, {{"Viewer", "viewer.desktop", true}});
    ASSERT_EQ(none.items.size(), 1u);
    EXPECT_EQ(none.items[0].title, "No Document");
    EXPECT_FALSE(none.items[0].enabled);

    Menu list = openWithMenu("/d/a.pdf", {{"Viewer", "viewer.desktop", true}, {"Draw", "draw.desktop", false}});
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[0].title, "Viewer (default)");
    // The payload joins document path and application id with a newline, path first. Whatever
    // handles the command has to split it in that order.
    EXPECT_EQ(list.items[0].payload, "/d/a.pdf\nviewer.desktop");
    EXPECT_EQ(list.items[1].title, "Draw");
    // With a document but no applications the menu is empty and has no placeholder line.
    EXPECT_TRUE(openWithMenu("/d/a.pdf", {}).items.empty());
}

TEST(MainMenu, TheWindowMenuEndsWithTheOpenReviewWindows) {
    MenuInputs in = firstLaunch();
    // The second window has no title, which must still give a readable item.
    in.openWindows = {{"Brief.pdf", "4"}, {"", "9"}};
    MenuBarModel bar = rebuildMenu(in);
    const Menu* window = bar.menu("Window");
    ASSERT_TRUE(window);
    size_t n = window->items.size();
    // Counted from the end, so items added higher up in the Window menu do not disturb the check.
    // The windows follow in the order given, after a separator of their own.
    EXPECT_TRUE(window->items[n - 3].isSeparator());
    EXPECT_EQ(window->items[n - 2].title, "Brief.pdf");
    EXPECT_EQ(window->items[n - 2].payload, "4");
    EXPECT_EQ(window->items[n - 1].title, "Untitled");
}

namespace {

// The Night Mode submenu of a bar, as a listing.
std::string nightListing(const MenuInputs& in) {
    MenuBarModel bar = rebuildMenu(in);
    const Menu* night = bar.menu("Night Mode");
    // The submenu is dumped as if it were a top-level menu, so its title becomes the heading and
    // its items are indented by one step. A missing menu gives a plain sentence that shows up in
    // the failure message.
    return night ? dump({*night}) : std::string("no Night Mode menu");
}

} // namespace

// The steps build on one another through the same inputs: mode off, then a schedule, then the
// Appearance note, then a choice by hand. The mode, the times and the fixed moment set in the
// second step stay in force to the end, so reordering the steps changes what they check.
TEST(MainMenu, NightModeMenuShowsTheModeScheduleNoteHoldAndPages) {
    MenuInputs in = firstLaunch();
    EXPECT_EQ(nightListing(in), "== Night Mode\n"
                                "  Off ->setNightOff (on)\n"
                                "  Automatically at Night ->setNightAuto\n"
                                "  Always On ->setNightOn\n");

    // A schedule of set times, so the line does not depend on a place.
    in.night.night.mode = "auto";
    in.night.night.from = in.night.night.until = "time";
    // A fixed moment keeps the schedule line and the last flip independent of the clock when the
    // tests run.
    in.night.now = platform::WallTime(std::chrono::seconds(1'800'000'000));
    // The expected line comes from the same function the menu uses, so this test fixes where the
    // line stands and which hint it receives, not its wording.
    const std::string line = QmrNight::windowLabel(in.night.night, in.night.now, "View ▸ Toggle Light / Dark");
    EXPECT_EQ(nightListing(in), "== Night Mode\n"
                                "  Off ->setNightOff\n"
                                "  Automatically at Night ->setNightAuto (on)\n"
                                "  Always On ->setNightOn\n"
                                "  ---\n"
                                "  " + line + " (disabled)\n"
                                "  ---\n"
                                "  Relight Document Pages ->toggleNightPages (on)\n"
                                "  ---\n"
                                "  Night Schedule… ->showNightSettings\n");

    // The note alone while Appearance does not hold the mornings dark; with
    // Dark, the way out of it.
    const std::string note = "Appearance moved from Dark to Follow System, so mornings can come back.";
    in.night.baseNote = note;
    in.night.appearance = "auto";
    // With pages off, the expected text has a newline right after the action, so a leftover "(on)"
    // mark would fail.
    in.night.night.pages = false;
    std::string listing = nightListing(in);
    EXPECT_NE(listing.find("  " + note + " (disabled)\n  ---\n  Relight Document Pages ->toggleNightPages\n"),
              std::string::npos)
        << listing;
    EXPECT_EQ(listing.find("setAppearanceAuto"), std::string::npos);
    in.night.appearance = "dark";
    listing = nightListing(in);
    EXPECT_NE(listing.find(note + " (disabled)\n  Set Appearance to Follow System ->setAppearanceAuto\n"),
              std::string::npos)
        << listing;

    // A choice by hand after the last flip pauses the schedule, named by the
    // scheme it chose; one from before that flip no longer does.
    in.night.baseNote.reset();
    // One second before the present moment, so the choice is the newest event as long as the last
    // flip lies further back.
    in.night.night.setAt = platform::secondsSince1970(in.night.now) - 1;
    for (const char* scheme : {"dark", "light"}) {
        in.night.resolvedScheme = scheme;
        const auto last = QmrNight::lastFlip(in.night.night, in.night.now);
        // Confirms that assumption before the listing is judged. The flip is optional, and testing
        // it first keeps an empty one from being read.
        ASSERT_TRUE(last && platform::secondsSince1970(*last) < in.night.night.setAt);
        listing = nightListing(in);
        EXPECT_NE(listing.find(std::string("  Paused until the next change, because you chose ") +
                               (scheme[0] == 'd' ? "Dark" : "Light") +
                               " by hand. (disabled)\n  Resume the Schedule Now ->resumeNightSchedule\n  ---\n"),
                  std::string::npos)
            << listing;
    }
    // Moves the choice to one second before the last flip, which ends its hold. Reading the flip
    // directly relies on the assertion in the loop, made with the same settings and moment.
    in.night.night.setAt = platform::secondsSince1970(*QmrNight::lastFlip(in.night.night, in.night.now)) - 1;
    EXPECT_EQ(nightListing(in).find("resumeNightSchedule"), std::string::npos);
}

// The hint is checked by itself and again inside the menu, which shows that rebuildMenu derives it
// from the configuration it is given. "cmd" is read as Control, so "cmd+shift+l" appears as
// "Shift+Ctrl+L", with the modifiers in the label's own order and the letter in upper case.
TEST(MainMenu, AlwaysOnNamesTheToggleByItsShortcutOrItsMenuPath) {
    MenuInputs in = firstLaunch();
    in.night.night.mode = "on";
    EXPECT_EQ(toggleThemeHint(in.config), "View ▸ Toggle Light / Dark");
    EXPECT_NE(nightListing(in).find(QmrNight::windowLabel(in.night.night, in.night.now, "View ▸ Toggle Light / Dark")),
              std::string::npos);
    in.config = {{"shortcuts", {{"theme", "cmd+shift+l"}}}};
    EXPECT_EQ(toggleThemeHint(in.config), "Shift+Ctrl+L");
    const std::string listing = nightListing(in);
    EXPECT_NE(listing.find(QmrNight::windowLabel(in.night.night, in.night.now, "Shift+Ctrl+L")), std::string::npos);
    // The search above would also pass if the schedule line left the hint out, so the shortcut
    // itself is looked for too.
    EXPECT_NE(listing.find("Shift+Ctrl+L"), std::string::npos) << listing;
    EXPECT_EQ(shortcutLabel("=", kCommand), "Ctrl+=");
    EXPECT_EQ(shortcutLabel(kF11, kNoMods), "F11");
    EXPECT_EQ(shortcutLabel(" ", kOption | kControl), "Ctrl+Alt+Space");
    // Without a key the label is empty whatever the modifiers. toggleThemeHint depends on this to
    // know when to name the menu path.
    EXPECT_EQ(shortcutLabel("", kCommand), "");
}
