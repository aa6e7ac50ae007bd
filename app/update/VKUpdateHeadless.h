#pragma once
// The headless update: one complete update of an installed copy without any
// window. It checks the feed, downloads and verifies the build, asks a
// running copy to quit, hands the build to the swap shim and exits with a
// short report on standard output and an exit code a script can act on:
//
//   0  nothing to do, or the update is handed to the shim
//   1  the update failed, or another installer already took it
//   2  not checked (no feed, VK_UPDATE_OFF=1, not an installable copy, feed
//      unreachable)
//   3  the system is too old for the update
//   4  not now: live work, the running copy is in front, or it did not quit
//      within 10 seconds
//
// Every report line is printed once and written once, trimmed and prefixed
// "headless: ", to the updater log. The lines carry versions, paths and
// process ids only, never a secret. The engine does the work unchanged
// (location rule, feed, comparison, download and verification, the pending
// record, the swap); the desktop it asks about running copies goes through
// `headlessDesktop()`, which tests replace.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace VKUpdate {

// What the headless run asks of the desktop. The defaults work without a
// display and a bus: copies from /proc, nothing in front, no quit request
// delivered, signal-0 probes, real sleeps, standard output. The application
// installs the display and bus readers (app/update/ui) before the launch
// modes run.
struct HeadlessDesktop {
    // This user's processes running the root's executable, in /proc order.
    std::function<std::vector<int>(const std::filesystem::path &root)> runningCopies;
    // The process owning the active window; none when nothing is in front or
    // there is no display to ask.
    std::function<std::optional<int>()> frontmostPid;
    // Asks the copy with this pid, registered under `identifier`, to quit the
    // way a person quits it (unsaved work is still asked about). Returns at
    // once; true when the request was sent to that very process.
    std::function<bool(int pid, const std::string &identifier)> askToQuit;
    // True while the process exists (signal 0).
    std::function<bool(int pid)> processExists;
    std::function<void(double seconds)> sleep;
    // One report line, without its line break.
    std::function<void(const std::string &line)> print;
    // This process's id.
    std::function<int()> processID;
};
HeadlessDesktop &headlessDesktop();
// The defaults above, for tests that replace only some members.
HeadlessDesktop defaultHeadlessDesktop();

// The first id in `running` that is not `me`; none when there is none.
std::optional<int> headlessTarget(const std::vector<int> &running, int me);

// This user's processes whose /proc exe is the executable named by the
// root's bundle.info (links resolved on both sides; a copy still running a
// program that a swap has since replaced counts too), in /proc order. Empty
// when the root has no identifier or executable.
std::vector<int> runningCopiesOf(const std::filesystem::path &root);

// One headless run; returns the exit code instead of exiting. Synchronous:
// the feed fetch, the download and the quit wait block the calling thread.
int runHeadlessUpdate(bool launchIfNotRunning);
// runHeadlessUpdate, then the updater log is flushed and the process ends
// with the exit code (without static destructors).
[[noreturn]] void runHeadlessUpdateAndExit(bool launchIfNotRunning);

// The command line "--headless-update [--launch] [--restart-unit UNIT]":
// --launch starts the application after the swap when no copy was running;
// --restart-unit names a systemd user unit that the shim restarts
// ("systemctl --user restart UNIT") after a swap without relaunch. Takes the
// feed base from the deployment when it is not set. A malformed unit name
// prints a usage line to standard error and exits 2. Never returns.
[[noreturn]] void runHeadlessCommand(const std::vector<std::string> &args);

// A systemd unit name: letters, digits and ":-_.\@", at most 255 characters,
// with a type suffix such as ".service".
bool isSystemdUnitName(const std::string &name);

} // namespace VKUpdate
