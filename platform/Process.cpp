/*
 * Starts a child with fork and execve, then serves its standard streams from one poll loop on the
 * calling thread. Arguments and environment are built before the fork, and a fourth pipe reports
 * whether the program really started. Each round of the loop checks for the child's exit, then for
 * the time-out and the stop request, and then moves whatever bytes are ready. The pipe objects
 * close their remaining descriptors on every return path.
 */
#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform::Process {
namespace {

// Owns both ends of a pipe. A closed end is -1, so closing it again does nothing and the poll loop
// can tell which streams are still open.
struct Pipe {
    int fd[2] = {-1, -1};
    // Close-on-exec keeps these ends out of programs started by other threads; a write end held
    // there would delay end-of-file here.
    bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
    static void closeFd(int& f) {
        if (f >= 0) ::close(f);
        f = -1;
    }
    ~Pipe() {
        closeFd(fd[0]);
        closeFd(fd[1]);
    }
};

std::vector<std::string> childEnvironment(const ProcessSpec& spec) {
    std::map<std::string, std::string> env;
    if (!spec.replaceEnv) {
        for (char** e = environ; e && *e; ++e) {
            std::string kv(*e);
            auto eq = kv.find('=');
            // Only the first equals sign splits, so "A=b=c" gives the name A and the value "b=c".
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    }
    // Removal comes before setting, so a name in both lists ends up set.
    for (const auto& name : spec.unsetEnv) env.erase(name);
    for (const auto& [k, v] : spec.setEnv) env[k] = v;
    std::vector<std::string> out;
    out.reserve(env.size());
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

// The pointers lead into `items`, which must stay alive and unchanged until execve. The closing
// null marks the end of the list.
std::vector<char*> cStrings(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Writing to a child that has closed its input would otherwise end this process by signal. Once
// ignored, process-wide, the write fails with EPIPE and the loop closes the pipe.
void ignoreSigpipeOnce() {
    static const bool done = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

} // namespace

std::filesystem::path which(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? std::filesystem::path(name) : std::filesystem::path();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // For "/a:/b", of size 5, start goes 0, 3, 6 and the loop ends. Empty entries are skipped, not
    // read as the current folder.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            // X_OK also succeeds for a folder that may be entered, so folders are ruled out
            // separately.
            if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

ProcessResult run(const ProcessSpec& spec) {
    ProcessResult result;
    ignoreSigpipeOnce();
    if (spec.argv.empty() || spec.argv[0].empty()) {
        result.startError = "no program to run";
        return result;
    }
    std::filesystem::path program = which(spec.argv[0]);
    if (program.empty()) {
        result.startError = spec.argv[0] + ": no such executable";
        return result;
    }

    // Everything the child needs is prepared before fork: only exec-safe calls after.
    std::vector<std::string> args = spec.argv;
    std::vector<std::string> envItems = childEnvironment(spec);
    std::vector<char*> argvC = cStrings(args);
    std::vector<char*> envC = cStrings(envItems);
    std::string programPath = program.string();
    std::string workDir = spec.workingDir.string();

    Pipe in, out, err, status;
    if (!in.open() || !out.open() || !err.open() || !status.open()) {
        result.startError = std::string("could not make pipes: ") + std::strerror(errno);
        return result;
    }

    pid_t pid = fork();
    if (pid < 0) {
        result.startError = std::string("could not start: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        // A group of its own lets kill(-pid) reach the child's descendants in that group without
        // touching this process.
        setpgid(0, 0);
        // An ignored signal stays ignored across exec, so the default is put back for the new
        // program.
        std::signal(SIGPIPE, SIG_DFL);
        // The copies dup2 makes lack close-on-exec and so stay open in the program.
        dup2(in.fd[0], STDIN_FILENO);
        dup2(out.fd[1], STDOUT_FILENO);
        dup2(err.fd[1], STDERR_FILENO);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
            int e = errno;
            (void)!write(status.fd[1], &e, sizeof e);
            // _exit skips the exit handlers and stdio buffers inherited from the parent, which
            // would otherwise run or be flushed twice.
            _exit(127);
        }
        // execve returns only on failure; the error number then goes up the status pipe.
        execve(programPath.c_str(), argvC.data(), envC.data());
        int e = errno;
        (void)!write(status.fd[1], &e, sizeof e);
        _exit(127);
    }
    setpgid(pid, pid); // also from here, so the group exists before any kill

    // The parent must drop its copies of the child's ends: with a write end still open here, the
    // reads would never see end-of-file.
    Pipe::closeFd(in.fd[0]);
    Pipe::closeFd(out.fd[1]);
    Pipe::closeFd(err.fd[1]);
    Pipe::closeFd(status.fd[1]);

    int execErrno = 0;
    // Blocks until exec closes the child's status end, which reads as zero bytes, or until an
    // error number arrives. A failed chdir reports the same way.
    ssize_t got = read(status.fd[0], &execErrno, sizeof execErrno);
    if (got == static_cast<ssize_t>(sizeof execErrno)) {
        int st = 0;
        waitpid(pid, &st, 0);
        result.startError = programPath + ": " + std::strerror(execErrno);
        return result;
    }
    result.started = true;

    // Without O_NONBLOCK, reading until nothing is left or writing a large input could stall the
    // loop and with it the time-out.
    fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
    fcntl(out.fd[0], F_SETFL, O_NONBLOCK);
    fcntl(err.fd[0], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    // With nothing to send, the child sees end-of-file on its input at once.
    if (spec.stdinData.empty()) Pipe::closeFd(in.fd[1]);

    const MonoTime start = Clock::system().now();
    std::optional<MonoTime> termSentAt;
    std::optional<MonoTime> exitedAt;
    bool reaped = false;
    int waitStatus = 0;
    char buf[65536];

    for (;;) {
        if (!reaped) {
            pid_t r = waitpid(pid, &waitStatus, WNOHANG);
            if (r == pid) {
                reaped = true;
                exitedAt = Clock::system().now();
            }
        }
        // Once the child is gone, keep draining until its pipes close; a
        // grandchild that holds them open gets one second more.
        if (reaped && ((out.fd[0] < 0 && err.fd[0] < 0) ||
                       Clock::system().now() - *exitedAt > std::chrono::seconds(1)))
            break;

        MonoTime now = Clock::system().now();
        // Until the child is reaped, its id cannot pass to another process, so signals are sent
        // only before that. The time-out is tested first, and once TERM is sent neither question
        // is asked again, so at most one of the two flags is set.
        if (!reaped && !termSentAt) {
            if (spec.timeout && now - start >= *spec.timeout) result.timedOut = true;
            else if (spec.stopWhen && spec.stopWhen()) result.stopped = true;
            if (result.timedOut || result.stopped) {
                kill(-pid, SIGTERM);
                kill(pid, SIGTERM);
                termSentAt = now;
            }
        }
        // With a timeout of 10 s and the default grace, TERM goes out at about 10 s and KILL from
        // about 12 s, repeated each round until the child is reaped.
        if (!reaped && termSentAt && now - *termSentAt >= spec.killGrace) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }

        pollfd fds[3];
        int n = 0;
        if (out.fd[0] >= 0) fds[n++] = {out.fd[0], POLLIN, 0};
        if (err.fd[0] >= 0) fds[n++] = {err.fd[0], POLLIN, 0};
        if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
        // The 20 ms limit brings the loop back to the exit, time-out and stop checks when no
        // stream stirs. A child that has closed all its pipes but runs on is paced by the sleep.
        int ready = n > 0 ? poll(fds, n, 20) : (usleep(20000), 0);
        if (ready < 0 && errno != EINTR) break;

        for (int i = 0; i < n && ready > 0; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in.fd[1]) {
                // The reading end is gone, so the rest of the input is dropped.
                if (fds[i].revents & (POLLERR | POLLHUP)) {
                    Pipe::closeFd(in.fd[1]);
                    continue;
                }
                ssize_t w = write(in.fd[1], spec.stdinData.data() + written,
                                  spec.stdinData.size() - written);
                // A pipe may take only part: if 60 of 100 bytes go through, the next round
                // continues from byte 60.
                if (w > 0) written += static_cast<size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= spec.stdinData.size())
                    Pipe::closeFd(in.fd[1]);
                continue;
            }
            // A reference, so that closing sets the pipe's own field to -1, which the loop's end
            // condition reads.
            int& fd = fds[i].fd == out.fd[0] ? out.fd[0] : err.fd[0];
            const bool toCallback = &fd == &err.fd[0] && spec.onStderr;
            std::string& sink = (&fd == &out.fd[0]) ? result.out : result.err;
            for (;;) {
                ssize_t r = read(fd, buf, sizeof buf);
                if (r > 0) {
                    if (toCallback) spec.onStderr(std::string_view(buf, static_cast<size_t>(r)));
                    else sink.append(buf, static_cast<size_t>(r));
                    continue;
                }
                // Zero bytes means every writer has closed. EAGAIN only means empty for now, so
                // the pipe stays open for the next round.
                if (r == 0 || (errno != EAGAIN && errno != EINTR)) Pipe::closeFd(fd);
                break;
            }
        }
    }
    // Reached without a reaped child only when poll failed; this wait has no time limit.
    if (!reaped) waitpid(pid, &waitStatus, 0);

    // A child ended by TERM gets termSignal 15 and keeps exitCode -1. One that catches TERM and
    // exits with 0 gets exitCode 0, which is why succeeded() also looks at the timedOut and
    // stopped flags.
    if (WIFEXITED(waitStatus)) {
        result.exitCode = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        result.termSignal = WTERMSIG(waitStatus);
    }
    return result;
}

} // namespace platform::Process
