// The program entry: process-wide values, then a launch mode if one is asked
// for, else the normal launch as a status-item application.
#include "app/feedback/FeedbackReporter.h"
#include "app/review/editing/EditorSession.h"
#include "app/agent/AgentBridge.h"
#include "app/accounts/QmrAccount.h"
#include "app/accounts/QmrOnline.h"
#include "app/accounts/QmrSignIn.h"
#include "app/accounts/share/QmrShareClient.h"
#include "app/accounts/sync/QmrAccountLibrary.h"
#include "app/accounts/ui/PairSheet.h"
#include "app/feedback/Feedback.h"
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackRewards.h"
#include "app/feedback/FeedbackWindow.h"
#include "app/feedback/ui/FeedbackWindowPresenters.h"
#include "app/notices/QMMenuKit.h"
#include "app/notices/QuillmarNotice.h"
#include "app/notices/ui/QuillmarNoticeUi.h"
#include "app/menus/commands/ui/KeepAboveHook.h"
#include "app/menus/docmenu/QmrDocMenu.h"
#include "app/menus/docmenu/ui/DocMenuGtk.h"
#include "app/menus/menubar/ui/DelegateMenus.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/menus/tools/ToolWindows.h"
#include "app/pdf/compress/ui/CompressCapture.h"
#include "app/permissions/model/QmrPermissions.h"
#include "app/permissions/model/VKLossNotice.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/ui/VKPermissionHarnessUi.h"
#include "app/permissions/screens/PermissionScreen.h"
#include "app/permissions/screens/ui/GtkDragHelperHost.h"
#include "app/permissions/screens/ui/GtkFlightHost.h"
#include "app/permissions/screens/ui/GtkTextMeasure.h"
#include "app/permissions/screens/ui/GtkWizardWindowHost.h"
#include "app/permissions/screens/ui/VKFileDragSourceView.h"
#include "app/reconnect/QmrReconnect.h"
#include "app/reconnect/ui/GtkReconnectDesktop.h"
#include "app/reconnect/ui/VKReconnectUi.h"
#include "app/update/ui/VKUpdateUi.h"
#include "app/update/ui/VKUpdateHeadlessDesktop.h"
#include "app/update/ui/VKUpdateControlsWindow.h"
#include "app/review/core/EngineDataSchemeHandler.h"
#include "app/review/core/QmrScoreAsk.h"
#include "app/review/core/ReaderWarmer.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/sharewatch/QmrShareWatch.h"
#include "app/review/sharewatch/ShareWatchHost.h"
#include "app/review/tools/SignApplyAll.h"
#include "app/signing/SignatureVault.h"
#include "app/signing/VellroseMetaStore.h"
#include "app/signing/VellrosePairing.h"
#include "app/signing/ui/SendForSignatureWindow.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/CaptureGate.h"
#include "app/shell/CaptureSettings.h"
#include "app/shell/DocumentSetVerbs.h"
#include "app/shell/LaunchModes.h"
#include "app/support/ProcessValues.h"
#include "app/shell/PermissionShot.h"
#include "app/shell/ProgramEntry.h"
#include "app/shell/ReviewOpenTab.h"
#include "app/shell/ShellConversionServices.h"
#include "app/shell/ShellOpenDestinations.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/SystemAppearance.h"
#include "app/shell/SwitcherRule.h"
#include "app/shell/VisualCompareShell.h"
#include "app/shell/WelcomeShot.h"
#include "app/shell/UpdateExperienceSelftestMode.h"
#include "app/settings/icon/AppIcon.h"
#include "app/shell/ui/PermissionShotWindow.h"
#include "app/shell/ui/ShellWindows.h"
#include "app/shell/ui/StatusItemLossSurface.h"
#include "app/shell/ui/TouchReadyGtk.h"
#include "app/support/ConfigDocument.h"
#include "app/support/QmrActivationTrace.h"
#include "app/support/QmrTestLaunch.h"
#include "app/support/StallLedger.h"
#include "app/support/Stats.h"
#include "app/support/VersionStore.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Workspace.h"
#include "platform/gtk/GtkAppIcon.h"
#include "platform/gtk/GtkRecentDocuments.h"
#include "platform/gtk/GtkPrivacySystem.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/RendererChoice.h"
#include "platform/gtk/ShellApplication.h"
#include "platform/gtk/LogindSleepWatch.h"
#include "platform/gtk/StatusItem.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/X11FrontApps.h"
#include "platform/gtk/X11IdleTime.h"
#include "platform/gtk/web/AdwAppearance.h"
#include "platform/gtk/web/JscScriptContext.h"
#include "platform/gtk/web/OffscreenPage.h"
#include "platform/window/ActivationHooks.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {
// The one application object and delegate of a normal launch.
std::unique_ptr<platform::gtk::ShellApplication> app;
std::shared_ptr<AppDelegate> delegate;

