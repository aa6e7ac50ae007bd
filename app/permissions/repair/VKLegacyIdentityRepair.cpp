// The pane-to-service table, the published status, and the check that no
// configured permission reads held.
#include "app/permissions/repair/VKLegacyIdentityRepair.h"

#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "platform/Dispatch.h"

namespace VKLegacyIdentityRepair {

std::optional<std::string> tccService(const std::string &link) {
    namespace Pane = VKPermissionProbes::Pane;
    const std::pair<const std::string &, const char *> services[] = {
        {Pane::screenRecording(), "ScreenCapture"}, {Pane::accessibility(), "Accessibility"},
        {Pane::inputMonitoring(), "ListenEvent"},   {Pane::fullDisk(), "SystemPolicyAllFiles"},
        {Pane::microphone(), "Microphone"},         {Pane::camera(), "Camera"},
        {Pane::automation(), "AppleEvents"},
    };
    for (const auto &[pane, service] : services)
        if (pane == link)
            return std::string(service);
    return std::nullopt;
}

Status &Status::shared() {
    static Status status;
    return status;
}

bool recheckOwnScreenOff() {
    bool noneHeld = true;
    auto readAll = [&noneHeld] {
        for (const VKPermission &permission : VKPermissionWizard::configuredPermissions()) {
            if (permission.probe && permission.probe()) {
                noneHeld = false;
                return;
            }
        }
    };
    // The probes are read on the main queue; from there it runs inline.
    platform::Dispatch::main()->sync(readAll);
    return noneHeld;
}

} // namespace VKLegacyIdentityRepair
