#include "app/shell/ProgramEntry.h"

#include "app/permissions/model/QmrPermissions.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/shell/CaptureSettings.h"
#include "app/support/DemoProfile.h"
#include "app/support/ProcessValues.h"
#include "app/support/SelftestFocusGuard.h"

#include <algorithm>

namespace {
std::function<bool()>& decoyActivation() {
    static std::function<bool()> activate;
    return activate;
}
} // namespace

void setFocusGuardDecoyActivation(std::function<bool()> activate) { decoyActivation() = std::move(activate); }

StartupOutcome runStartup(const std::vector<std::string>& args, const std::vector<LaunchMode>& table) {
    StartupOutcome outcome;
    auto present = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
    setProcessArguments(args);
    // The capture settings self-test runs before any process-wide value is
    // set; the routing it checks happened first thing in main.
    if (present("--selftest-capture-settings")) {
        outcome.modeStatus = qmrCaptureSettingsSelftest();
        return outcome;
    }
    setProcessValues();
    // The permission readout, ahead of the "--" scan: a fresh copy answering
    // keeps the default policy and is never focus-guarded.
    if (present(VKPermissionWizard::permissionCheckFlag.c_str())) {
        QmrPermissions::configure(false);
        outcome.modeStatus = VKPermissionWizard::runPermissionCheckCLI();
        return outcome;
    }
    if (hasDashArgument(args)) {
        // Command-line modes show nothing of their own, and under the build's
        // focus guard none may take the focus.
        outcome.policy = platform::ActivationPolicy::prohibited;
        if (present("--selftest-focus-guard")) {
            outcome.modeStatus = SelftestFocusGuard::selftest();
            return outcome;
        }
        SelftestFocusGuard::armIfRequested(args);
        if (present("--selftest-focus-guard-decoy")) SelftestFocusGuard::decoy(decoyActivation());
    }
    outcome.modeStatus = runFirstLaunchMode(table, args);
    return outcome;
}
