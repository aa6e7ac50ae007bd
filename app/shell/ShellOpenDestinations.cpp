/*
 * Gives each opening request its target. Conversions, the edit probe and the grid go straight to
 * converted_, while a review run picks its own tab here, reusing the key tab or asking the host
 * for a new one. Share links are parsed by QmrShareOpen and need an opener set beforehand through
 * setShareOpener.
 */
#include "app/shell/ShellOpenDestinations.h"

#include "app/menus/opening/OpeningRoutes.h"
#include "app/support/GeneratedPages.h"
#include "app/support/OpenExts.h"
#include "platform/url/UrlComponents.h"

#include <algorithm>
#include <filesystem>

// converted_ receives *this while handoffServices_ and shareOpener_ are still unbuilt, so its
// constructor may keep the reference but must not call anything that uses them.
ShellOpenDestinations::ShellOpenDestinations(OpenRoutesHost& host,
                                             std::function<void(const std::vector<std::string>&)> recordRecent,
                                             ConvertedOpening::Services conversion)
    : host_(host), recordRecent_(std::move(recordRecent)), converted_(host, *this, std::move(conversion)) {}

void ShellOpenDestinations::editProbe(std::weak_ptr<OpenTab> tab, const std::string& path) {
    converted_.editProbe(std::move(tab), path);
}

void ShellOpenDestinations::convertToPDF(std::weak_ptr<OpenTab> tab, const std::string& path,
                                         std::optional<int64_t> page, const std::optional<std::string>& verb) {
    converted_.convertToPDF(std::move(tab), path, page, verb);
}

void ShellOpenDestinations::openGrid(const std::string& path) { converted_.openGrid(path); }

void ShellOpenDestinations::recordRecent(const std::vector<std::string>& paths) {
    if (recordRecent_) recordRecent_(paths);
}

void ShellOpenDestinations::openReviewDirect(const std::vector<std::string>& paths,
                                             const std::optional<std::string>& mode) {
    OpeningRoutes routes(host_, *this);
    auto key = routes.keyReview();
    // Two or more reader documents open together as a document set.
    const bool set = paths.size() >= 2 &&
                     std::all_of(paths.begin(), paths.end(),
                                 [](const std::string& p) {
                                     return !OpenExts::isDirectory(p) && OpenExts::isReaderDoc(p);
                                 });
    // Runs before a tab exists, so the paths are recorded even when makeTab fails below.
    recordRecent(paths);
    // A key tab with content is left alone; null here leads to a new tab.
    auto tab = key && !key->hasContent() ? key : nullptr;
    if (!tab) {
        const std::string placeholder = newLoadingFile();
        tab = host_.makeTab(platform::fileURLForPath(placeholder));
        if (!tab) {
            std::error_code ec;
            // No tab took the placeholder, so it is removed here; the error_code form keeps a
            // failed removal from throwing.
            std::filesystem::remove(placeholder, ec);
            return;
        }
        if (OpeningRoutes::openInTabs() && key && key->windowId() != tab->windowId())
            key->addTabbedWindowAbove(*tab);
        // The run writes its own loading page; the first one is not needed.
        tab->loadReview(paths, mode);
        std::error_code ec;
        std::filesystem::remove(placeholder, ec);
    } else {
        tab->loadReview(paths, mode);
    }
    // Set on both branches: two reader documents store both paths, while one document, or a
    // document and a folder, stores an empty list.
    tab->setSetPaths(set ? paths : std::vector<std::string>{});
}

bool ShellOpenDestinations::isShareLink(const std::string& url, const std::string& host) {
    (void)host;
    // The whole address decides, so the host argument plays no part.
    return QmrShareOpen::request(url).has_value();
}

bool ShellOpenDestinations::openShare(const std::string& url) {
    auto request = QmrShareOpen::request(url);
    // Without an opener this answers false even for an address that isShareLink accepts.
    if (!request || !shareOpener_) return false;
    shareOpener_->openShare(*request);
    return true;
}
