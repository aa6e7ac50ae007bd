// The delegate's recent items and pinned folders: opening, clearing, pinning,
// and pushing the pins to every page that shows them.
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/RecentItems.h"
#include "platform/web/TabGroup.h"
#include "platform/web/TabWindow.h"
#include "platform/url/UrlComponents.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

// Finds the review window in front, keeps the pinned folders and opens recent or pinned paths
// through runEngine. A pin change stores the new list, rebuilds the menu, then has
// refreshPinnedEverywhere hand the list to the shown windows. The current-folder commands take
// their path from frontReview, which prefers the key window and otherwise searches `windows`
// backwards for the last shown one.
std::shared_ptr<ReviewWC> AppDelegate::frontReview() const {
    for (const auto& wc : windows)
        if (wc && wc->window() && wc->window()->isKey()) return wc;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (*it && isShown(**it)) return *it;
    return nullptr;
}

void AppDelegate::openRecentItem(const std::string& path) { services_->runEngine({path}, std::nullopt); }

void AppDelegate::clearRecent() {
    setRecentItems({});
    services_->rebuildMenu();
}

bool AppDelegate::isPinned(const std::string& path) {
    auto pins = pinnedFolders();
    // The text must match exactly, so "/Docs" and "/Docs/" count as different pins.
    return std::find(pins.begin(), pins.end(), path) != pins.end();
}

void AppDelegate::pinFolder(const std::string& path) {
    if (isPinned(path)) return;
    auto pins = pinnedFolders();
    pins.push_back(path);
    setPinnedFolders(pins);
    services_->rebuildMenu();
    refreshPinnedEverywhere();
}

void AppDelegate::unpinFolder(const std::string& path) {
    if (!isPinned(path)) return;
    auto pins = pinnedFolders();
    std::erase(pins, path);
    setPinnedFolders(pins);
    services_->rebuildMenu();
    refreshPinnedEverywhere();
}

void AppDelegate::refreshPinnedEverywhere() {
    const std::string pins = pinnedJSON();
    for (const auto& wc : windows) {
        if (!wc || !wc->web || !isShown(*wc)) continue;
        wc->web->evaluateJavaScript("if(window.qmrSetPinned){try{qmrSetPinned(" + pins + ")}catch(e){}}");
        // A window without content gets the welcome page loaded again from a newly written file.
        if (!wc->hasContent) wc->loadPage(platform::fileURLForPath(writeWelcomeFile()));
    }
}

void AppDelegate::openPinnedItem(const std::string& path) {
    std::error_code ec;
    // The error-code form does not throw; a failed check counts as missing and leads to the
    // notice.
    if (fs::exists(path, ec)) {
        services_->runEngine({path}, std::nullopt);
        return;
    }
    services_->showNotice("Can\u2019t open this library",
                          "The folder \u201c" + fs::path(path).filename().string() +
                              "\u201d no longer exists at:\n" + path,
                          "update");
}

std::optional<std::string> AppDelegate::currentLibraryRoot() const {
    auto wc = frontReview();
    if (!wc || !wc->hasContent || wc->sourcePaths.empty()) return std::nullopt;
    const std::string& first = wc->sourcePaths.front();
    std::error_code ec;
    // For "/Docs/a.pdf" this gives "/Docs"; for the folder "/Docs" it gives "/Docs" itself. A path
    // that no longer exists is treated like a file and gives its parent.
    return fs::is_directory(first, ec) ? first : fs::path(first).parent_path().string();
}

void AppDelegate::pinCurrentFolder() {
    if (auto root = currentLibraryRoot()) pinFolder(*root);
}

void AppDelegate::unpinCurrentFolder() {
    if (auto root = currentLibraryRoot()) unpinFolder(*root);
}
