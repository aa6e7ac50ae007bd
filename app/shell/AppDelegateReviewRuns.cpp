// The application's side of review runs: recent items, the compare intake
// tab, the welcome tab, the choosers that start runs, and the engine's
// multi-document diff.
#include "app/library/history/HistoryStore.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/CommandPathScope.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/EngineRunner.h"
#include "app/review/tools/PageCommandVerbs.h"
#include "app/review/tools/ReviewRuns.h"
#include "app/review/tools/TimelineDiff.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AskPage.h"
#include "app/shell/CompareIntakePage.h"
#include "app/shell/ReviewOpenTab.h"
#include "app/support/EngineLocators.h"
#include "app/support/OpenExts.h"
#include "app/support/ProcessValues.h"
#include "app/support/ReaderLog.h"
#include "app/update/QmrLiveWork.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/FilePanels.h"
#include "platform/Paths.h"
#include "platform/RecentDocuments.h"
#include "platform/crypto/Digest.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/TabGroup.h"
#include "platform/web/TabWindow.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;
namespace Dispatch = platform::Dispatch;

namespace {

// Opens the windows and choosers that start review work, and records what was opened. Compare and
// ask pages are written to files under kArchive and shown by showGeneratedPage, which reuses an
// empty key window or adds a new one to `windows`. Choosers answer through callbacks that hold the
// delegate weakly, then start a run or open a page. attachReviewRuns connects these methods to the
// shared host tables and must run before callers can reach them through those tables.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The review window of the key tab, when it is one of `windows`.
std::shared_ptr<ReviewWC> keyWindow(const std::vector<std::shared_ptr<ReviewWC>>& windows) {
    auto tabs = reviewWCHost().tabs;
    auto key = tabs ? tabs->keyTab() : nullptr;
    if (!key) return nullptr;
    // The key tab may belong to a window outside this list, in which case the result is null, as
    // it is with no key tab.
    for (const auto& wc : windows)
        if (wc && wc->window() == key) return wc;
    return nullptr;
}

// Puts `tab` into `host`'s tab group, right after it.
void insertAfter(platform::TabWindow* host, const std::shared_ptr<platform::TabWindow>& tab) {
    if (!host || !host->group() || !tab || tab.get() == host) return;
    auto tabs = host->group()->tabs();
    auto at = std::find_if(tabs.begin(), tabs.end(), [host](const auto& t) { return t.get() == host; });
    // With the host at index 1 of three tabs, the new tab goes in at index 2. If the host is not
    // found in its group, the tab goes to the end.
    host->group()->insert(tab, at == tabs.end() ? tabs.size() : size_t(at - tabs.begin()) + 1);
}

} // namespace

bool AppDelegate::isRecordableRecent(const std::string& path) {
    using platform::Paths::standardizePath;
    // Whenever QMR_TEST is set, whatever its value, no path is recordable, so test runs leave the
    // recent items as they were.
    if (std::getenv("QMR_TEST")) return false;
    const std::string p = standardizePath(path);
    for (const std::string& temp : {std::string("/tmp"), std::string("/var/tmp"),
                                    standardizePath(platform::Paths::tempDir().string()),
                                    standardizePath(kArchive)})
        if (p == temp || startsWith(p, temp + "/")) return false;
    return true;
}

void AppDelegate::recordRecent(const std::vector<std::string>& paths) {
    std::vector<RecentItem> items = recentItems();
    // One clock reading serves the whole batch; the loop moves it on for each recorded path.
    double t = platform::secondsSince1970(Dispatch::clock().wallNow());
    for (const auto& path : paths) {
        std::error_code ec;
        // Paths that are temporary or do not exist are skipped singly, and the rest of the batch
        // is still recorded.
        if (!isRecordableRecent(path) || !fs::exists(path, ec)) continue;
        const std::string p = platform::Paths::standardizePath(path);
        const bool isDir = fs::is_directory(p, ec);
        // Removing the older entry first means that opening a path again moves it to the front
        // instead of listing it twice.
        std::erase_if(items, [&p](const RecentItem& item) { return item.path == p; });
        // Gives each item of a batch its own later time. Starting from 100, three paths get about
        // 100.001, 100.002 and 100.003, and since each is inserted at the front, the last one ends
        // up first and newest.
        t += 0.001;
        items.insert(items.begin(), RecentItem{p, isDir, t});
        HistoryStore::record(p, isDir, "open", t);
        if (systemRecents) systemRecents->add(p);
    }
    setRecentItems(std::move(items));
    services_->rebuildMenu();
}

