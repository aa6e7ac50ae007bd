/*
 * Connects review windows to GTK, GIO and WebKit by filling the shared host tables with factories
 * and callbacks, then installs the command groups. The window host goes in first, because later
 * steps read it back or add to it; the bridge host follows, and installReviewSheets extends it in
 * turn. Two helpers serve those tables: one passes low-memory warnings to the reader warmer, the
 * other runs the main loop until a condition holds or time is up.
 */
#include "app/review/ui/ReviewWindows.h"
#include "app/accounts/sync/bridge/GroupSyncBridge.h"

#include "app/pdf/compress/ui/CompressPanel.h"
#include "app/review/core/ReaderWarmer.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/editing/ui/EditorChromeGtk.h"
#include "app/review/core/WordApp.h"
#include "app/review/core/ReviewStateVerbs.h"
#include "app/review/core/PairCodeVerb.h"
#include "app/review/tools/EspeakSynthesizer.h"
#include "app/review/tools/AssistVerbs.h"
#include "app/review/tools/ReadAloudAndLinkVerbs.h"
#include "app/review/tools/DropboxAndPagesVerbs.h"
#include "app/review/tools/ReviewForms.h"
#include "app/review/tools/ReviewOcr.h"
#include "app/review/tools/ReviewRuns.h"
#include "app/review/tools/PageCommandVerbs.h"
#include "app/review/tools/ReviewTools.h"
#include "app/review/tools/FileActionVerbs.h"
#include "app/review/tools/SavedCopyVerbs.h"
#include "app/review/tools/SearchCommands.h"
#include "app/review/tools/SignSave.h"
#include "app/review/tools/ToolWindowVerbs.h"
#include "app/review/tools/OrganizeVerbs.h"
#include "app/review/tools/PhotoSortCommands.h"
#include "app/review/tools/VisualCompareVerbs.h"
#include "app/review/ui/ReviewDropView.h"
#include "app/review/ui/ReviewSheet.h"
#include "platform/gtk/GioDefaultApps.h"
#include "platform/gtk/GioWorkspace.h"
#include "platform/gtk/GtkFilePanels.h"
#include "platform/gtk/GtkKeepAwake.h"
#include "platform/gtk/web/GtkTabGroup.h"
#include "platform/gtk/web/GtkWebView.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace review_ui {

namespace {
// The desktop's low-memory warnings (GLib's memory monitor, over the kernel's
// pressure stall information) reach the warmer on the main thread, where GLib
// emits them.
void listenForLowMemory(std::function<void()> pressure) {
    // The signal takes a plain function with no user data here, so the callback sits in a static
    // that the function can reach.
    static std::function<void()> handler;
    handler = std::move(pressure);
    GMemoryMonitor* monitor = g_memory_monitor_dup_default();
    if (!monitor) return;
    g_signal_connect(monitor, "low-memory-warning",
                     G_CALLBACK(+[](GMemoryMonitor*, GMemoryMonitorWarningLevel, gpointer) {
                         // The warning's level is ignored: a mild warning calls the handler just
                         // as a critical one does.
                         if (handler) handler();
                     }),
                     nullptr);
    // Kept for the life of the process, like the warmer it feeds.
}

// GLib's main context carries the window system's events, the web views'
// answers and the main queue: iterating it runs all three.
void runMainLoopUntil(const std::function<bool()>& done, platform::Duration limit) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    bool expired = false;
    // A negative limit is raised to 0 and expires on the first chance; cast as it stands, -5 would
    // become 4294967291 ms, about 49 days.
    const guint timer = g_timeout_add_once(static_cast<guint>(std::max<long long>(ms, 0)),
                                           [](gpointer data) { *static_cast<bool*>(data) = true; }, &expired);
    // The condition is tested before the first iteration, so one that already holds runs no
    // events. Each iteration may sleep until a source is ready, and the timer makes sure that one
    // will be, even when nothing else happens.
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    // A timer that has fired has removed itself, and removing it again would make GLib complain.
    // One still pending has to go, as it would write to `expired` after this function has
    // returned.
    if (!expired)
        g_source_remove(timer);
}
} // namespace

