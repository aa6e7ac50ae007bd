#pragma once
// The one runner of the engine folder's Python scripts. A run starts the
// script as a child process on a global queue, passes its standard-error lines
// on as progress and answers with one JSON text read from its standard output
// (EngineAnswers). It never fails by exception: a script that cannot start,
// prints nothing usable or outlives its time limit answers a JSON object with
// an "error" member all the same.
//
// The child's environment is the application's, with PATH fixed, the
// application's account token withheld (a caller that wants the script to have
// it passes it in extraEnv), QMR_FM_BIN naming the language-model tool
// (qmrFmPath), extraEnv laid over, and QMR_ENGINE_PARENT_PID
// set to this process's id last, so a caller cannot change it. Its standard
// input and working folder are the application's. Standard error is always
// drained, so a script that writes much there never blocks.
//
// Runs share nothing and may overlap; each holds one thread of the global
// queue for the child's whole life.
#include "app/review/tools/EngineAnswers.h"
#include "platform/Clock.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct EngineRun {
    // The script to run (EngineRunner::scriptPath gives one in the engine folder).
    std::filesystem::path script;
    // Its arguments, after the script path, in order.
    std::vector<std::string> args;
    // Environment entries for the child, laid over the application's.
    std::map<std::string, std::string> extraEnv;
    // How the answer is read from standard output.
    EngineAnswerRule rule = EngineAnswerRule::Organize;
    // Each progress line, on the main queue, in order; without it standard
    // error is read and discarded.
    std::function<void(const std::string &)> progress;
    // Past this the child's process group is stopped and the run answers a
    // JSON error.
    platform::Duration timeLimit = std::chrono::minutes(10);
    // The only interpreter used; a missing one answers a JSON error.
    std::string interpreter = "/usr/bin/python3";
};

namespace EngineRunner {

// The child's search path.
inline constexpr const char *kChildPath = "/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin";

// A script of the engine folder: engineFolder() + "/" + name.
std::filesystem::path scriptPath(const std::string &name);

// Starts the run and returns at once. `completion` gets the answer on the
// main queue exactly once, after every progress line of the run.
void start(EngineRun run, std::function<void(const std::string &)> completion);

// Runs it to the end on the calling thread and answers; progress lines are
// still posted to the main queue. What start() runs on the global queue.
std::string runHere(const EngineRun &run);

// A request file for a script: `contents` in a new file of the per-user 0700
// temporary folder, created exclusively (never an existing file or link) with
// mode 0600, named "qmr-" + (`kind` + "-" when given) + a random identifier +
// `suffix`. None when it cannot be written (nothing is left behind then). The
// caller removes it when the run has answered.
std::optional<std::filesystem::path> writeRequestFile(std::string_view contents,
                                                      std::string_view suffix = ".json",
                                                      std::string_view kind = {});

// Runs the engine's "quillmar_ai.py" with `args`: the completion gets, on the
// main queue and exactly once, the last line the script printed that is not
// blank, as JSON (text that is not JSON comes as {"error": line}). Returns at
// once.
void runAI(std::vector<std::string> args, std::function<void(const std::string &)> completion);
// The same for the photo sort's "culvane_photo.py"; a script that gives
// nothing usable answers {"error": "Could not run the sort engine."}.
void runCulvane(std::vector<std::string> args, std::function<void(const std::string &)> completion);

} // namespace EngineRunner