namespace {
// A generated page in the key review window when it shows nothing yet, else in
// a new review window, tabbed after the key one when `tabIn`. Marks it as
// showing content. Null when no window can be made.
std::shared_ptr<ReviewWC> showGeneratedPage(std::vector<std::shared_ptr<ReviewWC>>& windows,
                                            const std::string& url, bool tabIn) {
    // Looked up before a window is created, so `key` is the tab that was in front when the page
    // was asked for.
    auto key = keyWindow(windows);
    std::shared_ptr<ReviewWC> wc;
    if (key && !key->hasContent) {
        wc = key;
        wc->loadPage(url);
    } else {
        // Both services are checked before a window is created; callers must handle the null
        // result.
        if (!reviewWCHost().tabs || !reviewWCHost().webViews) return nullptr;
        wc = ReviewWC::create(url);
        // The list shares ownership of the window and is what keyWindow and frontReview search.
        windows.push_back(wc);
        if (key && tabIn) insertAfter(key->window().get(), wc->window());
    }
    // Without this mark, the next generated page would replace this one in the same window.
    wc->hasContent = true;
    return wc;
}
} // namespace

void AppDelegate::openCompareIntake(const std::optional<std::string>& prefillA) {
    platform::Paths::makePrivateFolder(kArchive);
    // A fresh UUID in the name keeps two open intake tabs from writing to the same file.
    const std::string file = kArchive + "/.cmpintake-" + platform::crypto::randomUUID() + ".html";
    const std::string page = compareIntakePage(prefillA);
    if (!platform::FileIO::writeAtomic(file, page, platform::Paths::kPrivateFileMode).ok)
        qmrReaderLog("compare: the intake page could not be written to " + file);
    auto wc = showGeneratedPage(windows, platform::fileURLForPath(file), true);
    if (!wc) return;
    wc->isCompareIntake = true;
    // The document the intake starts with is the person's own, like a chosen one.
    if (prefillA) {
        CommandPathScope::rememberChoice(wc.get(), *prefillA);
        wc->compareLastChoice = *prefillA;
    }
    if (wc->window()) {
        // The intake page stands for no document, so the path is cleared; the reused window may
        // have had one.
        wc->window()->setRepresentedPath("");
        wc->window()->setTitle("Compare Documents");
        wc->window()->makeKeyAndOrderFront();
    }
}

void AppDelegate::openAsk(const std::string& path, const std::string& question) {
    recordRecent({path});
    platform::Paths::makePrivateFolder(kArchive);
    const std::string file = kArchive + "/.ask-" + platform::crypto::randomUUID() + ".html";
    const std::string page = askPage(askFill(path, question));
    if (!platform::FileIO::writeAtomic(file, page, platform::Paths::kPrivateFileMode).ok)
        qmrReaderLog("ask: the ask page could not be written to " + file);
    auto wc = showGeneratedPage(windows, platform::fileURLForPath(file), OpeningRoutes::openInTabs());
    if (!wc) return;
    // Lets currentLibraryRoot find the folder of the document being asked about, since it reads
    // the first source path of a window with content.
    wc->sourcePaths = {path};
    if (wc->window()) {
        wc->window()->setRepresentedPath(path);
        wc->window()->setTitle("Ask " + fs::path(path).filename().string());
        wc->window()->makeKeyAndOrderFront();
    }
}

