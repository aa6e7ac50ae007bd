/*
 * Drives the application from launch to quit by calling ShellServices in a fixed order and
 * recording named steps with their time since launch. Some launch work runs at once, some is
 * queued on the main or a background queue, and some waits for a delay or for the next activation.
 * Such deferred work holds the delegate weakly and is dropped if the delegate is gone. Flags
 * shared between the steps, chiefly didOpen and tookTheMove, keep the welcome window and the
 * permission wizard away when something else already has the person's attention.
 */
#include "app/shell/AppDelegate.h"
#include "app/library/history/HistoryStore.h"

#include "app/support/DemoProfile.h"
#include "app/support/ProcessValues.h"
#include "app/shell/SwitcherRule.h"
#include "app/support/QmrTestLaunch.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ConfigDocument.h"
#include "app/support/QmrTiming.h"
#include "app/support/ReaderLog.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/SystemLog.h"

#include <cstdlib>

using platform::AppEvent;
namespace Dispatch = platform::Dispatch;

namespace {
// An unset variable matches nothing, and the comparison is exact: "1" does not match "true" or
// "01".
bool envIs(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::string(v) == value;
}
} // namespace

// The leading :: reaches the free function; without it the method would call itself without end.
void ShellServices::migrateLegacySupportDir() { ::migrateLegacySupportDir(); }

// Goes back to the delegate that the AppDelegate constructor registered. Until one is registered
// the call does nothing, and the same holds for the two forwarders below.
void ShellServices::openPanel(const std::string& kind, const std::vector<std::string>& extraArgs,
                              const std::optional<std::string>& tab) {
    if (shellDelegate) shellDelegate->openPanel(kind, extraArgs, tab);
}

void ShellServices::reloadSettingsPanelIfOpen() {
    if (shellDelegate) shellDelegate->reloadSettingsPanelIfOpen();
}

void ShellServices::evaluateInPanels(const std::string& kind, const std::string& script) {
    if (shellDelegate) shellDelegate->evaluateInPanels(kind, script);
}
void ShellServices::logLaunchReady() { QmrTiming::logLaunchReady(); }

// The result tells whether the paths were taken. applicationOpenPaths turns it into didOpen, which
// keeps the welcome window from appearing over an opened document.
bool ShellServices::routeOpenPaths(const std::vector<std::string>& paths) {
    // Without review windows a document is only noted in the reader log; the
    // other destinations tell the person what is not supported yet.
    OpenRoutesHost host;
    OpenDestinations destinations;
    return OpeningRoutes(host, destinations).applicationOpen(paths);
}

AppDelegate::AppDelegate(platform::Application& app, std::shared_ptr<ShellServices> services)
    : app_(app), services_(std::move(services)) {
    if (!services_) services_ = std::make_shared<ShellServices>();
    services_->shellDelegate = this;
}

// Called from the main queue and from Utility queue blocks, hence the lock around steps_. The time
// is in seconds since launchedAt_, so applicationWillFinishLaunching has to set that before the
// first step is recorded.
void AppDelegate::record(const std::string& name) {
    double at = std::chrono::duration<double>(Dispatch::clock().now() - launchedAt_).count();
    std::lock_guard lock(stepsMutex_);
    steps_.push_back({name, at});
}

// Returns a copy made under the lock, so a caller can walk it while background steps are still
// being added.
std::vector<AppDelegate::Step> AppDelegate::steps() const {
    std::lock_guard lock(stepsMutex_);
    return steps_;
}

// The delegate has to be owned by a shared_ptr: otherwise weak_from_this gives an empty pointer
// and the step silently does not run. A pending step does not keep the delegate alive.
void AppDelegate::scheduleAfter(double seconds, std::function<void(AppDelegate&)> step) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    Dispatch::asyncAfter(Dispatch::main(), platform::seconds(seconds), [weak, step] {
        if (auto self = weak.lock()) step(*self);
    });
}

void AppDelegate::applicationWillFinishLaunching() {
    launchedAt_ = Dispatch::clock().now();
    record("StallLedger.start");
    services_->stallLedgerStart();
}

