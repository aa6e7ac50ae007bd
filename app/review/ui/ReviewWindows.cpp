#include "app/review/ui/ReviewWindows.h"

#include "app/review/core/ReaderWarmer.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/ReviewOcr.h"
#include "app/review/tools/ReviewTools.h"
#include "app/review/tools/SearchCommands.h"
#include "app/review/ui/ReviewDropView.h"
#include "app/review/ui/ReviewSheet.h"
#include "platform/gtk/GioDefaultApps.h"
#include "platform/gtk/GioWorkspace.h"
#include "platform/gtk/GtkFilePanels.h"
#include "platform/gtk/web/GtkTabGroup.h"
#include "platform/gtk/web/GtkWebView.h"

#include <gio/gio.h>

#include <functional>
#include <memory>

namespace review_ui {

namespace {
// The desktop's low-memory warnings (GLib's memory monitor, over the kernel's
// pressure stall information) reach the warmer on the main thread, where GLib
// emits them.
void listenForLowMemory(std::function<void()> pressure) {
    static std::function<void()> handler;
    handler = std::move(pressure);
    GMemoryMonitor* monitor = g_memory_monitor_dup_default();
    if (!monitor) return;
    g_signal_connect(monitor, "low-memory-warning",
                     G_CALLBACK(+[](GMemoryMonitor*, GMemoryMonitorWarningLevel, gpointer) {
                         if (handler) handler();
                     }),
                     nullptr);
    // Kept for the life of the process, like the warmer it feeds.
}
} // namespace

void installReviewWindows() {
    ReviewWCHost host = reviewWCHost();
    host.webViews = std::make_shared<platform::gtk::GtkWebViewFactory>();
    host.tabs = std::make_shared<platform::gtk::GtkTabGroupHost>();
    host.takeWarmSpare = [] { return ReaderWarmer::take(); };
    host.filePanels = std::make_shared<platform::gtk::GtkFilePanels>();
    host.workspace = platform::gtk::makeGioWorkspace();
    setReviewWCHost(std::move(host));
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.defaultApps = platform::gtk::makeGioDefaultApps();
    setReviewBridgeHost(std::move(bridge));
    installReviewContentViews();
    installReviewSheets();
    ReviewTools::install();
    SearchCommands::install();
    ReviewOcr::install();
    ReaderWarmer::setHooks({.level = {}, .listen = listenForLowMemory});
}

} // namespace review_ui