void AppDelegate::pickAskDoc() {
    auto key = keyWindow(windows);
    // A reader already in front is asked directly, without a chooser. This needs the reader's own
    // web view and at least one source path.
    if (key && key->isReader && !key->sourcePaths.empty() && key->web) {
        if (auto& record = reviewRunsHost().record) record("doc.ask");
        // The page's __qmrSetVerb function is preferred; without it, the script clicks the vAsk
        // button, unless that is missing or disabled.
        key->web->evaluateJavaScript(
            "(function(){if(typeof window.__qmrSetVerb==='function'){window.__qmrSetVerb('ask');return;}"
            "var b=document.getElementById('vAsk');if(b&&!b.disabled)b.click();})()");
        return;
    }
    auto panels = reviewWCHost().filePanels;
    if (!panels) return;
    platform::OpenPanelRequest request;
    // Desktop choosers show a title but no message line, so the guidance goes there.
    request.title = "Ask a Document or Folder: choose a document (PDF, Word, or text)";
    request.prompt = "Ask";
    // The callback may run after the delegate is gone, so it holds only a weak reference and does
    // nothing if the lock fails.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    panels->open(request, 0, [weak](std::vector<std::string> chosen) {
        auto self = weak.lock();
        if (!self || chosen.empty()) return;
        if (auto& record = reviewRunsHost().record) record("doc.ask");
        const std::string& path = chosen.front();
        // Folders, grid documents and the handoff types get the separate ask page with an empty
        // question. Other documents open in the reader with the ask verb.
        if (OpenExts::isDirectory(path) || OpenExts::isGridDoc(path) ||
            OpenExts::isReaderDoc(path, OpenExts::handoffExts()))
            self->openAsk(path, "");
        else
            self->services_->openReader(path, {.verb = "ask"});
    });
}

void AppDelegate::showWelcome(platform::TabWindow* host) {
    const std::string file = writeWelcomeFile();
    if (!reviewWCHost().tabs || !reviewWCHost().webViews) return;
    // Unlike showGeneratedPage, this does not mark the window as having content, so a later
    // generated page can take it over and a pin change can reload it.
    auto wc = ReviewWC::create(platform::fileURLForPath(file));
    windows.push_back(wc);
    insertAfter(host, wc->window());
    if (wc->window()) wc->window()->makeKeyAndOrderFront();
}

void AppDelegate::pickReaderDoc() {
    auto panels = reviewWCHost().filePanels;
    if (!panels) return;
    platform::OpenPanelRequest request;
    request.title = "Read a Document";
    request.prompt = "Read";
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    panels->open(request, 0, [weak](std::vector<std::string> chosen) {
        auto self = weak.lock();
        // Only the first path is used, and an empty choice starts nothing.
        if (self && !chosen.empty()) self->services_->runEngine({chosen.front()}, std::nullopt);
    });
}

void AppDelegate::pick(const std::optional<std::string>& mode) {
    auto panels = reviewWCHost().filePanels;
    if (!panels) return;
    platform::OpenPanelRequest request;
    request.prompt = "Review";
    request.chooseFolders = true;
    request.multiple = true;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // `mode` is captured by value because the caller's reference may no longer be valid when the
    // callback runs.
    panels->open(request, 0, [weak, mode](std::vector<std::string> chosen) {
        auto self = weak.lock();
        if (self && !chosen.empty()) self->services_->runEngine(chosen, mode);
    });
}

void AppDelegate::addFoldersToReview() {
    auto panels = reviewWCHost().filePanels;
    if (!panels) return;
    platform::OpenPanelRequest request;
    // Desktop choosers show a title but no message line, so the guidance goes there.
    request.title = OpeningRoutes::kAddFoldersMessage;
    request.prompt = "Add";
    request.chooseFolders = true;
    request.multiple = true;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    panels->open(request, 0, [weak](std::vector<std::string> chosen) {
        auto self = weak.lock();
        if (!self || chosen.empty()) return;
        // The review to join is looked up after the choice is made, so it is the key one at that
        // moment, not when the chooser opened.
        ReviewOpenTab key(self->keyReviewWC());
        auto recordRecent = [weak](const std::vector<std::string>& paths) {
            if (auto s = weak.lock()) s->recordRecent(paths);
        };
        // When the folders cannot join the key review, the same choice starts a run of its own
        // with no mode.
        if (!OpeningRoutes::joinFolderReview(&key, chosen, recordRecent))
            self->services_->runEngine(chosen, std::nullopt);
    });
}