// The services this executable fills in beyond the defaults: the diagnostics
// stores and the status item.
class DesktopServices : public ShellServices {
public:
    void stallLedgerStart() override { StallLedger::start(); }
    void stallLedgerMarkLaunched() override { StallLedger::markLaunched(); }
    void stallLedgerFlushNow() override { StallLedger::flushNow(); }
    void activationTraceInstallIfAsked() override { QmrActivationTrace::installIfAsked(); }
    void statsNoteSession() override { Stats::noteSession(); }
    // The delegate already waits before calling this, on a utility queue.
    void sweepVersionStore() override { ::sweepVersionStore(); }
    // The delegate calls this 2.5 s after launch; the warm-up starts now.
    void readerWarmerPrime() override { ReaderWarmer::schedulePrime(0); }
    // The account token is renewed in the background; the pages hear of it.
    void accountRenewIfDue(bool force) override { QmrAccount::renewIfDue(force); }
    // A copy whose deployment names no ingest key (a build tree), and a test
    // launch, talk to no feedback host and offer nothing after a screenshot.
    static bool feedbackServiceConfigured() {
        return !qmrTestLaunch() && !Feedback::ingestKey.get().empty();
    }
    void feedbackRefreshRewards() override {
        if (feedbackServiceConfigured()) Feedback::refreshRewards();
    }
    // Last step of the feedback set-up: the offer after a screenshot, judged by
    // this application's activity. Here rather than in the delegate, so that
    // no test's launch starts the watcher or its rewards fetch.
    void setupFeedback() override {
        ShellServices::setupFeedback();
        if (!feedbackServiceConfigured()) return;
        FeedbackReporter& reporter = FeedbackReporter::shared();
        if (!reporter.watcher().started())
            reporter.watcher().setProbes({.appIsActive = [] { return app && app->isActive(); }});
        FeedbackWindowPresenters::install();
        FeedbackReporter::activate();
    }
    // The account's library and this computer's kept in step (at launch and
    // whenever the application comes forward).
    void libraryReconcile(bool force) override { QmrAccountLibrary::reconcile(force); }
    void shareWatchStart() override { QmrShareWatch::start(); }
    void broadcastChanged() override { QmrOnline::broadcastChanged(); }
    void touchReadyInstall() override { TouchReadyGtk::install(); }
    // Every tab-group window's tab menu shows the clicked tab's document.
    void docMenuAttachSweep() override {
        docmenu_ui::scheduleAttachSweep([](const platform::TabWindow& tab) -> std::shared_ptr<ReviewWC> {
            if (delegate)
                for (const auto& wc : delegate->windows)
                    if (wc && wc->window().get() == &tab) return wc;
            return nullptr;
        });
    }

    // The menu bar atop every review window, built at launch and rebuilt on
    // every change it shows.
    void rebuildMenu() override {
        if (menubar_ui::installed()) {
            menubar_ui::rebuild();
            return;
        }
        delegate->refreshMenuAccount();
        menubar_ui::install(nullptr, reviewWCHost().tabs, menubar_ui::delegateHooks(delegate, [] { app->terminate(); }));
    }
    void saveClosedTabs(const std::vector<ClosedTab>& stack) override {
        ShellServices::saveClosedTabs(stack);
        menubar_ui::invalidate();
    }

