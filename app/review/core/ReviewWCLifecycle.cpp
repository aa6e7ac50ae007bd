// A review window over its life: what a finished page load is told, the
// window title, coming forward, the close gates and the tear-down, and the
// window's own defaults for the lifecycle host. The web view and the tab call
// in through the handlers attachLifecycle() sets, each holding the window
// weakly.
#include "app/review/core/ReviewLifecycle.h"

#include "app/library/identity/DocIdentity.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/FileEventSource.h"
#include "app/review/core/PageFunctions.h"
#include "app/review/core/PageUnsavedWork.h"
#include "app/review/core/ReaderViewScript.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/core/SpeechSynthesizer.h"
#include "app/review/core/TabLabelRepairNotice.h"
#include "app/support/ProcessValues.h"
#include "app/support/ReaderLog.h"
#include "platform/Paths.h"
#include "platform/url/UrlComponents.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <set>

namespace Dispatch = platform::Dispatch;

namespace {

ReviewLifecycleHost &lifecycleStorage() {
    static ReviewLifecycleHost host;
    return host;
}

// Runs a service when one is installed; an empty one does nothing.
template <class F, class... A> void run(const F &service, A &&...args) {
    if (service)
        service(std::forward<A>(args)...);
}

// Runs `step` on the main queue after `delay` when the window still exists.
void later(const std::weak_ptr<ReviewWC> &weak, platform::Duration delay,
           std::function<void(ReviewWC &)> step) {
    Dispatch::asyncAfter(Dispatch::main(), delay, [weak, step = std::move(step)] {
        if (auto self = weak.lock())
            step(*self);
    });
}

constexpr const char *kFlushJS =
    "(function(){try{return (window.__qmrFlush&&window.__qmrFlush())?1:0}catch(e){return 0}})()";

// Windows asking whether unsaved form entries may go: a second close while
// the question is up waits for its answer instead of asking again.
std::set<const ReviewWC *> &askingToClose() {
    static std::set<const ReviewWC *> windows;
    return windows;
}

// Values typed into a form live only in the page until "Save form" writes
// them into the file; closing drops them, so the person is asked first.
bool mayDropFormEntries(ReviewWC &wc, const std::vector<std::string> &unsaved) {
    if (std::find(unsaved.begin(), unsaved.end(), "form entries") == unsaved.end())
        return true;
    const std::string doc = wc.sourcePaths.empty() ? std::string() : wc.sourcePaths.front();
    const std::string name = doc.substr(doc.find_last_of('/') + 1);
    void *parent = wc.window() ? reinterpret_cast<void *>(wc.window()->hostWindow()) : nullptr;
    const bool drop = QMMenuKit::confirm(
        "Close \u201c" + name + "\u201d without saving your form entries?",
        "The values you typed are not in the file yet. Closing drops them, and the file keeps its "
        "own values. To keep them, choose Cancel, then Save form.",
        "Close Without Saving", "Cancel", true, false, parent);
    qmrReaderLog(std::string("close with unsaved form entries: ") + name +
                 (drop ? ": closed without saving" : ": kept open"));
    return drop;
}

// The passes of drag stripping in drag mode 2: at once and after the page
// has had time to settle.
const double kDragStripPasses[] = {0.3, 0.9, 1.8};

} // namespace

// The window's own state pushes, theme audit, watching, polling, drag
// stripping and synthesizer stand in for the steps nobody else fills.
static void fillDefaults(ReviewLifecycleHost &host) {
    if (!host.pushPageState)
        host.pushPageState = [](ReviewWC &wc, platform::WebView &page) {
            wc.pushEditState();
            wc.pushWordButton();
            wc.pushSetState();
            wc.pushSignatureVault();
            if (wc.web && wc.web.get() == &page)
                wc.pushSignedSignatures(wc.web);
            wc.injectFDABanner();
        };
    if (!host.auditTheme)
        host.auditTheme = [](ReviewWC &wc, const std::string &reason) {
            wc.auditTheme(reason, 0, {});
        };
    if (!host.startWatching)
        host.startWatching = [](ReviewWC &wc) { wc.startWatching(); };
    if (!host.stopWatching)
        host.stopWatching = [](ReviewWC &wc) { wc.stopWatching(); };
    if (!host.startReaderPoll)
        host.startReaderPoll = [](ReviewWC &wc) { wc.startReaderPoll(); };
    if (!host.stripWebDrag)
        host.stripWebDrag = [](ReviewWC &wc) { wc.stripWebDrag(); };
    if (!host.stopSpeaking)
        host.stopSpeaking = [](ReviewWC &wc) {
            if (wc.speaker)
                wc.speaker->stop();
        };
}

ReviewLifecycleHost &reviewLifecycleHost() {
    static const bool filled = (fillDefaults(lifecycleStorage()), true);
    (void)filled;
    return lifecycleStorage();
}
void setReviewLifecycleHost(ReviewLifecycleHost host) {
    fillDefaults(host);
    lifecycleStorage() = std::move(host);
}

