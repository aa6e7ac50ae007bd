/*
 * Asks a fresh copy of this program what permissions it holds, because a running process may not
 * see a grant made since it started. A child is started with the check flag, its output is
 * gathered through a pipe until it exits or the time is up, and the last JSON line becomes the
 * answer. No answer at all is kept apart from an answer of "off" all the way to the caller.
 * askFresh does the waiting on a background queue and reports on the main one.
 */
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/text/Utf8.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

// Both hooks are empty until enableFreshProcessCheck or other code sets them; canAskFresh needs
// the two together, since a fresh grant is of use only if this process can restart.
std::function<VKPermissionWizard::FreshAnswer()> VKPermissionWizard::freshProcessGrants;
std::function<bool()> VKPermissionWizard::restartThisProcess;

namespace {

// The child's verdict is a handful of short lines; more than this is not read.
constexpr std::size_t kFreshOutputCap = 64 * 1024;
// Also the longest pause between two looks at the child, so an exit or the deadline is noticed
// about this late at worst.
constexpr int kFreshPollMilliseconds = 50;

// Reads what the pipe holds now into `output` (up to the cap; the rest is
// drained and dropped). False once the pipe has reached its end.
bool drainFreshPipe(int fd, std::string &output) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // With 65000 bytes held, the room is 65536 - 65000 = 536. At the cap it is 0, yet
            // reading goes on, so a talkative child does not block on a full pipe.
            std::size_t room = kFreshOutputCap - std::min(kFreshOutputCap, output.size());
            output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        // An empty pipe that is still open gives true; any other error counts as the end.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// The caller owns both: it has to close the descriptor and collect the process.
struct FreshSpawn {
    pid_t pid = -1;
    int out = -1;
};

// Starts `executable` "--permission-check" in a process group of its own:
// standard output to a pipe, standard error to the null device, environment,
// folder and standard input inherited.
std::optional<FreshSpawn> spawnFreshChild(const std::string &executable) {
    // The child gets the write end as its standard output. The parent closes its own copy after
    // the spawn; otherwise the read end would never report its end.
    int pipeFds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; the copy made by dup2
    // does not carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored signals and the signal mask survive an exec. Without the reset, a parent that
    // ignores SIGTERM would start a child that ignores it too.
    for (int signal : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD, SIGHUP})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 makes the child the leader of a group numbered like its own pid, which lets
    // askFreshChild signal the whole group through the negative pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);

    std::string flag = VKPermissionWizard::permissionCheckFlag;
    std::string program = executable;
    char *argv[] = {program.data(), flag.data(), nullptr};
    pid_t pid = -1;
    int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (failed != 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    // The read end is non-blocking by now. drainFreshPipe relies on that, or its loop would wait
    // inside read() past the deadline.
    return FreshSpawn{pid, pipeFds[0]};
}

} // namespace

// Searches from the end, so log lines before the verdict do no harm. In "log" and then an object,
// each ended by a newline, the first step finds an empty last line, the second starts at offset 4
// and parses the object.
VKPermissionWizard::FreshAnswer VKPermissionWizard::parseFreshOutput(const std::string &output) {
    // Bytes that are not UTF-8 count as no output at all.
    if (!platform::text::isValidUtf8(output))
        return std::nullopt;
    std::size_t end = output.size();
    while (end > 0) {
        std::size_t newline = output.rfind('\n', end - 1);
        std::size_t start = newline == std::string::npos ? 0 : newline + 1;
        if (end > start && output[start] == '{') {
            auto parsed = nlohmann::json::parse(output.begin() + static_cast<std::ptrdiff_t>(start),
                                                output.begin() + static_cast<std::ptrdiff_t>(end),
                                                nullptr, false);
            // The last line that begins with "{" decides; if it is malformed, no earlier line is
            // tried.
            if (parsed.is_discarded() || !parsed.is_object())
                return std::nullopt;
            std::map<std::string, bool> answer;
            for (const auto &[id, value] : parsed.items()) {
                // One value that is not a boolean voids the whole answer, so a partial reading is
                // not taken for a full one.
                if (!value.is_boolean())
                    return std::nullopt;
                answer[id] = value.get<bool>();
            }
            return answer;
        }
        if (newline == std::string::npos)
            break;
        end = newline;
    }
    return std::nullopt;
}

