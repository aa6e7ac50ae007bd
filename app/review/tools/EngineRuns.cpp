// The entry points through which review windows run engine scripts; all go
// through the one EngineRunner.
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/EngineRunner.h"

// The full form, for a named script of the engine folder. It leaves the rule, time limit and
// interpreter at the EngineRun defaults: Organize, ten minutes and /usr/bin/python3.
void ReviewWC::runOrganize(std::vector<std::string> args, const std::string &script,
                           std::function<void(const std::string &)> progress,
                           std::map<std::string, std::string> extraEnv,
                           std::function<void(const std::string &)> completion) {
    EngineRun run;
    run.script = EngineRunner::scriptPath(script);
    run.args = std::move(args);
    run.extraEnv = std::move(extraEnv);
    run.progress = std::move(progress);
    EngineRunner::start(std::move(run), std::move(completion));
}

// The short form passes no progress callback, so runHere() discards the script's standard error,
// and it adds no environment entries.
void ReviewWC::runOrganize(std::vector<std::string> args,
                           std::function<void(const std::string &)> completion) {
    runOrganize(std::move(args), "quillmar_organize.py", nullptr, {}, std::move(completion));
}

// Sets no progress callback and keeps the default ten-minute limit. A script that prints nothing
// but blank lines answers with kAIFailed.
void EngineRunner::runAI(std::vector<std::string> args,
                         std::function<void(const std::string &)> completion) {
    EngineRun run;
    run.script = EngineRunner::scriptPath("quillmar_ai.py");
    run.args = std::move(args);
    run.rule = EngineAnswerRule::AI;
    EngineRunner::start(std::move(run), std::move(completion));
}

// Differs from runAI() in the script and the rule. select() reads the output the same way for
// both; the rule only changes the message given when nothing usable was printed.
void EngineRunner::runCulvane(std::vector<std::string> args,
                              std::function<void(const std::string &)> completion) {
    EngineRun run;
    run.script = EngineRunner::scriptPath("culvane_photo.py");
    run.args = std::move(args);
    run.rule = EngineAnswerRule::Culvane;
    EngineRunner::start(std::move(run), std::move(completion));
}