void ReviewWC::attachLifecycle() {
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    if (web) {
        web->setLoadFinishedHandler([weak](const std::string &url) {
            auto self = weak.lock();
            if (!self)
                return;
            // Which page a tab shows, by its file name only (never a query,
            // which may name the document's folder).
            if (!self->isWebTab) {
                auto parts = platform::UrlComponents::split(url);
                std::string page = parts ? platform::Paths::lastPathComponent(parts->path) : "";
                qmrReaderLog("page loaded: window " + self->bridgeId + ": " + page);
            }
            self->pageFinished();
        });
        web->setTitleChangedHandler([weak](const std::string &) {
            if (auto self = weak.lock())
                self->titleChanged();
        });
    }
    if (!window_)
        return;
    window_->setBecameKeyHandler([weak] {
        if (auto self = weak.lock())
            self->windowDidBecomeKey();
    });
    window_->setShouldCloseHandler([weak] {
        auto self = weak.lock();
        return !self || self->windowShouldClose();
    });
    window_->setWillCloseHandler([weak] {
        if (auto self = weak.lock())
            self->windowWillClose();
    });
    TabLabelRepairNotice::observe(*window_, weak, [weak](const nlohmann::json &userInfo) {
        if (auto self = weak.lock())
            self->tabLabelRepaired(userInfo);
    });
}

void ReviewWC::pageFinished() {
    // An outside page is told nothing of the application.
    if (!web || isWebTab)
        return;
    // A page that just loaded has no reading mode up: the display no longer
    // needs keeping awake for the one before it.
    endAwake(readAwake);
    const ReviewLifecycleHost &host = reviewLifecycleHost();
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    platform::WebView &page = *web;
    auto js = [&page](const std::string &script) { page.evaluateJavaScript(script); };

    if (host.appDelegate && host.schemePushJS)
        js(host.schemePushJS(isReader));
    if (host.appDelegate && isReader)
        later(weak, ReviewLifecycleDelay::themeAuditAfterLoad,
              [](ReviewWC &self) { run(reviewLifecycleHost().auditTheme, self, "after load"); });
    js(std::string("try{window.QMR_REDACT=") + (kBrand.has("redact") ? "true" : "false") +
       "}catch(e){}");
    bool claimsImages =
        host.appDelegate && host.claimedDefaultAppTypes && host.claimedDefaultAppTypes().size() > 1;
    js("try{window.QMR_BRAND_NAME=" + BridgeValues::quote(kBrand.name) +
       ";window.QMR_BRAND_DOMAIN=" + BridgeValues::quote(kBrand.domain) +
       ";window.QMR_CLAIMS_IMAGES=" + (claimsImages ? "true" : "false") + "}catch(e){}");
    js("try{window.QMR_DEFAULT_OK=1}catch(e){}");
    if (isReader && sourcePaths.size() == 1)
        js("window.__qmrVerbCompareable&&__qmrVerbCompareable(true)");
    run(host.pushPageState, *this, page);
    PageFunctions::ask(*this);
    if (host.appDelegate)
        js("if(window.qmrSetPinned){try{qmrSetPinned(" +
           (host.pinnedJSON ? host.pinnedJSON() : "[]") + ")}catch(e){}}");
    // Reloading what is already watched keeps the watcher running.
    if (hasContent && !sourcePaths.empty() && sourcePaths != watchedPaths) {
        watchedPaths = sourcePaths;
        run(host.startWatching, *this);
    }
    if (isReader)
        run(host.startReaderPoll, *this);
    if (kDragMode == 2) {
        run(host.stripWebDrag, *this);
        for (double at : kDragStripPasses)
            later(weak, platform::seconds(at),
                  [](ReviewWC &self) { run(reviewLifecycleHost().stripWebDrag, self); });
    }
}

void ReviewWC::titleChanged() {
    if (!window_ || !web)
        return;
    // A document window keeps the title of its file; a tool page names itself.
    // A draft timeline is named by the application ("Draft Timeline · n
    // drafts"): its waiting page's title can arrive after that name was set.
    std::string title = web->title();
    if (window_->representedPath().empty() && !title.empty() && !isTimeline)
        window_->setTitle(title);
    run(reviewLifecycleHost().syncTitleVisibility, *window_);
}

void ReviewWC::windowDidBecomeKey() {
    const ReviewLifecycleHost &host = reviewLifecycleHost();
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    if (window_)
        run(host.scheduleTabLabelHeal, *window_);
    later(weak, ReviewLifecycleDelay::cameForward,
          [](ReviewWC &self) { self.checkIdentity("tab came forward"); });
    if (isReader)
        later(weak, ReviewLifecycleDelay::cameForward, [](ReviewWC &self) {
            run(reviewLifecycleHost().auditTheme, self, "tab came forward");
        });
    run(host.scheduleOpenTabsWrite);
}

