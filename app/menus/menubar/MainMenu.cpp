/*
 * Turns one MenuInputs value into a complete menu bar description: titles, keys, masks, action
 * names, payloads and check marks, with no toolkit calls here. rebuildMenu asks one builder per
 * top-level menu, and these compose rows from small helpers that take an item by value and return
 * it changed. Commands are carried as action names plus a target, and rows sharing an action are
 * told apart by their payload. Nothing is remembered between calls, so a changed setting, recent
 * list or window list shows up only in a newly built model.
 */
#include "app/menus/menubar/MainMenu.h"

#include "app/menus/menubar/Shortcuts.h"

#include <memory>

namespace menubar {
namespace {

// One row of a table: title, key, mask, command, target.
MenuItem item(std::string title, std::string action, std::string key = "", std::uint32_t mods = kCommand,
              Target target = Target::delegate) {
    // The defaults matter to callers: a row with no key still carries kCommand, and it goes to the
    // delegate unless Target::firstResponder is passed. A row that must have another mask has to
    // name it even when its key is empty.
    MenuItem i;
    i.title = std::move(title);
    i.action = std::move(action);
    i.key = std::move(key);
    i.mods = mods;
    i.target = target;
    return i;
}

// The payload is the string that travels with the action, such as a path, a sort key or a window
// id. The item comes in by value, so the caller's copy stays unchanged.
MenuItem withPayload(MenuItem i, std::string payload) {
    i.payload = std::move(payload);
    return i;
}

// In these tables an alternate stands directly after the row it varies and adds kOption to that
// row's mask when the two share a key. Keep the pairs adjacent when inserting rows.
MenuItem alternate(MenuItem i) {
    i.alternate = true;
    return i;
}

// Bypasses item(), so the mask is cleared here instead of taking that helper's kCommand default.
// The submenu is held through a shared pointer: copies of the returned item refer to the same
// Menu, and a change through one is seen through the others.
MenuItem container(std::string title, Menu submenu) {
    MenuItem i;
    i.title = std::move(title);
    i.mods = kNoMods;
    i.submenu = std::make_shared<Menu>(std::move(submenu));
    return i;
}

// Not the opposite of isFalse: a missing key or a value that is not a boolean makes both return
// false. Use isTrue for settings that are off by default and isFalse for those that are on by
// default. A string "true" or the number 1 does not count as set.
bool isTrue(const nlohmann::json& config, const char* key) {
    auto it = config.find(key);
    return it != config.end() && it->is_boolean() && it->get<bool>();
}

bool isFalse(const nlohmann::json& config, const char* key) {
    auto it = config.find(key);
    return it != config.end() && it->is_boolean() && !it->get<bool>();
}

// Falls back to "auto" when the key is missing or not a string. Other strings are passed on
// unchecked, so the caller has to cope with unknown names.
std::string appearance(const nlohmann::json& config) {
    auto it = config.find("appearance");
    return it != config.end() && it->is_string() ? it->get<std::string>() : "auto";
}

// The update kit's item in this bar's terms; its switches are toggles.
MenuItem fromUpdateKit(const VKMenuItem& kit) {
    // Separators are handled first because their remaining fields carry nothing to convert.
    // Submenus are converted recursively to the full depth of the kit's tree, whose child pointers
    // are dereferenced and so must not be null.
    if (kit.separator) return separator();
    MenuItem i = actionItem(kit.title, kit.action, kit.checked);
    i.toggle = kit.isSwitch;
    i.enabled = kit.enabled;
    if (kit.submenu) {
        Menu sub{kit.submenu->title, {}};
        for (const auto& child : kit.submenu->items) sub.items.push_back(fromUpdateKit(*child));
        i.submenu = std::make_shared<Menu>(std::move(sub));
    }
    return i;
}

Menu applicationMenu(const MenuInputs& in) {
    const auto& b = in.brandName;
    Menu m;
    m.items = {
        item("About " + b, "showAbout"),
        item("Check for Updates…", "checkForUpdatesMenu"),
    };
    // The kit's submenu is optional and belongs between the update command and the status line,
    // which is why the list is built in two steps.
    if (in.updateSubmenu) m.items.push_back(fromUpdateKit(*in.updateSubmenu));
    // Without a status title the line reads kUpdatesOn. isUpdateStatusLine later finds this row by
    // the start of its title, so a supplied title has to begin with kUpdatesOn or kUpdatesOff to
    // be recognised.
    m.items.insert(m.items.end(), {
        disabledLine(in.updateStatusTitle.value_or(kUpdatesOn)),
        separator(),
        item("Settings…", "showSettings", ","),
        item("Edit Configuration File…", "editConfig"),
        item("Pair with iPhone…", "showPairSheet"),
        mic(act("account"), in.config),
        separator(),
        item("Hide " + b, "hide", "h", kCommand, Target::firstResponder),
        separator(),
        item("Quit " + b, "terminate", "q", kCommand, Target::firstResponder),
    });
    return m;
}

Menu fileMenu(const MenuInputs& in) {
    const auto& c = in.config;
    Menu openFolderAs{"Open Folder As",
                      {item("Browse / Compare a Set", "openBrowse"),
                       item("Compare Versions (pick best)", "openVersions"),
                       item("Sort a Pile (keep / trash)", "openSort"), separator(),
                       item("Rank by Focus (" + in.brandName + ")", "openRank")}};
    Menu m{"File", {}};
    auto& v = m.items;
    v.push_back(mic(act("newtab"), c));
    v.push_back(mic(act("newwin"), c));
    v.push_back(mic(act("reopentab"), c));
    v.push_back(mic(act("open"), c));
    // Shows at most 12 recent files, followed by the clear command when there are any.
    v.push_back(container("Open Recent", recentMenu(in.recents, 12, true, in.exists)));
    v.push_back(mic(act("history"), c));
    v.push_back(mic(act("library"), c));
    v.push_back(container("Favorites", favoritesMenu(in.pins, in.libraryRoot)));
    v.push_back(container("Open Folder As", std::move(openFolderAs)));
    v.push_back(item("Compare Two Documents…", "openCompare"));
    v.push_back(item("Compare Drafts on a Timeline…", "openDraftTimelinePicker"));
    v.push_back(item("Visual Page Diff (two PDFs)…", "openVisualCompare"));
    v.push_back(item("Ask a Document or Folder (Private AI)…", "pickAskDoc"));
    v.push_back(item("Bates Number a Production…", "openBates"));
    v.push_back(item("Signature Campaigns…", "openSignatureCampaigns"));
    v.push_back(item("Agreements Needing Attention…", "showAgreements"));
    v.push_back(item("Send for Signature…", "sendForSignature"));
    v.push_back(item("Archive to Vellrose…", "archiveToVellrose"));
    // The row appears only when the module is listed and its value is true; an absent entry hides
    // it just as a false one does.
    if (auto it = in.modules.find("redact"); it != in.modules.end() && it->second)
        v.push_back(item("Redact a Document…", "openRedact"));
    // Kept in a variable because the alternate below is derived from its key and mask, which
    // depend on the configuration.
    MenuItem share = mic(act("shareonline"), c);
    // The alternate takes the resolved key with Alt added; without a key the
    // mask is Alt alone.
    MenuItem shareWithSettings = alternate(item("Share Online with Settings…", "shareOnlineWithSettings",
                                                share.key, share.key.empty() ? kOption : share.mods | kOption));
    v.push_back(share);
    v.push_back(shareWithSettings);
    v.push_back(mic(act("myshares"), c));
    v.push_back(separator());
    v.push_back(item("Change Selection for This Folder…", "chooseFolderAgain"));
    v.push_back(item("Reset Selection for This Folder", "resetFolderPref"));
    v.push_back(item("Reveal Reviews Folder", "revealArchive"));
    v.push_back(separator());
    // Goes in empty, as rebuildMenu does not call openWithMenu; the application rows for a
    // document come from that function.
    v.push_back(container("Open With", Menu{"Open With", {}}));
    v.push_back(item("Edit This Document", "editCurrentDoc", "e", kCommand | kShift));
    v.push_back(item("Show in File Manager", "revealCurrentDoc"));
    // Has no key, so its mask is kOption alone, following the same rule as the sharing alternate
    // above.
    v.push_back(alternate(item("Copy Path", "copyCurrentDocPath", "", kOption)));
    v.push_back(item("Rename…", "renameCurrentDoc"));
    v.push_back(item("Duplicate", "duplicateCurrentDoc", "d"));
    v.push_back(item("Compress PDF…", "shrinkCurrentDoc"));
    v.push_back(separator());
    v.push_back(item("Print…", "printCurrentDoc", "p"));
    v.push_back(separator());
    // Shares the letter w with the two rows below, so the masks alone keep them apart: kCommand
    // closes the tab, adding kShift closes the window, and adding kOption as well closes all
    // windows.
    v.push_back(item("Close Tab", "performClose", "w", kCommand, Target::firstResponder));
    v.push_back(item("Close Window", "closeWholeWindow", "w", kCommand | kShift));
    v.push_back(alternate(item("Close All Windows", "closeAllWindows", "w", kCommand | kShift | kOption)));
    return m;
}

Menu editMenu() {
    // Undo, redo and version restore go to the delegate, while the clipboard commands and Select
    // All go to the first responder, so that the focused element can act on them.
    return {"Edit",
            {item("Undo", "undoMenu", "z"), item("Redo", "redoMenu", "z", kCommand | kShift),
             item("Restore Previous Version…", "restoreVersionMenu"), separator(),
             item("Cut", "cut", "x", kCommand, Target::firstResponder),
             item("Copy", "copy", "c", kCommand, Target::firstResponder),
             item("Paste", "paste", "v", kCommand, Target::firstResponder),
             item("Select All", "selectAll", "a", kCommand, Target::firstResponder)}};
}

Menu viewMenu(const MenuInputs& in) {
    const auto& c = in.config;
    Menu sortBy{"Sort By", {}};
    // The first entry spells out std::pair so that the braces after it can be read as the same
    // type. The second string of each pair is the payload, so titles can be reworded without
    // touching the sort keys.
    for (auto [title, key] : {std::pair{"Name", "name"}, {"Date Modified", "date"}, {"Size", "size"}, {"Type", "type"}})
        sortBy.items.push_back(withPayload(item(title, "sortBy"), key));
    const std::string look = appearance(c);
    Menu looks{"Appearance",
               {item("Light", "setAppearanceLight"), item("Dark", "setAppearanceDark"),
                item("Follow System", "setAppearanceAuto")}};
    // At most one look is checked. A missing setting reads as "auto" and checks Follow System,
    // while an unrecognised string leaves all three unchecked.
    looks.items[0].checked = look == "light";
    looks.items[1].checked = look == "dark";
    looks.items[2].checked = look == "auto";
    MenuItem autoRefresh = item("Auto-Refresh on File Changes", "toggleAutoRefresh");
    // Counts as on unless the configuration holds an explicit false.
    autoRefresh.checked = !isFalse(c, "auto_refresh");
    Menu m{"View", {}};
    auto& v = m.items;
    // The status bar row names what choosing it will do, so it reads Hide unless reader_statusbar
    // is explicitly false. Full screen takes kF11 with kNoMods, since the default mask would add
    // kCommand to it.
    v = {item("Zoom In", "zoomIn", "="), item("Zoom Out", "zoomOut", "-"), item("Actual Size", "zoomReset", "0"),
         separator(), mic(act("rotate"), c), mic(act("edit"), c), separator(),
         container("Sort By", std::move(sortBy)), mic(act("slideshow"), c), separator(), mic(act("reload"), c),
         autoRefresh, mic(act("theme"), c),
         container("Night Mode", nightMenu(in.night, toggleThemeHint(c))),
         container("Appearance", std::move(looks)), separator(),
         item(isFalse(c, "reader_statusbar") ? "Show Status Bar" : "Hide Status Bar", "toggleStatusBarMenu", "/"),
         item("Table of Contents", "tocToggleMenu", "t", kCommand | kOption),
         item("Page Thumbnails", "thumbsToggleMenu", "p", kCommand | kOption), separator(),
         item("Enter Full Screen", "enterFull", kF11, kNoMods)};
    return m;
}

Menu goMenu() {
    // First Page and Last Page reuse the arrow keys of the rows before them with kOption added.
    return {"Go",
            {item("Back", "goBackJS", "["), separator(), item("Previous Page", "prevPageMenu", kUpArrow),
             alternate(item("First Page", "firstPageMenu", kUpArrow, kCommand | kOption)),
             item("Next Page", "nextPageMenu", kDownArrow),
             alternate(item("Last Page", "lastPageMenu", kDownArrow, kCommand | kOption)),
             item("Go to Page…", "gotoPageMenu", "g", kCommand | kOption)}};
}

Menu toolsMenu() {
    struct Row {
        const char* title;
        const char* id;
        const char* tip;
    };
    // A row whose title is null stands for a separator. The other rows need all three strings,
    // because each is converted to a string when the menu is built.
    static const Row rows[] = {
        {"Make Searchable (OCR)", "ocr", "On-device OCR so scanned PDFs become searchable."},
        {"Compress PDFs…", "compress",
         "Compress the selected PDFs to smaller sibling copies, using the preset last chosen in Compress PDF. "
         "Originals untouched."},
        {"Split into Single Pages…", "split",
         "Split each selected multi-page PDF into one file per page, in a new folder. Originals untouched."},
        {"Merge PDFs…", "merge",
         "Combine the selected PDFs, in the order you selected them, into one new PDF. Bookmarks come along. "
         "Originals untouched."},
        {"Combine Images into a PDF…", "imagestopdf",
         "Turn the selected photos, scans or screenshots into one PDF, one page per image."},
        {"Export Pages as Images…", "toimages",
         "Save every page of the selected PDFs as a PNG image, in a new folder beside each PDF."},
        {"Strip Blank Pages…", "blank",
         "Drop near-blank pages from the selected PDFs into cleaned sibling copies. Originals untouched."},
        {nullptr, nullptr, nullptr},
        {"Organize with AI…", "organize",
         "On-device: reads each document and proposes a clean name and a folder for it. You review every change "
         "before it is applied."},
    };
    Menu m{"Tools", {}};
    for (const auto& r : rows) {
        // Must come before item(), since building a std::string from a null pointer is undefined
        // behaviour.
        if (!r.title) {
            m.items.push_back(separator());
            continue;
        }
        // The tools share one action, and the id in the payload says which tool was chosen.
        // Changing an id therefore changes what the action's receiver gets, while a title is only
        // display text.
        MenuItem i = withPayload(item(r.title, "toolMenuAction"), r.id);
        i.toolTip = r.tip;
        m.items.push_back(std::move(i));
    }
    return m;
}

Menu windowMenu(const MenuInputs& in) {
    const auto responder = Target::firstResponder;
    MenuItem onTop = item("Float on Top", "toggleAlwaysOnTop");
    // Needs an explicit true; a missing setting leaves the row unchecked.
    onTop.checked = isTrue(in.config, "always_on_top");
    Menu m{"Window",
           {item("Minimize", "performMiniaturize", "m", kCommand, responder),
            alternate(item("Minimize All", "miniaturizeAll", "m", kCommand | kOption, responder)),
            item("Zoom", "performZoom", "", kCommand, responder), separator(),
            item("Show Previous Tab", "selectPreviousTab", "\t", kControl | kShift, responder),
            item("Show Next Tab", "selectNextTab", "\t", kControl, responder),
            item("Move Tab to New Window", "moveTabToNewWindow", "", kCommand, responder),
            item("Merge All Windows", "mergeAllWindows", "", kCommand, responder),
            item("Show Open Tabs in Library", "showTabsInLibrary", "\\", kCommand | kShift), separator(), onTop,
            separator(), item("Bring All to Front", "arrangeInFront", "", kCommand, responder)}};
    // The separator is added together with the window rows, so the menu does not end in a stray
    // line when no window is open.
    if (!in.openWindows.empty()) {
        m.items.push_back(separator());
        // The id in the payload identifies the window, so two windows with the same title, or two
        // shown as Untitled, can still be told apart.
        for (const auto& w : in.openWindows)
            m.items.push_back(withPayload(item(w.title.empty() ? std::string("Untitled") : w.title, "selectWindow"),
                                          w.id));
    }
    return m;
}

Menu helpMenu(const MenuInputs& in) {
    return {"Help",
            {item(in.brandName + " Help", "showHelp", "?"), item("Send Feedback…", "sendFeedbackMI"),
             item("Check for Updates…", "checkForUpdatesMenu"), item("Check Connections…", "checkConnectionsMenu"),
             separator(), item("About " + in.brandName, "showAbout")}};
}

} // namespace

Menu recentMenu(const std::vector<RecentItem>& recents, size_t limit, bool clearItem,
                const std::function<bool(const std::string&)>& exists) {
    Menu m{"Open Recent", {}};
    // An empty list gives just the placeholder and returns early, so Clear Menu is left out even
    // if clearItem is set.
    if (recents.empty()) {
        m.items.push_back(disabledLine("No Recent Items"));
        return m;
    }
    // Takes entries from the front in the given order. With 15 recents and a limit of 12, i runs
    // from 0 to 11, and the separator and Clear Menu bring the menu to 14 rows.
    for (size_t i = 0; i < recents.size() && i < limit; ++i) {
        const auto& path = recents[i].path;
        MenuItem r = withPayload(item(lastComponent(path), "openRecentItem"), path);
        // A file that is gone keeps its row and its plain path as payload; only the tooltip gains
        // the suffix. An empty callback is tested before it is called, since calling one would
        // throw, and it gives the suffix to every row. The callback runs once per shown row during
        // the build, so a slow one delays the menu.
        r.toolTip = exists && exists(path) ? path : path + kNotFoundSuffix;
        m.items.push_back(std::move(r));
    }
    if (clearItem) {
        m.items.push_back(separator());
        m.items.push_back(item("Clear Menu", "clearRecent"));
    }
    return m;
}

Menu favoritesMenu(const std::vector<std::string>& pins, const std::optional<std::string>& libraryRoot) {
    Menu m{"Favorites", {}};
    // The placeholder does not end the menu here: the pin commands still follow, so that a first
    // folder can be pinned.
    if (pins.empty()) m.items.push_back(disabledLine("No Pinned Libraries"));
    for (const auto& path : pins) {
        MenuItem p = withPayload(item(lastComponent(path), "openPinnedItem"), path);
        p.toolTip = path;
        m.items.push_back(std::move(p));
    }
    m.items.push_back(separator());
    bool pinned = false;
    // Compares exact strings, so two spellings of one folder, such as with and without a trailing
    // slash, count as different.
    for (const auto& p : pins) pinned = pinned || (libraryRoot && p == *libraryRoot);
    MenuItem pin = item("Pin Current Folder", "pinCurrentFolder");
    // With a library open exactly one of the two commands is enabled; with none, both are
    // disabled.
    pin.enabled = libraryRoot && !pinned;
    MenuItem unpin = item("Unpin Current Folder", "unpinCurrentFolder");
    unpin.enabled = libraryRoot && pinned;
    m.items.push_back(pin);
    m.items.push_back(unpin);
    return m;
}

Menu openWithMenu(const std::optional<std::string>& doc, const std::vector<OpenWithChoice>& apps) {
    Menu m{"Open With", {}};
    // No document gives a single disabled line. A document with an empty application list gives a
    // menu without rows.
    if (!doc) {
        m.items.push_back(disabledLine("No Document"));
        return m;
    }
    // The payload joins document path and application id with a newline: for /docs/a.pdf and the
    // id viewer it is the path, a line break, then viewer. The receiver must split it the same
    // way. The default mark goes into the label only.
    for (const auto& app : apps)
        m.items.push_back(
            withPayload(item(app.label + (app.isDefault ? " (default)" : ""), "openInApp"), *doc + "\n" + app.appId));
    return m;
}

MenuBarModel rebuildMenu(const MenuInputs& in) {
    MenuBarModel bar;
    // The order here is the order of the menus in the bar.
    bar.menus = {applicationMenu(in), fileMenu(in), editMenu(), viewMenu(in),
                 goMenu(),            toolsMenu(),  windowMenu(in), helpMenu(in)};
    return bar;
}

bool isUpdateStatusLine(const MenuItem& item) {
    // Tests only the beginning of the title, so text added after the known phrase still matches.
    // Requiring an empty action keeps a command with similar wording from being taken for the
    // status line.
    return item.action.empty() &&
           (item.title.rfind(kUpdatesOn, 0) == 0 || item.title.rfind(kUpdatesOff, 0) == 0);
}

} // namespace menubar