// Blocks the calling thread until the child exits or the time is up, so it belongs on a background
// queue. An empty path means this program's own executable.
VKPermissionWizard::FreshAnswer
VKPermissionWizard::askFreshChild(double timeout, const std::filesystem::path &executable) {
    if (std::getenv("APP_SANDBOX_CONTAINER_ID"))
        return std::nullopt;
    std::filesystem::path program =
        executable.empty() ? platform::Bundle::executablePath() : executable;
    if (program.empty())
        return std::nullopt;
    auto child = spawnFreshChild(program.string());
    if (!child)
        return std::nullopt;

    using Clock = std::chrono::steady_clock;
    // A steady clock, so setting the system time does not move the deadline; a negative timeout
    // counts as zero.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, timeout)));
    std::string output;
    bool pipeOpen = true;
    bool exited = false;
    for (;;) {
        // Drained on every pass, since a child that fills the pipe would stop writing and not
        // exit.
        if (pipeOpen)
            pipeOpen = drainFreshPipe(child->out, output);
        int status = 0;
        pid_t reaped = ::waitpid(child->pid, &status, WNOHANG);
        // ECHILD means the child was already collected elsewhere, so it counts as exited.
        if (reaped == child->pid || (reaped < 0 && errno == ECHILD)) {
            exited = true;
            break;
        }
        if (Clock::now() >= deadline)
            break;
        // Wakes for output or after one poll step.
        struct pollfd look = {child->out, POLLIN, 0};
        // After its end a pipe makes poll() return at once; sleeping instead keeps the loop from
        // spinning.
        if (pipeOpen)
            ::poll(&look, 1, kFreshPollMilliseconds);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(kFreshPollMilliseconds));
    }

    if (!exited) {
        // Asked to end, not killed, and not waited for: the child finishes its
        // termination on its own; a detached reaper collects it.
        ::kill(-child->pid, SIGTERM);
        ::kill(child->pid, SIGTERM);
        ::close(child->out);
        std::thread([pid = child->pid] {
            int ignored = 0;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return std::nullopt;
    }
    // Whatever the child left in the pipe. A descendant still holding the pipe
    // open does not keep us here: only what is there now is read.
    if (pipeOpen)
        drainFreshPipe(child->out, output);
    ::close(child->out);
    // The exit status plays no part; only the printed line counts.
    return parseFreshOutput(output);
}

bool VKPermissionWizard::canAskFresh(const std::string &pane) {
    return freshProcessGrants && restartThisProcess && permissionID(pane).has_value();
}

std::optional<std::string> VKPermissionWizard::accessibilityID() {
    return permissionID(VKPermissionProbes::Pane::accessibility());
}

bool VKPermissionWizard::canAskFreshForAccessibility() {
    return canAskFresh(VKPermissionProbes::Pane::accessibility());
}

// The completion runs later on the main queue, never inside this call. It gets nothing when there
// is no hook, no id for the pane, no answer, or no entry for the id.
void VKPermissionWizard::askFresh(const std::string &pane,
                                  std::function<void(std::optional<bool>)> completion) {
    // Copied, so replacing the hook later does not touch the call already under way.
    auto hook = freshProcessGrants;
    auto id = permissionID(pane);
    if (!hook || !id) {
        platform::Dispatch::main()->async(
            [completion = std::move(completion)] { completion(std::nullopt); });
        return;
    }
    platform::Dispatch::global(platform::QoS::UserInitiated)
        ->async([hook = std::move(hook), id = *id, completion = std::move(completion)]() mutable {
            FreshAnswer answer = hook();
            std::optional<bool> verdict;
            if (answer) {
                auto found = answer->find(id);
                // A missing id leaves the verdict empty rather than false; askOnlyWhenMissing
                // prompts on false but does nothing on empty.
                if (found != answer->end())
                    verdict = found->second;
            }
            platform::Dispatch::main()->async(
                [completion = std::move(completion), verdict] { completion(verdict); });
        });
}

void VKPermissionWizard::askFreshAboutAccessibility(
    std::function<void(std::optional<bool>)> completion) {
    askFresh(VKPermissionProbes::Pane::accessibility(), std::move(completion));
}
