// The application's panels: opening them, the Settings page's arguments and
// status documents, and the entries of the menus that open them.
#include "app/accounts/QmrAccount.h"
#include "app/accounts/sync/QmrAccountLibrary.h"
#include "app/agent/MCPConnector.h"
#include "app/feedback/FeedbackRewards.h"
#include "app/permissions/model/QmrFinderExtension.h"
#include "app/review/core/ReaderEnvironment.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/settings/NightSettings.h"
#include "app/settings/defaults/DefaultAppClaims.h"
#include "app/settings/icon/AppIcon.h"
#include "app/settings/panel/PanelOpener.h"
#include "app/settings/panel/PanelVoices.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/OpenSurface.h"
#include "app/shell/ShellPanels.h"
#include "app/shell/SystemAppearance.h"
#include "app/signing/VellrosePairing.h"
#include "app/support/EngineLocators.h"
#include "app/support/ProcessValues.h"
#include "app/support/Stats.h"
#include "platform/Bundle.h"
#include "platform/speech/EspeakSpeaker.h"

#include <filesystem>

namespace {

// Compact JSON, or `fallback` when the value cannot be written (text that
// is not UTF-8).
std::string compact(const nlohmann::json &value, const char *fallback) {
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception &) {
        return fallback;
    }
}

} // namespace

// Built on first use and then kept. The callbacks hold the delegate weakly because the delegate
// owns the opener, and strong references would form a cycle. The host has to be filled in
// completely before it is moved into the opener.
PanelOpener &AppDelegate::panelOpener() {
    if (panelOpener_)
        return *panelOpener_;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    panelCommands_ = std::make_shared<ShellPanelCommands>(weak);
    PanelOpenerHost host;
    host.environment.webViews = reviewWCHost().webViews;
    host.environment.makeWindow = shellPanelHost().makeWindow;
    // Without a default-apps service the link does nothing, and a failure to open it is not
    // reported.
    host.environment.openInBrowser = [](const std::string &url) {
        if (auto apps = reviewBridgeHost().defaultApps)
            apps->open(url, [](std::optional<std::string>) {});
    };
    std::weak_ptr<PanelCommands> commands = panelCommands_;
    host.environment.commands = [commands]() -> PanelCommands * {
        auto c = commands.lock();
        return c.get(); // the delegate holds it for as long as panels can send
    };
    host.environment.productName = kBrand.name;
    host.environment.lightBackground = SystemAppearance::reviewBG(false);
    host.environment.darkBackground = SystemAppearance::reviewBG(true);
    host.workingFolder = kArchive;
    host.configPath = kConfigPath;
    host.scriptPath = [] { return panelPy(); };
    host.version = kVersion;
    host.productName = kBrand.name;
    host.category = kBrand.category;
    // Given as a function so that the opener can ask for current values instead of ones frozen
    // when it was built. Once the delegate is gone it gets an empty list.
    host.settingsArguments = [weak] {
        auto self = weak.lock();
        return self ? self->settingsPanelArguments() : std::vector<std::string>{};
    };
    host.run = shellPanelHost().run;
    host.appAlive = [weak] { return !weak.expired(); };
    panelOpener_ = std::make_unique<PanelOpener>(panels, std::move(host));
    return *panelOpener_;
}

void AppDelegate::openPanel(const std::string &kind, const std::vector<std::string> &extraArgs,
                            const std::optional<std::string> &tab) {
    // A process without panel windows (a unit test of the shell) writes no page.
    if (!shellPanelHost().makeWindow || !reviewWCHost().webViews)
        return;
    panelOpener().openPanel(kind, extraArgs, tab);
}

// Works as a switch: a visible Settings panel is closed, and otherwise one is opened. Testing
// panelOpener_ directly avoids building the opener just to find that nothing is open.
void AppDelegate::showSettings() {
    if (panelOpener_ && panelOpener_->visiblePanel("settings")) {
        panelOpener_->visiblePanel("settings")->performClose();
        panelOpener_->prune();
        return;
    }
    Stats::record("settings.open");
    services_->openPanel("settings", {}, std::nullopt);
}

// Unlike showSettings, this does not close a visible panel; it asks for the page with its
// appearance tab.
void AppDelegate::showNightSettings() {
    Stats::record("settings.open");
    services_->openPanel("settings", {}, std::string("appearance"));
}

