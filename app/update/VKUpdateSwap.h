#pragma once
// The swap: the shell shim that replaces the install root after the
// application has quit, its detached start, the relaunch marker, the
// just-updated bookkeeping and the relaunch into a newer build already on
// disk.
#include "app/update/VKUpdate.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace VKUpdate {

// ---- The shim ----

// Every value the shim text carries. Paths and the identifier are written
// into the text single-quoted; the commands are shell text as given.
struct ShimValues {
    int pid = 0;
    std::filesystem::path dp;
    std::filesystem::path fp;
    std::filesystem::path log;
    std::filesystem::path lockFolder;
    std::filesystem::path lockFile;
    std::filesystem::path staged;
    std::filesystem::path stagingFolder;
    std::filesystem::path incoming;
    std::string identifier;
    bool relaunch = false;
    // Runs with the shell variable `target` naming the root to open.
    std::string openCommand;
    std::string restartCommand;
    std::string registrationCommands;
};

// The value as one single-quoted shell word.
std::string shellQuote(const std::string &value);
// The whole /bin/sh text of one shim.
std::string shimText(const ShimValues &values);
// The shell function running() for a list of role words: the default form
// when no usable word is left, else the role form.
std::string shimRunningFunction(const std::vector<std::string> &ignoring);
// A /bin/sh text that asks running() about the root in $1 and exits 0 when a
// copy runs from it (every user's processes count), 1 when none does.
std::string shimRunningCheck(const std::vector<std::string> &ignoring);
// Role words the shim's running() ignores; empty by default and set by
// nothing in this system.
extern std::vector<std::string> copyCheckIgnoresArgs;

struct SelftestReport {
    std::vector<std::string> failures;
    std::vector<std::string> notes;
};
// Runs running() against real decoy and control processes.
SelftestReport copyCheckSelftest();

// ---- Swap launch ----

// The user service restarted after a swap without relaunch (headless mode);
// none: no restart.
extern std::optional<std::string> headlessRestartLabel;
// Arguments the relaunch passes to the new build's executable (tests, whose
// executable needs one); empty for the application.
extern std::vector<std::string> relaunchArgumentsForTesting;
// Asks the application to quit normally; set by the application. True: the
// quit goes ahead; false (an unsaved document said no) or unset: refused. A
// refused quit is never overridden: terminateForUpdate undoes the swap.
extern std::function<bool()> requestQuit;

// Starts argv (program path first) in a session of its own with standard
// input, output and error on /dev/null and no other descriptor; the process
// id, or the error when even the plain start failed.
std::variant<int, Error> spawnDetached(const std::vector<std::string> &argv);
// The real swap behind `swapAndRelaunch`: none when the shim started.
std::optional<Error> swapIntoPlace(const std::filesystem::path &staged, bool relaunch,
                                   bool foreground, const std::string &markVersion);
// The values swapIntoPlace writes into the shim, for a root and a staged build.
ShimValues shimValuesFor(const std::filesystem::path &root, const std::filesystem::path &staged,
                         int pid, bool relaunch, bool foreground);
// Records `version` as just updated, now.
void markJustUpdated(const std::string &version);
// Quits for an install: writes the marker and asks requestQuit. When the
// quit is refused, the process waiting for this one to exit (the shim, or the
// relaunch into an installed build) is stopped, the swap flag cleared, the
// staged update made pending again with the status "v<version> ready to
// install", and the just-updated keys and the marker removed. Main thread.
void terminateForUpdate();
// The relaunch marker file of the calling process.
std::filesystem::path relaunchMarkerPath();
void writeRelaunchMarker();
// Quits and reopens the newer build already installed on disk.
void relaunchIntoInstalledBuild(bool foreground);

} // namespace VKUpdate
