// Keeping a review window current: the folder watcher over its documents,
// the reader's poll of its document, the refresh that keeps the reader's view,
// and the engine re-runs that rebuild an engine-made page.
#include "app/library/history/DocumentPast.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/FolderWatcher.h"
#include "app/review/core/PageUnsavedWork.h"
#include "app/review/core/ReaderLoading.h"
#include "app/review/core/ReaderViewScript.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ConfigDocument.h"
#include "app/support/EngineLocators.h"
#include "app/support/GeneratedPages.h"
#include "app/support/PastMove.h"
#include "app/support/ReaderLog.h"
#include "app/support/VersionStore.h"

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Dispatch = platform::Dispatch;
namespace fs = std::filesystem;

namespace {

constexpr platform::Duration kPollInterval = platform::seconds(2.5);
constexpr platform::Duration kSizeRecheck = platform::seconds(0.5);
constexpr const char *kRefreshedText = "Document changed on disk: refreshed";

// A transient pill at the top centre of engine-made pages, which have no
// toast of their own.
constexpr const char *kRefreshNoteJS =
    "(function(){var "
    "p=document.getElementById('__upd');if(!p){p=document.createElement('div');p.id='__upd';"
    "p.style.cssText='position:fixed;left:50%;top:12px;transform:translateX(-50%);z-index:99999;"
    "background:rgba(40,38,34,.92);color:#F3EAD6;font:12px system-ui,sans-serif;padding:7px 14px;"
    "border-radius:999px;box-shadow:0 2px 14px rgba(0,0,0,.28)';document.body.appendChild(p);}"
    "p.textContent='Document changed on disk: refreshed';setTimeout(function(){var "
    "e=document.getElementById('__upd');if(e)e.remove();},2500);})();";

std::string joinedKinds(const std::vector<std::string> &kinds) {
    std::string text;
    for (size_t i = 0; i < kinds.size(); ++i)
        text += (i == 0 ? "" : i + 1 == kinds.size() ? " and " : ", ") + kinds[i];
    return text;
}

// Only a JSON false turns automatic refresh off; 0, "false" or no value at
// all leave it on.
bool autoRefreshOn() {
    ConfigDict config = loadConfig();
    auto it = config.find("auto_refresh");
    return it == config.end() || !it->is_boolean() || it->get<bool>();
}

// The document's size; `failed` when it is gone or cannot be opened for
// reading as a regular file, so that two failed reads never count as a
// stable size and such a document is never reloaded.
std::int64_t sizeOr(const std::string &path, std::int64_t failed) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return failed;
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? static_cast<std::int64_t>(st.st_size) : failed;
}

// A path as the watch reports it (links resolved) in the spelling this
// window gives its documents and folders, so that the stores find the paths
// they were given.
std::string spelledAsShown(const std::vector<std::string> &shown, const std::string &path) {
    std::string spelling, resolved;
    for (const auto &source : shown) {
        for (const std::string &name : {source, fs::path(source).parent_path().string()}) {
            std::error_code ec;
            const std::string canonical = fs::weakly_canonical(name, ec).string();
            if (ec || canonical.size() <= resolved.size() || canonical.size() > path.size() ||
                path.compare(0, canonical.size(), canonical) != 0)
                continue;
            if (path.size() == canonical.size() || path[canonical.size()] == '/') {
                spelling = name;
                resolved = canonical;
            }
        }
    }
    return spelling.empty() ? path : spelling + path.substr(resolved.size());
}

} // namespace

void ReviewWC::startWatching() {
    stopWatching();
    if (!autoRefreshOn() || sourcePaths.empty())
        return;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    watcher = FolderWatcher::create(
        sourcePaths,
        [weak] {
            if (auto self = weak.lock())
                self->autoRefresh();
        },
        [weak](const std::vector<platform::FileWatcher::Move> &moves) {
            auto self = weak.lock();
            if (!self)
                return;
            std::vector<PastPathMove> seen;
            for (const auto &move : moves)
                seen.push_back({move.from, move.to});
            self->documentsMoved(seen);
        });
}

void ReviewWC::documentsMoved(const std::vector<PastPathMove> &moves) {
    std::vector<PastPathMove> seen;
    for (const auto &move : moves) {
        PastPathMove spelled{spelledAsShown(sourcePaths, move.from),
                             spelledAsShown(sourcePaths, move.to)};
        std::error_code ec;
        if (fs::exists(fs::symlink_status(spelled.from, ec)) ||
            !fs::exists(fs::symlink_status(spelled.to, ec)))
            continue;
        seen.push_back(std::move(spelled));
    }
    if (seen.empty())
        return;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    Dispatch::global(platform::QoS::Utility)->async([weak, seen] {
        for (const auto &move : seen)
            DocumentPast::moveAll(move.from, move.to);
        Dispatch::main()->async([weak, seen] {
            if (auto self = weak.lock())
                self->followMovedDocument(seen);
        });
    });
}

