// The program entry: process-wide values, then a launch mode if one is asked
// for, else the normal launch.
#include "app/shell/LaunchModes.h"
#include "app/shell/ProcessValues.h"
#include "app/support/ReaderLog.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);

    setProcessValues();

    if (auto status = runFirstLaunchMode(launchModeTable(), args)) return *status;

    // Normal launch. The window system layer is not part of this build yet.
    qmrReaderLog("launch: no window system is built in yet; nothing to show");
    return 0;
}
