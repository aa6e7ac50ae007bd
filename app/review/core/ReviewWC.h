#pragma once
// The controller of one review window: a tab of the review tab group showing
// one document, a folder review or a tool, with the single web view every
// page of the tab loads into. The application delegate keeps it alive in
// AppDelegate.windows; the web view reaches it only through a weak message
// proxy, and every callback it registers holds it weakly.
//
// This file holds the object and its stored state in declaration order; the
// operations on the state live with the parts of the program that use them.
// Every field is read and written on the main thread.
#include "app/review/core/DropViews.h"
#include "app/review/core/OcrRecords.h"
#include "app/review/core/QmrWeakMsgProxy.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/ScanReadGate.h"
#include "app/review/core/TabDocuments.h"
#include "app/support/ConfigDocument.h"
#include "app/support/EngineLocators.h"
#include "app/support/StallLedger.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/pdfdoc/PdfAnnotations.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/TabGroup.h"
#include "platform/web/WebView.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class FilePanels;
class Workspace;
}
namespace QmrNativeAI {
struct Request;
}
namespace SignatureVault {
struct State;
}
namespace platform::pdf {
struct FormAnnotation;
struct FormScan;
enum class FormFlattening;
}
class FolderWatcher;    // the watcher over reviewed folders
struct PastPathMove;    // a document's path before and after a rename
class QMSearchIndex;    // the full-text index of reviewed folders
struct EditorSession;   // the document editor while it is up
class FileEventSource;  // a watch on one file (the loading page)
class SpeechSynthesizer; // read-aloud
struct DocBinding;      // what a tab was asked to show
struct DocDisplayed;    // what its page confirmed it shows
struct IdentityVerdict; // whether the tab shows what it names
struct PDFCompressOptions; // the settings of one compression pass
struct LinkFocus;       // one end of a link for a reader to show

// A keep-awake activity begun through the host; ended exactly once.
using ActivityToken = std::uint64_t;
// An observation or event-monitor registration of the native editor.
using ObserverToken = std::uint64_t;

class ReviewWC;
struct ReviewCommand;

// What a review window needs from the application around it. Set once at
// start-up (tests install fakes); a missing function is a service that is not
// there, and the window does without it.
struct ReviewWCHost {
    std::shared_ptr<platform::WebViewFactory> webViews;
    std::shared_ptr<platform::TabGroupHost> tabs;
    // The reader warmer's spare web view, handed over once; null when none.
    std::function<std::shared_ptr<platform::WebView>()> takeWarmSpare;
    // Whether the spare just taken waits for a document: its page is handed
    // one opened in this turn, so the window loads nothing into it meanwhile.
    std::function<bool(const platform::WebView &)> spareWaits;
    // The native content view around the web view with the window's drop
    // targets (app/review/ui); without it the web view is the content.
    std::function<platform::ViewHandle(ReviewWC&)> makeContentView;
    // Keeps the display awake with a reason, until ended.
    std::function<ActivityToken(const std::string& reason)> beginActivity;
    std::function<void(ActivityToken)> endActivity;
    // The live-work record: a signed-copies run of this window started or ended.
    std::function<void(ReviewWC&, bool running)> noteSigningRun;
    // Shows the window's current sign-run document (the application
    // delegate's loader); without it a signed-copies run loads nothing.
    std::function<void(ReviewWC&)> loadSignRunDoc;
    // Asks the application to quit (the end of a headless signed-copies run).
    std::function<void()> terminateApp;
    // A new read-aloud synthesizer.
    std::function<std::shared_ptr<SpeechSynthesizer>()> makeSpeaker;
    // The online boot script of another part (reader pages get no pairing
    // script: the pair code and its keys never reach a page's globals).
    std::function<std::string()> onlineBootJS;
    // What a drop on the window does: open the files in this tab, or drop
    // them into the reader at a point.
    std::function<void(ReviewWC&, const std::vector<std::string>&)> openHere;
    std::function<void(ReviewWC&, const std::vector<std::string>&, DropPoint)> readerDrop;
    // Keeps a window above the others (the "always_on_top" setting).
    std::function<void(platform::TabWindow&, bool above)> setKeepAbove;
    // The desktop's file choosers and file manager; without them a chooser
    // answers as if cancelled and nothing is revealed.
    std::shared_ptr<platform::FilePanels> filePanels;
    std::shared_ptr<platform::Workspace> workspace;
    // Drops that belong to other tools: files dropped on the compare intake
    // page, and a file dropped to become a signature. Without them the drop
    // is ignored.
    std::function<void(ReviewWC&, const std::vector<std::string>&, DropPoint)> compareIntakeDrop;
    std::function<void(ReviewWC&, const std::string& path, platform::WebView&)> signImportDropped;
    // Opens the visual comparison of two PDFs, A then B, in a review tab (the
    // shell's opener). Without it the choosers open nothing.
    std::function<void(const std::string& a, const std::string& b)> openVisualCompare;
    // The assistant's application services (the shell's): the Ask chooser,
    // the Ask window on a document or folder, and an engine review run of
    // paths in a mode. Without them those commands do nothing.
    std::function<void()> pickAskDoc;
    std::function<void(const std::string& path, const std::string& question)> openAsk;
    std::function<void(const std::vector<std::string>& paths, const std::string& mode)> runEngine;
    // Refreshes the settings panel when one is open (a "Don’t Ask Again"
    // answer changed a switch it shows).
    std::function<void()> reloadSettingsPanelIfOpen;
    // Opens the Compress window for a PDF over the window; `save` gets the
    // smaller bytes once it closed with Save. False, showing nothing, when
    // the PDF cannot be read. Without it no PDF can be compressed.
    std::function<bool(ReviewWC&, const std::string& path,
                       std::function<void(std::shared_ptr<const std::string> bytes)> save)>
        presentCompress;
    // Runs the main loop (the window system's events and main-queue jobs)
    // until `done` answers true or `limit` has passed. The quit waits on it
    // for the pages' last writes; without it nothing waits.
    std::function<void(const std::function<bool()>& done, platform::Duration limit)> runLoopUntil;
};

ReviewWCHost& reviewWCHost();
void setReviewWCHost(ReviewWCHost host);

class ReviewWC : public ScriptMessageReceiver, public std::enable_shared_from_this<ReviewWC> {
public:
    struct LoadTiming {
        long long gen = 0;
        double t0 = 0; // absolute time in seconds
        bool warm = false;
        std::string path;
        std::set<std::string> logged;
    };
    struct LoadedStamp {
        std::string path;
        platform::WallTime mtime;
        std::int64_t size = 0;
    };
    struct PendingToast {
        std::string text;
        bool bad = false;
    };

    // Makes the window for the first page to show (a reader address, a
    // loading page, a welcome page, a tool page): builds or adopts its web
    // view, opens it as a new tab of the review tab group, loads the page
    // and makes the window key. The caller appends it to AppDelegate.windows.
    static std::shared_ptr<ReviewWC> create(const std::string& url);
    // A web tab for an HTML file from outside: an unprivileged web view (no
    // message handler, no scheme of ours, "qeliz:" refused), none of the
    // page pushes and no command router. `isWebTab` is set.
    static std::shared_ptr<ReviewWC> createWebTab(const std::string& url);

    // The web view configuration of every reader web view: the three schemes
    // (sharing one TabDocuments) and the boot scripts. Files are never
    // readable from pages: no file-page access, no home-wide read access.
    static platform::WebViewConfig makeConfig();

    // The 28 actions that change, send or print a document and must pass the
    // document-identity check first.
    static const std::set<std::string>& identityConsequential();

    // Whether the configuration asks review windows to stay above others:
    // only a JSON true (or the number 1) does; the text "true" does not.
    static bool alwaysOnTop(const ConfigDict& config);