    // The status item, shown unless "menu_bar_icon" is false. It stands in
    // for the Dock too: its menu starts with the front document's block,
    // made afresh each time it opens; its recent items are those of the
    // moment the item was made.
    void updateMenuBar() override {
        // The sign-apply harness runs with nothing of its own on the desktop.
        if (!cfgBool("menu_bar_icon", true) || qmrSignApplyHeadless()) {
            lossSurface_.reset();
            statusItem_.reset();
            return;
        }
        if (!statusItem_) {
            statusItem_ = menubar_ui::makeStatusItem(delegate);
            if (statusItem_) {
                statusItem_->setClickHook(GtkReconnectDesktop::statusItemClicked);
                lossSurface_ = std::make_unique<StatusItemLossSurface>(*statusItem_);
            }
            AppIcon::mirrorToStatusItem();
            // A loss the kit reported before this item existed marks it too.
            if (statusItem_ && !VKLossNotice::lostIDs().empty())
                delegate->showPermissionLossMark(VKLossNotice::lostIDs());
        }
    }
    PermissionLossSurface* lossMarkSurface() override { return lossSurface_.get(); }
    bool statusItemShown() override {
        return statusItem_ && platform::gtk::StatusItem::hostPresent();
    }
    platform::gtk::StatusItem* statusItem() { return statusItem_.get(); }
    // The configured icon variant, shown by the GTK icon sink installed at start.
    void applyAppIcon() override { AppIcon::applyAppIcon(); }

    // The welcome page in a window of its own, at launch and on a reopen.
    bool openWelcomeWindow() override {
        const size_t before = delegate->windows.size();
        SwitcherRule::shared().raiseForWindow();
        delegate->showWelcome(nullptr);
        platform::Dispatch::main()->async([] { SwitcherRule::shared().apply(); });
        return delegate->windows.size() > before;
    }

    void noticeWireOnce() override {
        QuillmarNoticeUi::attachDisplay();
        QuillmarNotice::wireOnce();
    }
    void noticeListen() override { QuillmarNotice::listen(); }

    // Light and dark: the desktop's style manager, every open page, the audits.
    void applyAppearance() override { SystemAppearance::applyAppearance(); }
    void syncWebSurfacesToSystem() override {
        SystemAppearance::syncWebSurfacesToSystem(delegate->windows);
        applyAppIcon();
    }
    void auditReaderThemes(const std::string& reason) override {
        SystemAppearance::auditEachReader(delegate->windows, reason);
    }
    // The desktop's flips go to the delegate, which follows them while
    // "appearance" is "auto" and audits the readers either way.
    void observeSystemAppearance() override {
        platform::appearance().onDarkChanged([] {
            if (delegate) delegate->systemAppearanceChanged();
        });
    }
    // The night schedule is the delegate's; waking from sleep re-checks it.
    void scheduleNightFlip() override { delegate->scheduleNightFlip(); }
    void setNightMode(const std::string& mode) override { delegate->setNightMode(mode); }
    void applyNightNow() override { delegate->applyNightNow(); }
    void observeWake() override {
        sleepWatch_ = platform::gtk::makeLogindSleepWatch();
        sleepWatch_->onWake([] {
            if (delegate) delegate->nightWakeCheck();
        });
    }
    void showNotice(const std::string& title, const std::string& body, const std::string& id) override {
        QuillmarNotice::show(title, body, QuillmarNotice::tone(title), id.empty() ? std::nullopt : std::optional(id));
    }

    // Files and links handed to the application open in review windows.
    bool routeOpenPaths(const std::vector<std::string>& paths) override {
        return routes().applicationOpen(paths);
    }
    void runEngine(const std::vector<std::string>& paths, const std::optional<std::string>& mode) override {
        routes().runEngine(paths, mode);
    }
    void openReader(const std::string& path, const ReaderOpening& how) override {
        routes().openReader(path, how.page, how.restoreView, {}, how.verb);
    }

