/*
 * Forwards the opening routes' calls to one ReviewWC, which holds all the state; the tab itself
 * keeps only a weak reference. Each call locks that reference once and keeps the resulting shared
 * pointer until it returns, so the controller cannot be destroyed halfway through. When the
 * controller is gone, setters and commands do nothing, and getters answer false, zero, an empty
 * list or no value. Methods that need the window or the web view test those separately, because a
 * live controller may lack either.
 */
#include "app/shell/ReviewOpenTab.h"

#include "app/review/core/ReviewWC.h"
#include "app/shell/TabLabelHealer.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/TabGroup.h"

#include <algorithm>

ReviewOpenTab::ReviewOpenTab(std::weak_ptr<ReviewWC> controller) : controller_(std::move(controller)) {}

// Answers 0 unless the controller, its window and the window's tab group are all there.
platform::WindowId ReviewOpenTab::windowId() const {
    // Each tab is a window of its own to the routes; a closed one has none.
    auto wc = controller();
    return wc && wc->window() && wc->window()->group() ? wc->window()->tabId() : 0;
}

// Visible here means placed in a tab group and not miniaturized. Whether the tab is the selected
// one is not tested, so a tab behind another counts as well.
bool ReviewOpenTab::windowVisible() const {
    auto wc = controller();
    return wc && wc->window() && wc->window()->group() && !wc->window()->isMiniaturized();
}

bool ReviewOpenTab::hasContent() const {
    auto wc = controller();
    return wc && wc->hasContent;
}

void ReviewOpenTab::setHasContent(bool value) {
    if (auto wc = controller()) wc->hasContent = value;
}

bool ReviewOpenTab::isReader() const {
    auto wc = controller();
    return wc && wc->isReader;
}

void ReviewOpenTab::setIsReader(bool value) {
    if (auto wc = controller()) wc->isReader = value;
}

// Decided by exclusion: whatever carries none of these flags is a folder review. hasContent plays
// no part, so a window that has loaded nothing yet also answers true.
bool ReviewOpenTab::isFolderReview() const {
    auto wc = controller();
    return wc && !wc->isReader && !wc->isOrganize && !wc->isBates && !wc->isRedact && !wc->isTimeline &&
           !wc->isCompareIntake;
}

std::vector<std::string> ReviewOpenTab::sourcePaths() const {
    auto wc = controller();
    return wc ? wc->sourcePaths : std::vector<std::string>{};
}

void ReviewOpenTab::setSourcePaths(std::vector<std::string> paths) {
    if (auto wc = controller()) wc->sourcePaths = std::move(paths);
}

std::vector<std::string> ReviewOpenTab::setPaths() const {
    auto wc = controller();
    return wc ? wc->setPaths : std::vector<std::string>{};
}

void ReviewOpenTab::setSetPaths(std::vector<std::string> paths) {
    if (auto wc = controller()) wc->setPaths = std::move(paths);
}

std::optional<std::string> ReviewOpenTab::loadingFile() const {
    auto wc = controller();
    return wc ? wc->loadingFile : std::nullopt;
}

void ReviewOpenTab::setLoadingFile(std::optional<std::string> path) {
    if (auto wc = controller()) wc->loadingFile = std::move(path);
}

void ReviewOpenTab::setPendingViewRestore(std::optional<std::string> view) {
    if (auto wc = controller()) wc->pendingViewRestore = std::move(view);
}

// Sets the probe's answer together with the edit flag and drops earlier reasons, so an editable
// document does not keep an explanation of why it was not. Unlike setEditProbe, this does not push
// the state to the page.
void ReviewOpenTab::markPdfEditable() {
    if (auto wc = controller()) {
        wc->isPdfEdit = true;
        wc->editProbeEditable = true;
        wc->editProbeWhy.clear();
    }
}

void ReviewOpenTab::makeKeyAndOrderFront() {
    auto wc = controller();
    if (wc && wc->window()) wc->window()->makeKeyAndOrderFront();
}

void ReviewOpenTab::closeWindow() {
    // Through the window's own close, so a reader writes what it still holds first.
    auto wc = controller();
    if (wc && wc->window()) wc->window()->performClose();
}