    // "w" and eight lower-case hexadecimal digits from a fresh random UUID.
    static std::string makeBridgeId();

    // Keep-awake: begins an activity into the field unless it holds one; ends
    // the one it holds.
    void beginAwake(std::optional<ActivityToken>& field, const std::string& reason);
    void endAwake(std::optional<ActivityToken>& field);

    // Shows a text as an in-page toast ("window.__qmrToast"); a failure
    // (`bad`) is marked as one and stays long enough to read its reason.
    void toastJS(const std::string& text, bool bad = false);
    // Hands a web address to the default browser, a file address to the
    // file's application (the bridge host's default applications). When the
    // desktop cannot take it, the page shows why in a toast and the reader
    // log keeps a line; nothing else changes. A file that is not a document
    // (DocumentHandOff) is never handed on: the page is told which it was.
    void openExternally(const std::string& url);
    // The tab-label repair notice posted for this window: its text under
    // "msg" is shown as an in-page toast; a notice without one is ignored.
    void tabLabelRepaired(const nlohmann::json& userInfo);

    // The documents this tab's pages may read through "xqpdf" and "xqpage".
    std::shared_ptr<TabDocuments> documents() const;
    // Loads an address into the tab's web view (through webAddress). The
    // documents the tab's pages may read follow what it shows: from now on
    // only the one the address names in its "pdf" item, or none.
    void loadPage(const std::string& url);

    // The address a page is loaded from: a page of the engine's reader folder
    // goes through "xqengine"; any other address is loaded as it is.
    static std::string webAddress(const std::string& url);

    // signApplyDone with its change rule: tells the live-work record when the
    // list becomes non-empty or empty again.
    const std::vector<std::string>& signApplyDone() const { return signApplyDone_; }
    void setSignApplyDone(std::vector<std::string> done);

    // The tab of the review tab group that is this window.
    const std::shared_ptr<platform::TabWindow>& window() const { return window_; }

    // The command router of "qeliz" navigations and the script-message
    // handler of "quillmar".
    platform::NavigationPolicy decidePolicyFor(const platform::NavigationAction& action);
    void userContentController(const platform::ScriptMessage& message) override;
    // Runs a "qeliz" command of the tab's own page, however it came (a
    // navigation or a "command" message): the page and path-scope checks and
    // the identity guard first, then its verb's handler. Dropped, with a
    // line in the reader log, when a check refuses it.
    void runPageCommand(const std::string& url);

    // ---- The reader road (ReaderLoading.cpp, ReviewIdentity.cpp).
    // Loads a reader address as a new load: a new generation stamped first in
    // the address, a new binding, timing spans, and two navigation checks
    // that re-issue a load the web view dropped. Never fails visibly.
    void loadReader(const std::string& address);
    // The "pdf" item of the address the web view shows now; none without one.
    std::optional<std::string> loadedPdfParam() const;
    // Shows a toast that waited for the page and restores a saved view, once
    // the page reports it is ready.
    void applyPendingViewRestore();
    // Watches the loading page for the engine's rewrite that names the
    // finished result, and loads the result.
    void armLoadingWatch();
    void loadingFileChanged();
    // Identity: notes for diagnostics, the verdict now, the check before an
    // action (it also sets the page's identity flags), the hold, the reopen.
    void identityNote(const std::string& note);
    std::optional<std::string> drawnTabLabel() const;
    IdentityVerdict identityVerdict() const;
    IdentityVerdict checkIdentity(const std::string& what);
    void holdForIdentity(const std::string& action, const IdentityVerdict& verdict);
    void reopenBoundDocument();

    // ---- Light and dark in the reader's address and page (ReaderTheme.cpp)
    // The address's query items rebuilt with the current "theme", "ptmode"
    // and "ptheme" last; nothing when they already carry them.
    static std::optional<std::vector<platform::QueryItem>> freshSchemeItems(
        const std::vector<platform::QueryItem>& items, const std::string& scheme, bool followsSystem,
        bool pagesDark);
    // The reader's current address rebuilt with the current theme items, or
    // nothing when it is current (or not a reader address).
    std::optional<std::string> readerURLIfSchemeStale();
    // Asks the page to check (and repair) its own theme against the
    // application's; `done` gets "right", "repaired", "wrong", "unread" or
    // "superseded". An unmeasured page is asked again 2.5 s later, up to
    // themeAuditRetries times.
    static constexpr int themeAuditRetries = 2;
    // "--selftest-theme-audit": the address rule on fixed addresses and the
    // theme code of the bundled reader page in a bare script context. 0 when
    // every check passed, 1 when one failed, 2 when the page checks could not
    // run (ThemeSelftest.cpp).
    static int themeSelftestCLI();
    void auditTheme(const std::string& reason, int attempt = 0,
                    std::function<void(const std::string& outcome)> done = {});

    // ---- The window's life (ReviewLifecycle.cpp), over the web view's
    // load-finished and title callbacks and the tab's became-key,
    // should-close and will-close callbacks, which create() sets up.
    using EditorSaveChoice = ::EditorSaveChoice;
    void pageFinished();
    void titleChanged();
    void windowDidBecomeKey();
    // True closes now; false keeps the window open while the page flushes
    // (it may close itself later) or the person keeps editing.
    bool windowShouldClose();
    // Closes without the gates, for good: readerClosing is set first, so the
    // close asks nothing and flushes nothing ("closenow", the flush answer).
    void closeNow();
    // The page's unwritten work, before its tab or the application goes: the
    // page is asked to finish it ("__qmrFlush", which answers 1 when it had
    // some) and, when it had some, its working annotations are taken at once
    // (takeWorkingAnnotations). `settled` runs once, on the main thread:
    // when the page answers that it had nothing (or answers an error, or the
    // window is gone by then), as soon as the page handed its annotations
    // over, or else when `grace` has passed since its answer. The window is
    // held through the grace. A page that never answers never settles.
    void flushPageWork(platform::Duration grace, std::function<void()> settled);
    // Before the application ends: every reader's page flushes at once, and
    // the call returns when all have settled or `grace` has passed, running
    // the main loop meanwhile (ReviewWCHost::runLoopUntil; without it the
    // call returns at once, the work under way).
    static void flushPagesBeforeQuit(const std::vector<std::shared_ptr<ReviewWC>>& windows,
                                     platform::Duration grace);
    void windowWillClose();

    // ---- The loaded-file stamp (LoadedFileStamp.cpp): the shown file as it
    // was on disk when loaded or last written by this window. The change test
    // compares files, not spellings; a file that cannot be read counts as
    // unchanged. okToOverwriteInPlace asks the person (modal) before a save
    // replaces a file that changed since, and re-stamps when they agree.
    void stampLoadedFile(const std::string& path);
    bool diskChangedSinceLoad(const std::string& path) const;
    // Whether a refresh should show the file again: it changed since it was
    // loaded, and not only to the state the person chose to keep the page's
    // unsaved work over (keepPageOverDisk). A later change counts again.
    bool diskChangedForRefresh(const std::string &path) const;
    void keepPageOverDisk(const std::string &path);
    bool okToOverwriteInPlace(const std::string& path);