    // Outside agents reach the open windows through the loopback bridge.
    void agentBridgeStart() override { AgentBridge::shared().start(agentBridgeHost()); }
    void agentBridgeStop() override { AgentBridge::shared().stop(); }
    AgentBridgeHost agentBridgeHost() {
        AgentBridgeHost host;
        host.windows = [] { return delegate ? delegate->windows : std::vector<std::shared_ptr<ReviewWC>>{}; };
        host.keyReviewWC = [] { return delegate ? delegate->keyReviewWC() : nullptr; };
        host.keyReview = [this]() -> std::shared_ptr<ReviewWC> {
            auto tab = std::dynamic_pointer_cast<ReviewOpenTab>(routes().keyReview());
            return tab ? tab->controller() : nullptr;
        };
        host.currentDocPath = [] { return delegate ? delegate->currentDocPath() : std::nullopt; };
        host.activate = [] {
            SwitcherRule::shared().raiseForWindow();
            auto key = delegate ? delegate->keyReviewWC() : nullptr;
            if (key && key->window()) key->window()->makeKeyAndOrderFront();
        };
        host.appAlive = [] { return delegate != nullptr; };
        host.openReader = [this](const std::string& path, std::optional<int> page) {
            routes().openReader(path, page ? std::optional<int64_t>(*page) : std::nullopt);
        };
        host.handle = [this](const std::string& path) { routes().handle(path); };
        host.setAgentIsOpening = [](bool on) {
            if (delegate) delegate->agentIsOpening = on;
        };
        host.isKey = [](const ReviewWC& wc) { return wc.window() && wc.window()->isKey(); };
        host.isVisible = [](const ReviewWC& wc) {
            return wc.window() && wc.window()->isSelected() && !wc.window()->isMiniaturized();
        };
        host.renderedTabLabels = [](const ReviewWC& wc) -> std::optional<std::vector<std::string>> {
            auto* group = wc.window() ? wc.window()->group() : nullptr;
            if (!group) return std::nullopt;
            auto labels = group->renderedTabLabels();
            if (labels.empty()) return std::nullopt;
            return labels;
        };
        host.bringToFront = [](ReviewWC& wc) {
            if (wc.window()) wc.window()->makeKeyAndOrderFront();
        };
        return host;
    }

    void openGrid(const std::string& path) override { destinations().openGrid(path); }
    void openReviewDirect(const std::vector<std::string>& paths,
                          const std::optional<std::string>& mode) override {
        destinations().openReviewDirect(paths, mode);
    }
    // Quitting with unsaved edits in an editor asks about each first.
    std::vector<std::string> tabsWithUnsavedChanges() override {
        return EditorSessions::unsavedTitles(delegate->windows);
    }
    bool confirmQuitLosingChanges(const std::vector<std::string>&) override {
        return EditorSessions::settleBeforeQuit(delegate->windows);
    }
    bool readerShowing(const std::string& path) override { return routes().openReaderWindow(path) != nullptr; }
    void beep() override { app->beep(); }

    // The permission kit: the configuration, the launch decision's two
    // entries, the record kept current, and the guide shown on request.
    void permissionsConfigure(bool writeState) override { QmrPermissions::configure(writeState); }
    void permissionCheckQuietly(double settle) override { VKPermissionWizard::checkQuietly(settle); }
    void permissionWizardPresentIfNeeded(double settle) override { VKPermissionWizard::presentIfNeeded(settle); }
    void permissionsRefreshRecordedState() override { QmrPermissions::refreshRecordedState(); }
    void setLossMarkHandler(std::function<void(const std::set<std::string>&)> h) override {
        VKLossNotice::onLossMarkChanged = std::move(h);
    }
    void presentPermissionWizard() override { VKPermissionWizard::present(true); }
    void presentFeedbackWindow(FeedbackIntent intent) override { FeedbackWindow::present(intent); }
    void presentSendForSignature(const std::string& path,
                                 const VellrosePairing::Connection& connection) override {
        SendForSignatureWindow::present(path, connection);
    }

