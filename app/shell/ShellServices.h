#pragma once
// The services of other subsystems that the application delegate calls while
// it launches, activates and terminates. Each is a virtual with a default;
// the subsystem that owns a service overrides it when it is built. Defaults
// marked "not built yet" do nothing at all: the step still runs in its place
// in the launch order (and is recorded there), it just has nobody to call.
#include "app/feedback/FeedbackIntent.h"
#include "app/shell/ClosedTab.h"
#include "app/signing/VellrosePairing.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class ReviewWC;

class AppDelegate;
class PermissionLossSurface;

class ShellServices {
public:
    virtual ~ShellServices() = default;
    // Set by the delegate that owns these services; the delegate's own steps
    // below reach it through this.
    AppDelegate* shellDelegate = nullptr;

    // Configuration, stores and diagnostics.
    virtual void stallLedgerStart() {}                 // not built yet
    virtual void stallLedgerMarkLaunched() {}          // not built yet
    virtual void stallLedgerFlushNow() {}              // not built yet
    virtual void activationTraceInstallIfAsked() {}    // not built yet
    virtual void migrateLegacySupportDir();            // moves the older support folder
    virtual void statsNoteSession() {}                 // not built yet
    virtual void sweepVersionStore() {}                // not built yet (runs on a utility queue)
    virtual void logLaunchReady();                     // the launch-to-ready timing line

    // The shell's own later parts.
    virtual void touchReadyInstall() {}                // not built yet
    // The delegate's own steps; tests replace them to watch the order.
    virtual void armBackgroundLaunchHandback();
    virtual void backgroundLaunchHandback();           // on each activation
    virtual void loadClosedTabs();
    virtual void restoreOpenTabsIfRelaunch();
    virtual void writeOpenTabs(bool cleanQuit, bool discard);
    // The row that reopens a review window; none for one that cannot be reopened.
    virtual std::optional<ClosedTab> restorableTab(const ReviewWC& window);
    virtual void saveClosedTabs(const std::vector<ClosedTab>& stack);
    virtual void setupAutoUpdate();
    virtual void setupFeedback();
    // Opens one document in a reader tab through the opening routes: at a
    // page, with a view to restore (reopened and restored tabs) or with a
    // page verb ("ask").
    struct ReaderOpening {
        std::optional<std::int64_t> page;
        std::optional<std::string> restoreView;
        std::optional<std::string> verb;
    };
    virtual void openReader(const std::string& path, const ReaderOpening& how = {}) {
        (void)path, (void)how; // not built yet
    }
    // Reopen and restore open windows through these too.
    virtual void openGrid(const std::string& path) { (void)path; } // not built yet
    virtual void openReviewDirect(const std::vector<std::string>& paths,
                                  const std::optional<std::string>& mode) {
        (void)paths, (void)mode; // not built yet
    }
    // Whether a reader window already shows this document.
    virtual bool readerShowing(const std::string& path) { (void)path; return false; }
    // The display's bell.
    virtual void beep() {}

    // Notices.
    virtual void noticeWireOnce() {}                   // not built yet
    virtual void noticeListen() {}                     // not built yet
    virtual void showNotice(const std::string& title, const std::string& body,
                            const std::string& id) {   // not built yet
        (void)title, (void)body, (void)id;
    }

    // Menus, document opening and tool windows.
    virtual void applyAppearance() {}                  // not built yet
    virtual void rebuildMenu() {}                      // not built yet
    virtual void updateMenuBar() {}                    // the status item (see AppDelegate)
    // Whether the status item shows in a tray host: without it an application
    // with no window cannot be reached, so a launch shows the welcome window.
    virtual bool statusItemShown() { return true; }    // not built yet
    virtual void registerServicesProvider() {}         // not built yet
    virtual void docMenuAttachSweep() {}               // not built yet
    // Routes files and links handed to the application (OpeningRoutes);
    // answers whether the delegate's didOpen is to be set.
    virtual bool routeOpenPaths(const std::vector<std::string>& paths);
    // The opening routes' router for chosen paths: with a mode a review run
    // in that mode; without, each kind of document to its surface.
    virtual void runEngine(const std::vector<std::string>& paths, const std::optional<std::string>& mode) {
        (void)paths, (void)mode; // not built yet
    }

    // Review window core.
    virtual void readerWarmerPrime() {}                // not built yet
    virtual void auditReaderThemes(const std::string& reason) { (void)reason; } // not built yet
    // Writes a welcome page and opens it in a new review tab; answers whether
    // a window opened.
    virtual bool openWelcomeWindow() { return false; } // not built yet

    // Review window editing: titles of tabs with unsaved changes.
    virtual std::vector<std::string> tabsWithUnsavedChanges() { return {}; } // not built yet
    // Asks whether to quit and lose those changes; true quits. Until the
    // dialog kit's adapter is built nothing can ask, so nothing is thrown away.
    virtual bool confirmQuitLosingChanges(const std::vector<std::string>& titles) {
        (void)titles;
        return false;
    }