    // ---- Watching, polling and refresh (ReviewRefresh.cpp). Main thread.
    // "auto_refresh" is read afresh each time; only false turns it off.
    // Watching covers the folders of sourcePaths (see FolderWatcher); the
    // reader poll checks the reader's document every 2.5 s and reloads it
    // once its size holds across 0.5 s. Engine re-runs reuse loadingFile and
    // do nothing without one.
    void startWatching();
    void stopWatching();
    void startReaderPoll();
    // Renames the watcher saw whole (another program's, or the app's own seen
    // again): each takes its past along (DocumentPast, off the main queue),
    // then a reader whose document moved follows it, reloading at the new
    // path with its view kept, or, while the page holds unsaved work, without
    // reloading. A name that holds a file again is no move (a program that
    // saves by renaming the old file aside and writing a new one).
    void documentsMoved(const std::vector<PastPathMove>& moves);
    void followMovedDocument(const std::vector<PastPathMove>& moves);
    // A change in a watched folder: a reader reloads only when its own
    // document changed; a tool page (Bates, Redact, Organize, a timeline, the
    // compare intake) holds the person's work and is never replaced; an
    // engine-made folder page runs again where it is.
    void autoRefresh();
    // Reloads the reader keeping its view. When the page holds work it has
    // not written (form entries, annotations not yet kept, an edit), the
    // person is asked first, and only while the tab is the key one; a "keep"
    // leaves the page as it is until the file changes again.
    void refreshReaderPreservingView(const std::string& reason);
    // The reload itself: a version kept, the view captured, the file stamped.
    void reloadKeepingView(const std::string &doc, const std::string &reason);
    void autoRefreshNote();
    // The engine-made page runs again over sourcePaths; `bringForward` is
    // for the person's own command only: a background refresh never brings
    // the tab forward.
    void reloadRecache(bool fresh, bool bringForward = true);
    void reshellReview(const std::optional<std::string>& folders, const std::optional<std::string>& types,
                       bool remember);
    void reshellChoose(bool reset);
    // Drops the web view's own drop targets so drops reach the window's.
    void stripWebDrag();
    // Shows the loading page and starts the engine with `options`, then
    // the source paths after "--"; arms the result watch.
    void reshell(std::vector<std::string> options);

    // ---- File pickers (app/review/tools/ReviewFilePickers.cpp). Main thread;
    // each calls `done` exactly once on the main thread: after it returned
    // when the window has a host window, else before it returns. Cancelling
    // gives an empty list or none.
    void pickPDFs(const std::string& prompt, std::function<void(std::vector<std::string>)> done);
    void savePanelPDF(const std::string& suggested, std::function<void(std::optional<std::string>)> done);
    void chooseDir(const std::string& prompt, std::function<void(std::optional<std::string>)> done,
                   const std::optional<std::string>& startFolder = std::nullopt);
    // Shows files or folders selected in the file manager (the host's
    // workspace). With a page, the page is told (a toast) when no file
    // manager took the request.
    static void reveal(const std::vector<std::string>& paths, std::weak_ptr<platform::WebView> page = {});

    // ---- Engine script runs (app/review/tools/EngineRuns.cpp, over
    // EngineRunner). Runs `script` of the engine folder with `args`; each
    // standard-error line goes to `progress` and the JSON answer to
    // `completion`, both on the main queue, the completion exactly once.
    // Returns at once. Keeps nothing of the window: callbacks that need it
    // hold it weakly. The short form runs "quillmar_organize.py" without
    // progress or extra environment.
    static void runOrganize(std::vector<std::string> args, const std::string& script,
                            std::function<void(const std::string&)> progress,
                            std::map<std::string, std::string> extraEnv,
                            std::function<void(const std::string&)> completion);
    static void runOrganize(std::vector<std::string> args,
                            std::function<void(const std::string&)> completion);
    // ---- Search in documents and across folders (app/review/tools:
    // PdfTextSearch.cpp, CrossFolderSearch.cpp).
    // Every occurrence of `q` (already trimmed) in the explicit files and in
    // the PDFs under `dirs`, letter case ignored: the search payload, most
    // matches first. Hidden entries and symbolic links are passed over;
    // scanned files are searched through their cached OCR text, or listed.
    // Reads files only and keeps no state: any thread but the main one.
    static nlohmann::json runPDFSearch(const std::string& q, const std::vector<std::string>& dirs,
                                       const std::vector<std::string>& explicitFiles);
    // True when some page has more than 7 characters of text once trimmed.
    static bool docHasTextLayer(const platform::pdf::PdfDocument& doc);
    // "readersearch": the open document searched off the main thread, the
    // payload handed to the page's qmrReaderSearchResults.
    void readerSearch(const ReviewCommand& command);
    // "search": the folders around the window's documents through the shared
    // index; a stale index first answers from the direct scan ("indexing")
    // while it is rebuilt, and a rebuild never holds up another search.
    void crossFolderSearchV2(const ReviewCommand& command);
    // The same search without the index (the direct scan's payload as it is).
    void crossFolderSearch(const ReviewCommand& command);
    // The folders of the window's paths (a folder itself, else its parent),
    // in order, without repeats; paths that do not exist add nothing.
    std::vector<std::string> searchScopeDirs() const;
    // The window's paths ending in ".pdf" (any case), in order.
    std::vector<std::string> searchExplicitFiles() const;
    // A direct-scan payload in the shape of the index's answer.
    static nlohmann::json upgradePayload(const nlohmann::json& pdfPayload, const std::string& q,
                                         const std::string& mode, bool indexing);
    // The index's answer; runs on searchIndexQ().
    static nlohmann::json indexedSearchPayload(QMSearchIndex& index, const std::string& q,
                                               const std::string& mode, const std::vector<std::string>& dirs);
    // Hands a payload to the page's qmrSearchResults on the main queue, while
    // the page is still there.
    static void postSearch(const nlohmann::json& payload, std::weak_ptr<platform::WebView> page);
    // The application's index (its OCR lookup reads the OCR cache) and the
    // serial queue every call on it runs on.
    static QMSearchIndex& sharedSearchIndex();
    static platform::QueueRef searchIndexQ();
    // ---- State pushed into pages (ReviewPagePushes.cpp). Each is one call
    // of a page function, guarded so that a page without the function, or
    // whose function throws, is left alone. Main thread.
    // The edit probe's answer (nothing until it answered): editable, its
    // reasons, and "pdf" or "doc".
    void pushEditState();
    // Whether the button that opens a word-processing document in the
    // desktop's application for it applies, with that application's icon
    // and the button's label ("Open in " and its name).
    void pushWordButton();
    // Opens a word-processing document in that application, with the file as
    // its one argument, and records it as opened; quietly nothing when no
    // application takes it (no button offered it). A failed start says so in
    // this tab's toast. (ReviewWord.cpp)
    void openInWord(const std::string& path);
    // The size of the document set and how it opens.
    void pushSetState();
    // The saved signatures, or an empty list marked unreadable.
    void pushSignatureVault();
    // ---- The signature lists in the secret store
    // (app/review/tools/SignatureVaultBridge.cpp). Main thread; script
    // completions hold the page weakly. The payloads are the
    // page's own text, stored and returned unchanged, never logged.
    // "sigvaultsave": the page's saved signatures (window.__qmrSigVaultOut)
    // stored, or the item cleared for "[]"; the page then hears
    // qmrSignatureVaultSaved(true|false). No text from the page: no answer.
    void saveSignatureVault(const std::shared_ptr<platform::WebView>& page);
    // "sigsignersload": qmrSignerSignaturesLoad with the stored signer
    // signatures ("{}" when none or unreadable) and whether the store could
    // be read at all.
    void pushSignerVault();
    // "sigsignerssave": the page's signer signatures (window.__qmrSigSignersOut)
    // stored, or cleared for "{}"; a failure is only logged.
    void saveSignerVault(const std::shared_ptr<platform::WebView>& page);
    // Moves a list the page once kept in its local storage ("qmrSignatures")
    // into the store: written only when the store is empty, never over a
    // stored list, and skipped when the store cannot be read. The page's copy
    // is removed only once the store holds a list.
    void migrateLegacySignatures(const SignatureVault::State& vaultState);
    // The signed fields of the first source document, read off the main
    // thread, into `page` while it and the window still show that document.
    void pushSignedSignatures(const std::shared_ptr<platform::WebView>& page);
    // The invitation to grant full disk access on folder pages, when the
    // application lacks it (never on Linux, where there is none to grant).
    void injectFDABanner();
    // Read-aloud progress from the window's synthesizer, each naming speakGen
    // so that a page can ignore a reading it has replaced.
    // Makes this window the reporter of its synthesizer's events.
    void attachSpeechEvents();
    void speechWillSpeakRange(long long location, long long length);
    void speechStartedOrContinued();
    void speechPaused();
    void speechFinished();
    void speechCancelled();