    // The reconnect check: its rows read the account, the signing service's
    // pairing and the signature store; then the launch's move check.
    void reconnectConfigure() override {
        QmrReconnect::Sources sources;
        sources.accountSignedIn = [] { return QmrAccount::signedIn(); };
        sources.accountLapsed = [] { return QmrAccount::lapsed(); };
        sources.accountEmail = [] { return QmrAccount::email(); };
        sources.accountSignIn = [](void*, std::function<void()> ended) {
            QmrSignIn::signIn([ended = std::move(ended)](std::optional<std::string>, std::optional<std::string>) {
                if (ended) ended();
            });
        };
        sources.broadcastToken = [] { QmrOnline::broadcastToken(); };
        sources.pairingDetailsStored = [] { return VellrosePairing::MetaStore::read().has_value(); };
        sources.pairedDeviceName = []() -> std::optional<std::string> {
            if (auto connection = VellrosePairing().connection()) return connection->deviceName;
            return std::nullopt;
        };
        sources.signatureState = [] {
            using Kind = SignatureVault::State::Kind;
            switch (SignatureVault::state(SignatureVault::account).kind) {
            case Kind::found: return QmrReconnect::SignatureState{QmrReconnect::SignatureState::Kind::found};
            case Kind::empty: return QmrReconnect::SignatureState{QmrReconnect::SignatureState::Kind::empty};
            case Kind::unknown: break;
            }
            return QmrReconnect::SignatureState{QmrReconnect::SignatureState::Kind::unknown};
        };
        // "Pair Again": a new connection code is entered on the Settings window's Connections tab.
        sources.showSettings = [] {
            if (delegate) delegate->services().openPanel("settings", {}, std::string("connections"));
        };
        QmrReconnect::setSources(std::move(sources));
        QmrReconnect::configure();
    }
    bool reconnectPresentIfMoved() override {
        QmrReconnect::presentIfMoved();
        return QmrReconnect::tookTheMove();
    }
    void checkConnections() override { VKReconnectWizard::present(true); }
    void setUpdateStatusLine(const std::string& title) override { menubar_ui::setUpdateStatusLine(title); }
    void installUpdateDesktop() override { VKUpdateUi::installUpdateDesktop(); }
    void showUpdateControls() override { VKUpdateControlsWindow::present(kBrand.name); }

    // Two PDFs compared page by page in a review tab.
    void openVisualCompare(const std::string& a, const std::string& b) {
        VisualCompareShell::openVisualCompareDocs(openHost(), destinations(), a, b);
    }

    // The tool windows open tabs the way the opening routes do.
    std::shared_ptr<ToolWindows> makeToolWindows() {
        ToolWindowServices tools;
        tools.filePanels = reviewWCHost().filePanels;
        tools.writeWelcomeFile = [] { return delegate->writeWelcomeFile(); };
        return std::make_shared<ToolWindows>(openHost(), destinations(), std::move(tools));
    }

    // The set switch of the pages works on the routes' own tabs.
    void installDocumentSetVerbs() { DocumentSetVerbs::install(openHost(), destinations()); }

private:
    ShellOpenRoutesHost& openHost() {
        if (!openHost_)
            openHost_ = std::make_unique<ShellOpenRoutesHost>(delegate->windows,
                                                              [] { return delegate->agentIsOpening; });
        return *openHost_;
    }
    ShellOpenDestinations& destinations() {
        if (!destinations_) {
            destinations_ = std::make_unique<ShellOpenDestinations>(
                openHost(), [](const std::vector<std::string>& paths) { delegate->recordRecent(paths); },
                shellConversionServices());
            HandoffServices handoffs;
            handoffs.defaultApps = reviewBridgeHost().defaultApps;
            handoffs.filePanels = reviewWCHost().filePanels;
            handoffs.writeWelcomeFile = [](const std::string& note) { return delegate->writeWelcomeFile(note); };
            handoffs.reveal = [](const std::string& path) { ReviewWC::reveal({path}); };
            handoffs.activate = [] { SwitcherRule::shared().raiseForWindow(); };
            handoffs.shareKeyReader = [] {
                auto key = delegate ? delegate->keyReviewWC() : nullptr;
                if (!key || !key->isReader) return false;
                delegate->shareOnline(*key, "finderservice", false);
                return true;
            };
            destinations_->setHandoffServices(std::move(handoffs));
            // Share links: the downloaded copy opens as a document does.
            auto share = ShareOpener::reviewServices(openHost(), *destinations_, delegate->windows, [] {
                auto key = delegate ? delegate->keyReviewWC() : nullptr;
                if (key && key->window()) key->window()->makeKeyAndOrderFront();
            });
            destinations_->setShareOpener(std::make_shared<ShareOpener>(std::move(share)));
        }
        return *destinations_;
    }
    OpeningRoutes routes() { return OpeningRoutes(openHost(), destinations()); }