void installReviewWindows() {
    ReviewWCHost host = reviewWCHost();
    host.webViews = std::make_shared<platform::gtk::GtkWebViewFactory>();
    // Group sync's hidden page comes from the same factory.
    GroupSyncBridge::useWebViews(host.webViews);
    auto tabs = std::make_shared<platform::gtk::GtkTabGroupHost>();
    // The tab bar's "+": the welcome page as a new tab beside the selected one.
    tabs->setNewTabHandler([](const std::shared_ptr<platform::TabWindow>& selected) {
        // The hook is looked up at each press, so it may be installed after this handler; without
        // one the press does nothing.
        if (auto& welcome = reviewRunsHost().showWelcome) welcome(selected.get());
    });
    host.tabs = tabs;
    host.takeWarmSpare = [] { return ReaderWarmer::take(); };
    host.spareWaits = [](const platform::WebView &web) { return ReaderWarmer::pageIsReady(web); };
    host.filePanels = std::make_shared<platform::gtk::GtkFilePanels>();
    host.workspace = platform::gtk::makeGioWorkspace();
    host.makeSpeaker = [] { return std::make_shared<EspeakSynthesizer>(); };
    // Both activity hooks share this one object, so a token is ended by the same object that began
    // it, and the hooks keep it alive.
    auto awake = platform::gtk::makeGtkKeepAwake();
    host.beginActivity = [awake](const std::string& reason) { return awake->begin(reason); };
    host.endActivity = [awake](ActivityToken token) { awake->end(token); };
    host.runLoopUntil = runMainLoopUntil;
    host.presentCompress = [](ReviewWC& wc, const std::string& path,
                              std::function<void(std::shared_ptr<const std::string>)> save) {
        // A tab without a window gives the panel a null parent.
        auto* over = wc.window() ? reinterpret_cast<GtkWindow*>(wc.window()->hostWindow()) : nullptr;
        return CompressPanel::present(path, over, std::move(save));
    };
    // Has to come before the clipboard hook, which reads the workspace back from the host, and
    // before installReviewContentViews, which edits the host in place: setting this copy
    // afterwards would wipe out makeContentView.
    setReviewWCHost(std::move(host));
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.defaultApps = platform::gtk::makeGioDefaultApps();
    // Captures the workspace set above, so replacing the window host later does not change this
    // hook. With no workspace the copy reports false.
    bridge.copyToClipboard = [workspace = reviewWCHost().workspace](const std::string& text) {
        return workspace && workspace->copyText(text);
    };
    // Set before installReviewSheets, which copies the current bridge host and adds the sheet
    // hooks; in the other order this copy would overwrite them.
    setReviewBridgeHost(std::move(bridge));
    installReviewContentViews();
    installReviewSheets();
    ReviewTools::install();
    PageCommandVerbs::install();
    VisualCompareVerbs::install();
    ToolWindowVerbs::install();
    OrganizeVerbs::install();
    PhotoSortCommands::install();
    SavedCopyVerbs::install();
    FileActionVerbs::install();
    ReadAloudAndLinkVerbs::install();
    DropboxAndPagesVerbs::install();
    AssistVerbs::install();
    ReviewRuns::install();
    ReviewForms::install();
    ReviewOcr::install();
    SearchCommands::install();
    WordApp::install();
    ReviewStateVerbs::install();
    PairCodeVerb::install();
    SignSave::install();
    editor_ui::installEditor();
    // The listener is handed over uncalled; it connects to the memory monitor only once it is
    // called with the function to run on a warning.
    ReaderWarmer::setHooks({.level = {}, .listen = listenForLowMemory});
}

} // namespace review_ui