void AppDelegate::showHelp() {
    services_->openPanel("help", {}, std::nullopt);
}
void AppDelegate::showAbout() {
    // The icon the desktop shows for the program, and the build beside the version.
    services_->openPanel("about", {"--icon", AppIcon::variantPath(), "--build", platform::Bundle::buildNumber()},
                         std::nullopt);
}

void AppDelegate::reloadSettingsPanelIfOpen() {
    // The member is tested instead of calling panelOpener(), which would build it. No opener means
    // no panel has been opened through it, so there is nothing to reload; evaluateInPanels relies
    // on the same test.
    if (panelOpener_)
        panelOpener_->reloadSettingsIfOpen();
}

void AppDelegate::evaluateInPanels(const std::string &kind, const std::string &script) {
    if (panelOpener_)
        panelOpener_->evaluateInPanels(kind, script);
}

void AppDelegate::openAgreements() {
    // Old agreements panels are closed before anything is fetched, so they do not stay up with
    // outdated items.
    if (panelOpener_)
        panelOpener_->closePanels("agreements");
    // Without a connection there are no items to fetch, so the panel opens at once with only the
    // status.
    if (!VellrosePairing().isConnected()) {
        services_->openPanel("agreements", {"--vellrosestatus", vellroseStatusJSON()},
                             std::nullopt);
        return;
    }
    // The fetch runs off the main thread and may outlive the delegate, so the work holds only a
    // weak reference.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([weak] {
        nlohmann::json items = nlohmann::json::array();
        std::optional<std::string> error;
        try {
            for (const auto &item : VellrosePairing().actionItems())
                items.push_back({{"id", item.id},
                                 {"item_id", item.itemId},
                                 {"title", item.title},
                                 {"rule", item.rule},
                                 {"message", item.message},
                                 {"due_date", item.dueDate},
                                 {"severity", item.severity}});
        } catch (const VellrosePairing::Failure &failure) {
            // The failure may come after some items were added. The list is emptied so that the
            // page gets either the full list or an error, not part of one.
            items = nlohmann::json::array();
            error = failure.message();
        } catch (const std::exception &e) {
            items = nlohmann::json::array();
            error = e.what();
        }
        // Text that is not UTF-8 turns the whole list into "[]" instead of throwing on the
        // background queue.
        const std::string document = compact(items, "[]");
        // Panels are opened on the main queue, and the status is read again there, after the
        // fetch, instead of being carried over from before it.
        platform::Dispatch::main()->async([weak, document, error] {
            auto self = weak.lock();
            if (!self)
                return;
            std::vector<std::string> args = {"--vellrosestatus", vellroseStatusJSON(),
                                             "--agreements", document};
            // The error argument is what lets the page tell a failed fetch from an account with no
            // items, since both send an empty list.
            if (error && !error->empty()) {
                args.push_back("--agreementserror");
                args.push_back(*error);
            }
            self->services_->openPanel("agreements", args, std::nullopt);
            // The Settings page receives the same status document, so an open one is brought up to
            // date as well.
            self->services_->reloadSettingsPanelIfOpen();
        });
    });
}

void AppDelegate::watchForFDA(PanelWC &panel) {
    // Nothing to wait for: every file this account can read is readable, so
    // the first tick already reports the grant.
    if (panel.web)
        panel.web->evaluateJavaScript("if(window.__fdaWatching)__fdaWatching()");
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // shared_from_this needs a panel that is already owned by a shared_ptr. The weak copy lets the
    // panel be closed and released during the wait.
    std::weak_ptr<PanelWC> watched = panel.shared_from_this();
    platform::Dispatch::asyncAfter(
        platform::Dispatch::main(), platform::seconds(1.5), [weak, watched] {
            // This runs once and does not schedule itself again. If the panel has been closed or
            // hidden, or access is not reported, no grant is announced.
            auto self = weak.lock();
            auto target = watched.lock();
            if (!self || !target || !target->isVisible() || !self->services_->hasFullDiskAccess())
                return;
            if (target->web)
                target->web->evaluateJavaScript("if(window.__fdaGranted)__fdaGranted()");
            target->makeKeyAndOrderFront();
            self->services_->reloadSettingsPanelIfOpen();
            // Removes the element with the id __fdab from every open page; the script does nothing
            // on a page that has none.
            for (const auto &wc : self->windows)
                if (wc && wc->web)
                    wc->web->evaluateJavaScript(
                        "var b=document.getElementById('__fdab'); if(b) b.remove();");
        });
}

