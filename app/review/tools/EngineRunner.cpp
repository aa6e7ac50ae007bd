/*
 * Runs a script as a child process and brings its answer back to the main queue. start() hands the
 * run to a global queue, where runHere() sets up the environment, blocks until the child is done
 * and has EngineAnswers read the result. Progress lines are posted to the main queue while the
 * child runs, so they are queued ahead of the completion, which is posted after runHere() returns.
 * writeRequestFile() stands apart and prepares an input file before a run.
 */
#include "app/review/tools/EngineRunner.h"

#include "app/review/tools/EngineProgressLines.h"
#include "app/support/EngineLocators.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/crypto/Digest.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace EngineRunner {

fs::path scriptPath(const std::string& name) { return engineFolder() + "/" + name; }

std::string runHere(const EngineRun& run) {
    platform::ProcessSpec spec;
    spec.argv = {run.interpreter, run.script.string()};
    spec.argv.insert(spec.argv.end(), run.args.begin(), run.args.end());
    spec.unsetEnv = {"QMR_ACCOUNT_TOKEN"};
    spec.setEnv["PATH"] = kChildPath;
    spec.setEnv["QMR_FM_BIN"] = qmrFmPath();
    for (const auto& [name, value] : run.extraEnv) spec.setEnv[name] = value;
    spec.setEnv["QMR_ENGINE_PARENT_PID"] = std::to_string(::getpid());
    spec.timeout = run.timeLimit;

    if (run.progress) {
        // Shared pointers let copies of the handler work on one unfinished line, and keep the
        // callback alive for blocks still waiting on the main queue after runHere() has returned.
        auto lines = std::make_shared<EngineProgressLines>();
        auto progress = std::make_shared<std::function<void(const std::string&)>>(run.progress);
        spec.onStderr = [lines, progress](std::string_view bytes) {
            for (auto& line : lines->feed(bytes))
                platform::Dispatch::main()->async(
                    [progress, line = std::move(line)] { (*progress)(line); });
        };
    } else {
        spec.onStderr = [](std::string_view) {};
    }

    const platform::ProcessResult result = platform::Process::run(spec);
    if (!result.started) return EngineAnswers::error(result.startError);
    // What a stopped script had already printed is dropped, even if it holds valid JSON.
    if (result.timedOut) return EngineAnswers::timedOut(run.timeLimit);
    return EngineAnswers::select(run.rule, result.out);
}

void start(EngineRun run, std::function<void(const std::string&)> completion) {
    platform::Dispatch::global(platform::QoS::UserInitiated)
        ->async([run = std::move(run), completion = std::move(completion)]() mutable {
            std::string answer = runHere(run);
            platform::Dispatch::main()->async(
                [completion = std::move(completion), answer = std::move(answer)] {
                    if (completion) completion(answer);
                });
        });
}

std::optional<fs::path> writeRequestFile(std::string_view contents, std::string_view suffix,
                                         std::string_view kind) {
    const fs::path folder = platform::Paths::tempDir();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path path =
            folder / ("qmr-" + (kind.empty() ? std::string() : std::string(kind) + "-") +
                      platform::crypto::randomUUID() + std::string(suffix));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a name that is already taken earns another try with a fresh identifier; other
            // errors end the attempt at once.
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        // The umask can take bits away from the mode given to open(), so the mode is set again to
        // be exactly 0600.
        bool ok = ::fchmod(fd, 0600) == 0;
        size_t done = 0;
        while (ok && done < contents.size()) {
            const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A write may take only part of the bytes, so the loop goes on from done. A result of
            // zero counts as failure, which keeps the loop from spinning.
            ok = n > 0;
            if (ok) done += static_cast<size_t>(n);
        }
        // close() stands first in the expression so the descriptor is closed even after a failed
        // write; an error from close() also fails the file.
        ok = ::close(fd) == 0 && ok;
        if (ok) return path;
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace EngineRunner
