// The delegate's side of the review windows' life: the window list they
// leave, the coalesced open-tab snapshot and the closed-tab stack.
#include "app/review/core/QmrScoreAsk.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/SystemAppearance.h"
#include "app/shell/TabLabelHealer.h"
#include "app/update/QmrLiveWork.h"

#include <algorithm>
#include <chrono>

namespace {
constexpr size_t kClosedTabsKept = 20;
}

void AppDelegate::attachReviewWindows() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    ReviewLifecycleHost host = reviewLifecycleHost();
    host.appDelegate = true;
    host.schemePushJS = [](bool pages) { return SystemAppearance::schemePushJS(pages); };
    host.leaveWindows = [weak](ReviewWC& window) {
        if (auto self = weak.lock())
            std::erase_if(self->windows, [&window](const auto& wc) { return wc.get() == &window; });
    };
    host.windows = [weak] {
        auto self = weak.lock();
        return self ? self->windows : std::vector<std::shared_ptr<ReviewWC>>{};
    };
    host.scheduleOpenTabsWrite = [weak] {
        if (auto self = weak.lock()) self->scheduleOpenTabsWrite();
    };
    host.scheduleTabLabelHeal = [](platform::TabWindow& window) { TabLabelHealer::scheduleHeal(window); };
    host.syncTitleVisibility = [](platform::TabWindow& window) { TabLabelHealer::syncTitleVisibility(window); };
    host.recordClosedTab = [weak](ReviewWC& window) {
        if (auto self = weak.lock()) self->recordClosedTab(window);
    };
    host.pinnedJSON = [] { return pinnedJSON(); };
    // The record of live work that holds update installs follows each
    // window's unsaved edits, and lets the window go when it closes.
    host.noteEditorDirty = [](ReviewWC& window, bool dirty) {
        QmrLiveWork::noteEditorDirty(&window, dirty);
    };
    host.forgetLiveWork = [](ReviewWC& window) { QmrLiveWork::forget(&window); };
    setReviewLifecycleHost(std::move(host));
    // The score ask hears the pages' card messages and wins, and shows its
    // card in the front review window while this application is active.
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.scoreAsk = [](ReviewWC&, const nlohmann::json& body) { QmrScoreAsk::handle(body); };
    bridge.scoreAskRecordWin = [](const std::string& source) { QmrScoreAsk::recordWin(source); };
    setReviewBridgeHost(std::move(bridge));
    QmrScoreAsk::Host scoreAsk = QmrScoreAsk::host();
    scoreAsk.application = [weak]() -> platform::Application* {
        auto self = weak.lock();
        return self ? &self->app_ : nullptr;
    };
    scoreAsk.frontPage = [weak]() -> std::shared_ptr<platform::WebView> {
        auto self = weak.lock();
        auto front = self ? self->frontReviewWC() : nullptr;
        return front ? front->web : nullptr;
    };
    QmrScoreAsk::setHost(std::move(scoreAsk));
    attachReviewRuns();
    attachHistoryVerbs();
    attachWordCommands();
    attachLinkVerbs();
    attachDefaultVerbs();
    // The pages' way to the permission guide.
    ReviewVerbs::install("finderext", [weak](const ReviewCommand&) {
        if (auto self = weak.lock()) self->services().presentPermissionWizard();
    });
    // The welcome page's "Settings…" and the file-access note.
    ReviewVerbs::install("prefs", [weak](const ReviewCommand&) {
        if (auto self = weak.lock()) self->showSettings();
    });
    ReviewVerbs::install("fda", [weak](const ReviewCommand&) {
        if (auto self = weak.lock()) self->grantFullDiskAccess();
    });
}

void AppDelegate::scheduleOpenTabsWrite() {
    if (openTabsWritePending) return;
    openTabsWritePending = true;
    double wait = std::chrono::duration<double>(ReviewLifecycleDelay::openTabsWrite).count();
    scheduleAfter(wait, [](AppDelegate& d) {
        d.openTabsWritePending = false;
        d.services_->writeOpenTabs(false, false);
    });
}

void AppDelegate::recordClosedTab(const ReviewWC& window) {
    auto row = services_->restorableTab(window);
    if (!row) return;
    closedTabs.push_back(std::move(*row));
    if (closedTabs.size() > kClosedTabsKept)
        closedTabs.erase(closedTabs.begin(),
                         closedTabs.begin() + static_cast<long>(closedTabs.size() - kClosedTabsKept));
    services_->saveClosedTabs(closedTabs);
}