void ReviewWC::followMovedDocument(const std::vector<PastPathMove> &moves) {
    if (!isReader || sourcePaths.empty())
        return;
    const std::string doc = sourcePaths.front();
    std::string now = doc;
    for (const auto &move : moves)
        if (move.from == now)
            now = move.to;
    if (now == doc)
        return;
    const std::string names = BridgeValues::lastPathComponent(doc).value_or(doc) + " is now " +
                              BridgeValues::lastPathComponent(now).value_or(now);
    if (!web) {
        followRenamedDocument(now, false);
        return;
    }
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    web->evaluateJavaScript(kUnsavedWorkJS, [weak, doc, now,
                                             names](const platform::ScriptResult &result) {
        auto self = weak.lock();
        if (!self || !self->web || self->sourcePaths.empty() || self->sourcePaths.front() != doc)
            return;
        std::vector<std::string> unsaved = unsavedWorkOf(result);
        if (self->editorDirty)
            unsaved.push_back("an edit");
        if (!unsaved.empty()) {
            // Saving and the kept annotations reach the document at its new
            // name; the page is loaded there at its next reload.
            qmrReaderLog("renamed elsewhere: " + names + "; the reader keeps its unsaved " +
                         joinedKinds(unsaved) + " and does not reload");
            self->followRenamedDocument(now, false);
            return;
        }
        qmrReaderLog("renamed elsewhere: " + names + "; the reader follows it");
        self->web->evaluateJavaScript(
            kCaptureViewJS, [weak, doc, now](const platform::ScriptResult &view) {
                auto self = weak.lock();
                if (!self || self->sourcePaths.empty() || self->sourcePaths.front() != doc)
                    return;
                if (view.ok && view.value.is_string() && view.value.get<std::string>() != "null")
                    self->pendingViewRestore = view.value.get<std::string>();
                self->followRenamedDocument(now);
            });
    });
}

void ReviewWC::stopWatching() {
    if (watcher)
        watcher->stop();
    watcher.reset();
}

void ReviewWC::startReaderPoll() {
    if (pollTimer)
        pollTimer->cancel();
    pollTimer.reset();
    if (!isReader || !autoRefreshOn() || sourcePaths.empty())
        return;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    pollTimer = Dispatch::repeating(Dispatch::main(), kPollInterval, [weak] {
        auto self = weak.lock();
        if (!self || self->sourcePaths.empty())
            return;
        const std::string doc = self->sourcePaths.front();
        if (!self->diskChangedForRefresh(doc))
            return;
        std::int64_t before = sizeOr(doc, -1);
        Dispatch::asyncAfter(Dispatch::main(), kSizeRecheck, [weak, doc, before] {
            auto self = weak.lock();
            if (!self || self->sourcePaths.empty() || self->sourcePaths.front() != doc)
                return;
            // Switched off meanwhile: the reload waiting here is dropped too.
            if (!autoRefreshOn() || sizeOr(doc, -2) != before || !self->diskChangedForRefresh(doc))
                return;
            if (self->pollTimer)
                self->pollTimer->cancel();
            self->pollTimer.reset();
            self->refreshReaderPreservingView("poll");
        });
    });
}

void ReviewWC::autoRefresh() {
    if (!autoRefreshOn())
        return;
    if (isReader) {
        // Something else in the folder changed (a file written beside the
        // document, a tool's output): the reader shows the same file still.
        if (sourcePaths.empty())
            return;
        if (!diskChangedForRefresh(sourcePaths.front())) {
            qmrReaderLog(
                "folder change: " +
                BridgeValues::lastPathComponent(sourcePaths.front()).value_or(sourcePaths.front()) +
                " itself is unchanged; the reader stays as it is");
            return;
        }
        refreshReaderPreservingView("folder change");
        return;
    }
    if (isOffice) {
        // The view shows one document; the rest of its folder is not its
        // concern, and a reload loses the place the person scrolled to.
        if (sourcePaths.empty())
            return;
        const std::string doc = sourcePaths.front();
        if (!diskChangedForRefresh(doc)) {
            qmrReaderLog("folder change: " + BridgeValues::lastPathComponent(doc).value_or(doc) +
                         " itself is unchanged; the office view stays as it is");
            return;
        }
        stampLoadedFile(doc);
        autoRefreshNote();
        reloadRecache(false, false);
        return;
    }
    // A tool page is the person's work over the folder, not a listing of
    // it; running the review again would replace it with the folder's grid.
    if (isBates || isRedact || isOrganize || isTimeline || isCompareIntake || isWebTab) {
        qmrReaderLog("folder change: the tool page keeps its work and is not run again");
        return;
    }
    autoRefreshNote();
    reloadRecache(false, false);
}

