/*
 * Turns the updater's settings into switch states and writes toggles back to them. A toggle goes
 * to VKUpdate first and then through refresh, which rereads the settings and calls onChange.
 * Status texts take another path: the handler that chainIntoStatus puts in VKUpdate::onStatus
 * queues them for showStatus, which also calls onChange.
 */
#include "app/update/VKUpdateControls.h"

#include "app/update/VKUpdate.h"

#include "platform/Dispatch.h"

VKUpdateControls::Switches VKUpdateControls::switchesFor(const Settings &settings) {
    Switches s;
    s.check = {settings.autoCheck, true};
    // A disabled switch still shows its stored value: with autoCheck off and autoDownload on,
    // download is on but not enabled, and install and silent are disabled with it.
    s.download = {settings.autoDownload, settings.autoCheck};
    s.install = {settings.autoInstall, settings.autoCheck && settings.autoDownload};
    s.silent = {settings.silentWhenActive, s.install.enabled && settings.autoInstall};
    s.master = {settings.autoCheck && settings.autoDownload && settings.autoInstall, true};
    return s;
}

VKUpdateControls::Settings VKUpdateControls::currentSettings() {
    return {VKUpdate::autoCheck(), VKUpdate::autoDownload(), VKUpdate::autoInstall(),
            VKUpdate::silentWhenActive()};
}

std::shared_ptr<VKUpdateControls> VKUpdateControls::make(std::string appName) {
    // A shared_ptr has to own the object before chainIntoStatus runs, since weak_from_this gives
    // an empty pointer until then.
    std::shared_ptr<VKUpdateControls> controls(new VKUpdateControls(std::move(appName)));
    controls->refresh();
    controls->chainIntoStatus();
    return controls;
}

std::string VKUpdateControls::masterTitle() const {
    return "Automatically keep " + appName_ + " up to date";
}

std::string VKUpdateControls::silentTitle() const {
    return "Install updates silently, even while I'm using " + appName_;
}

void VKUpdateControls::refresh() {
    switches_ = switchesFor(currentSettings());
    status_ = VKUpdate::currentVersionString();
    if (onChange)
        onChange();
}

void VKUpdateControls::masterToggled(bool on) {
    VKUpdate::setFullyAutomatic(on);
    refresh();
}

void VKUpdateControls::anyToggled(bool check, bool download, bool install, bool silent) {
    VKUpdate::setAutoCheck(check);
    VKUpdate::setAutoDownload(download);
    VKUpdate::setAutoInstall(install);
    VKUpdate::setSilentWhenActive(silent);
    refresh();
}

void VKUpdateControls::checkNow() {
    VKUpdate::checkNow(true);
}

void VKUpdateControls::chainIntoStatus() {
    auto previous = VKUpdate::onStatus;
    // The handler stays installed for good, so a strong pointer here would keep the controls alive
    // with it.
    std::weak_ptr<VKUpdateControls> weak = weak_from_this();
    VKUpdate::onStatus = [previous, weak](const std::string &text) {
        if (previous)
            previous(text);
        // A step of its own, so the handlers before this link have all run
        // before the label changes.
        platform::Dispatch::main()->async([weak, text] {
            if (auto self = weak.lock())
                self->showStatus(text);
        });
    };
}

void VKUpdateControls::showStatus(const std::string &text) {
    status_ = text;
    if (onChange)
        onChange();
}
