#pragma once
// The launch mode "--selftest-update-experience": makes the application
// object, adopts the update experience exactly as a launch does, runs its
// self-test and prints one "FAIL " line per failure and the summary line.
// Exits 1 after any failure, else 0.
#include <functional>

namespace UpdateExperienceSelftestMode {

// What the program entry supplies: makes the shared application object and
// hands the update experience a desktop that reads it. Unset, or a maker
// that finds no display, leaves the experience without an application
// object, which the self-test reports as a failure.
void setApplicationMaker(std::function<void()> make);

// Runs the mode on the main thread; answers the exit status.
int run();

} // namespace UpdateExperienceSelftestMode
