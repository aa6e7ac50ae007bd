// What the shell hands the update and feedback kits at launch, and the
// adoption of a library pair code published by another machine.
#include "app/accounts/QmrAccount.h"
#include "app/accounts/pairing/MacPairBeacon.h"
#include "app/accounts/pairing/PairCode.h"
#include "app/feedback/Feedback.h"
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackDelivery.h"
#include "app/feedback/FeedbackHexColor.h"
#include "app/feedback/FeedbackOutbox.h"
#include "app/notices/QMMenuKit.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "app/support/QmrTestLaunch.h"
#include "app/support/ReaderLog.h"
#include "app/update/QmrLiveWork.h"
#include "app/update/VKStandard.h"
#include "app/update/VKUpdate.h"
#include "app/update/VKUpdateExperience.h"
#include "app/update/VKUpdateHolds.h"
#include "app/update/VKUpdateMenu.h"
#include "app/update/VKUpdateSwap.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/SystemLog.h"

#include <nlohmann/json.hpp>

#include <algorithm>

void ShellServices::setupAutoUpdate() {
    if (shellDelegate) shellDelegate->setupAutoUpdate();
}
void ShellServices::setupFeedback() {
    if (shellDelegate) shellDelegate->setupFeedback();
}

bool ShellServices::joinPublishedLibrary(const std::string& code) {
    // The person decides; the code then lives in the secret store only.
    bool agreed = QMMenuKit::confirm("Join the library already set up on your other computer?",
                                     "Another computer signed in to your account has a " + kBrand.name +
                                         " library. Joining it shares its documents with this computer.",
                                     "Join");
    if (!agreed) return false;
    return PairCode::adopt(code);
}

std::string ShellServices::pairCode() { return PairCode::get(false); }

void ShellServices::beaconPublish(const std::string& code) { MacPairBeacon::publish(code, false); }

std::optional<std::string> ShellServices::beaconRead() { return MacPairBeacon::read(); }

std::string AppDelegate::updateFeedKeyFor(const std::string& bundleIdentifier) {
    if (bundleIdentifier == "com.lumevaro.quillmar") return "quillmar";
    auto dot = bundleIdentifier.rfind('.');
    return dot == std::string::npos ? bundleIdentifier : bundleIdentifier.substr(dot + 1);
}

std::string AppDelegate::feedbackProductKey(const std::string& bundleIdentifier) {
    return bundleIdentifier == "com.lumevaro.quillmar" ? "quillmar" : "";
}

std::optional<std::string> AppDelegate::feedbackIngestKey() {
    // Deployment configuration beside the bundle's resources, never in the
    // source tree: {"feedback_ingest_key": "<40 lowercase hex digits>"}.
    auto text = platform::FileIO::read(platform::Bundle::resourcesDir() / "deployment.json");
    if (!text) return std::nullopt;
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("feedback_ingest_key") || !json["feedback_ingest_key"].is_string())
        return std::nullopt;
    std::string key = json["feedback_ingest_key"].get<std::string>();
    bool wellFormed = key.size() == 40 && std::all_of(key.begin(), key.end(), [](char c) {
                          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                      });
    if (!wellFormed) return std::nullopt;
    return key;
}

void AppDelegate::setupAutoUpdate() {
    if (qmrTestLaunch()) {
        qmrReaderLog("updates: off for this test launch (QMR_TEST)");
        return;
    }
    updateFeedKey = updateFeedKeyFor(platform::Bundle::identifier());
    VKUpdate::appKey = updateFeedKey;
    updateHooksOwner_ = std::make_shared<AppDelegate*>(this);
    std::weak_ptr<AppDelegate*> owner = updateHooksOwner_;
    // Status texts reach this handler on the main queue.
    VKUpdate::onStatus = [owner](const std::string& text) {
        if (auto alive = owner.lock()) (*alive)->services_->setUpdateStatusLine(std::string(menubar::kUpdatesOn) + " · " + text);
    };
    VKUpdate::requestQuit = [owner] {
        auto alive = owner.lock();
        return alive && (*alive)->quitForUpdate();
    };
    QmrLiveWork::wireUpdater();
    QMMenuKit::installUpdaterDialogs();
    services_->installUpdateDesktop();
    adoptUpdateExperience();
    VKUpdate::checkInterval = 900;
    VKUpdate::start();
}

void AppDelegate::adoptUpdateExperience() {
    // The placement is the experience's own; with add-menu off it changes
    // only the self-test's probe menu.
    VKUpdateExperience::installMenuHook();
    VKUpdateExperience::adopt(kBrand.name, std::nullopt, QMMenuKit::light().accent, nullptr, false);
}

void AppDelegate::checkForUpdatesMenu() { VKUpdate::checkNow(true); }

void AppDelegate::sendFeedbackMI() { services_->presentFeedbackWindow(FeedbackIntent::idea); }

std::shared_ptr<const VKMenuItem> AppDelegate::updateSubmenuItem() const {
    return VKStandard::updateSubmenu(kBrand.name);
}

bool AppDelegate::quitForUpdate() {
    app_.terminate();
    return terminating_;
}

void AppDelegate::wirePermissionRestartQuit() {
    restartQuitOwner_ = std::make_shared<AppDelegate*>(this);
    std::weak_ptr<AppDelegate*> owner = restartQuitOwner_;
    VKPermissionWizard::terminateApp = [owner] {
        auto alive = owner.lock();
        if (!alive || (VKPermissionWizard::liveWorkHolds && VKPermissionWizard::liveWorkHolds()))
            return false;
        (*alive)->app_.terminate();
        return (*alive)->terminating_;
    };
}

void ShellServices::updateInstallPendingOnQuit() { VKUpdate::installPendingOnQuitIfAny(); }

void AppDelegate::setupFeedback() {
    Feedback::appKey = feedbackProductKey(platform::Bundle::identifier());
    Feedback::snapshotAttachedByDefault = false;
    // Only a token with more than a minute left is offered; it is never logged.
    Feedback::accountToken = [](Feedback::TokenReply reply) { reply(QmrAccount::token()); };
    Feedback::tracksSuccess = true;
    ingestKey = feedbackIngestKey();
    Feedback::ingestKey = ingestKey.value_or("");
    Feedback::adoptDeploymentHost(platform::Bundle::resourcesDir() / "deployment.json");
    Feedback::setProductName(kBrand.name);
    // Without the deployment's ingest key nothing could be delivered, so
    // nothing is recorded for sending either.
    if (qmrTestLaunch() || !ingestKey) Feedback::recordsEnabled = false;
    if (!Feedback::appKey.get().empty() && Feedback::recordsEnabled) Feedback::startRecords();
    // An accent that does not parse leaves the feedback kit its own.
    if (kBrand.paletteAccent)
        if (auto accent = Feedback::colorFromHex(*kBrand.paletteAccent)) Feedback::accentColor = *accent;
    // Waiting reports may carry a contact address: those past seven days go
    // now; with a feedback service the rest are sent again.
    platform::Dispatch::global(platform::QoS::Utility)->async([] {
        if (Feedback::canSend())
            Feedback::flushWaitingReports();
        else
            FeedbackOutbox::pending(platform::Dispatch::clock().wallNow());
    });
}