// Both tabs must be ReviewOpenTabs with a live window, and this one must already be in a group;
// otherwise nothing moves.
void ReviewOpenTab::addTabbedWindowAbove(OpenTab& other) {
    auto wc = controller();
    auto* theirs = dynamic_cast<ReviewOpenTab*>(&other);
    auto them = theirs ? theirs->controller() : nullptr;
    if (!wc || !them || !wc->window() || !them->window()) return;
    platform::TabGroup* group = wc->window()->group();
    if (!group) return;
    // Right after this tab in the bar, as a tab added to a window would be.
    auto tabs = group->tabs();
    auto mine = std::find(tabs.begin(), tabs.end(), wc->window());
    // With tabs A, B, C and this tab being B, the position is 1 + 1 = 2, between B and C. If the
    // group does not list this window, the other tab goes to the end.
    size_t index = mine == tabs.end() ? tabs.size() : static_cast<size_t>(mine - tabs.begin()) + 1;
    group->insert(them->window(), index);
}

void ReviewOpenTab::setRepresentedFile(const std::string& path) {
    auto wc = controller();
    if (wc && wc->window()) wc->window()->setRepresentedPath(path);
}

void ReviewOpenTab::setTitle(const std::string& title) {
    auto wc = controller();
    if (wc && wc->window()) wc->window()->setTitle(title);
}

void ReviewOpenTab::syncTitleVisibility() {
    auto wc = controller();
    if (wc && wc->window()) TabLabelHealer::syncTitleVisibility(*wc->window());
}

void ReviewOpenTab::stampLoadedFile(const std::string& path) {
    if (auto wc = controller()) wc->stampLoadedFile(path);
}

// Loads the file named by loadingFile, so setLoadingFile has to come first; with no file set the
// current page stays.
void ReviewOpenTab::showSpinner() {
    auto wc = controller();
    if (!wc || !wc->web || !wc->loadingFile) return;
    wc->loadPage(platform::fileURLForPath(*wc->loadingFile));
}

void ReviewOpenTab::loadReader(const std::string& address) {
    if (auto wc = controller()) wc->loadReader(address);
}

void ReviewOpenTab::loadReview(const std::vector<std::string>& paths,
                               const std::optional<std::string>& mode) {
    if (auto wc = controller()) wc->loadReview(paths, mode);
}

// Bates and redact clear isOrganize, so a tab that was marked as an organize tab before does not
// keep both flags.
void ReviewOpenTab::markTool(ToolKind kind) {
    auto wc = controller();
    if (!wc) return;
    wc->hasContent = true;
    wc->isReader = false;
    switch (kind) {
    case ToolKind::organize:
        wc->isOrganize = true;
        break;
    case ToolKind::bates:
        wc->isBates = true;
        wc->isOrganize = false;
        break;
    case ToolKind::redact:
        wc->isRedact = true;
        wc->isOrganize = false;
        break;
    }
}

void ReviewOpenTab::markGrid() {
    if (auto wc = controller()) {
        wc->hasContent = true;
        wc->isReader = false;
        wc->isGrid = true;
    }
}

// Clears isGrid, so a tab first marked as a grid becomes an office tab only.
void ReviewOpenTab::markOffice() {
    if (auto wc = controller()) {
        wc->hasContent = true;
        wc->isReader = false;
        wc->isGrid = false;
        wc->isOffice = true;
    }
}

void ReviewOpenTab::setGridJSON(std::string json) {
    if (auto wc = controller()) wc->gridJSON = std::move(json);
}

// Both fields are stored before the push, so the page gets the new answer together with its
// reasons.
void ReviewOpenTab::setEditProbe(bool editable, std::vector<std::string> why) {
    auto wc = controller();
    if (!wc) return;
    wc->editProbeEditable = editable;
    wc->editProbeWhy = std::move(why);
    wc->pushEditState();
}

// The page load starts whether or not `readable` is given; the path is allowed only when the
// controller has a documents object to allow it on.
void ReviewOpenTab::loadPage(const std::string& url, const std::optional<std::string>& readable) {
    auto wc = controller();
    if (!wc) return;
    wc->loadPage(url);
    if (auto docs = wc->documents(); docs && readable) docs->allow(*readable);
}

void ReviewOpenTab::pushSetState() {
    if (auto wc = controller()) wc->pushSetState();
}

void ReviewOpenTab::evaluate(const std::string& script) {
    auto wc = controller();
    if (wc && wc->web) wc->web->evaluateJavaScript(script);
}

// Compares identity, not address or content. Without a web view the pointer is null and matches no
// page.
bool ReviewOpenTab::showsPage(const platform::WebView& page) const {
    auto wc = controller();
    return wc && wc->web.get() == &page;
}