// Direct calls run in the order written, while onMain steps wait their turn on the main queue. The
// launch-ready log is queued last, so it comes after the direct work here and after the earlier
// queued markLaunched.
void AppDelegate::applicationDidFinishLaunching() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto onMain = [weak](std::function<void(AppDelegate&)> step) {
        Dispatch::main()->async([weak, step] {
            if (auto self = weak.lock()) step(*self);
        });
    };

    record("VKWindowCommands.install");
    VKWindowCommands::install(app_);
    onMain([](AppDelegate& d) {
        d.record("StallLedger.markLaunched");
        d.services_->stallLedgerMarkLaunched();
    });
    record("TouchReady.install");
    services_->touchReadyInstall();
    record("QmrActivationTrace.installIfAsked");
    services_->activationTraceInstallIfAsked();
    record("armBackgroundLaunchHandback");
    services_->armBackgroundLaunchHandback();
    record("migrateLegacySupportDir");
    services_->migrateLegacySupportDir();
    record("loadClosedTabs");
    services_->loadClosedTabs();
    record("applyAppearance");
    services_->applyAppearance();
    record("QuillmarNotice.wireOnce");
    services_->noticeWireOnce();
    if (qmrDemoProfile().empty()) {
        record("QmrShareWatch.start");
        services_->shareWatchStart();
    }
    record("VKNotice.listen");
    services_->noticeListen();
    record("observe system appearance");
    services_->observeSystemAppearance();
    record("scheduleNightFlip");
    services_->scheduleNightFlip();
    record("observe wake");
    services_->observeWake();
    record("applyAppIcon");
    services_->applyAppIcon();
    record("Stats.noteSession");
    services_->statsNoteSession();
    record("HistoryStore.migrateRecentsIfNeeded");
    {
        std::vector<HistoryStore::RecentEntry> recents;
        for (const auto& item : recentItems()) recents.push_back({item.path, item.isDir, item.ts});
        HistoryStore::migrateRecentsIfNeeded(recents);
    }
    record("rebuildMenu");
    services_->rebuildMenu();
    record("updateMenuBar");
    services_->updateMenuBar();
    record("services provider");
    services_->registerServicesProvider();
    record("restoreOpenTabsIfRelaunch");
    services_->restoreOpenTabsIfRelaunch();
    record("QmrPermissions.configure");
    services_->permissionsConfigure(true);
    record("QmrReconnect.configure");
    services_->reconnectConfigure();
    record("QmrReconnect.presentIfMoved");
    // Remembered because it holds back two later steps: the quiet permission check below and the
    // permission wizard 1.6 seconds on.
    tookTheMove = services_->reconnectPresentIfMoved();
    record("VKLossNotice.onLossMarkChanged");
    // The delegate owns the services, so a strong pointer in a handler they keep would form a
    // cycle and neither would be freed.
    services_->setLossMarkHandler([weak](const std::set<std::string>& lost) {
        if (auto self = weak.lock()) self->services_->showPermissionLossMark(lost);
    });
    if (!tookTheMove) {
        record("VKPermissionWizard.checkQuietly");
        services_->permissionCheckQuietly(1.5);
    }
    record("startPermissionRecheck");
    services_->startPermissionRecheck();

    record("observe activation");
    app_.observe(AppEvent::appBecameActive, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->record("activation");
        self->services_->permissionsRefreshRecordedState();
        self->services_->syncWebSurfacesToSystem();
        self->scheduleAfter(1.0, [](AppDelegate& d) {
            d.record("theme audit");
            d.services_->auditReaderThemes("app came forward");
        });
        self->services_->accountRenewIfDue(false);
        self->services_->libraryReconcile(false);
    });

    record("maybeFirstRunFDA");
    services_->maybeFirstRunFDA();
    record("schedule permission wizard");
    // Scheduled before the welcome step but due after it, at 1.6 against 0.35 seconds.
    scheduleAfter(1.6, [](AppDelegate& d) { d.permissionWizardStep(); });
    record("schedule welcome");
    scheduleAfter(0.35, [](AppDelegate& d) { d.welcomeStep(); });

    record("observe document menu");
    // One switch to the application can raise several of these events, so the sweep has to bear
    // being repeated in quick succession.
    for (AppEvent event : {AppEvent::windowBecameMain, AppEvent::windowBecameKey, AppEvent::appBecameActive}) {
        app_.observe(event, [weak] {
            if (auto self = weak.lock()) self->services_->docMenuAttachSweep();
        });
    }

    record("ReaderWarmer.schedulePrime");
    scheduleAfter(2.5, [](AppDelegate& d) {
        d.record("ReaderWarmer.prime");
        d.services_->readerWarmerPrime();
    });
    record("schedule account renewal");
    scheduleAfter(4.0, [](AppDelegate& d) {
        d.record("QmrAccount.renewIfDue");
        d.services_->accountRenewIfDue(envIs("QMR_RENEW_NOW", "1"));
        d.record("QmrAccountLibrary.reconcile");
        d.services_->libraryReconcile(true);
    });
    record("schedule version-store sweep");
    double sweepAfter = envIs("QMR_VERSIONS_SWEEP_NOW", "1") ? 2.0 : 30.0;
    // Does not use scheduleAfter, because that runs on the main queue and this sweep belongs in
    // the background. The strong pointer keeps the delegate alive until the sweep returns.
    Dispatch::asyncAfter(Dispatch::global(platform::QoS::Utility), platform::seconds(sweepAfter),
                         [weak] {
                             if (auto self = weak.lock()) {
                                 self->record("sweepVersionStore");
                                 self->services_->sweepVersionStore();
                             }
                         });

    record("setupAutoUpdate");
    services_->setupAutoUpdate();
    record("setupFeedback");
    services_->setupFeedback();
    record("Feedback.refreshRewards");
    services_->feedbackRefreshRewards();
    record("AgentBridge.start");
    services_->agentBridgeStart();
    privacyNoticeStep();
    record("startSignApplyHarnessIfAsked");
    startSignApplyHarnessIfAsked();
    record("startTimelineHarnessIfAsked");
    startTimelineHarnessIfAsked();
    pairingBeaconStep();
    onMain([](AppDelegate& d) {
        d.record("QmrTiming.logLaunchReady");
        d.services_->logLaunchReady();
    });
}