    // ---- Read-aloud (app/review/tools/ReadAloud.cpp). Main thread.
    // "speak": stops what is being said, takes the generation ("gen", else
    // speakGen + 1), reads "window.__qmrSpeakText" from `page` and speaks it
    // at "rate" (0…1, else the default) unless a later "speak" or "speakstop"
    // moved the generation on first. Blank text reports done at once.
    void startReadAloud(const std::string& url, const std::shared_ptr<platform::WebView>& page);
    // "speakstop": the text still on its way is dropped, speech stops at
    // once and the keep-awake activity ends.
    void stopReadAloud();
    // The voice for the next reading: the configured "tts_voice" when it
    // exists, else the cached or newly ranked automatic choice; none leaves
    // it to the synthesizer.
    std::optional<std::string> bestVoice();

    // ---- Annotation and link exports (app/review/tools/AnnotationExport.cpp,
    // LinkNotes.cpp). The exports read only what they are given (any thread);
    // the link edits run on the main thread.
    struct QMRAnno {
        int page = 0;     // from 1
        std::string kind; // "Highlight", "Underline", "StrikeOut", "Note" or another subtype
        std::string text; // the covered text of a markup kind, else empty
        std::string note;
        std::string author;
        bool operator==(const QMRAnno&) const = default;
    };
    static std::string annoMarkupText(const platform::pdf::Annotation& annotation,
                                      const platform::pdf::PageText& page);
    static std::pair<std::vector<QMRAnno>, std::string> runAnnotationExport(const platform::pdf::PdfDocument& doc,
                                                                            const std::string& title);
    // Remove every link with the id / set their note, write links.json and
    // tell every reader window to reload its links. A links.json that cannot
    // be read is never overwritten: the result says so and nobody is told to
    // reload.
    static platform::FileIO::WriteResult deleteLink(const std::string& id);
    static platform::FileIO::WriteResult setLinkNote(const std::string& id, const std::string& note);
    // The "Cross-document links" section for the document, or "" when no
    // link touches it.
    static std::string linksExportMarkdown(const std::string& path);
    // "qmrReloadLinks()" in every reader window that has a window.
    static void reloadAllLinks();
    // The reader page's side of making and following links
    // (app/review/tools/ReviewWCLinks.cpp). Main thread.
    // The document of a reader window's links: its first source path, "".
    std::string linkDocument() const;
    // Asks the page for "__qmrLinkEndpoint"; `done` gets the object, or none
    // when the answer is not a non-empty text holding a JSON object. `done`
    // never runs when the page goes before it answers.
    static void readLinkEndpoint(platform::WebView& web,
                                 std::function<void(std::optional<nlohmann::json>)> done);
    // Answers "links": every link of links.json (the page filters) with
    // "self" = linkDocument(), and "focus" = `focus`'s id and end when given.
    void sendLinks(platform::WebView& web, const std::optional<LinkFocus>& focus) const;

    // ---- What the reader's annotations become outside the page
    // (app/review/tools/AnnotationSaves.cpp). Main thread. The page leaves
    // the PDF bytes as base64 in "__qmrAnnotB64" (the annotated document) and
    // "__qmrAutosaveB64" (its working annotations); the document file itself
    // is never written.
    // "saveannot": the annotated copy through the PDF save panel, under the
    // "name" item (default "Document (annotated).pdf"), written atomically;
    // the toast is qmrSavedCopyWording of the "saved" item.
    void exportAnnotatedPDF(const std::string& url);
    // "autosaveannot": the working annotations of a PDF into its annotation
    // sidecar, atomically and silently.
    void autosaveAnnotatedPDF();
    // The working annotations of a PDF that the page has not kept yet, taken
    // at once ("__qmrTakeAnnotations", without waiting for the pause after
    // the last edit) and written as "autosaveannot" writes them. Nothing is
    // written while a reader's page shows another document than its own (the
    // identity hold "autosaveannot" meets in the router): the page is not
    // asked then. `answered(handled)` runs once the page answered, or at once
    // when it is not asked; handled is false only when there is nothing to
    // ask (no page, not a PDF) or the page has no such function or failed.
    // An answer that comes after the window has gone is still written.
    void takeWorkingAnnotations(std::function<void(bool handled)> answered);
    // The toast after an annotated copy: a non-empty `saved` as it is; for a
    // suggested name ending in "(measured).pdf" (any case) "Saved <name> with
    // your measurements"; else "Saved annotated PDF".
    static std::string qmrSavedCopyWording(const std::optional<std::string>& saved, const std::string& name,
                                           const std::string& suggested);
    // "exportannots": the annotations of the page's PDF and the links that
    // touch the document as Markdown, through savePanelText; the page hears
    // the outcome through qmrNotesToast.
    void exportAnnotations(const std::string& url, const std::shared_ptr<platform::WebView>& page);
    // The Markdown save panel ("md", "txt"): the content written atomically,
    // the file shown in the file manager, and "Exported <count>
    // annotation(s)" told to `page`; a failed write says "Could not save the
    // file", a cancel nothing.
    void savePanelText(const std::string& suggested, const std::string& content, size_t count,
                       const std::shared_ptr<platform::WebView>& page);

