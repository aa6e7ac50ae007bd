/*
 * Turns panel commands into calls on the application delegate or its services. The delegate is
 * held weakly and locked for each call, so a panel that outlives it finds its commands doing
 * nothing instead of reaching a dead object. Some commands need no delegate, such as those for the
 * icon, the archive and the account token.
 */
#include "app/shell/ShellPanels.h"

#include "app/accounts/QmrAccount.h"
#include "app/accounts/qr/PairSheetModel.h"
#include "app/agent/MCPConnector.h"
#include "app/feedback/FeedbackIntent.h"
#include "app/notices/QuillmarNotice.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/settings/defaults/DefaultAppClaims.h"
#include "app/settings/icon/AppIcon.h"
#include "app/settings/panel/PanelWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "app/support/Stats.h"
#include "platform/url/UrlComponents.h"

// Built on the first call and shared from then on; returning a reference lets the program entry
// fill it in for later callers. Both functions start empty.
ShellPanelHost &shellPanelHost() {
    static ShellPanelHost host;
    return host;
}

namespace {

// Each callback captures its own weak copy, so it neither keeps the delegate alive nor depends on
// the ShellPanelCommands object that started the action.
MCPActionHost mcpHost(const std::weak_ptr<AppDelegate> &weak) {
    MCPActionHost host;
    host.appAlive = [weak] { return !weak.expired(); };
    host.reloadSettingsPanelIfOpen = [weak] {
        if (auto self = weak.lock())
            self->reloadSettingsPanelIfOpen();
    };
    host.showNotice = [](const std::string &title, const std::string &body, VKNoticeTone tone,
                         const std::string &id) {
        QuillmarNotice::show(title, body, tone, std::optional<std::string>(id));
    };
    // Takes defaultApps as it stands when the host is built; building a host for each command
    // picks up a later change.
    host.liveHooks.launch = MCPConnector::Env::launchThrough(reviewBridgeHost().defaultApps);
    return host;
}

} // namespace

// The locked pointer shares ownership until the call returns, so the delegate cannot be destroyed
// halfway through. The other forwarding commands rely on the same pattern.
void ShellPanelCommands::applyConfig(const std::string &key, const std::string &value) {
    if (auto d = delegate_.lock())
        d->applyConfig(key, value, std::nullopt);
}

void ShellPanelCommands::setShortcut(const std::string &action, const std::string &combo) {
    if (auto d = delegate_.lock())
        d->setShortcut(action, combo);
}

void ShellPanelCommands::setAppIcon(const std::string &id) { AppIcon::setAppIcon(id); }

// A static call, so it works even after the delegate is gone.
void ShellPanelCommands::setKeepWindows(bool on) { AppDelegate::setKeepWindows(on); }

void ShellPanelCommands::reloadSettingsPanelIfOpen() {
    if (auto d = delegate_.lock())
        d->services().reloadSettingsPanelIfOpen();
}

// Passes no extra arguments and names no tab, so a caller that needs either must use the service
// directly.
void ShellPanelCommands::openPanel(const std::string &kind) {
    if (auto d = delegate_.lock())
        d->services().openPanel(kind, {}, std::nullopt);
}

void ShellPanelCommands::recordSettingsOpen() {
    Stats::record("settings.open");
}

void ShellPanelCommands::grantFullDiskAccess() {
    if (auto d = delegate_.lock())
        d->grantFullDiskAccess();
}

void ShellPanelCommands::watchForFDA(PanelWC &panel) {
    if (auto d = delegate_.lock())
        d->watchForFDA(panel);
}

void ShellPanelCommands::presentPermissionWizard() {
    if (auto d = delegate_.lock())
        d->services().presentPermissionWizard();
}

void ShellPanelCommands::revealArchive() {
    auto apps = reviewBridgeHost().defaultApps;
    // The callback drops its answer, so the panel learns nothing about how the open went.
    if (apps)
        apps->open(platform::fileURLForPath(kArchive), [](std::optional<std::string>) {});
}

void ShellPanelCommands::pick() {
    if (auto d = delegate_.lock())
        d->pick(std::nullopt);
}

void ShellPanelCommands::checkForUpdates() {
    if (auto d = delegate_.lock())
        d->checkForUpdatesMenu();
}

void ShellPanelCommands::showUpdateControls() {
    if (auto d = delegate_.lock())
        d->services().showUpdateControls();
}

void ShellPanelCommands::presentFeedback(const std::string &intent) {
    // A name that feedbackIntent does not know falls back to idea, so the window is still
    // requested.
    if (auto d = delegate_.lock())
        d->services().presentFeedbackWindow(feedbackIntent(intent).value_or(FeedbackIntent::idea));
}

void ShellPanelCommands::makeDefaultPDFApp() {
    auto d = delegate_.lock();
    if (!d)
        return;
    auto host = d->defaultClaimsHost();
    // The claim starts only when the delegate's host has an application service to work through.
    if (host.apps)
        DefaultAppClaims::makeDefaultPDFApp(host);
}

// The :: is required here and in mcpDisconnect: an unqualified name would find the member, which
// takes no argument. Neither checks the delegate first; the host's appAlive callback reports
// whether it still exists.
void ShellPanelCommands::mcpConnect() {
    ::mcpConnect(mcpHost(delegate_));
}
void ShellPanelCommands::mcpDisconnect() {
    ::mcpDisconnect(mcpHost(delegate_));
}

void ShellPanelCommands::signOutAccount() {
    if (auto d = delegate_.lock())
        d->signOutAccount();
}

bool ShellPanelCommands::accountTokenPresent() {
    // Only the token's presence is answered; its value does not reach the panel.
    return QmrAccount::token().has_value();
}

void ShellPanelCommands::joinAccountLibrary() {
    if (auto d = delegate_.lock())
        d->joinAccountLibrary();
}
void ShellPanelCommands::publishThisLibrary() {
    if (auto d = delegate_.lock())
        d->publishThisLibrary();
}
void ShellPanelCommands::removeLibraryFromAccount() {
    if (auto d = delegate_.lock())
        d->removeLibraryFromAccount();
}
void ShellPanelCommands::addLibraryToAccount() {
    if (auto d = delegate_.lock())
        d->addLibraryToAccount();
}

void ShellPanelCommands::showPairSheet() {
    // Goes through the delegate's menu command by name, so this string must stay equal to the one
    // runMenuCommand handles.
    if (auto d = delegate_.lock())
        d->runMenuCommand("showPairSheet", std::nullopt);
}

void ShellPanelCommands::vellroseConnect() {
    if (auto d = delegate_.lock())
        d->vellroseConnect();
}
void ShellPanelCommands::vellroseDisconnect() {
    if (auto d = delegate_.lock())
        d->vellroseDisconnect();
}

void ShellPanelCommands::openAgreements() {
    if (auto d = delegate_.lock())
        d->openAgreements();
}

// Like the other void commands, this gives no sign when the delegate is gone; a caller that needs
// to know asks delegateAlive.
void ShellPanelCommands::openAgreementFile(const std::string &id) {
    if (auto d = delegate_.lock())
        d->openAgreementFile(id);
}
