#include "finder/SystemWorkspace.h"

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace {

// Starts argv[0] (looked up in PATH) without waiting for it. A reaper thread
// collects it so a long-lived caller keeps no zombie; a short-lived one simply
// exits and leaves the child to init. Gives the reason when it cannot start.
std::optional<std::string> spawnDetached(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return std::string(std::strerror(rc));
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

} // namespace

SystemWorkspace::SystemWorkspace(std::string linkOpener) : linkOpener_(std::move(linkOpener)) {}

std::optional<std::string>
SystemWorkspace::openDocuments(const std::filesystem::path &app,
                               const std::vector<std::string> &documents) {
    // The paths are absolute, so none can be mistaken for one of the
    // application's "--" launch modes.
    std::vector<std::string> args = {app.string()};
    args.insert(args.end(), documents.begin(), documents.end());
    return spawnDetached(args);
}

std::optional<std::string> SystemWorkspace::openLink(const std::string &link) {
    return spawnDetached({linkOpener_, link});
}
