// The menu bar's view of the delegate: what a build and validation read, and
// the delegate commands the menus send.
#include "app/accounts/QmrAccount.h"
#include "app/accounts/qr/PairSheetModel.h"
#include "app/menus/commands/DocumentCommands.h"
#include "app/menus/commands/ViewCommands.h"
#include "app/menus/commands/WindowCommands.h"
#include "app/menus/docmenu/QmrDocMenu.h"
#include "app/menus/docmenu/QmrOpenWith.h"
#include "app/menus/menubar/Shortcuts.h"
#include "app/menus/printing/PrintCommands.h"
#include "app/menus/tools/ToolWindows.h"
#include "app/review/core/ReaderEnvironment.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/settings/NightSettings.h"
#include "app/shell/AppDelegate.h"
#include "app/signing/SigningService.h"
#include "app/support/ProcessValues.h"
#include "app/update/VKUpdate.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The error_code forms return false where the others would throw, so a path that cannot be
// examined counts as not existing. A folder does not count as a file.
bool existingFile(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

// Only the first source path is looked at. If that is a folder or has gone, the answer is empty
// even when later paths name existing files.
std::optional<std::string> firstFileOf(const std::shared_ptr<ReviewWC>& wc) {
    if (!wc || wc->sourcePaths.empty() || !existingFile(wc->sourcePaths.front())) return std::nullopt;
    return wc->sourcePaths.front();
}

} // namespace

// Follows the order of the window list and leaves out windows without a page, so positions here
// need not match positions in windows.
std::vector<std::shared_ptr<platform::WebView>> AppDelegate::reviewWebViews() const {
    std::vector<std::shared_ptr<platform::WebView>> pages;
    for (const auto& wc : windows)
        if (wc && wc->web) pages.push_back(wc->web);
    return pages;
}

// Two passes, so that a key window late in the list beats a main window early in it. The main
// window answers when no review window is key, for instance while a panel has the keyboard. Null
// when neither is a review window.
std::shared_ptr<ReviewWC> AppDelegate::keyReviewWC() const {
    for (const auto& wc : windows)
        if (wc && wc->window() && wc->window()->isKey()) return wc;
    for (const auto& wc : windows)
        if (wc && wc->window() && wc->window()->isMain()) return wc;
    return nullptr;
}

// Falls back to a window that is merely shown, searching from the end of the list: with A, B and
// C, where C is hidden and none is key or main, the answer is B.
std::shared_ptr<ReviewWC> AppDelegate::frontReviewWC() const {
    if (auto key = keyReviewWC()) return key;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (*it && isShown(**it)) return *it;
    return nullptr;
}

// May name the document of a window that is only shown. currentDocPath below stops at the key or
// main window, so commands that act on "the current document" do nothing when another
// application's window is in front.
std::optional<std::string> AppDelegate::frontDocPath() const { return firstFileOf(frontReviewWC()); }

std::optional<std::string> AppDelegate::currentDocPath() const { return firstFileOf(keyReviewWC()); }

void AppDelegate::rebuildMenu() { services_->rebuildMenu(); }

void AppDelegate::showNotice(const std::string &title, const std::string &body,
                             const std::string &id) {
    services_->showNotice(title, body, id);
}

void AppDelegate::openReviewDirect(const std::vector<std::string> &paths,
                                   const std::optional<std::string> &mode) {
    services_->openReviewDirect(paths, mode);
}

