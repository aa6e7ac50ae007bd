#pragma once
// Child processes, always from an argument vector (never a shell string). The
// output pipes are drained while the child runs, so a chatty child cannot block
// on a full pipe; a time-out sends TERM to the child's process group and, after
// a grace period, KILL.
#include "platform/Clock.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessSpec {
    // argv[0] is the program: a path, or a name looked up in PATH.
    std::vector<std::string> argv;
    // The child's environment: the parent's with `setEnv` laid over it and
    // `unsetEnv` removed; when `replaceEnv` is true, only `setEnv`.
    std::map<std::string, std::string> setEnv;
    std::vector<std::string> unsetEnv;
    bool replaceEnv = false;
    // Bytes written to the child's standard input, which is then closed.
    std::string stdinData;
    // Working folder of the child; empty keeps the parent's.
    std::filesystem::path workingDir;
    // Longest run before TERM; none waits for the child however long it takes.
    std::optional<Duration> timeout;
    // Time between TERM and KILL after a time-out or a stop.
    Duration killGrace = std::chrono::seconds(2);
    // When set, asked on the calling thread while the child runs (every
    // 20 ms or sooner); once it answers true the child is ended as at a
    // time-out, and the result says `stopped`. For runs whose asker went away.
    std::function<bool()> stopWhen;
    // When set, standard-error bytes go here as they arrive, on the thread
    // that called run(), in chunks of any size (never empty), and are not kept
    // in ProcessResult::err. A function that ignores them drains and discards.
    std::function<void(std::string_view)> onStderr;
};

struct ProcessResult {
    bool started = false;        // false: the program could not be run at all
    std::string startError;      // why it could not be run
    bool timedOut = false;       // the time-out ended it
    bool stopped = false;        // stopWhen ended it
    int exitCode = -1;           // exit status when it exited normally, else -1
    int termSignal = 0;          // the signal that ended it, else 0
    std::string out;             // everything it wrote to standard output
    std::string err;             // everything it wrote to standard error (unless onStderr took it)

    bool exitedNormally() const { return started && termSignal == 0 && exitCode >= 0; }
    bool succeeded() const { return exitedNormally() && exitCode == 0 && !timedOut && !stopped; }
};

namespace Process {

// Runs the child to its end (or the time-out) on the calling thread. Never
// throws; a program that cannot be started gives started == false.
ProcessResult run(const ProcessSpec& spec);

// Finds an executable by name in PATH (or checks a path); empty when none.
std::filesystem::path which(const std::string& name);

} // namespace Process
} // namespace platform
