#include "app/shell/ShellOpenDestinations.h"

#include "app/menus/opening/OpenExts.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/support/GeneratedPages.h"
#include "platform/url/UrlComponents.h"

#include <algorithm>
#include <filesystem>

ShellOpenDestinations::ShellOpenDestinations(OpenRoutesHost& host,
                                             std::function<void(const std::vector<std::string>&)> recordRecent)
    : host_(host), recordRecent_(std::move(recordRecent)) {}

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
    recordRecent(paths);
    auto tab = key && !key->hasContent() ? key : nullptr;
    if (!tab) {
        const std::string placeholder = newLoadingFile();
        tab = host_.makeTab(platform::fileURLForPath(placeholder));
        if (!tab) {
            std::error_code ec;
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
    tab->setSetPaths(set ? paths : std::vector<std::string>{});
}