// Gathers everything in one go, so a build works from a single snapshot. The exception is the
// exists function, which looks at the disk whenever it is called.
menubar::MenuInputs AppDelegate::menuInputs() const {
    menubar::MenuInputs in;
    in.config = loadConfig();
    in.brandName = kBrand.name;
    in.modules = kBrand.modules;
    in.updateSubmenu = updateSubmenuItem();
    // "Updates: on" only where updates can come: a build tree, or a copy
    // without a feed, says it is off and why.
    if (auto off = VKUpdate::offReason())
        in.updateStatusTitle = std::string(menubar::kUpdatesOff) + " \u00B7 " + *off;
    in.recents = recentItems();
    in.pins = pinnedFolders();
    in.libraryRoot = currentLibraryRoot();
    // The id is the tab id in decimal text, the same form that "selectWindow" compares its payload
    // with. Change both together.
    for (const auto& wc : windows)
        if (wc && wc->window())
            in.openWindows.push_back({wc->window()->title(), std::to_string(wc->window()->tabId())});
    // Folders pass here, unlike in existingFile, since pinned folders are among the inputs.
    in.exists = [](const std::string& path) {
        std::error_code ec;
        return fs::exists(path, ec);
    };
    in.night.night = NightSettings::nightCfg();
    in.night.now = platform::Dispatch::clock().wallNow();
    in.night.resolvedScheme = readerEnvironment().resolvedScheme();
    // Reads the config loaded at the top of this method, so it must come after that. A missing or
    // non-text entry leaves the default in place; get<std::string>() would throw on another type.
    if (auto look = in.config.find("appearance"); look != in.config.end() && look->is_string())
        in.night.appearance = look->get<std::string>();
    in.night.baseNote = NightSettings::nightBaseNote();
    return in;
}

// Fills the account part that menuState copies, so validation sees the account as it was at the
// last refresh and does not read the stored values itself. Clearing first keeps nothing from an
// earlier account.
void AppDelegate::refreshMenuAccount() {
    menuAccount = {};
    const auto token = QmrAccount::token();
    const auto email = QmrAccount::load("email");
    menuAccount.accountTokenValid = token.has_value();
    // Lapsed means that a token and an email are stored but token() no longer offers the token.
    // With a usable token, or with no stored email, this is false.
    menuAccount.accountLapsed = !token && QmrAccount::load("token") && email;
    menuAccount.accountEmail = email;
}

// Starts from the cached account and adds the windows' state on top. Fields about a key or front
// window keep their defaults when there is no such window.
menubar::MenuState AppDelegate::menuState() const {
    menubar::MenuState s = menuAccount;
    auto key = keyReviewWC();
    s.hasKeyWindow = key != nullptr;
    if (key) {
        s.isReader = key->isReader;
        s.editorShowing = key->editorHost != 0;
        s.isPdfEdit = key->isPdfEdit;
        s.editProbeEditable = key->editProbeEditable;
        s.keyPageFunctions = key->pageFunctions;
    }
    // With a key window this is the same window, as frontReviewWC asks keyReviewWC first. The
    // separate fields matter when no review window is key but one is still shown.
    if (auto front = frontReviewWC()) {
        s.hasFrontWindow = true;
        s.frontIsReader = front->isReader;
        s.frontPageFunctions = front->pageFunctions;
    }
    s.currentDocPath = currentDocPath();
    for (const auto& tab : closedTabs) s.closedTabTitles.push_back(tab.title);
    s.pins = pinnedFolders();
    s.libraryRoot = currentLibraryRoot();
    // Counts windows that exist, shown or not, so it can be true while both hasKeyWindow and
    // hasFrontWindow are false.
    for (const auto& wc : windows) s.anyReviewWindow = s.anyReviewWindow || (wc && wc->window());
    s.floatOnTopAvailable = WindowCommands::floatOnTopAvailable();
    s.signingServiceSetUp = SigningService::campaignsURL().has_value();
    return s;
}

// The config changes before the rebuild, because menuInputs loads it again and a menu built
// earlier would still carry the old combination.
void AppDelegate::setShortcut(const std::string& id, const std::string& combination) {
    updateConfig([&](ConfigDict& config) { menubar::setShortcut(config, id, combination); });
    services_->rebuildMenu();
}