    // ---- What pages ask of the browser (ReviewPageDialogs.cpp): alert,
    // confirm and prompt as kit dialogs over the tab's window, new windows as
    // web links handed to the browser (never a second view), file inputs
    // through the desktop's file chooser, and downloads into the user's
    // download folder. attachPageHandlers() sets them on the web view.
    void attachPageHandlers();
    // The confirm button of a question: its last sentence's first word when
    // that is a capitalised word of letters only and not a leading word of a
    // question ("Is", "Can", "OK", …); "OK" otherwise and for a text that
    // does not end with "?".
    static std::string jsDialogVerb(const std::string& title);
    // A page dialog's text split into title (the first line) and message.
    static std::pair<std::string, std::string> splitDialogText(const std::string& text);
    platform::ScriptDialogAnswer runPageDialog(const platform::ScriptDialog& dialog);
    void pageAskedForWindow(const platform::NavigationAction& action);
    void runPageOpenPanel(const platform::FileChooserRequest& request, platform::FileChooserReply reply);
    // A download's path, free when it starts; none (the download is
    // cancelled) only when the folder cannot be made. Its end is told in a
    // notice; a finished file is never left executable. Neither needs the
    // window: a download may outlive it.
    static std::optional<std::string> downloadDestination(const platform::DownloadInfo& info);
    static void downloadEnded(const platform::DownloadInfo& info, const std::string& path,
                              const std::optional<std::string>& error);
    // ---- Page operations and reader drops (app/review/tools). Main thread.
    // The "pageop" command: reads the verb and its arguments, asks first
    // where the saved file changes, and starts the edit or the new files.
    // Acts only on this tab's own document; anything else is ignored.
    void handlePageOp(const ReviewCommand& command);
    // Runs `work` at once when the person turned the question off (the
    // "pageops_confirm" switch, or "pageops_skip_" + action), else asks; the
    // third answer turns the action's question off and runs the work.
    void confirmFileOp(const std::string& action, const std::string& verb, const std::string& title,
                       const std::string& message, std::function<void()> onCancel,
                       std::function<void()> work);
    // After a page operation rewrote `path`: forgets rendered pages of the
    // old content and, while the tab still shows that document, stamps it as
    // the loaded file and reloads the reader on the page it showed; then tells
    // the page ("qmrPageOpDone"). Answers whether the reader reloads.
    bool pageOpDone(const std::string& op, const std::string& path, platform::WebView& page);
    // Files dropped at a point (origin bottom left, in the web view's size):
    // a signature, pages for the thumbnail rail, or files to open here.
    void readerDrop(const std::vector<std::string>& paths, DropPoint point);
    void readerDropToPages(const std::vector<std::string>& paths, DropPoint point);
    // Inserts the pages of the dropped PDFs before page index `at` of `into`,
    // after asking.
    void insertDroppedPDFs(const std::vector<std::string>& paths, std::int64_t at, const std::string& into);
    // The host's settings panel refresh, when there is one.
    void refreshPanels();
    // Replaces `path` with the document through a hidden ".qmr-pageop-<UUID>.pdf"
    // in its folder and one rename; the file keeps its mode and "user."
    // extended attributes. False leaves the file as it was (no direct write).
    // Any thread.
    static bool atomicWrite(const platform::pdf::PdfDocument& doc, const std::string& path);
    // "qmrToast(text, bad)" in the page, guarded.
    static void pageOpToast(const std::string& text, platform::WebView& page, bool bad);
    // The page edits: each edits the document handed over (a fresh read no one
    // else holds; no working copy is made) and returns it, or an empty document
    // when the page tools refuse (so the caller's page-count check reports it).
    // pgMerge works on copies and leaves its documents as they are.
    using PdfRef = platform::pdf::PdfDocumentRef;
    using Pdf = platform::pdf::PdfDocument;
    static PdfRef pgRotate(PdfRef&& doc, const std::set<int>& pages, int degrees);
    static PdfRef pgDelete(PdfRef&& doc, const std::set<int>& pages);
    static PdfRef pgDuplicate(PdfRef&& doc, int page);
    static PdfRef pgInsertBlank(PdfRef&& doc, int at);
    static PdfRef pgReorder(PdfRef&& doc, int from, int to);
    static PdfRef pgExtract(PdfRef&& doc, const std::vector<int>& order);
    static PdfRef pgMerge(const std::vector<const Pdf*>& docs);
    static PdfRef pgInsertDoc(PdfRef&& doc, const Pdf& other, int at);
    // The document a command that rewrites a file names: its "path" or "p"
    // item, else the first source path; none when no file is there or it is
    // not one of this tab's own documents (a page cannot name another file).
    std::optional<std::string> ownDocumentOf(const std::string& url) const;

    // ---- Forms (app/review/tools/ReviewForms.cpp). The static readers run
    // on any thread; the window operations on the main thread.
    static bool isWidget(const platform::pdf::FormAnnotation& annotation);
    // "text", "choice", "sig", "radio", "button" or "check".
    static std::string formKind(const platform::pdf::FormAnnotation& widget);
    // "text", "choice", "check" and "radio".
    static const std::set<std::string>& fillableKinds();
    // One record per field name, in order of first appearance.
    static nlohmann::json formFields(const platform::pdf::FormScan& scan);
    static int filledCount(const platform::pdf::FormScan& scan);
    // {"ok": false} for a file that does not open as a PDF.
    static nlohmann::json formSummary(const std::string& path);
    // Replaces `path` with `bytes` through a hidden ".qmr-fillform-<UUID>.pdf"
    // in its folder; mode and "user." attributes kept. False leaves the file
    // as it was: there is no direct write.
    static bool atomicWriteData(const std::string& bytes, const std::string& path);
    // "forminfo": the summary and the signed fields into `page`.
    void sendFormInfo(const std::shared_ptr<platform::WebView>& page);
    // "fillform": the page's filled document over this tab's own document.
    void fillForm(const std::string& url, const std::shared_ptr<platform::WebView>& page);

    // "printsaved": prints the signed copy this window saved last, or tells
    // the page there is none (app/menus/printing/PrintCommands.cpp).
    void printLastSignedFile(platform::WebView& page);

    // ---- Signed copies (app/review/tools/SignSave.cpp). Main thread.
    // "signsave": the page's marks burned into a copy of the shown document,
    // saved where the person chooses; the source is never written.
    void signSave(const std::string& url, const std::shared_ptr<platform::WebView>& page);
    // Shows the saved copy in this reader at the page `page` shows, with the
    // note as a toast once it is up; only the toast when the window is not a
    // plain reader, runs a sign run, or the file is gone.
    void openSignedCopyInPlace(const std::string& path, const std::shared_ptr<platform::WebView>& page,
                               const std::string& note, bool hold);

    // ---- Sign runs (app/review/tools/SameFormCopies.cpp). Any thread.
    // The candidates, in their order, that are copies of the same form as
    // `of`: PDFs whose pages match `of`'s one by one in media-box size (to the
    // half point). A candidate equal to `of` as text is passed over; nothing
    // matches a file that is not a PDF or has no pages. Opens every
    // candidate once per call; nothing is cached.
    static std::vector<std::string> sameFormCopies(const std::string& of,
                                                   const std::vector<std::string>& among);

    // ---- Signing every same-form copy of a sign run (app/review/tools/SignApplyAll.cpp).
    // Main thread; every page call goes to `page` while it exists, and a
    // closed window ends the run silently. Copies are only ever new files in
    // the folder the person chose: nothing there, and no source, is replaced.
    // Starts a run with the signed bytes of the shown document (`base` is the
    // name the page sent): asks the page for its placed marks, writes this
    // copy into a chosen folder, then walks the run's later documents of the
    // same form. Marks the page cannot describe save this document alone
    // through the save panel.
    void beginApplyAll(const std::shared_ptr<platform::WebView>& page, const std::string& base,
                       std::shared_ptr<const std::string> pdfData,
                       platform::pdf::FormFlattening formState);
    // A copy's signed bytes came back while a run is active ("signsave" with
    // "auto"): written as `name`'s copy in the run folder, then the next one.
    void applyAllCopy(const std::shared_ptr<platform::WebView>& page, const std::string& name,
                      const std::string& bytes);
    // Loads the next queued copy, or ends the run when none is left.
    void advanceApplyAll(const std::shared_ptr<platform::WebView>& page);
    // Ends the run: clears it, shows the written files in the file manager
    // (never in a headless launch) and tells the page how many were written.
    void finishApplyAll(const std::shared_ptr<platform::WebView>& page, bool failed);
    // Stops the walk 45 s from now when no copy was written since (the done
    // list still holds `expecting` entries) and no newer watchdog was armed.
    void armApplyStallWatchdog(const std::shared_ptr<platform::WebView>& page, size_t expecting,
                               const std::string& copy);
    // Where the copy of a document named `name` goes in `folder`: its signed
    // name (QmrSignedName::base) with ".pdf", else the same with " (signed
    // 2)", " (signed 3)" and so on instead of its signed marker, the first
    // under which nothing exists. A "/" in the name cannot lead elsewhere.
    static std::string applyCopyPath(const std::string& folder, const std::string& name);

