/*
 * Sends each incoming document, folder or link to the place that can show it. applicationOpen
 * deals with links first, then gives files to handle one by one or, when they are several reader
 * documents, to runEngine as one list. Both of these reach openReader for a single reader
 * document. openReader gets its tab from targetTab, marks it taken, then loads a PDF or passes the
 * tab to the converter. keyReview picks the window that targetTab and addFoldersToReview build on.
 */
#include "app/menus/opening/OpeningRoutes.h"

#include "app/accounts/share/QmrShareOpen.h"
#include "app/menus/opening/OpenedURL.h"
#include "app/notices/QuillmarNotice.h"
#include "app/support/AnnotSidecars.h"
#include "app/support/ConfigDocument.h"
#include "app/support/GeneratedPages.h"
#include "app/support/OpenExts.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "app/support/VersionStore.h"
#include "platform/url/UrlComponents.h"
#include "platform/Paths.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Gives "b" for "/a/b/" and an empty string for "/", where a plain search for the last slash would
// find no name.
std::string lastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p == "/") return {};
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The first `count` characters of UTF-8 text (a cut never splits a character).
std::string firstCharacters(const std::string& text, size_t count) {
    size_t i = 0, seen = 0;
    while (i < text.size() && seen < count) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length: 0xE2 shifted right by 4 is 0xE, so 3 bytes. A stray byte
        // counts as one character, which keeps the loop moving, and the clamp below stops a
        // truncated last character from running past the end.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        i = std::min(text.size(), i + len);
        ++seen;
    }
    return text.substr(0, i);
}

// A window id of 0 means no window, so true here means there are not two distinct windows to
// group.
bool sameWindowMissingOrEqual(const OpenTab& a, const OpenTab& b) {
    return a.windowId() == 0 || b.windowId() == 0 || a.windowId() == b.windowId();
}

} // namespace

