// The history window (File History… and the Library toggle) and Open….
#include "app/library/history/HistoryStore.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReaderEnvironment.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/OpenSurface.h"
#include "app/support/ProcessValues.h"
#include "app/support/EngineLocators.h"
#include "app/support/GeneratedPages.h"
#include "app/support/Stats.h"
#include "platform/FileIO.h"
#include "platform/FilePanels.h"
#include "platform/Paths.h"
#include "platform/crypto/Digest.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/TabGroup.h"
#include "platform/web/TabWindow.h"

#include <filesystem>

namespace fs = std::filesystem;


// Fills the history template, writes it to a file and loads that into a window. Windows are
// touched only once the file is written: a missing template shows a notice, and a failed write
// returns quietly.
void AppDelegate::openHistory(const std::string& mode) {
    Stats::record("history.open");
    auto pageTemplate = platform::FileIO::read(historyHTMLPath());
    if (!pageTemplate) {
        services_->showNotice("File History is unavailable", "The history page is missing from this build.", "update");
        return;
    }
    const bool dark = readerEnvironment().resolvedScheme() == "dark";
    const ConfigDict config = loadConfig();
    const std::string page =
        OpenSurface::historyPage(*pageTemplate, HistoryStore::json(), mode, config, dark);
    platform::Paths::makePrivateFolder(kArchive);
    // A random name for each opening, so that a second history page does not overwrite the file
    // another window has loaded.
    const std::string file = kArchive + "/.history-" + platform::crypto::randomUUID() + ".html";
    if (!platform::FileIO::writeAtomic(file, page, platform::Paths::kPrivateFileMode).ok)
        return;

    auto key = frontReview();
    std::shared_ptr<ReviewWC> wc;
    // An empty front window is reused; one that holds a document is left alone and a new window is
    // made.
    if (key && !key->hasContent) {
        wc = key;
    } else {
        if (!reviewWCHost().tabs || !reviewWCHost().webViews) return;
        wc = ReviewWC::create(platform::fileURLForPath(newLoadingFile()));
        windows.push_back(wc);
        if (key && OpeningRoutes::openInTabs() && key->window() && key->window()->group() && wc->window()) {
            auto group = key->window()->group();
            auto tabs = group->tabs();
            // Starts at the end of the group and moves to just after the front tab. With tabs A,
            // B, C and B in front, the page goes in at index 2, between B and C.
            size_t at = tabs.size();
            for (size_t i = 0; i < tabs.size(); ++i)
                if (tabs[i] == key->window()) at = i + 1;
            group->insert(wc->window(), at);
        }
    }
    // The window now counts as filled, so a later opening will not reuse it as empty.
    // isOpenSurface is the mark by which toggleLibrary finds a hidden library again.
    wc->hasContent = true;
    wc->isReader = wc->isGrid = wc->isOrganize = wc->isBates = false;
    wc->sourcePaths.clear();
    wc->isOpenSurface = true;
    if (wc->window()) {
        wc->window()->setRepresentedPath("");
        wc->window()->setTitle(mode == "open" ? "Open" : "File History");
        // The same config and scheme went into the page, and the background is set before the page
        // loads, so the window already has a matching colour while it waits.
        const OpenSurface::Sheet sheet = OpenSurface::sheet(config, dark);
        wc->window()->setBackground(platform::Rgb{sheet.red, sheet.green, sheet.blue});
        wc->window()->makeKeyAndOrderFront();
    }
    wc->loadPage(platform::fileURLForPath(file));
}

void AppDelegate::openConsolidated() {
    Stats::record("open.consolidated");
    auto panels = reviewWCHost().filePanels;
    if (!panels) return;
    platform::OpenPanelRequest request;
    request.prompt = "Open";
    request.multiple = true;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    panels->open(request, 0, [weak](std::vector<std::string> chosen) {
        auto self = weak.lock();
        if (!self) return;
        // Each file in a tab of its own, as File > Open does everywhere; the
        // routes would make several documents handed at once one review.
        bool opened = false;
        // The route call stands to the left of the || so that it runs for each path. The other way
        // round, the first success would skip the remaining files.
        for (const auto& path : chosen) opened = self->services_->routeOpenPaths({path}) || opened;
        if (opened) self->didOpen = true;
    });
}

// Acts on one window per call. The first shown window that is not a reader is hidden if it is key
// or main, and otherwise brought forward. With none shown, a hidden library still in a tab group
// returns, and failing that a new one opens.
void AppDelegate::toggleLibrary() {
    for (const auto& wc : windows) {
        if (!wc || wc->isReader || !isShown(*wc)) continue;
        auto window = wc->window();
        if (window->isKey() || window->isMain())
            window->orderOut();
        else
            window->makeKeyAndOrderFrontActivating();
        return;
    }
    // The library this toggle hid comes back as it was left.
    for (const auto& wc : windows)
        if (wc && wc->isOpenSurface && wc->window() && wc->window()->group() &&
            !wc->window()->isVisible()) {
            wc->window()->makeKeyAndOrderFrontActivating();
            return;
        }
    openHistory("recents");
}