// A flat list of flag and value pairs, so each flag must stay directly in front of its value.
// Yes-or-no values travel as "1" or "0", and structured ones as JSON text.
std::vector<std::string> AppDelegate::settingsPanelArguments() {
    // May be null. The PDF entry then reads "0" and the groups entry "[]", so both flags still
    // have a value.
    auto apps = reviewBridgeHost().defaultApps;
    const ConfigDict config = loadConfig();
    std::string night = QmrNight::windowLabel(nightCfg(), platform::Dispatch::clock().wallNow());
    // The note is joined to the window label with a space and travels in the same --nightwindow
    // value.
    if (auto note = nightBaseNote())
        night += " " + *note;
    return {
        "--config",
        kConfigPath,
        "--fda",
        services_->hasFullDiskAccess() ? "1" : "0",
        "--finderext",
        QmrFinderExtension::isEnabled() ? "1" : "0",
        "--iconsdir",
        AppIcon::appIconsDir(),
        "--defaultpdf",
        apps && DefaultAppClaims::isDefaultPDFApp(*apps) ? "1" : "0",
        "--defaultgroups",
        apps ? DefaultAppClaims::defaultGroupsJSON(*apps) : std::string("[]"),
        "--defaultnever",
        DefaultAppClaims::defaultNeverAsk() ? "1" : "0",
        "--voices",
        ttsVoiceOptionsJSON(),
        "--mcpstatus",
        mcpStatusJSON(),
        "--vellrosestatus",
        vellroseStatusJSON(),
        "--accountstatus",
        QmrAccount::accountStatusJSON(),
        "--feedback",
        feedbackRewardsJSON(),
        "--syncstatus",
        syncStatusForPanel(),
        "--openpalette",
        OpenSurface::palette(config, readerEnvironment().resolvedScheme() == "dark"),
        "--nightwindow",
        night,
        "--keepwindows",
        keepWindows() ? "1" : "0",
    };
}

// The keys are the contract with the page that reads this document; renaming one here means
// changing it there too.
std::string AppDelegate::mcpStatusJSON() {
    const auto status = MCPConnector().status();
    return compact({{"server_bundled", status.serverBundled},
                    {"claude_app_present", status.claudeAppPresent},
                    {"registered", status.registered},
                    {"stale_entry", status.staleEntry},
                    {"config_unreadable", status.configUnreadable}},
                   "{}");
}

std::string AppDelegate::vellroseStatusJSON() {
    return compact(VellrosePairing().statusJSONObject(), "{}");
}

std::string AppDelegate::feedbackRewardsJSON() {
    const auto rewards = Feedback::rewards();
    return compact({{"settings_line", rewards.copy.settings_line},
                    {"base_usd", rewards.base_usd},
                    {"max_usd", rewards.max_usd},
                    {"source", rewards.source}},
                   "{}");
}

std::string AppDelegate::ttsVoiceOptionsJSON() {
    return PanelVoices::optionsJSON(platform::speech::EspeakSpeaker::voices());
}

std::string AppDelegate::syncStatusForPanel() {
    // The pair code is shown by the pairing sheet only: never on a command line.
    auto status = nlohmann::json::parse(QmrAccountLibrary::syncStatusJSON(), nullptr, false);
    // Text that cannot be parsed gives a discarded value, which is not an object, so the page gets
    // an empty document instead of an exception.
    if (!status.is_object())
        return "{}";
    // The key stays with an empty value, so the shape of the document does not change.
    if (status.contains("code"))
        status["code"] = "";
    return compact(status, "{}");
}

void AppDelegate::editConfig() {
    // The handler needs a real file to open, so a missing configuration is first written out from
    // the loaded values.
    if (!std::filesystem::exists(kConfigPath))
        saveConfig(loadConfig());
    auto apps = reviewBridgeHost().defaultApps;
    if (apps)
        for (const char *type : {"application/json", "text/plain"}) {
            // The JSON handler is tried before the plain-text one. This application is skipped
            // even if it is the default, so that the file opens in another program.
            auto app = apps->defaultAppFor(type);
            if (!app || platform::isThisApplication(app->id))
                continue;
            const std::string path = kConfigPath;
            // Only the first suitable handler is tried. If it fails to start, the callback reveals
            // the file, and the plain-text handler is not tried after it.
            apps->launch(app->id, {path}, [path](std::optional<std::string> error) {
                if (error)
                    ReviewWC::reveal({path});
            });
            return;
        }
    // Reached when there is no default-apps service or neither type has another application to
    // open it.
    ReviewWC::reveal({kConfigPath});
}