// The test check comes before the stored flag is touched, so a test run neither shows the notice
// nor uses up its one showing.
void AppDelegate::privacyNoticeStep() {
    if (envIs("QMR_TEST", "1")) return;
    auto& defaults = platform::Defaults::standard();
    if (defaults.boolValue(privacyNoteKey, false)) return;
    // Recorded before it shows, so a quit within the delay never repeats it.
    defaults.set(privacyNoteKey, true);
    record("schedule privacy notice");
    scheduleAfter(6.0, [](AppDelegate& d) {
        d.record("privacy notice");
        d.services_->showNotice("Our privacy policy has a new version",
                                "It now describes sign-in, library sync, sharing and " +
                                    kBrand.name +
                                    " AI, and the choices you have. Read it at " +
                                    kBrand.domain + "/privacy.",
                                "privacy-2026-10-09");
    });
}

// A computer that has a pair code publishes it and is done. One without a code looks for a
// published one in the background, then returns to the main queue to join that library and reload
// the settings panel.
void AppDelegate::pairingBeaconStep() {
    if (qmrTestLaunch()) return;
    record("schedule pairing beacon");
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    Dispatch::global(platform::QoS::Utility)->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->record("pairing beacon");
        std::string code = self->services_->pairCode();
        if (!code.empty()) {
            self->services_->beaconPublish(code);
            return;
        }
        auto found = self->services_->beaconRead();
        if (!found || found->empty()) return;
        std::string published = *found;
        // Ends this block's hold on the delegate before handing over; the main queue block takes
        // its own from the weak pointer.
        self.reset();
        Dispatch::main()->async([weak, published] {
            auto self = weak.lock();
            // The code is checked again because one may have been set while the beacon was being
            // read, and that one must not be replaced.
            if (!self || !self->services_->pairCode().empty()) return;
            if (!self->services_->joinPublishedLibrary(published)) return;
            platform::SystemLog::write(
                "Quillmar: joined the library already published on this computer");
            self->services_->reloadSettingsPanelIfOpen();
        });
    });
}

// The observer needs its own token to remove itself, but observe returns it after the lambda is
// built. The token therefore sits in a shared box that is filled in afterwards, and an empty box
// means there is nothing left to do.
void AppDelegate::atNextActivation(std::function<void(AppDelegate&)> step) {
    // One-shot: the observer removes itself before it acts, so it never runs twice.
    auto token = std::make_shared<std::optional<platform::Application::ObserverToken>>();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    platform::Application* app = &app_;
    *token = app_.observe(AppEvent::appBecameActive, [weak, token, app, step] {
        if (!*token) return;
        app->removeObserver(**token);
        token->reset();
        if (auto self = weak.lock()) step(*self);
    });
}