    std::unique_ptr<platform::gtk::StatusItem> statusItem_;
    std::unique_ptr<StatusItemLossSurface> lossSurface_; // over statusItem_
    std::unique_ptr<platform::SleepWatch> sleepWatch_;
    std::unique_ptr<ShellOpenRoutesHost> openHost_;
    std::unique_ptr<ShellOpenDestinations> destinations_;
};

// The application object, made once: by the normal launch, or by a
// screenshot mode that needs one (it then never runs it).
platform::gtk::ShellApplication& sharedApplication() {
    if (!app) app = platform::gtk::ShellApplication::create(platform::Bundle::identifier());
    return *app;
}

// Files handed to the application: every argument after argument 0 that is
// not an option, and not the profile that follows "--demo".
std::vector<std::string> fileArguments(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].rfind("--", 0) == 0) continue;
        if (args[i - 1] == "--demo") continue;
        files.push_back(args[i]);
    }
    return files;
}
} // namespace

// The share watch's view of the application: the review windows with the
// key one first, the review windows' web view factory for its hidden reader,
// and the share client for what that reader sends.
static ShareWatchHost shellShareWatchHost() {
    ShareWatchHost host;
    host.windows = [] {
        std::vector<std::shared_ptr<ReviewWC>> out;
        if (!delegate) return out;
        auto key = delegate->keyReviewWC();
        if (key) out.push_back(key);
        for (const auto& wc : delegate->windows)
            if (wc && wc != key) out.push_back(wc);
        return out;
    };
    host.visible = [](const ReviewWC& wc) {
        auto window = wc.window();
        return window && window->isSelected() && !window->isMiniaturized();
    };
    host.makeWebView = [](const platform::WebViewConfig& config) -> std::shared_ptr<platform::WebView> {
        const auto& views = reviewWCHost().webViews;
        return views ? views->makeWebView(config) : nullptr;
    };
    host.shareRequest = QmrShareClient::handle;
    host.appReady = [] { return delegate != nullptr; };
    return host;
}

// "--share-watch-probe FILE NEXT": the watched file and the file holding its
// next version; none when the mode is not asked for.
static std::optional<std::pair<std::string, std::string>> shareWatchProbeArguments(
    const std::vector<std::string>& args) {
    auto at = std::find(args.begin(), args.end(), "--share-watch-probe");
    if (at == args.end()) return std::nullopt;
    if (args.end() - at < 3) return std::make_pair(std::string(), std::string());
    return std::make_pair(*(at + 1), *(at + 2));
}

// Drives one background share run with the application wired but its loop
// not running: the toolkit's loop turns only while the probe waits.
static int runShareWatchProbe(const std::pair<std::string, std::string>& files) {
    if (files.first.empty() || files.second.empty()) {
        std::printf("probe: usage: quillmar --share-watch-probe FILE NEXT\n");
        return 2;
    }
    app->setActivationPolicy(platform::ActivationPolicy::prohibited);
    ShareWatchHost host = shellShareWatchHost();
    host.makeWebView = platform::gtk::makeOffscreenWebView;
    setShareWatchHost(std::move(host));
    const bool bound = platform::gtk::bindMainQueue();
    const int status = QmrShareWatch::probe(files.first, files.second,
                                            [] { platform::gtk::runMainLoopFor(std::chrono::milliseconds(200)); });
    if (bound) platform::gtk::unbindMainQueue();
    std::fflush(nullptr);
    return status;
}