    // Extensions (lower case) of a file dropped as a signature image.
    static const std::set<std::string>& signImageExts();
    // ---- Signatures and pictures from files (app/review/tools/SignImport.cpp).
    // Main thread; every answer goes to the page given, while it exists.
    // "signimport": a chooser for one signature picture or PDF; the chosen
    // file goes through signImportDropped. Cancel does nothing.
    void signImportImage(const std::shared_ptr<platform::WebView>& page);
    // "editimage": a chooser for one picture to place on the page; the page
    // gets it as a PNG at most 1600 pixels wide (qmrImageImportNative), or
    // "Could not read that image.".
    void editImportImage(const std::shared_ptr<platform::WebView>& page);
    // A file to become a signature: a PDF (by its extension, any case) of at
    // most 10,000,000 bytes goes to the page as base64 (qmrSignImportPdfNative),
    // else "Could not read that PDF."; anything else is converted as a picture
    // (qmrSignImportNative), else "That file is not an image or a PDF.". The
    // page removes the white background; nothing is stored here.
    static void signImportDropped(const std::string& path, platform::WebView& page);
    // A picture file as base64 PNG (no line breaks), scaled down to at most
    // `maxWidth` pixels wide with its proportions (never enlarged; a picture
    // under 2 pixels wide keeps its size, each side at least 1). None when the
    // file is not a picture that decodes, or the PNG cannot be written.
    static std::optional<std::string> signPngBase64(const std::string& path, int maxWidth);
    // ---- Visual page comparison (app/review/tools/VisualDiff.cpp).
    // One page of two PDFs compared as pictures: both rendered (media box, at
    // `scale`), cut into `cell`-pixel squares, a square counted as changed when
    // its mean colour difference exceeds `thresh`. The answer has "page",
    // "total", the renderings "a" and "b" and the "overlay" (B tinted where it
    // changed) as base64 PNG, "frac", and "added"/"removed" when a side has no
    // picture of the page. None when either PDF does not open or `index`
    // (from 0) is outside the longer document. Any thread.
    static std::optional<nlohmann::json> visualDiffPage(const std::string& a, const std::string& b,
                                                        long long index, double scale = 1.5,
                                                        int cell = 16, int thresh = 16);
    // The picture on an opaque white canvas of width x height, top left
    // aligned (cut where the canvas is smaller); none for an empty canvas.
    static std::optional<platform::image::Bitmap> pagePixelsPadded(const platform::image::Bitmap& image,
                                                                   int width, int height);
    // A picture as base64 PNG text; none when it does not encode.
    static std::optional<std::string> pngBase64(const platform::image::Bitmap& image);
    // "visualdiff": answers the page's "qmrVisualDiff" off the main thread,
    // only for the two documents this window compares (its source paths).
    void sendVisualDiff(const ReviewCommand& command);

    // ---- Saved copies (app/review/tools/RedactSave.cpp, CompressSave.cpp).
    // Main thread. "redactsave": takes the redaction page's finished copy and
    // audit record, asks, offers the save panel and writes the copy only when
    // it passes RedactionCheck; every outcome is told to `page`.
    void redactSave(const std::string& url, const std::shared_ptr<platform::WebView>& page);
    // The audit file beside a saved redacted copy: "<name>.redaction-audit.json"
    // (the copy's name without its extension). Failures are ignored.
    static void writeRedactAudit(const std::string& output, long long regions, const std::string& auditJSON);
    // The Compress window for the window's document; the saved copy's outcome
    // is told to `page`. Nothing for a window without a PDF.
    void compressPDF(const std::shared_ptr<platform::WebView>& page);
    // The saving in whole percent: 100 minus the truncated share kept; 0 for
    // a document of unknown (zero) size.
    static int compressedPercent(std::uint64_t documentSize, std::uint64_t compressedSize);

    // ---- File tools on chosen files (app/review/tools/BatchToolOps.cpp).
    // "toolop": "op" and the chosen "paths" (JSON), else "path"/"p". Checks
    // on the main thread, one background run per command; progress and the
    // closing sentence go to the page that sent it (qmrToolProgress,
    // qmrToolDone) while this window and that page exist.
    void handleToolOp(const ReviewCommand& command);
    // Merge, images to PDF and page images over all chosen paths.
    void handleCombineOp(const std::string& op, const std::vector<std::string>& paths,
                         const std::vector<std::string>& pdfs, const std::shared_ptr<platform::WebView>& page);
    // The Compress window's kept choices.
    static PDFCompressOptions batchCompressOptions();
    // qmrToolDone(<object>) on the page, not awaited.
    static void toolToast(platform::WebView& page, const nlohmann::json& done);

    // ---- Bates numbering of a folder (app/review/tools/ReviewWCBates.cpp).
    // The folder a Bates or organize command is about: its "folder" item,
    // else the first of `sources`, else nothing.
    static std::string commandFolder(const std::string& url,
                                     const std::vector<std::string>& sources);
    // Main thread. The stampable files of a folder: its direct entries with
    // an extension of batesInputExts (any case), hidden names left out, in
    // plain code-point order, as full paths; empty when it cannot be listed.
    static const std::vector<std::string>& batesInputExts();
    static std::vector<std::string> batesInputList(const std::string& folder);
    // The pages of the files: 1 for an image, the numbered pages of a PDF (0
    // for one that does not open).
    static std::int64_t batesPageCount(const std::vector<std::string>& paths);
    // "batesready": what the folder holds and what its output folder has
    // assigned, to "qmrBatesInit".
    void batesInit(const std::string& url, platform::WebView& page);
    // "batesapply": stamps the window's own folder (its source path, never one
    // the page names) with the page's settings, after asking; progress to
    // "qmrBatesProgress", the report or a refusal to "qmrBatesDone".
    void batesApply(const std::string& url, platform::WebView& page);

    // ---- The folder organizer (app/review/tools/ReviewWCOrganize.cpp). Main
    // thread. The engine script makes every change and keeps the undo log;
    // this side lists the folder, relays progress and passes answers through.
    // The extensions counted as documents, compared lower-cased.
    static const std::set<std::string>& orgDocExts();
    // The names (not paths) of the folder's entries that are not hidden and
    // have a document extension, in plain code-point order; empty when the
    // folder cannot be listed.
    static std::vector<std::string> organizeDocList(const std::string& folder);
    // Calls window.<function>(value) in the page, guarded; sends nothing
    // when the value cannot be encoded.
    static void orgInject(platform::WebView& page, const std::string& function, const nlohmann::json& value);
    // A progress line of a run as the page shows it: without a leading "· ",
    // with the first "done/total" pair in it (else 0 and `defaultTotal`).
    struct OrgProgress {
        std::string line;
        long long done = 0;
        long long total = 0;
    };
    static OrgProgress organizeProgress(const std::string& line, long long defaultTotal);
    // "organizeready", "organizeplan", "organizeapply", "organizeundo".
    // Apply acts only for this tab's own organize page and its own folder;
    // it asks first and stages the approved plan in a private file that is
    // removed when the run ends.
    void organizeInit(const std::string& url, platform::WebView& page);
    void organizePlan(const std::string& url, platform::WebView& page);
    void organizeApply(const std::string& url, platform::WebView& page);
    void organizeUndo(const std::string& url, platform::WebView& page);

    // ---- Review runs, the compare intake and new tabs
    // (app/review/tools/ReviewRuns.cpp, ReviewTimeline.cpp). Main thread.
    // Starts an engine run of the paths (mode: none for a plain review) on a
    // fresh loading page in this tab, and watches that page for the result.
    void loadReview(const std::vector<std::string>& paths, const std::optional<std::string>& mode);
    // ---- Group sync (app/review/core/GroupSyncScheduling.cpp). Main thread.
    // Runs the tab's group sync 0.6 s after the last of several calls.
    void scheduleGroupSync();
    // Hands a folder or document review's PDFs to group sync when this
    // computer has a pair code: the group record (two or more members, only
    // when it changed), first-page thumbnails and the documents.
    void runGroupSync();
    // Writes the loading page afresh to loadingFile and shows it; nothing
    // without a loading file.
    void showSpinner();
    // The loading page through the bridge host's spinner when one is
    // installed, else showSpinner().
    void showLoading();
    // Paths dropped or chosen to open in this tab: counted, recorded as
    // recent, kept as a document set when they are two or more reader
    // documents, and reviewed here.
    void openHere(const std::vector<std::string>& paths);
    // Fills the intake page's slots from a drop at a point (origin bottom
    // left): one document goes to the half it landed on, two or more fill
    // "a" and "b" in order; folders are left out.
    void compareIntakeDrop(const std::vector<std::string>& paths, DropPoint point);
    // "comparepick": a file chooser for the slot of the command's "side"
    // ("b", else "a"); the choice goes to `page`.
    void comparePickSlot(const std::string& url, platform::WebView& page);
    // The script that fills an intake slot (guarded; values JSON-encoded).
    static std::string compareSetJS(const std::string& slot, const std::string& path);
    // The tab bar's new-tab action: the welcome page as a tab above this one.
    void newWindowForTab();
    // "cancel": stops this tab's running review (its process group, never by
    // name) and shows the cancelled page in its place. Nothing without a
    // loading page.
    void doCancel();
    // The grid and timeline pages' data, once they say they are ready;
    // nothing without data. Missing pairs of a reordered timeline are
    // computed by the engine and pushed when they arrive.
    void pushGrid();
    void pushTimeline();
    static std::string timelineDiffsObject(const std::map<std::string, std::string>& diffs);
    void handleTimelineReorder(const std::string& url);