// Turns "/a/./b/../c/" into "/a/c". Normalizing keeps a trailing slash, so it is stripped
// afterwards, except from the root itself.
std::string OpeningRoutes::standardized(const std::string& path) {
    std::string p = fs::path(platform::Paths::expandTilde(path)).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Both arguments are kept as references, so they must outlive this object.
OpeningRoutes::OpeningRoutes(OpenRoutesHost& host, OpenDestinations& destinations)
    : record([](const std::string& id) { Stats::record(id); }),
      postNotice([](VKNoticeContent card) {
          QuillmarNotice::show(card.title, card.body, card.tone, card.id);
      }),
      host_(host),
      destinations_(destinations) {}

bool OpeningRoutes::applicationOpen(const std::vector<std::string>& items) {
    std::vector<OpenedURL> opened;
    for (const auto& item : items) {
        OpenedURL u = OpenedURL::parse(item);
        if (u.kind == OpenedURL::Kind::refused) qmrReaderLog("open: refused " + u.reason);
        opened.push_back(std::move(u));
    }

    // In the loop below the call stands left of the "||", so a later Finder link is still handled
    // after an earlier one succeeded.
    bool openedSomething = false;
    // Finder requests first, wherever they stand in the list.
    for (const auto& u : opened)
        if (u.kind == OpenedURL::Kind::qeliz && u.host == "finder")
            openedSomething = destinations_.handleFinderExtensionURL(u.url) || openedSomething;

    std::vector<std::string> files;
    for (const auto& u : opened) {
        switch (u.kind) {
        // Finder links were handled in the first pass and refusals already logged; a qeliz link
        // with any other host is dropped without a log line.
        case OpenedURL::Kind::qeliz:
        case OpenedURL::Kind::refused:
            break;
        case OpenedURL::Kind::quillmar:
            if (destinations_.isShareLink(u.url, u.host)) {
                openedSomething = destinations_.openShare(u.url) || openedSomething;
            } else if (u.host == "share") {
                // Reached when the host is "share" but the destination does not accept the link as
                // a share link. The reason, if there is one, goes both to the log and into the
                // notice.
                const std::string why = QmrShareOpen::refusalReason(u.url).value_or("");
                qmrReaderLog("share link refused: not a Quillmar share address" +
                             (why.empty() ? std::string() : ": " + why));
                VKNoticeContent card;
                card.title = "That share link could not be opened";
                card.body = why.empty() ? "Open it in your browser instead." : why;
                card.tone = VKNoticeTone::caution;
                card.id = "share-open";
                postNotice(std::move(card));
            } else {
                // An account link leaves the result as it is, so a list holding nothing else
                // answers false.
                destinations_.accountCallback(u.url);
            }
            break;
        case OpenedURL::Kind::file:
            // One file handed twice (a repeated drop, a link and its path) opens once.
            if (std::find(files.begin(), files.end(), u.path) == files.end()) files.push_back(u.path);
            break;
        }
    }
    if (files.empty()) return openedSomething;

    for (size_t i = 0; i < files.size(); ++i)
        qmrReaderLog("open: received " + files[i] + " (" + std::to_string(i + 1) + " of " +
                     std::to_string(files.size()) + ")");
    bool allReaderDocs = std::all_of(files.begin(), files.end(),
                                     [](const std::string& p) { return OpenExts::isReaderDoc(p); });
    // A set goes to the router whole, bypassing handle and its search for a window already showing
    // the document. One file of another kind in the list sends every file through handle instead.
    if (files.size() >= 2 && allReaderDocs) {
        runEngine(files, std::nullopt);
    } else {
        for (const auto& path : files) handle(path);
    }
    // True because files were handed in, even if none of them could be shown.
    return true;
}

void OpeningRoutes::handle(const std::string& path) {
    const std::string e = OpenExts::extensionOf(path);
    const bool folder = OpenExts::isDirectory(path);
    const bool reader = OpenExts::isReaderDoc(path);
    const bool grid = OpenExts::isGridDoc(path);
    const bool handoff = OpenExts::isReaderDoc(path, OpenExts::handoffExts());

    // Folders and unlisted extensions are not counted here, since they end in runEngine, which
    // does its own counting; counting in both places would record one opening twice.
    if (!folder && (e == "pdf" || reader || grid || handoff)) record("doc.open");

    // Tested ahead of the reader and grid branches, so an HTML file gets a web tab even if one of
    // those lists also names it.
    if (!folder && e == "html") {
        destinations_.openWebTab(path);
        return;
    }
    if (!folder && (e == "pdf" || reader)) {
        // A document already open in a reader tab is brought forward rather than loaded again,
        // which leaves that tab's state alone.
        if (auto tab = openReaderWindow(path)) {
            tab->makeKeyAndOrderFront();
            return;
        }
        if (e == "pdf") {
            openReader(path);
            return;
        }
    }
    if (reader) {
        openReader(path);
    } else if (grid) {
        record("doc.grid");
        destinations_.openGrid(path);
    } else if (!handoff) {
        runEngine({path}, std::nullopt);
    } else {
        destinations_.openInDefaultApp(path);
    }
}

std::shared_ptr<OpenTab> OpeningRoutes::openReaderWindow(const std::string& path) const {
    const std::string want = standardized(path);
    for (const auto& tab : host_.windows()) {
        // Tabs without a window are skipped because there is nothing to bring forward.
        if (!tab || !tab->isReader() || tab->windowId() == 0) continue;
        auto sources = tab->sourcePaths();
        // A tab with several sources never matches, even if this document is one of them.
        if (sources.size() == 1 && standardized(sources[0]) == want) return tab;
    }
    return nullptr;
}

std::shared_ptr<OpenTab> OpeningRoutes::keyReview() const {
    if (auto key = host_.keyWindowTab()) return key;
    if (auto main = host_.mainWindowTab()) return main;
    // Walked backwards because the list is in opening order, so the most recently opened visible
    // window wins.
    auto tabs = host_.windows();
    for (auto it = tabs.rbegin(); it != tabs.rend(); ++it)
        if (*it && (*it)->windowId() != 0 && (*it)->windowVisible()) return *it;
    return nullptr;
}

bool OpeningRoutes::openInTabs() {
    ConfigDict cfg = loadConfig();
    auto it = cfg.find("open_in");
    // Only the exact string "window" turns tabs off; a missing key or a value of another type
    // leaves them on. The type is tested before the string is read.
    return !(it != cfg.end() && it->is_string() && it->get<std::string>() == "window");
}

std::shared_ptr<OpenTab> OpeningRoutes::targetTab() {
    auto key = keyReview();
    // An empty tab is returned without touching its loading file, which is why openReader checks
    // for one before converting.
    if (key && !key->hasContent()) return key;

    std::string loading = newLoadingFile();
    auto tab = host_.makeTab(platform::fileURLForPath(loading));
    if (!tab) {
        // Nothing will ever show the page: leave no stray file behind.
        std::error_code ec;
        fs::remove(loading, ec);
        return nullptr;
    }
    tab->setLoadingFile(loading);
    // Grouping needs two distinct windows, so a tab whose window is not made yet is left alone.
    if (openInTabs() && key && !sameWindowMissingOrEqual(*key, *tab)) key->addTabbedWindowAbove(*tab);
    return tab;
}

void OpeningRoutes::openReader(const std::string& path, std::optional<int64_t> page,
                               const std::optional<std::string>& restoreView,
                               const std::vector<std::string>& setPaths,
                               const std::optional<std::string>& verb) {
    // Callers can come here without passing through handle, so the kind is tested again. These
    // exits all come before targetTab, so a document shown elsewhere takes up no reader tab.
    if (OpenExts::isReaderDoc(path, OpenExts::handoffExts())) {
        destinations_.openInDefaultApp(path);
        return;
    }
    if (OpenExts::isGridDoc(path)) {
        destinations_.openGrid(path);
        return;
    }
    const std::string e = OpenExts::extensionOf(path);
    const bool pdf = e == "pdf";
    if (!pdf && !destinations_.convertsToPDF()) {
        destinations_.conversionUnavailable(path);
        return;
    }

    // A converted document joins the recent items once its conversion has
    // something to show (ConvertedOpening); a file that never opens stays out.
    if (pdf) destinations_.recordRecent({path});
    auto tab = targetTab();
    if (!tab) {
        qmrReaderLog("open: no review window to show " + path);
        return;
    }
    // Committed before anything slow starts, so a second document opened
    // meanwhile gets a tab of its own.
    tab->setHasContent(true);
    tab->setIsReader(true);
    tab->setSourcePaths({path});
    // A list of one is stored as empty, which also clears a set left from before: the tab's rule
    // is two or more members or none.
    tab->setSetPaths(setPaths.size() >= 2 ? setPaths : std::vector<std::string>{});
    tab->setPendingViewRestore(restoreView);
    if (restoreView) qmrReaderLog("view restore: queued " + firstCharacters(*restoreView, 60));
    tab->stampLoadedFile(path);
    // Without a window there is nothing to title or raise; the stored state above is set either
    // way.
    if (tab->windowId() != 0) {
        tab->setRepresentedFile(path);
        tab->setTitle(lastComponent(path));
        tab->syncTitleVisibility();
        tab->makeKeyAndOrderFront();
    }

    if (!pdf) {
        // A new tab brings its loading file from targetTab, but a reused empty one may have none.
        if (!tab->loadingFile()) tab->setLoadingFile(newLoadingFile());
        tab->showSpinner();
        if (OpenExts::editorProbeExts().contains(e)) destinations_.editProbe(tab, path);
        destinations_.convertToPDF(tab, path, page, verb);
        return;
    }

    tab->markPdfEditable();
    // The snapshot is requested before the reader gets the document.
    snapshotVersionFile(path);
    // The annotation copy is served when there is one, but the original path still goes into the
    // address beside it. Stale copies are only counted for the log.
    const std::string served = annotSidecarExists(path) ? annotSidecarPath(path) : path;
    auto stale = annotStaleSidecars(path);
    if (!stale.empty() && served == path)
        qmrReaderLog("annotations: " + std::to_string(stale.size()) + " stale sidecar(s) for " +
                     lastComponent(path) + ", serving the current document");

    if (auto address = host_.readerURL(served, path, page, verb)) {
        tab->loadReader(*address);
        return;
    }
    // The tab keeps its state and its page; the person learns why nothing shows.
    qmrReaderLog("open: no reader address for " + path);
    VKNoticeContent card;
    card.title = "That document could not be opened";
    card.body = "\u201C" + lastComponent(path) +
                "\u201D could not be loaded into the reader. The file was not changed.";
    card.tone = VKNoticeTone::negative;
    card.id = "open-failed";
    postNotice(std::move(card));
}

void OpeningRoutes::runEngine(const std::vector<std::string>& paths,
                              const std::optional<std::string>& mode) {
    // An explicit mode skips the routing by document kind and the agent check below. Only "single"
    // and "rank" are counted; "flip" goes through uncounted.
    if (mode) {
        if (*mode == "single") record("folder.sort");
        if (*mode == "rank") record("folder.rank");
        destinations_.openReviewDirect(paths, mode);
        return;
    }
    // Each kind is recorded at most once per call: three files and two folders give one "doc.open"
    // and one "folder.review". Paths that do not exist count as neither.
    if (!host_.agentIsOpening()) {
        bool anyFile = false, anyFolder = false;
        for (const auto& p : paths) {
            std::error_code ec;
            if (!fs::exists(p, ec)) continue;
            if (OpenExts::isDirectory(p)) anyFolder = true;
            else anyFile = true;
        }
        if (anyFile) record("doc.open");
        if (anyFolder) record("folder.review");
    }
    if (paths.size() == 1) {
        const std::string& p = paths[0];
        if (OpenExts::isReaderDoc(p)) {
            openReader(p);
        } else if (OpenExts::isGridDoc(p)) {
            record("doc.grid");
            destinations_.openGrid(p);
        } else if (OpenExts::isReaderDoc(p, OpenExts::handoffExts())) {
            destinations_.openInDefaultApp(p);
        } else {
            destinations_.openReviewDirect(paths, std::nullopt);
        }
        return;
    }
    // The test for an empty list is needed because all_of is true over nothing; an empty list
    // therefore goes to a review run, not to a document set.
    bool allReaderDocs = !paths.empty() &&
                         std::all_of(paths.begin(), paths.end(),
                                     [](const std::string& p) { return OpenExts::isReaderDoc(p); });
    if (allReaderDocs) destinations_.openDocumentSet(paths);
    else destinations_.openReviewDirect(paths, std::nullopt);
}

void OpeningRoutes::pick(const std::optional<std::string>& mode) {
    auto chosen = host_.chooseFolders("Review", std::nullopt);
    // No value means the panel was cancelled, so nothing is counted or opened.
    if (!chosen) return;
    runEngine(*chosen, mode);
}

bool OpeningRoutes::joinFolderReview(OpenTab* key, const std::vector<std::string>& chosen,
                                     const std::function<void(const std::vector<std::string>&)>& recordRecent) {
    // False tells the caller that nothing was done and the folders are still its to open.
    if (!key || !key->hasContent() || !key->isFolderReview()) return false;
    auto merged = key->sourcePaths();
    const size_t before = merged.size();
    for (const auto& p : chosen)
        if (std::find(merged.begin(), merged.end(), p) == merged.end()) merged.push_back(p);
    // True with no reload: the folders are already in view, so the request is met. With sources A,
    // B and chosen B, C, the merged list is A, B, C and the review reloads; with only B chosen it
    // stops here.
    if (merged.size() == before) return true;
    if (recordRecent) recordRecent(chosen);
    key->loadReview(merged, std::nullopt);
    return true;
}

void OpeningRoutes::addFoldersToReview() {
    auto chosen = host_.chooseFolders("Add", std::string(kAddFoldersMessage));
    if (!chosen || chosen->empty()) return;
    // Looked up after the modal panel closes, so the choice reflects the windows as they are then.
    auto key = keyReview();
    if (joinFolderReview(key.get(), *chosen,
                         [this](const std::vector<std::string>& paths) { destinations_.recordRecent(paths); }))
        return;
    // Reached when no folder review could take the folders; they then open by the usual routing,
    // without a mode.
    runEngine(*chosen, std::nullopt);
}