void AppDelegate::attachReviewRuns() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // Works on a copy of the current host, so fields not assigned below keep their values when it
    // is set back.
    ReviewRunsHost host = reviewRunsHost();
    host.appDelegate = true;
    // The hosts outlive this call, so their callbacks hold the delegate weakly; a strong reference
    // would keep it alive for as long as they are installed.
    host.recordRecent = [weak](const std::vector<std::string>& paths) {
        if (auto self = weak.lock()) self->recordRecent(paths);
    };
    host.openCompareIntake = [weak](const std::optional<std::string>& prefill) {
        if (auto self = weak.lock()) self->openCompareIntake(prefill);
    };
    host.pickReaderDoc = [weak] {
        if (auto self = weak.lock()) self->pickReaderDoc();
    };
    host.pick = [weak](const std::optional<std::string>& mode) {
        if (auto self = weak.lock()) self->pick(mode);
    };
    host.addFoldersToReview = [weak] {
        if (auto self = weak.lock()) self->addFoldersToReview();
    };
    host.showWelcome = [weak](platform::TabWindow* tabHost) {
        if (auto self = weak.lock()) self->showWelcome(tabHost);
    };
    host.computeTimeline = &TimelineDiff::compute;
    setReviewRunsHost(std::move(host));
    ReviewWCHost review = reviewWCHost();
    review.pickAskDoc = [weak] {
        if (auto self = weak.lock()) self->pickAskDoc();
    };
    review.openAsk = [weak](const std::string& path, const std::string& question) {
        if (auto self = weak.lock()) self->openAsk(path, question);
    };
    review.runEngine = [weak](const std::vector<std::string>& paths, const std::string& mode) {
        // The plain string becomes an optional that holds a value, so even an empty mode arrives
        // as set, unlike the std::nullopt passed by the choosers.
        if (auto self = weak.lock()) self->services_->runEngine(paths, mode);
    };
    // Signed-copies runs load their copies through the sign-run loader; a
    // headless one quits the application at its end.
    review.loadSignRunDoc = [weak](ReviewWC& window) {
        if (auto self = weak.lock()) self->loadSignRunDoc(window);
    };
    review.terminateApp = [weak] {
        if (auto self = weak.lock()) self->app_.terminate();
    };
    // A signed-copies run in flight holds update installs.
    review.noteSigningRun = [](ReviewWC& window, bool running) {
        // The window's address identifies the run, so start and end must be reported with the same
        // window.
        QmrLiveWork::noteSigningRun(&window, running);
    };
    setReviewWCHost(std::move(review));
    // A typed question that the reader's own assistant did not take.
    PageCommandVerbs::Host commands = PageCommandVerbs::host();
    commands.openAsk = [weak](const std::string& path, const std::string& question) {
        if (auto self = weak.lock()) self->openAsk(path, question);
    };
    PageCommandVerbs::setHost(std::move(commands));
    // Sign runs: a list of documents from a page, and the run's own steps.
    ReviewVerbs::install("signrun", [weak](const ReviewCommand& command) {
        if (auto self = weak.lock()) self->openSignRun(qpaths(command.url));
    });
    ReviewVerbs::install("signrunnext", [weak](const ReviewCommand& command) {
        // Next and previous share stepSignRun and differ only in the step, 1 or -1.
        if (auto self = weak.lock()) self->stepSignRun(*command.window, 1);
    });
    ReviewVerbs::install("signrunprev", [weak](const ReviewCommand& command) {
        if (auto self = weak.lock()) self->stepSignRun(*command.window, -1);
    });
}
