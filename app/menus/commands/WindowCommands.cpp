#include "app/menus/commands/WindowCommands.h"

#include "app/menus/commands/CloseMenu.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/ProcessValues.h"
#include "app/support/ConfigDocument.h"

#include <filesystem>
#include <set>

namespace WindowCommands {
namespace {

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

std::shared_ptr<ReviewWC> reviewOf(const AppDelegate& delegate, const platform::TabWindow& tab) {
    for (const auto& wc : delegate.windows)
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

void closeAllWindows(AppDelegate& delegate) {
    const auto windows = delegate.windows;
    for (const auto& wc : windows)
        if (wc && AppDelegate::isShown(*wc)) wc->window()->performClose();
}

bool floatOnTopAvailable() { return static_cast<bool>(reviewWCHost().setKeepAbove); }

void toggleAlwaysOnTop(AppDelegate& delegate) {
    const bool above = !cfgBool("always_on_top", false);
    cfgSetBool("always_on_top", above);
    if (const auto& keepAbove = reviewWCHost().setKeepAbove)
        for (const auto& wc : delegate.windows)
            if (wc && wc->window()) keepAbove(*wc->window(), above);
    delegate.services().rebuildMenu();
}

void toggleAutoRefresh(AppDelegate& delegate) {
    const bool wasOn = cfgBool("auto_refresh", true);
    cfgSetBool("auto_refresh", !wasOn);
    for (const auto& wc : delegate.windows) {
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
    delegate.services().rebuildMenu();
}

std::vector<std::string> openTabPaths(const AppDelegate& delegate) {
    auto tabs = reviewWCHost().tabs;
    std::shared_ptr<platform::TabWindow> key = tabs ? tabs->keyTab() : nullptr;
    if (!key && tabs) key = tabs->mainTab();
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (const auto& tab : keyGroupTabs(key))
        if (auto wc = reviewOf(delegate, *tab))
            for (const auto& path : wc->sourcePaths)
                if (!path.empty() && seen.insert(path).second) paths.push_back(path);
    return paths;
}

void showTabsInLibrary(AppDelegate& delegate) {
    const auto paths = openTabPaths(delegate);
    if (paths.empty()) {
        delegate.services().showNotice(kNoOpenDocumentsTitle, kNoOpenDocumentsBody, "library");
        return;
    }
    delegate.services().openReviewDirect(paths, std::nullopt);
}

bool run(AppDelegate& delegate, const std::string& a, const std::string&) {
    auto front = delegate.keyReviewWC();
    if (a == CloseMenu::kCloseWholeWindow) {
        closeWholeWindow();
    } else if (a == CloseMenu::kCloseAllWindows) {
        closeAllWindows(delegate);
    } else if (a == "toggleAlwaysOnTop") {
        toggleAlwaysOnTop(delegate);
    } else if (a == "toggleAutoRefresh") {
        toggleAutoRefresh(delegate);
    } else if (a == "showTabsInLibrary") {
        showTabsInLibrary(delegate);
    } else if (a == "chooseFolderAgain" || a == "resetFolderPref") {
        if (front) front->reshellChoose(a == "resetFolderPref");
    } else if (a == "reloadReview") {
        if (front) front->reloadRecache(true);
    } else if (a == "revealArchive") {
        std::error_code ec;
        std::filesystem::create_directories(kArchive, ec);
        ReviewWC::reveal({kArchive});
    } else if (auto mode = folderMode(a)) {
        delegate.pick(mode);
    } else {
        return false;
    }
    return true;
}

} // namespace WindowCommands