bool ReviewWC::windowShouldClose() {
    if (!isReader || readerClosing || !web)
        return true;
    const ReviewLifecycleHost &host = reviewLifecycleHost();
    std::weak_ptr<ReviewWC> weak = weak_from_this();

    // Sent before the editor gate, so a close the person then cancels still
    // refreshes the view a reopened tab comes back to.
    web->evaluateJavaScript(kCaptureViewJS, [weak](const platform::ScriptResult &result) {
        auto self = weak.lock();
        if (self && result.ok && result.value.is_string() &&
            result.value.get<std::string>() != "null")
            self->lastViewState = result.value.get<std::string>();
    });

    if (editorHost && editorDirty) {
        auto choice =
            host.editorSavePrompt ? host.editorSavePrompt(*this) : EditorSaveChoice::cancel;
        switch (choice) {
        case EditorSaveChoice::save:
            if (!host.saveEditorDocNow || !host.saveEditorDocNow(*this))
                return false;
            break;
        case EditorSaveChoice::discard:
            editorDirty = false;
            run(host.noteEditorDirty, *this, false);
            break;
        case EditorSaveChoice::cancel:
            return false;
        }
    }

    // Form entries the file does not hold yet are asked about; other work
    // the page has not written yet (annotations) is written, and the window
    // goes once it is, or after a moment.
    if (askingToClose().count(this))
        return false;
    askingToClose().insert(this);
    web->evaluateJavaScript(
        kUnsavedWorkJS, [weak, me = this](const platform::ScriptResult &result) {
            auto self = weak.lock();
            if (!self) {
                askingToClose().erase(me);
                return;
            }
            const bool go = self->readerClosing || mayDropFormEntries(*self, unsavedWorkOf(result));
            askingToClose().erase(me);
            if (!go || self->readerClosing)
                return;
            self->flushPageWork(ReviewLifecycleDelay::flushGrace, [weak] {
                auto self = weak.lock();
                if (self && !self->readerClosing)
                    self->closeNow();
            });
        });
    return false;
}

void ReviewWC::flushPageWork(platform::Duration grace, std::function<void()> settled) {
    // Runs once, and lets go of `settled` then (it may hold the window).
    auto pending = std::make_shared<std::function<void()>>(std::move(settled));
    auto settle = [pending] {
        if (auto step = std::exchange(*pending, nullptr))
            step();
    };
    if (!web) {
        settle();
        return;
    }
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    web->evaluateJavaScript(kFlushJS, [weak, grace, settle](const platform::ScriptResult &result) {
        auto self = weak.lock();
        bool hadWork = result.ok && result.value.is_number() && result.value.get<double>() == 1;
        if (!self || !hadWork) {
            settle();
            return;
        }
        // Held strongly: the page's work is waited for even if everything
        // else let go of the window.
        Dispatch::asyncAfter(Dispatch::main(), grace, [self, settle] {
            (void)self;
            settle();
        });
        // Annotations are the work that can be taken at once; other work
        // has the grace.
        self->takeWorkingAnnotations([settle](bool handled) {
            if (handled)
                settle();
        });
    });
}

void ReviewWC::flushPagesBeforeQuit(const std::vector<std::shared_ptr<ReviewWC>> &windows,
                                    platform::Duration grace) {
    auto waiting = std::make_shared<size_t>(0);
    for (const auto &wc : windows) {
        if (!wc || !wc->isReader || !wc->web || wc->readerClosing)
            continue;
        ++*waiting;
        wc->flushPageWork(grace, [waiting] { --*waiting; });
    }
    const auto &runLoopUntil = reviewWCHost().runLoopUntil;
    if (*waiting && runLoopUntil)
        runLoopUntil([waiting] { return *waiting == 0; }, grace);
}

void ReviewWC::closeNow() {
    readerClosing = true;
    if (window_)
        window_->close();
}

void ReviewWC::windowWillClose() {
    const ReviewLifecycleHost &host = reviewLifecycleHost();
    run(host.forgetLiveWork, *this);
    // A load that never painted is recorded as failed.
    if (openSpan)
        StallLedger::end(*std::exchange(openSpan, std::nullopt), false);
    if (paintSpan)
        StallLedger::end(*std::exchange(paintSpan, std::nullopt), false);
    if (host.appDelegate)
        run(host.recordClosedTab, *this);
    run(host.stopSpeaking, *this);
    run(host.stopWatching, *this);
    watcher.reset();
    if (pollTimer)
        pollTimer->cancel();
    pollTimer.reset();
    if (loadWatch)
        loadWatch->cancel();
    loadWatch.reset();
    endAwake(readAwake);
    endAwake(speakAwake);
    run(host.removeEditorMonitors, *this);
    editorKeyMonitor.reset();
    editObserver.reset();
    editorClipObserver.reset();
    run(host.closeSheet, *this);

    // Leaving the list frees the window: not inside the toolkit's callback.
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    Dispatch::main()->async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        const ReviewLifecycleHost &now = reviewLifecycleHost();
        run(now.leaveWindows, *self);
        run(now.scheduleOpenTabsWrite);
    });
}
