#pragma once
// The live forced-window switch around every probe of the configured
// catalogue. Off a test machine (no machine reports the model that arms it)
// it returns the real reading and touches no file.
#include <filesystem>
#include <functional>
#include <string>

namespace VKForcedWindowSwitch {

// Computed once from hwModel().
bool isVM();
const std::string &hwModel();
// Tests: the model the switch reads instead of the machine's ("" restores).
void setHardwareModelForTesting(const std::string &model);

// Names the product folder before configure; empty by default.
extern std::string slugBeforeConfigure;
// The folder of the marker files.
std::filesystem::path dir();
// A regular file (not a link) owned by this user.
bool trusted(const std::filesystem::path &file);

bool reading(bool real, const std::string &id);

} // namespace VKForcedWindowSwitch

namespace VKActHook {
// On a test machine only, not for a command-line question: polls every 2 s.
void startIfTestMac();
void poll();
// Tests: stops the timer and lets startIfTestMac start again.
void resetForTesting();
} // namespace VKActHook