    // Accounts, library sync and share links.
    virtual void shareWatchStart() {}                  // not built yet
    // Renews the account token when due (the desktop's services call the
    // account store); by default nothing is renewed.
    virtual void accountRenewIfDue(bool force) { (void)force; }
    virtual void libraryReconcile(bool force) { (void)force; }  // not built yet
    // This computer's pair code without generating one; empty when none.
    virtual std::string pairCode();
    // Writes this computer's code into the pairing beacon unless another
    // library is already published there.
    virtual void beaconPublish(const std::string& code);
    // The code the pairing beacon holds (another launch or account on this
    // computer published it). The desktop's secret store does not travel
    // between computers.
    virtual std::optional<std::string> beaconRead();
    // Asks the person whether to join the library of a published code and,
    // when they agree, adopts it as this computer's pair code (kept in the
    // secret store, never in the configuration file). True when it was stored.
    virtual bool joinPublishedLibrary(const std::string& code);
    // Regenerates a visible Settings panel (the delegate's).
    virtual void reloadSettingsPanelIfOpen();
    // Opens a panel of the settings family (kind "settings", "fda", …) with
    // extra command-line arguments, at a tab when one is named (the
    // delegate's).
    virtual void openPanel(const std::string& kind, const std::vector<std::string>& extraArgs,
                           const std::optional<std::string>& tab);
    // Tells every reader page, and the warm spare, that the changed-document
    // choice changed (the desktop's services push it); by default nobody.
    virtual void broadcastChanged() {}

    // The loopback bridge for outside agents (the desktop's services start
    // it); by default none.
    virtual void agentBridgeStart() {}
    virtual void agentBridgeStop() {}

    // Settings, appearance and night mode.
    // The desktop's services hand these to the delegate's own steps (and
    // observeWake to the login manager's wake signal); tests watch the order.
    virtual void observeSystemAppearance() {}
    virtual void scheduleNightFlip() {}
    virtual void setNightMode(const std::string& mode) { (void)mode; }
    virtual void applyNightNow() {}
    // Runs a script in every open panel of a kind ("settings", …).
    virtual void evaluateInPanels(const std::string& kind, const std::string& script);
    virtual void observeWake() {}
    virtual void applyAppIcon() {}                     // not built yet
    virtual void syncWebSurfacesToSystem() {}          // not built yet
    // The delegate's first-launch step and permission timer.
    virtual void maybeFirstRunFDA();
    virtual void startPermissionRecheck();
    // Whether the application can read everything the user can. Linux has no
    // such grant to miss, so the welcome page's tip about it stays off.
    virtual bool hasFullDiskAccess() { return true; }
    // The delegate's loss mark, drawn on the surface below.
    virtual void showPermissionLossMark(const std::set<std::string>& lost);
    // The status item as the loss mark's surface; none while there is no
    // status item (the default).
    virtual PermissionLossSurface* lossMarkSurface() { return nullptr; }

    // The send-for-signature window for the PDF at `path` over the pairing
    // (the desktop's services); by default none.
    virtual void presentSendForSignature(const std::string& path,
                                         const VellrosePairing::Connection& connection) {
        (void)path, (void)connection;
    }

    // Permissions and reconnect.
    virtual void permissionsConfigure(bool writeState) { (void)writeState; }
    // Hands `h` to the kit as its loss-mark callback (the desktop's
    // services); by default the kit's losses reach nobody.
    virtual void setLossMarkHandler(std::function<void(const std::set<std::string>&)> h) {
        (void)h;
    }
    virtual void permissionCheckQuietly(double settle) { (void)settle; }
    virtual void permissionWizardPresentIfNeeded(double settle) { (void)settle; }
    virtual void permissionsRefreshRecordedState() {}
    // Shows the permission guide and brings it forward (the status item's
    // row, the pages' "finderext"); by default nothing.
    virtual void presentPermissionWizard() {}
    virtual void reconnectConfigure() {}
    // Answers whether the reconnect check took the launch over (a move).
    virtual bool reconnectPresentIfMoved() { return false; }
    // Help ▸ Check Connections…: the reconnect page, in front.
    virtual void checkConnections() {}

    // Update system and feedback.
    // Installs a staged update, without relaunch, while the app quits.
    virtual void updateInstallPendingOnQuit();
    // The desktop's side of the updater: in-use readers, the check request
    // listener. Before the update experience is adopted.
    virtual void installUpdateDesktop() {}
    // Retitles the menus' update status line; dropped while none is shown.
    virtual void setUpdateStatusLine(const std::string& title) { (void)title; }
    // The "updatecontrols" panel host: the one window of the update settings
    // controls, brought to the front when it is already open.
    virtual void showUpdateControls() {}
    // Fetches the feedback host's rewards copy in the background (the
    // desktop's services; none by default, so a test launch stays offline).
    virtual void feedbackRefreshRewards() {}
    // The "Send Feedback" window on `intent` (app/feedback/FeedbackWindow.h);
    // none by default.
    virtual void presentFeedbackWindow(FeedbackIntent intent) { (void)intent; }
};
