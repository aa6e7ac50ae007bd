#include "app/shell/ProgramEntry.h"

#include "app/shell/DemoProfile.h"
#include "app/shell/ProcessValues.h"

StartupOutcome runStartup(const std::vector<std::string>& args, const std::vector<LaunchMode>& table) {
    StartupOutcome outcome;
    setProcessArguments(args);
    // The throw-away settings suite of capture runs and its self-test come
    // first; they join here with the capture gate.
    setProcessValues();
    // The permission readout joins here, ahead of the "--" scan, with the
    // permission model.
    if (hasDashArgument(args)) {
        // Command-line modes show nothing of their own. The self-test focus
        // guard is offered the arguments here once it is built.
        outcome.policy = platform::ActivationPolicy::prohibited;
    }
    outcome.modeStatus = runFirstLaunchMode(table, args);
    return outcome;
}
