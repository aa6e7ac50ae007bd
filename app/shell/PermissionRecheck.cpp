/*
 * Feeds the stale recheck one reading per call: tick() joins the extension's probe with the lost
 * ids through capable() and passes on the time and a log sink.
 */
#include "app/shell/PermissionRecheck.h"

#include "app/permissions/model/VKLossNotice.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "platform/Dispatch.h"
#include "platform/SystemLog.h"

namespace PermissionRecheck {

bool capable(bool extensionOn, const std::set<std::string>& lost) {
    // Off and lost gives false; the other three combinations give true.
    return extensionOn || !lost.count(extensionID);
}

bool extensionReadsOn() {
    // The first entry with the id decides, and an entry without a probe function reads as off.
    for (const VKPermission& permission : VKPermissionWizard::configuredPermissions())
        if (permission.id == extensionID) return permission.probe && permission.probe();
    return false;
}

std::string logLine(const std::string& message) { return "Quillmar permissions: " + message; }

void tick(const StaleTick& stale) {
    const bool able = capable(extensionReadsOn(), VKLossNotice::lostIDs());
    const double now = platform::secondsSince1970(platform::Dispatch::clock().wallNow());
    auto log = [](const std::string& message) { platform::SystemLog::write(logLine(message)); };
    if (stale)
        stale(able, now, log);
    else
        VKPermissionWizard::StaleRecheck::tick(able, now, log);
}

} // namespace PermissionRecheck
