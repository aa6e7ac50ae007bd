// Sign runs: documents signed one after another in one review window. The
// window keeps the run (signRunPaths, signRunIndex); the reader page is told
// its place in the run through the reader address and steps with
// "signrunnext" and "signrunprev".
#include "app/menus/opening/OpenDestinations.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/TabLabelHealer.h"
#include "app/support/AnnotSidecars.h"
#include "app/support/GeneratedPages.h"
#include "app/support/OpenExts.h"
#include "app/support/ReaderLog.h"
#include "app/support/VersionStore.h"
#include "platform/web/TabWindow.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string runFileName(const std::string& path) { return fs::path(path).filename().string(); }

// The window still shows run document `index` at `path` (a step taken while a
// conversion ran makes its answer stale).
bool stillAt(const ReviewWC& window, long long index, const std::string& path) {
    // Both bounds are tested before the subscript. Comparing the path as well as the index also
    // rejects a window that has since been given another run, where the same position holds a
    // different document.
    return window.signRunIndex == index && index >= 0 &&
           static_cast<size_t>(index) < window.signRunPaths.size() && window.signRunPaths[index] == path;
}

} // namespace

std::string AppDelegate::signRunTitle(const std::string& path, long long index, size_t total) {
    return runFileName(path) + " \u00B7 signing " + std::to_string(index + 1) + " of " + std::to_string(total);
}

// Keeps only the documents the reader takes. A single one opens as an ordinary reader document, so
// the run state is set only for two or more.
void AppDelegate::openSignRun(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const auto& path : paths)
        if (OpenExts::isReaderDoc(path)) kept.push_back(path);
    if (kept.empty()) return;
    if (kept.size() == 1) {
        services_->openReader(kept.front());
        return;
    }
    // Runs before a window is chosen, so the documents are recorded even if the run then finds no
    // window.
    recordRecent(kept);
    // The opening routes' choice of window: the key review window while it
    // shows nothing, else a new one on a loading page, tabbed as documents are.
    ShellOpenRoutesHost host(windows, [this] { return agentIsOpening; });
    OpenDestinations destinations;
    auto tab = std::dynamic_pointer_cast<ReviewOpenTab>(OpeningRoutes(host, destinations).targetTab());
    auto window = tab ? tab->controller() : nullptr;
    if (!window) {
        qmrReaderLog("sign run: no review window to show " + runFileName(kept.front()));
        return;
    }
    // Both run fields must be set before loadSignRunDoc, which takes its document from them alone.
    // The paths are moved, so kept is not to be read after this.
    window->signRunPaths = std::move(kept);
    window->signRunIndex = 0;
    loadSignRunDoc(*window);
}

void AppDelegate::stepSignRun(ReviewWC& window, long long step) {
    if (window.signRunPaths.empty()) return;
    const long long next = window.signRunIndex + step;
    // A step past either end leaves the window as it is: in a run of 3, index 2 plus 1 gives 3 and
    // is refused.
    if (next < 0 || next >= static_cast<long long>(window.signRunPaths.size())) return;
    window.signRunIndex = next;
    loadSignRunDoc(window);
}

void AppDelegate::loadSignRunDoc(ReviewWC& window) {
    const auto& run = window.signRunPaths;
    const long long total = static_cast<long long>(run.size());
    // Each pass either leaves the loop or raises the index by one, so it ends. The error_code form
    // of exists does not throw; a path that cannot be checked counts as gone.
    for (;;) {
        const long long index = window.signRunIndex;
        if (index < 0 || index >= total) return;
        std::error_code ec;
        if (fs::exists(run[index], ec)) break;
        qmrReaderLog("sign run: " + runFileName(run[index]) + " is gone, skipping");
        if (index + 1 >= total) return;
        window.signRunIndex = index + 1;
    }
    // Read again because the loop may have moved the index past missing files. The path is copied,
    // since the conversion callback can outlive this call.
    const long long index = window.signRunIndex;
    const std::string path = run[index];
    const bool pdf = OpenExts::extensionOf(path) == "pdf";

    window.hasContent = true;
    window.isReader = true;
    // A window reused from another mode must drop that mode's flags, as the reader flag alone does
    // not clear them.
    window.isGrid = window.isTimeline = window.isOrganize = window.isRedact = false;
    window.sourcePaths = {path};
    window.stampLoadedFile(path);
    window.isPdfEdit = pdf;
    window.editProbeEditable = pdf;
    window.editProbeWhy.clear();
    if (pdf) snapshotVersionFile(path);

    if (const auto& tab = window.window()) {
        tab->setRepresentedPath(path);
        tab->setTitle(signRunTitle(path, index, run.size()));
        TabLabelHealer::syncTitleVisibility(*tab);
        tab->makeKeyAndOrderFront();
    }

    ReaderRunContext context;
    context.index = index;
    context.total = total;
    context.name = runFileName(path);
    context.replay = window.signApplyPending;
    // Only documents after this one are compared: at index 1 of 5, those at 2, 3 and 4. On the
    // last document the range is empty. While a sign-apply is pending the count is not computed.
    if (!window.signApplyPending) {
        std::vector<std::string> later(run.begin() + index + 1, run.end());
        context.same = static_cast<int64_t>(ReviewWC::sameFormCopies(path, later).size());
    }

    // Captures copies because it may run after this method has returned. The served file is what
    // the reader loads, while path still names the run's own document.
    auto show = [context, path](ReviewWC& shown, const std::string& served) {
        if (auto address = readerURL(served, path, std::nullopt, std::string("fill"), context, false))
            shown.loadReader(*address);
        else
            qmrReaderLog("sign run: no reader address for " + context.name);
    };
    // A PDF with an annotation sidecar is served from the sidecar, and needs no conversion, so it
    // is shown at once.
    if (pdf) {
        show(window, annotSidecarExists(path) ? annotSidecarPath(path) : path);
        return;
    }
    // Other documents reach the reader as a PDF made from them.
    ReviewBridgeHost& bridge = reviewBridgeHost();
    if (!bridge.convertToPDF) return;
    if (!window.loadingFile) window.loadingFile = newLoadingFile();
    if (bridge.showSpinner) bridge.showSpinner(window);
    std::weak_ptr<ReviewWC> weak = window.weak_from_this();
    bridge.convertToPDF(path, [weak, index, path, show](std::optional<std::string> converted) {
        auto self = weak.lock();
        // The answer is dropped if the window has closed or moved on: a conversion started at
        // index 1 that ends when the window is at index 2 must not replace the newer document.
        if (!self || !stillAt(*self, index, path)) return;
        if (converted)
            show(*self, *converted);
        else
            qmrReaderLog("sign run: " + runFileName(path) + " could not be converted for the reader");
    });
}
