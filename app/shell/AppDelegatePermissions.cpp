// The delegate's side of the permission kit: the status item's loss mark, the
// 3 s recheck timer, and the first launch's full-disk-access offer.
#include "app/shell/AppDelegate.h"

#include "app/shell/PermissionRecheck.h"
#include "app/support/ProcessValues.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"

namespace Dispatch = platform::Dispatch;

void ShellServices::maybeFirstRunFDA() {
    if (shellDelegate) shellDelegate->maybeFirstRunFDA();
}

void ShellServices::startPermissionRecheck() {
    if (shellDelegate) shellDelegate->startPermissionRecheck();
}

void ShellServices::showPermissionLossMark(const std::set<std::string>& lost) {
    if (shellDelegate) shellDelegate->showPermissionLossMark(lost);
}

void AppDelegate::showPermissionLossMark(const std::set<std::string>& lost) {
    permissionLossMark.show(lost, services_->lossMarkSurface(), kBrand.name);
}

void AppDelegate::startPermissionRecheck() {
    // Assigning cancels the timer it replaces.
    permissionRecheck = Dispatch::repeating(Dispatch::main(), platform::seconds(PermissionRecheck::interval),
                                            [] { PermissionRecheck::tick(); });
}

void AppDelegate::maybeFirstRunFDA() {
    auto& defaults = platform::Defaults::standard();
    if (defaults.boolValue(didFirstLaunchKey, false)) return;
    // Recorded first, so the offer is made at most once.
    defaults.set(didFirstLaunchKey, true);
    if (services_->hasFullDiskAccess()) return;
    scheduleAfter(1.2, [](AppDelegate& d) { d.grantFullDiskAccess(); });
}