    // ---- OCR of scanned pages (app/review/tools/Ocr*.cpp). The static
    // functions keep no state besides the cache files and run on any thread;
    // recognition itself never runs on the main thread.
    // Lines of one bitmap in the recogniser's order; empty when it fails.
    static std::vector<std::string> ocrImage(const platform::image::Bitmap& image);
    // The recognised lines of a page with their places (see OcrTextItem).
    // Sets the page's rotation to 0 first (the caller's own document; nothing
    // is saved). Empty when the media box is empty or rendering or
    // recognition fails.
    static std::vector<OcrTextItem> ocrPageItems(platform::pdf::PdfDocument& doc, int page);
    // The text of the first 1000 pages, one record per page; empty when the
    // file does not open as a PDF, needs a password or has no pages.
    static std::vector<OcrPageRecord> runOCRDoc(const std::string& path);
    // The support folder's "ocr" folder, made (with its parents) on every
    // call; a failure to make it is ignored.
    static std::filesystem::path ocrCacheDir();
    // "<path>|<whole seconds of the modification time>|<size>" for the file
    // as it is now; none when it cannot be stat'ed. The path is used as given.
    static std::optional<std::string> fileStampText(const std::string& path);
    // fileStampText, "|" and the languages recognition reads now, joined by
    // "+" ("deu+eng"): what recognised text of the file depends on. None
    // without a stamp.
    static std::optional<std::string> ocrStampText(const std::string& path);
    // SHA-256 (64 lower-case hex digits) of ocrStampText; none without one.
    static std::optional<std::string> ocrCacheKey(const std::string& path);
    // The cached text of each page (from 1) that has any; none when there is
    // no key, no entry, an unreadable entry or no page with text.
    static std::optional<std::map<long long, std::string>> ocrCacheRead(const std::string& path);
    // Stores the records under the file's current key, atomically; failures
    // are ignored (the next OCR writes it again).
    static void ocrCacheWrite(const std::string& path, const std::vector<OcrPageRecord>& pages);
    // Whether more than 1/400 of the pixels are dark (luminance under 200).
    static bool imageHasInk(const platform::image::Bitmap& image);
    // Pages (from 1, ascending, at most `cap`) without own or cached text
    // whose small rendering shows ink.
    static std::vector<int> scanPagesNoText(const std::string& path, int cap);
    // The share of dark pixels of the page's media box; 1 when it cannot be
    // measured.
    static double pageInkFraction(const platform::pdf::PdfDocument& doc, int page);
    // No text of its own and an ink fraction under 0.0016.
    static bool pageIsBlank(const platform::pdf::PdfDocument& doc, int page);

    // The reader's OCR commands ("readerocr", "readerocrlayer",
    // "verifytext"), the OCR of listed files ("ocr"), the scan information
    // ("scaninfo") and the standalone scanned-page read ("saocr"). Main
    // thread; the work runs on global queues and answers the page.
    void readerOCR(const ReviewCommand& command);
    void readerOCRLayer(const ReviewCommand& command);
    void verifyText(const ReviewCommand& command);
    void crossFolderOCR(const ReviewCommand& command);
    void sendScanInfo(const std::shared_ptr<platform::WebView>& page);
    void runSaOCR(const ReviewCommand& command);
    // Starts the scanned-page read that waited for the one that just ended.
    void runWaitingSaOCR();
    // A typed page command or question from the reader ("pagecmd"): answers
    // through the requesting page's qmrPageCmdReply, later, on the main
    // queue, in whichever web view sent it (held weakly: a view gone by then
    // hears nothing); planning and execution run on global queues
    // (app/review/tools/PageCommandWindow.cpp).
    void handlePageCmd(const ReviewCommand& command);
    // "signstops": one run per window at a time; the page's texts go to the
    // engine and the answer to qmrSignStopsResult (app/review/tools/SignStops.cpp).
    void runSignStops(const ReviewCommand& command);
    // The generation of searchable-layer runs, shared by every window: a
    // start or a cancel moves it on, and a running layer stops before its
    // next page once it moved.
    static std::atomic<long long> searchableRun;
    // Scanned-page reads that finished, by "<page>|<file stamp text>", for
    // the life of the process. Main thread only.
    static std::map<std::string, std::vector<OcrTextItem>>& saOCRCache();

    // ---- The assistant (app/review/tools/Assist*.cpp).
    // Runs one validated on-device request off the main thread and answers
    // `page` (held weakly) once through QuillmarMacAI._reply, after any
    // partial translations. Returns at once.
    void handleNativeAI(const QmrNativeAI::Request& request,
                        const std::shared_ptr<platform::WebView>& page);
    // The document's own bookmarks, depth first, at most 5001 items:
    // {"ok":false} when it cannot be opened. Any thread.
    static nlohmann::json runOutline(const std::string& pdf);
    void sendOutline(const std::shared_ptr<platform::WebView>& page);
    // One suggested table of contents from the engine, progress lines first;
    // ignored while one runs.
    void runAiToc(const std::shared_ptr<platform::WebView>& page);
    // Whether the widget of field `name` on 1-based `page`, within 2 points of
    // `rect` (minX, minY, maxX, maxY), carries a web link to `url`. Any thread.
    static bool widgetCarriesWebLink(const std::string& pdf, long long page, const std::string& name,
                                     const std::vector<double>& rect, const std::string& url);
    void handleWorkbenchCompare(const std::string& url);
    void handleWorkbenchExplain(const std::string& url, const std::shared_ptr<platform::WebView>& page);

    // ---- The document editor (app/review/editing). Main thread. The editor
    // page lies over the hidden, still-loaded reader; edits are written into
    // the file in its own format through the document codec.
    // Enters only for a reader tab whose edit probe answered, with a document
    // and no editor up; a document the codec cannot read leaves the reader as
    // it is and says "Could not open for editing: …" in a toast.
    void enterEditorMode();
    // Leaves, asking first when there are unsaved edits: Save (leaves only
    // when the save worked, then shows the saved file in the reader), Discard
    // Changes, or Keep Editing (stays, the switch back on "Edit").
    void exitEditorToRead();
    void teardownEditor(); // leaves without asking
    void edTogglePaper();  // the night page and the white page, edits kept
    void hideEditorNotice();
    // The reasons the editor cannot keep everything, in plain words.
    std::string plainWhy() const;
    static bool editFidelityWarnEnabled();
    static void setEditFidelityWarn(bool on);
    static std::string editorPaperPref(); // "editor_paper", "auto" when unset
    bool editorPaperIsDark() const;
    void edBold();
    void edItalic();
    void edUnderline();
    void edFonts();
    void edColor();
    void edAlign(int segment);
    void edSave();
    void edSaveCopy();
    void edOpenInWord();
    EditorSaveChoice editorSavePrompt();
    // Saves in place after the checks (newer on disk, content the editor
    // cannot keep); true only when the file was written. A "Save a Copy…"
    // answer to the warning starts the copy's panel and answers false.
    bool saveEditorDocNow();
    // The save panel, then the copy; the tab edits the copy from then on.
    // `done` gets whether a copy was written.
    void saveEditorCopy(std::function<void(bool)> done = {});
    bool writeEditorDoc(const std::string& target, bool retarget);
    // Toasts: in the editor page while it is up (else the window's page), and
    // in a given page, always later on the main queue (any thread).
    void editorToast(const std::string& text);
    static void readerToast(std::weak_ptr<platform::WebView> page, const std::string& text);