int main(int argc, char** argv) {
    // A capture run's settings go to its throw-away suite: routed before
    // anything below can read the person's own.
    qmrCaptureSettings = qmrRouteSettingsToCaptureSuite(CaptureGate::processEnv());
    std::vector<std::string> args(argv, argv + argc);
    // Card and dialog renderers for the screenshot modes, the kit's modal
    // loop and the bus notices arrive on.
    QuillmarNoticeUi::install();
    // The pair sheet of the menu item and the "pairsheet" page command, in the kit's style.
    PairSheet::install(&QMMenuKit::style);
    // The Compress window's still renderer for "--compress-capture".
    CompressCapture::install();
    // The bare script context of "--selftest-theme-audit" (no display needed).
    platform::gtk::installJscScriptContext();
    // The hidden page of "--selftest-engine-scheme".
    EngineDataSchemeHandler::setSelftestRig({platform::gtk::makeOffscreenWebView, platform::gtk::runMainLoopFor});

    // The capture gate reads the person's idle time from the X display.
    CaptureGate::Seams gate = CaptureGate::seams();
    gate.idle = platform::gtk::x11IdleSeconds;
    CaptureGate::setSeams(std::move(gate));

    // The welcome page and the permission guide's window of the screenshot modes.
    WelcomeShot::setRig({[]() -> platform::Application& { return sharedApplication(); },
                         platform::gtk::makeOffscreenWindowedWebView, platform::gtk::runMainLoopUntil});
    // The window capture paints through the toolkit; the drag demo reads the
    // display's idle time and runs its loop.
    VKPermissionHarnessUi::install();
    PermissionShot::setWindowRunner([](const PermissionShot::Request& request) {
        sharedApplication().setActivationPolicy(platform::ActivationPolicy::regular);
        return PermissionShotWindow::run(request);
    });
    // The focus guard's decoy tries a real window activation.
    setFocusGuardDecoyActivation(platform::gtk::makeProbeWindowKey);

    // The permission probes read the desktop's own privacy state, also in a
    // copy started only to answer "--permission-check".
    platform::privacy::installDesktopSystem(platform::gtk::makeGtkPrivacySystem());
    // The drag helper reads the desktop and shows its panel through GTK when
    // there is a display; the checklist measures its texts in the desktop's
    // UI font (read when a text is measured).
    installGtkDragHelperHost();
    // The permission wizard's window (its screens) and its permission-loss
    // notice; the icon flight between the checklist and the drag helper;
    // the screens' outside links and the file manager's reveal.
    installGtkPermissionWindow(
        {makeConfiguredWizardRoot, []() -> platform::Application& { return sharedApplication(); }});
    GtkFlightHost::install();
    PermissionScreen::openExternalLink() = [](const std::string& url) {
        if (auto apps = reviewBridgeHost().defaultApps) apps->open(url, [](std::optional<std::string>) {});
    };
    PermissionScreen::revealInFileManager() = [](const std::string& path) {
        VKFileDragSourceView::workspace().reveal({path});
    };
    GtkTextMeasure::install();
    // The reconnect page's window and its still renderer.
    VKReconnectUi::install();
    // "--selftest-update-experience" reads a real application object.
    UpdateExperienceSelftestMode::setApplicationMaker([] {
        sharedApplication();
        VKUpdateUi::installSelftestDesktop();
    });
    // "--headless-update" reads the active window from the display and asks
    // a running copy to quit over the session bus.
    VKUpdateUi::installHeadlessDesktop();
    StartupOutcome startup = runStartup(args, launchModeTable());
    if (startup.modeStatus) return *startup.modeStatus;

    sharedApplication();
    app->setActivationPolicy(platform::ActivationPolicy::accessory);
    platform::activation::setActiveQuery([] { return app->isActive(); });
    // Before the toolkit starts (the appearance starts it): on a display whose
    // GL is software, the first window shows seconds sooner without it, and a
    // second launch hands its document over sooner too.
    platform::gtk::chooseRendererBeforeToolkit();
    platform::gtk::installAdwAppearance();
    shell_ui::installWindows();
    SwitcherRule::shared().bind(app.get());
    SwitcherRule::shared().start();
    auto services = std::make_shared<DesktopServices>();
    platform::gtk::installGtkAppIconSink([services] { return services->statusItem(); });
    // The reconnect controller hears the application become active and the
    // menus open, as a person's attention.
    GtkReconnectDesktop::install([] { return app->isActive(); });
    app->observe(platform::AppEvent::appBecameActive, [] { VKReconnectWizard::appBecameActive(); });
    delegate = std::make_shared<AppDelegate>(*app, services);
    delegate->attachReviewWindows();
    delegate->systemRecents = platform::gtk::makeGtkRecentDocuments();
    delegate->frontApps = platform::gtk::makeX11FrontApps();
    ReviewWCHost reviewHost = reviewWCHost();
    reviewHost.openVisualCompare = [services](const std::string& a, const std::string& b) {
        services->openVisualCompare(a, b);
    };
    reviewHost.onlineBootJS = [] { return QmrOnline::bootJS(); };
    setReviewWCHost(std::move(reviewHost));
    commands_ui::installKeepAbove();
    ToolWindows::setShared(services->makeToolWindows());
    services->installDocumentSetVerbs();
    app->setDelegate(delegate.get());
    // A quiet restart for a permission waits while an editor holds unsaved
    // edits, and goes through the normal quit (which may still be refused).
    VKPermissionWizard::liveWorkHolds = [] {
        return delegate && !EditorSessions::unsavedTitles(delegate->windows).empty();
    };
    delegate->wirePermissionRestartQuit();
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.applyConfig = [](const std::string& key, const std::string& value, std::optional<int64_t> at) {
        delegate->applyConfig(key, value, at);
    };
    bridge.signIn =
        [](ReviewWC &,
           std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
            QmrSignIn::signIn(std::move(done));
        };
    bridge.signOut = [] { QmrAccount::signOut(); };
    bridge.broadcastToken = [] { QmrOnline::broadcastToken(); };
    bridge.shareWatch = [](const std::string& path, const std::string& id) { QmrShareWatch::watch(path, id); };
    bridge.shareUnwatch = [](const std::string& id) { QmrShareWatch::unwatch(id); };
    bridge.shareRequest = QmrShareClient::handle;
    setReviewBridgeHost(std::move(bridge));
    setShareWatchHost(shellShareWatchHost());
    // The score card's "Share an Idea…" opens the feedback window.
    QmrScoreAsk::Host scoreAsk = QmrScoreAsk::host();
    scoreAsk.openIdeaWindow = [] { FeedbackWindow::present(FeedbackIntent::idea); };
    QmrScoreAsk::setHost(std::move(scoreAsk));
    // The account pushes reach every review window in order, and the
    // changed-document choice the warm spare too.
    QmrOnline::setPages({[] {
                             if (!delegate) return std::vector<std::shared_ptr<platform::WebView>>{};
                             return delegate->reviewWebViews();
                         },
                         [] { return ReaderWarmer::spare(); }});
    QmrSignIn::setBrowser([] { return reviewBridgeHost().defaultApps; });
    SendForSignatureWindow::setBrowser([] { return reviewBridgeHost().defaultApps; });
    QmrDocMenu::shared().hooks.shareOnline = [](ReviewWC& wc) {
        if (delegate) delegate->shareOnline(wc, "contextmenu", false);
    };
    QmrAccountLibrary::Host library;
    library.reloadSettingsPanelIfOpen = [services] { services->reloadSettingsPanelIfOpen(); };
    library.toastInKeyWindow = [](const std::string& text) {
        if (auto key = delegate ? delegate->keyReviewWC() : nullptr) key->toastJS(text);
    };
    library.recordUsage = [](const std::string& event) { Stats::record(event); };
    library.succeeded = [](const std::string& feature) { Feedback::succeeded(feature); };
    library.failed = [](const std::string& feature, const std::string& reason) {
        Feedback::FailureDetails details;
        details.reason = reason;
        Feedback::failed(feature, details);
    };
    QmrAccountLibrary::setHost(std::move(library));
    QmrSignIn::setRecords({[] { Feedback::tried("signin"); },
                           [](const std::string& reason) {
                               Feedback::FailureDetails details;
                               details.reason = reason;
                               details.event = "signin_failed";
                               Feedback::failed("signin", details);
                           }});
    if (auto probe = shareWatchProbeArguments(args)) return runShareWatchProbe(*probe);
    int status = app->run(args.empty() ? "quillmar" : args[0], fileArguments(args));

    // The delegate has saved what it keeps. Take down what holds toolkit
    // objects in a known order while the toolkit is still up — the review
    // windows, then the warmer's spare — and write the usage statistics still
    // waiting for their debounced write. Then end without static destructors:
    // they would tear down the web views, tab groups and notice windows held
    // by singletons in an order nobody chose, after the main loop is gone.
    ToolWindows::setShared(nullptr);
    delegate->windows.clear();
    ReaderWarmer::drop("the application quits");
    Stats::flushNow();
    std::fflush(nullptr);
    std::_Exit(status);
}