// True means that the name was recognized, even if there was nothing to act on; false means that
// no branch knew it. Tool commands and the pair sheet return their own result instead. The first
// match wins, and WindowCommands::run and ViewCommands::run act inside their conditions, so a name
// handled above them never reaches them.
bool AppDelegate::runMenuCommand(const std::string& a, const std::optional<std::string>& payload) {
    const std::string arg = payload.value_or("");
    auto key = keyReviewWC();
    if (a == "newTab") {
        // The key window is passed along as the place for the tab. Without one this is the same
        // call as "newWindow".
        showWelcome(key ? key->window().get() : nullptr);
    } else if (a == "newWindow") {
        showWelcome(nullptr);
    } else if (a == "reopenClosedTab") {
        reopenClosedTab();
    } else if (a == "openConsolidated") {
        openConsolidated();
    } else if (a == "openHistory") {
        openHistory("recents");
    } else if (a == "toggleLibrary") {
        toggleLibrary();
    } else if (a == "openRecentItem") {
        openRecentItem(arg);
    } else if (a == "clearRecent") {
        clearRecent();
    } else if (a == "openPinnedItem") {
        openPinnedItem(arg);
    } else if (a == "pinCurrentFolder") {
        pinCurrentFolder();
    } else if (a == "unpinCurrentFolder") {
        unpinCurrentFolder();
    } else if (a == "openFolder") {
        pick(std::nullopt);
    } else if (a == "openCompare") {
        openCompareIntake(std::nullopt);
    } else if (a == "openVisualCompare") {
        // The reader's Tools menu command, for the front review window.
        auto front = key ? key : frontReviewWC();
        // Goes through the verb table as if the page had sent the command. The command holds bare
        // pointers, so the local front keeps the window alive during the dispatch.
        if (front)
            ReviewVerbs::dispatch(ReviewCommand{"qeliz://pickvisualcompare", "pickvisualcompare", front.get(),
                                                front->web.get()},
                                  [](const ReviewCommand&) {});
    } else if (a == "openDraftTimelinePicker") {
        openDraftTimelinePicker();
    } else if (a == "pickAskDoc") {
        pickAskDoc();
    } else if (a == "openBates" || a == "openRedact" || a == "toolMenuAction") {
        // The tool windows know their actions with a trailing colon: "openBates" is passed as
        // "openBates:". Without tool windows the result is false.
        auto tools = ToolWindows::shared();
        return tools && tools->menuAction(a + ":", arg);
    } else if (a == "revealCurrentDoc") {
        // No current document, or one no longer on disk, means nothing is revealed, and the
        // command still counts as handled.
        if (auto doc = currentDocPath()) ReviewWC::reveal({*doc});
    } else if (DocumentCommands::handles(a)) {
        DocumentCommands::run(a, key, currentDocPath());
    } else if (a == "shrinkCurrentDoc") {
        shrinkCurrentDoc();
    } else if (a == "shareOnline" || a == "shareOnlineWithSettings") {
        // Silent without a reader in front.
        if (key) shareOnline(*key, "menu", a == "shareOnlineWithSettings");
    } else if (a == "myOnlineShares") {
        if (key) myOnlineShares(*key);
    } else if (a == "printCurrentDoc") {
        // Returns true because the command is known and there is just no window to print from.
        if (!key) return true;
        if (key->isReader)
            PrintCommands::printDoc(*key);
        else
            PrintCommands::printLibraryTargets(*key);
    } else if (a == "showSettings") {
        showSettings();
    } else if (a == "showNightSettings") {
        showNightSettings();
    } else if (a == "showHelp") {
        showHelp();
    } else if (a == "showAbout") {
        showAbout();
    } else if (a == "editConfig") {
        editConfig();
    } else if (a == "showPermissions") {
        services_->presentPermissionWizard();
    } else if (a == "checkConnectionsMenu") {
        services_->checkConnections();
    } else if (a == "checkForUpdatesMenu") {
        checkForUpdatesMenu();
    } else if (a == "sendFeedbackMI") {
        sendFeedbackMI();
    } else if (a == "signOutAccount") {
        signOutAccount();
    } else if (a == "joinAccountLibrary") {
        joinAccountLibrary();
    } else if (a == "publishThisLibrary") {
        publishThisLibrary();
    } else if (a == "showPairSheet") {
        // Over the key review window, or over whatever window is key.
        void* parent =
            key && key->window() ? reinterpret_cast<void*>(key->window()->hostWindow()) : nullptr;
        // The sheet's own result is passed on, so this branch can return false for a name that was
        // recognized.
        return PairSheetModel::show(parent);
    } else if (a == "restoreVersionMenu") {
        if (key) restorePreviousVersion(*key);
    } else if (a == "setAppearanceLight" || a == "setAppearanceDark" || a == "setAppearanceAuto") {
        // The condition above lets only three names through, so the final "auto" can only mean
        // setAppearanceAuto. A fourth name added there needs its own case here; the night modes
        // below follow the same pattern.
        setAppearancePref(a == "setAppearanceLight" ? "light" : a == "setAppearanceDark" ? "dark" : "auto");
    } else if (a == "toggleTheme") {
        toggleTheme();
    } else if (a == "setNightOff" || a == "setNightAuto" || a == "setNightOn") {
        setNightMode(a == "setNightOff" ? "off" : a == "setNightAuto" ? "auto" : "on");
    } else if (a == "resumeNightSchedule") {
        resumeNightSchedule();
    } else if (a == "toggleNightPages") {
        toggleNightPages();
    } else if (a == "openSignatureCampaigns") {
        openSignatureCampaigns();
    } else if (a == "archiveToVellrose") {
        archiveToVellrose();
    } else if (a == "sendForSignature") {
        sendForSignature();
    } else if (a == "showAgreements") {
        openAgreements();
    } else if (WindowCommands::run(*this, a, arg)) {
    } else if (a == "openInApp") {
        // The payload is the document and the application, one a line.
        const auto cut = arg.find('\n');
        // A payload without a line feed cannot be split, so it is dropped and the command still
        // counts as handled.
        if (cut == std::string::npos) return true;
        // The document comes first in the payload and the application second, while run takes them
        // the other way round: "/docs/a.pdf", a line feed and "viewer" become the command
        // "openapp:viewer" for "/docs/a.pdf".
        QmrDocMenu::shared().run({"openapp:" + arg.substr(cut + 1), arg.substr(0, cut), {}});
    } else if (a == "docCommand") {
        // A command of the front document's block: its id and the document.
        const auto cut = arg.find('\n');
        if (cut == std::string::npos) return true;
        // Here the id comes first, the reverse of "openInApp": "copy", a line feed and
        // "/docs/a.pdf" give the command "copy" for that path. The front window may be null.
        QmrDocMenu::shared().run({arg.substr(0, cut), arg.substr(cut + 1), frontReviewWC()});
    } else if (a == "selectWindow") {
        // The ids are compared as text, so a payload that is not a number matches no window and
        // needs no parsing. The id of a window closed since the menu was built does nothing
        // either.
        for (const auto& wc : windows)
            if (wc && wc->window() && std::to_string(wc->window()->tabId()) == arg) {
                wc->window()->makeKeyAndOrderFront();
                break;
            }
    } else if (ViewCommands::run(*this, a, arg)) {
    } else {
        // Reached only when neither the names above nor the window and view commands took it.
        return false;
    }
    return true;
}

// Each choice is identified by the application's file, or by its id where the file is empty.
// Without a default-apps service the list is empty.
std::vector<menubar::OpenWithChoice> AppDelegate::openWithChoices(const std::string& path) const {
    std::vector<menubar::OpenWithChoice> out;
    auto apps = reviewBridgeHost().defaultApps;
    if (!apps) return out;
    for (const auto& choice : QmrOpenWith::choices(*apps, path))
        out.push_back({choice.label, choice.app.file.empty() ? choice.app.id : choice.app.file, choice.isDefault});
    return out;
}
