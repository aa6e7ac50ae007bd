#pragma once
// "--permission-shot [STEP] [--light]": the permission guide's window at a
// chosen step, for capture, with every permission shown as not granted. The
// capture gate has already let the launch through.
#include <functional>
#include <string>
#include <vector>

namespace PermissionShot {

// The guide's width, in points (its height is the kit's content height).
inline constexpr double kWidth = 660;

// The permissions the guide walks through, in order (the application's
// configuration of the kit).
const std::vector<std::string>& permissionIds();

// -1 for "summary", the number of permissions for "done", else the index of
// the permission with that id, or 0 when none has it.
int initialStep(const std::string& step, const std::vector<std::string>& ids);

struct Request {
    std::string step = "findersync"; // as asked
    int initialStep = 0;
    bool dark = true;                // light only with "--light"
    std::string title;               // the brand's name and " Permissions"
    double contentHeight = 0;        // the kit's content height when parsed
};
// STEP is the argument after the flag unless it begins with "--".
Request parse(const std::vector<std::string>& args);
// Configures the kit for the application without writing its record, then
// parses.
Request prepare(const std::vector<std::string>& args);

// Shows the window (regular activation policy) and runs the loop until the
// application is asked to end; answers the status. Installed by the
// executable; without one the mode fails with status 1.
void setWindowRunner(std::function<int(const Request&)> runner);
int run(const std::vector<std::string>& args);

} // namespace PermissionShot