    // The shown document in the person's Dropbox: its share link onto the
    // clipboard (rclone, on a global queue), or its page in Dropbox's web file
    // browser, where its version history is. Every answer is a toast in `page`.
    void copyDropboxLink(const std::string& path, std::weak_ptr<platform::WebView> page);
    void openDropboxHistory(const std::string& path, std::weak_ptr<platform::WebView> page);
    // Tells the reader page when its document is in the Dropbox, so that its
    // Dropbox rows show ("qmrDropboxState"); other pages are told nothing.
    void pushDropboxRows();
    // Renders the file's pages through the review script and hands the answer
    // to the window page's `pagesReady`; then the next file of `prefetch`,
    // one at a time. The window is held weakly while a render runs.
    void renderFilePages(const std::string& path, std::vector<std::string> prefetch);
    // ---- File actions (app/review/tools/ReviewWCFileActions.cpp). Main
    // thread; the file work runs on a global queue and never overwrites
    // anything (FileActions). The router has already checked that every path
    // lies inside what this window shows.
    // The folder pages' actions answer with one result object through the
    // page function "fileOpDone" of the window's own page (fmPost).
    void fmMove(std::vector<std::string> paths, std::string dest, bool newFolder);
    void fmPickAndMove(std::vector<std::string> paths);
    void fmNewFolder(std::string parent, std::string name, std::vector<std::string> moving);
    void fmTrash(std::vector<std::string> paths);
    void fmRename(std::string path, std::string name);
    void fmPost(const nlohmann::json& result);
    static std::string fmUniqueDest(const std::string& folder, const std::string& name);
    // The reader's actions on its document; toasts go to the sending page.
    // readerRename reloads the reader at the new path, or calls the page's
    // "__qmrRenameFail" when the move failed.
    void readerRename(const std::string& url, std::weak_ptr<platform::WebView> page);
    // The window follows its document to `to` after a rename or move (its
    // paths, title, loaded-file stamp and open editor); a reader then loads
    // the document there, with its kept annotations when it has some.
    // Without `reload` the page stays as it is (it holds unsaved work).
    void followRenamedDocument(const std::string& to, bool reload = true);
    void duplicateFile(const std::string& url);
    void trashOpenFile(const std::string& path, std::weak_ptr<platform::WebView> page);
    void compressFile(const std::string& path, std::weak_ptr<platform::WebView> page);
    void showFinderGetInfo(const std::string& path, std::weak_ptr<platform::WebView> page);

    // ---- Stored state, in declaration order.
    std::shared_ptr<platform::WebView> web;
    std::shared_ptr<FolderWatcher> watcher;
    std::vector<std::string> watchedPaths;
    bool isReader = false;
    bool isWebTab = false;
    std::vector<std::string> signRunPaths;
    long long signRunIndex = 0;
    std::optional<std::string> signApplySpec;
    long long signApplyGen = 0;
    std::optional<std::string> signApplyDest;
    std::vector<std::string> signApplyQueue;
    // signApplyDone: see signApplyDone() / setSignApplyDone().
    bool signApplyPending = false;
    bool isGrid = false;
    bool isOffice = false;
    std::string gridJSON;
    bool isTimeline = false;
    std::vector<std::string> timelinePaths;
    std::string timelineDraftsJSON;
    std::map<std::string, std::string> timelineDiffs;
    bool isOrganize = false;
    bool isRedact = false;
    bool isBates = false;
    bool isOpenSurface = false;
    bool readerClosing = false;
    DropContainer container{1340, 900};
    std::optional<DropOverlay> overlay;
    std::optional<std::string> loadingFile;
    std::vector<std::string> sourcePaths;
    bool adoptedWarm = false;
    // The adopted spare's page waits for a document; the window's own first
    // address loads later unless anything else was loaded into the tab first.
    bool firstPageDeferred = false;
    std::optional<std::string> expectedPdf;
    long long loadGen = 0;
    std::shared_ptr<const DocBinding> docBinding;
    std::shared_ptr<const DocDisplayed> docDisplayed;
    std::optional<LoadTiming> loadTiming;
    std::optional<StallSpan> openSpan;
    std::optional<StallSpan> paintSpan;
    std::vector<std::string> identityRing;
    std::string lastIdentity;
    long long identityHeldGen = -1;
    nlohmann::json lastThemeState = nlohmann::json::object();
    std::vector<std::string> setPaths;
    std::optional<std::string> reviewMode;
    std::optional<LoadedStamp> loadedStamp;
    std::optional<LoadedStamp> keptOverDisk;
    bool refreshAsking = false;
    std::optional<platform::Timer> pollTimer;
    std::shared_ptr<FileEventSource> loadWatch;
    std::optional<std::string> pendingViewRestore;
    std::optional<std::string> lastViewState;
    std::string groupSyncSig;
    std::optional<platform::Timer> groupSyncTimer;
    bool hasContent = false;
    const std::string bridgeId;
    const std::shared_ptr<SpeechSynthesizer> speaker;
    long long speakGen = 0;
    std::optional<std::string> speakVoice; // the voice's identifier
    std::optional<ActivityToken> readAwake;
    std::optional<ActivityToken> speakAwake;
    bool isCompareIntake = false;
    // The document last put in one of the intake's slots (given, chosen or
    // dropped): its folder is where the intake's choosers open.
    std::optional<std::string> compareLastChoice;
    platform::ViewHandle editorHost = 0;
    platform::ViewHandle editorNotice = 0;
    platform::ViewHandle editorScroll = 0;
    platform::ViewHandle editorCanvas = 0;
    std::optional<ObserverToken> editorClipObserver;
    platform::ViewHandle editorText = 0;
    platform::ViewHandle editorSeg = 0;
    platform::ViewHandle editorStatus = 0;
    bool editorDirty = false;
    long long editorInkPassPending = 0;
    std::optional<std::string> editorDocPath;
    std::optional<ObserverToken> editorKeyMonitor;
    std::optional<ObserverToken> editObserver;
    std::optional<bool> editProbeEditable;
    // The View and Go functions the page said it defines after its last
    // load (PageFunctions); none until it answers.
    std::optional<std::set<std::string>> pageFunctions;
    std::vector<std::string> editProbeWhy;
    bool isPdfEdit = false;
    std::shared_ptr<EditorSession> editor;
    bool aiTocRunning = false;
    bool signStopsRunning = false;
    platform::WallTime signStopsStartedAt{}; // the distant past
    ScanReadGate saOCRGate;
    std::optional<std::string> lastSignedSavePath;
    std::optional<PendingToast> pendingToast;
    // The engine run this tab started last (its process group is what a
    // cancel stops); none when it started none.
    std::optional<EngineProcess> engineRun;

    // Use create(); public only for make_shared.
    struct Token {};
    explicit ReviewWC(Token);
    ~ReviewWC() override;

private:
    void init(const std::string& url);
    void attachLifecycle();

    std::vector<std::string> signApplyDone_;
    std::shared_ptr<platform::TabWindow> window_;
};
