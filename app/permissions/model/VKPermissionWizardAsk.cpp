// The one way the kit asks for a permission, and its four request prompts.
// Nothing on this desktop asks a person on a program's behalf: a request opens
// the pane's settings panel, and the person switches the permission on there.
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionPrompts.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"

namespace {

void askOpenPane(const std::string &pane) {
    if (VKSystemSettingsRefresh::openLinkHook)
        VKSystemSettingsRefresh::openLinkHook(pane);
    else
        VKPermissionProbes::openPane(pane);
}

void askThroughPane(const std::string &pane, const std::function<bool()> &silent) {
    VKPermissionWizard::askOnlyWhenMissing(
        pane, silent, [pane] { askOpenPane(pane); }, VKPermissionWizard::isToolRun());
}

} // namespace

VKPermissionWizard::AccessibilityAsk
VKPermissionWizard::askDecision(bool silent, std::optional<bool> fresh, bool freshAvailable) {
    if (silent)
        return AccessibilityAsk::nothing;
    if (!freshAvailable)
        return AccessibilityAsk::prompt;
    if (!fresh)
        return AccessibilityAsk::askFresh;
    return *fresh ? AccessibilityAsk::restart : AccessibilityAsk::prompt;
}

void VKPermissionWizard::askOnlyWhenMissing(const std::string &pane,
                                            const std::function<bool()> &silent,
                                            const std::function<void()> &prompt, bool toolRun) {
    auto readSilent = [silent] { return silent && silent(); };
    if (toolRun) {
        emitDecision("tool run: no dialog for " + pane + " (read " + (readSilent() ? "on" : "off") +
                     " silently)");
        return;
    }
    const bool on = readSilent();
    if (!(freshProcessGrants && restartThisProcess && permissionID(pane))) {
        if (!on && prompt)
            prompt();
        return;
    }
    if (on)
        return;
    // A grant only a fresh copy can see leads to a restart, or to the pane,
    // never to a second request.
    askFresh(pane, [pane, readSilent, prompt](std::optional<bool> fresh) {
        if (!fresh || readSilent())
            return;
        if (!*fresh) {
            if (prompt)
                prompt();
            return;
        }
        if (!restartForUnseen(pane))
            askOpenPane(pane);
    });
}

namespace VKPermissionProbes {

void requestAccessibilityPrompt() {
    askThroughPane(Pane::accessibility(), [] { return accessibility(); });
}

void requestScreenRecordingPrompt() {
    askThroughPane(Pane::screenRecording(), [] { return screenRecording(); });
}

// Posting input events needs what the Accessibility pane gives.
void requestPostEventPrompt() {
    askThroughPane(Pane::accessibility(), [] { return accessibility(); });
}

// Only access that is granted counts as held; undetermined is asked for.
void requestInputMonitoringPrompt() {
    askThroughPane(Pane::inputMonitoring(), [] { return canCreateListenOnlyEventTap(); });
}

} // namespace VKPermissionProbes