void ReviewWC::refreshReaderPreservingView(const std::string &reason) {
    if (!isReader || sourcePaths.empty() || !web || refreshAsking)
        return;
    const std::string doc = sourcePaths.front();
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    web->evaluateJavaScript(kUnsavedWorkJS, [weak, doc,
                                             reason](const platform::ScriptResult &result) {
        auto self = weak.lock();
        if (!self || !self->web || self->sourcePaths.empty() || self->sourcePaths.front() != doc ||
            self->refreshAsking)
            return;
        // Another refresh of this version was answered "keep" meanwhile.
        if (self->diskChangedSinceLoad(doc) && !self->diskChangedForRefresh(doc))
            return;
        std::vector<std::string> unsaved = unsavedWorkOf(result);
        if (self->editorDirty)
            unsaved.push_back("an edit");
        if (unsaved.empty()) {
            self->reloadKeepingView(doc, reason);
            return;
        }
        const std::string name = BridgeValues::lastPathComponent(doc).value_or(doc);
        // Asked only in the tab in use: a tab behind keeps polling and asks
        // once it is the key one, without ever coming forward by itself.
        if (!self->window() || !self->window()->isKey()) {
            self->startReaderPoll();
            return;
        }
        self->refreshAsking = true;
        void *parent = reinterpret_cast<void *>(self->window()->hostWindow());
        const bool reload = QMMenuKit::confirm(
            "\u201c" + name + "\u201d changed on disk",
            "Another program changed this document. Reloading shows the new version and drops "
            "the " +
                joinedKinds(unsaved) +
                " you have not saved here. Keep your changes to go on working; saving later asks "
                "before it replaces the newer file.",
            "Reload", "Keep My Changes", true, true, parent);
        self->refreshAsking = false;
        if (!reload) {
            qmrReaderLog("refresh (" + reason + ") declined: " + name + " keeps its unsaved " +
                         joinedKinds(unsaved));
            self->keepPageOverDisk(doc);
            self->startReaderPoll();
            return;
        }
        self->reloadKeepingView(doc, reason);
    });
}

void ReviewWC::reloadKeepingView(const std::string &doc, const std::string &reason) {
    if (!web)
        return;
    snapshotVersionFile(doc);
    qmrReaderLog("refresh (" + reason + "): " + BridgeValues::lastPathComponent(doc).value_or(doc));
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    web->evaluateJavaScript(kCaptureViewJS, [weak, doc](const platform::ScriptResult &result) {
        auto self = weak.lock();
        if (!self)
            return;
        if (result.ok && result.value.is_string() && result.value.get<std::string>() != "null")
            self->pendingViewRestore = result.value.get<std::string>();
        // The reload replaces the page at once: the reloaded reader shows the
        // note in its own toast once it is ready.
        self->pendingToast = PendingToast{kRefreshedText, false};
        self->stampLoadedFile(doc);
        reloadReaderInPlace(*self);
    });
}

void ReviewWC::autoRefreshNote() {
    if (web)
        web->evaluateJavaScript(kRefreshNoteJS);
}

void ReviewWC::reloadRecache(bool fresh, bool bringForward) {
    if (!web)
        return;
    if (!hasContent || sourcePaths.empty()) {
        web->reload();
        return;
    }
    if (isReader) {
        reloadReaderInPlace(*this);
        return;
    }
    if (isOffice) {
        web->reload();
        return;
    }
    if (!loadingFile)
        loadingFile = newLoadingFile();
    std::vector<std::string> args{"--choose", "--loading-file", *loadingFile};
    if (fresh)
        args.push_back("--fresh");
    reshell(std::move(args));
    if (window_ && bringForward)
        window_->makeKeyAndOrderFront();
}

void ReviewWC::reshellReview(const std::optional<std::string> &folders,
                             const std::optional<std::string> &types, bool remember) {
    if (!loadingFile)
        return;
    std::vector<std::string> args{"--loading-file", *loadingFile};
    // The page's texts are joined to their options, so one that begins with
    // "-" is still a value and never read as an option of its own.
    if (folders)
        args.push_back("--include-folders=" + *folders);
    if (types)
        args.push_back("--include-types=" + *types);
    if (remember)
        args.push_back("--remember");
    reshell(std::move(args));
}

void ReviewWC::reshellChoose(bool reset) {
    if (!loadingFile)
        return;
    std::vector<std::string> args{"--choose", "--loading-file", *loadingFile};
    if (reset)
        args.push_back("--reset-pref");
    reshell(std::move(args));
}

// Shows the loading page, starts the engine with the options and the source
// paths after "--", and waits for the result the engine names in the
// loading page.
void ReviewWC::reshell(std::vector<std::string> options) {
    showLoading();
    options.push_back("--");
    options.insert(options.end(), sourcePaths.begin(), sourcePaths.end());
    engineRun = shellEngine(options);
    armLoadingWatch();
}

void ReviewWC::stripWebDrag() {
    if (web)
        web->removeDropTargets();
}
