#pragma once
// The launch modes: a "--" argument turns the executable into a command-line
// tool that runs, reports and exits. Modes are tried in table order; the first
// whose flag is present (and whose following argument, when it needs one, is
// there) runs and gives the exit status.
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct LaunchMode {
    // What the mode needs after its flag.
    enum class Follow {
        None,       // nothing
        Dir,        // the next argument, whatever it is, naming a folder that exists
        Optional,   // the next argument when it does not begin with "--"; else empty
        AnyOrEmpty, // the next argument whatever it is, or empty at the end
    };
    std::string flag;
    Follow follow = Follow::None;
    // Given the whole argument list and the following argument (or empty),
    // returns the exit status.
    std::function<int(const std::vector<std::string>& args, const std::string& next)> run;
    // A checkpoint row instead of a mode: when any of `anyOf` is present
    // (argument 0 included), `checkpoint` runs once; a status ends the
    // process, nothing lets the search go on down the table.
    std::vector<std::string> anyOf = {};
    std::function<std::optional<int>()> checkpoint = {};
};

// The capture gate's row: the five gated screenshot flags, checked once before
// any of them looks for its following argument. A refusal prints
// "capture refused: " and the reason on standard error and gives 9.
LaunchMode captureGateRow();

// The application's table, in the order the modes are tried.
const std::vector<LaunchMode>& launchModeTable();

// Finds the first mode of `table` present in args (compared exactly, as whole
// arguments; argument 0 takes part) whose following argument is satisfied,
// runs it and returns its status; nothing when no mode applies.
std::optional<int> runFirstLaunchMode(const std::vector<LaunchMode>& table,
                                      const std::vector<std::string>& args);

// True when an argument after argument 0 begins with "--".
bool hasDashArgument(const std::vector<std::string>& args);