void AppDelegate::permissionWizardStep() {
    record("permission wizard step");
    if (didOpen || tookTheMove) return;
    auto present = [](AppDelegate& d) {
        d.record("VKPermissionWizard.presentIfNeeded");
        d.services_->permissionWizardPresentIfNeeded(1.5);
    };
    if (app_.isActive()) {
        present(*this);
        return;
    }
    // A document may have been opened during the wait, so didOpen is tested again before the
    // wizard shows.
    atNextActivation([present](AppDelegate& d) {
        if (!d.didOpen) present(d);
    });
}

// An active application gets the welcome window now, and so does one without a visible status
// item. Otherwise it waits for the next activation and then repeats the test, since a document or
// window may have appeared meanwhile.
void AppDelegate::welcomeStep() {
    record("welcome step");
    if (didOpen || !windows.empty()) return;
    if (app_.isActive()) {
        openWelcomeWindow();
        return;
    }
    // Without a tray host (GNOME shows none by default) nothing would ever
    // activate an application that has no window: the welcome comes now.
    if (!services_->statusItemShown()) {
        qmrReaderLog("launch: no tray host shows the status item; the welcome window opens");
        openWelcomeWindow();
        return;
    }
    atNextActivation([](AppDelegate& d) {
        if (!d.didOpen && d.windows.empty()) d.openWelcomeWindow();
    });
}

void AppDelegate::openWelcomeWindow() {
    record("welcome window");
    services_->openWelcomeWindow();
}

// With visible windows the platform's own handling is enough. Otherwise the welcome window waits
// for ReopenPersonGate to call back, and the switcher rule is raised before the window opens.
bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    choseUsAt = Dispatch::clock().wallNow();
    record("reopen");
    if (hasVisibleWindows) return true;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    ReopenPersonGate::whenPerson(app_, [weak] {
        SwitcherRule::shared().raiseForWindow();
        if (auto self = weak.lock()) self->openWelcomeWindow();
    });
    return true;
}

void AppDelegate::applicationDidBecomeActive() { services_->backgroundLaunchHandback(); }

// The rule is raised before routing so that it is in place when a window comes up. didOpen is set
// on success and not cleared by a later failure, because one opened document is enough to hold
// back the welcome steps.
void AppDelegate::applicationOpenPaths(const std::vector<std::string>& paths) {
    choseUsAt = Dispatch::clock().wallNow();
    SwitcherRule::shared().raiseForWindow();
    record("open");
    if (services_->routeOpenPaths(paths)) didOpen = true;
    // The policy follows the windows that did (or did not) come up.
    Dispatch::main()->async([] { SwitcherRule::shared().apply(); });
}

// The option key is read now because it may be released before applicationWillTerminate, which
// accepts either reading. The person is asked just when there are unsaved tabs, and returning
// false cancels the quit.
bool AppDelegate::applicationShouldTerminate() {
    quitDiscardsWindows = app_.optionKeyHeld();
    // Unsaved editor changes are never thrown away without the person's say.
    auto unsaved = services_->tabsWithUnsavedChanges();
    if (!unsaved.empty() && !services_->confirmQuitLosingChanges(unsaved)) {
        record("quit cancelled: unsaved changes");
        return false;
    }
    return true;
}

// The order matters: pages are flushed while their windows still exist, then the open tabs are
// written. The history is flushed last, so changes made by the earlier steps can still reach it.
void AppDelegate::applicationWillTerminate() {
    terminating_ = true;
    // The pages' last annotations are written before anything else goes.
    ReviewWC::flushPagesBeforeQuit(windows, ReviewLifecycleDelay::flushGrace);
    record("writeOpenTabs");
    services_->writeOpenTabs(true, quitDiscardsWindows || app_.optionKeyHeld());
    record("AgentBridge.stop");
    services_->agentBridgeStop();
    record("VKUpdate.installPendingOnQuitIfAny");
    services_->updateInstallPendingOnQuit();
    record("StallLedger.flushNow");
    services_->stallLedgerFlushNow();
    record("HistoryStore.flushNow");
    HistoryStore::flushNow();
}
