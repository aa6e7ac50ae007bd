/*
 * Carries out the menu commands that act on whole windows, tab groups and folders. run() matches
 * the action and calls one helper, or reports that the action is not its own. Tabs come from
 * reviewWCHost() and review windows from AppServices, and reviewOf() joins the two by comparing
 * window pointers. Both toggles save the setting first, then apply it to the open windows, and
 * rebuild the menu last so that it is built from the new value.
 */
#include "app/menus/commands/WindowCommands.h"

#include "app/menus/AppServices.h"
#include "app/menus/commands/CloseMenu.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"
#include "app/support/ConfigDocument.h"
#include "platform/Paths.h"

#include <filesystem>
#include <set>

namespace WindowCommands {
namespace {

// Null both when the host has no tabs object and when no tab is key; keyGroupTabs() turns that
// null into an empty list.
std::shared_ptr<platform::TabWindow> keyTab() {
    auto tabs = reviewWCHost().tabs;
    return tabs ? tabs->keyTab() : nullptr;
}

// The key tab's group, in tab order; the key tab alone outside a group.
std::vector<std::shared_ptr<platform::TabWindow>> keyGroupTabs(const std::shared_ptr<platform::TabWindow>& key) {
    if (!key) return {};
    if (auto* group = key->group()) return group->tabs();
    return {key};
}

// Matches by the address of the tab window, not by title or path. A tab that holds no review gives
// null, and openTabPaths() skips it.
std::shared_ptr<ReviewWC> reviewOf(const AppServices& app, const platform::TabWindow& tab) {
    for (const auto& wc : app.reviewWindows())
        if (wc && wc->window().get() == &tab) return wc;
    return nullptr;
}

// Reviews started from the Open Folder As submenu, by the mode of each.
std::optional<std::string> folderMode(const std::string& action) {
    if (action == "openBrowse") return "flip";
    if (action == "openVersions") return "doc";
    if (action == "openSort") return "single";
    if (action == "openRank") return "rank";
    return std::nullopt;
}

} // namespace

void closeWholeWindow() {
    // A copy: each close takes its tab out of the group.
    for (const auto& tab : keyGroupTabs(keyTab())) tab->performClose();
}

void closeAllWindows(AppServices& app) {
    // Declared without a reference, so this is the loop's own list: a close that changes the
    // application's list does not disturb the iteration.
    const auto windows = app.reviewWindows();
    for (const auto& wc : windows)
        if (wc && AppServices::isShown(*wc)) wc->window()->performClose();
}

bool floatOnTopAvailable() { return static_cast<bool>(reviewWCHost().setKeepAbove); }

void toggleAlwaysOnTop(AppServices& app) {
    const bool above = !cfgBool("always_on_top", false);
    cfgSetBool("always_on_top", above);
    // Without the hook the setting is still flipped and saved and the menu rebuilt; only the
    // windows are left as they are.
    if (const auto& keepAbove = reviewWCHost().setKeepAbove)
        for (const auto& wc : app.reviewWindows())
            if (wc && wc->window()) keepAbove(*wc->window(), above);
    app.rebuildMenu();
}

void toggleAutoRefresh(AppServices& app) {
    // Read before the new value is saved, since the loop below chooses between stopping and
    // starting by the old state. With nothing stored this is true, so the first toggle saves false
    // and stops the watching.
    const bool wasOn = cfgBool("auto_refresh", true);
    cfgSetBool("auto_refresh", !wasOn);
    for (const auto& wc : app.reviewWindows()) {
        if (!wc) continue;
        // The reader's own poll stops too, or a recheck already waiting would
        // still reload after the switch.
        if (wasOn) {
            wc->stopWatching();
            if (wc->pollTimer) wc->pollTimer->cancel();
            wc->pollTimer.reset();
        } else {
            wc->startWatching();
            wc->startReaderPoll();
        }
    }
    app.rebuildMenu();
}

std::vector<std::string> openTabPaths(const AppServices& app) {
    auto tabs = reviewWCHost().tabs;
    std::shared_ptr<platform::TabWindow> key = tabs ? tabs->keyTab() : nullptr;
    // With no key tab the main tab's group is used, so the documents can be gathered while no tab
    // is key.
    if (!key && tabs) key = tabs->mainTab();
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (const auto& tab : keyGroupTabs(key))
        if (auto wc = reviewOf(app, *tab))
            for (const auto& path : wc->sourcePaths)
                if (!path.empty() && seen.insert(path).second) paths.push_back(path);
    return paths;
}

void showTabsInLibrary(AppServices& app) {
    const auto paths = openTabPaths(app);
    if (paths.empty()) {
        app.showNotice(kNoOpenDocumentsTitle, kNoOpenDocumentsBody, "library");
        return;
    }
    // The return above ensures that at least one path is passed on.
    app.openReviewDirect(paths, std::nullopt);
}

bool run(AppServices& app, const std::string& a, const std::string&) {
    // May be null. The folder and reload commands then do nothing but still answer true, because
    // the action is known here.
    auto front = app.keyReviewWC();
    if (a == CloseMenu::kCloseWholeWindow) {
        closeWholeWindow();
    } else if (a == CloseMenu::kCloseAllWindows) {
        closeAllWindows(app);
    } else if (a == "toggleAlwaysOnTop") {
        toggleAlwaysOnTop(app);
    } else if (a == "toggleAutoRefresh") {
        toggleAutoRefresh(app);
    } else if (a == "showTabsInLibrary") {
        showTabsInLibrary(app);
    } else if (a == "chooseFolderAgain" || a == "resetFolderPref") {
        if (front) front->reshellChoose(a == "resetFolderPref");
    } else if (a == "reloadReview") {
        if (front) front->reloadRecache(true);
    } else if (a == "revealArchive") {
        // The folder is made first so that there is something to show when the archive has never
        // been used.
        platform::Paths::makePrivateFolder(kArchive);
        ReviewWC::reveal({kArchive});
    } else if (auto mode = folderMode(a)) {
        // The mode was found in the condition itself; an action that folderMode() does not know
        // falls through to the false below.
        app.pick(mode);
    } else {
        return false;
    }
    return true;
}

} // namespace WindowCommands
