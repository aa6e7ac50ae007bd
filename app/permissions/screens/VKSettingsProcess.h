#pragma once
// The desktop's settings application (gnome-control-center) as processes:
// finding this user's running ones through /proc, starting one at a panel,
// remembering which ones this process started, and waiting for processes to
// go. Only a process this process started may ever be signalled; a settings
// window the person opened is left alone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace VKSettingsProcess {

// The program, looked up in PATH.
inline constexpr const char *kProgram = "gnome-control-center";

// This user's running settings processes, oldest first: those whose command
// name is the program's (cut to 15 characters by the kernel) or whose
// executable or first argument is named after it. Zombies are left out (and
// those this process started are reaped). Any thread.
std::vector<std::int32_t> running();
// The same scan of another /proc and owner (tests).
std::vector<std::int32_t> running(const std::filesystem::path &procRoot, unsigned uid);

// Starts the program at `panel` (its first argument) with standard output and
// error sent nowhere; the new process's id, kept in the started set. None when
// `panel` is empty or the program is not found or cannot be run.
std::optional<std::int32_t> start(const std::string &panel);

// The set of processes this process started. A pid is kept with its start
// time, so a reused pid never counts as ours.
void noteStarted(std::int32_t pid);
bool startedHere(std::int32_t pid);
// Those of `pids` that this process started, in the given order.
std::vector<std::int32_t> startedAmong(const std::vector<std::int32_t> &pids);
// Tests: forget every started process.
void forgetStarted();

// A process counts as gone when a signal-0 probe fails with ESRCH (a probe
// refused for lack of permission counts as alive); a child of this process
// that has ended is reaped first and counts as gone.
bool isGone(std::int32_t pid);
// Sends `signal` to each of `pids` that this process started and that has not
// gone; returns how many were sent. Never signals another process.
int signalStarted(const std::vector<std::int32_t> &pids, int signal);
// Waits up to `seconds` for every one of `pids` to go, probing every
// `pollSeconds`; true as soon as all are gone, else what one last probe says.
// Blocks: never on the main thread.
bool waitGone(const std::vector<std::int32_t> &pids, double seconds = 1.5,
              double pollSeconds = 0.1);

} // namespace VKSettingsProcess
