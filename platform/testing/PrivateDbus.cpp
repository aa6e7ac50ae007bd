/*
 * Starts a D-Bus daemon for one test, with its own configuration, socket directory and log, and
 * runs services against it. start() must succeed first: it reads the bus address from the daemon's
 * output, and startService() hands that address to each service through its environment. Both
 * launch through spawnChild() and append errors to the same log. stop() ends the services and then
 * the bus, and clears the address so that no service can be started until the next start().
 */
#include "platform/testing/PrivateDbus.h"

#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/testing/TestHome.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qmtest {

pid_t PrivateDbus::spawnChild(const std::vector<std::string> &argv,
                              const std::vector<std::string> &env, int stdinFd,
                              int stdoutFd, int stderrFd) {
    // Resolved here because execve() does not search PATH. The result is -1 when the program is
    // not found, as when fork fails.
    const std::string program = platform::Process::which(argv[0]).string();
    if (program.empty())
        return -1;
    // Everything the child needs is built before fork.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Compares names up to and including the '=', so "A=1" replaces an inherited "A=2" but
        // leaves "AB=2" alone.
        for (const auto &mine : env)
            replaced |= entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
        if (!replaced)
            envp.push_back(*e);
    }
    for (const auto &mine : env)
        envp.push_back(const_cast<char *>(mine.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Asks the kernel to end the child when the thread that forked it ends, so a crashed test
        // leaves no daemon behind. The setting outlives execve().
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Descriptors made by dup2() stay open across execve(), while the originals, opened with
        // O_CLOEXEC, close. A negative descriptor means the child inherits the parent's stream.
        if (stdinFd >= 0)
            dup2(stdinFd, 0);
        if (stdoutFd >= 0)
            dup2(stdoutFd, 1);
        if (stderrFd >= 0)
            dup2(stderrFd, 2);
        execve(program.c_str(), args.data(), envp.data());
        // Reached when execve() fails. _exit() skips the exit handlers and buffered output copied
        // from the parent.
        _exit(127);
    }
    return pid;
}

void PrivateDbus::endChild(pid_t pid) {
    // Must come before kill(), which takes 0 and negative numbers as whole groups of processes.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    // Waits until the child is gone, so that it does not remain as a zombie.
    waitpid(pid, &status, 0);
}

bool PrivateDbus::start() {
    if (platform::Process::which("dbus-daemon").empty()) {
        skipReason = "dbus-daemon is not installed (scripts/bootstrap installs it)";
        return false;
    }
    const fs::path dir = makeScratchDir("dbus");
    fs::create_directories(dir / "socket");
    const std::string config =
        R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
        (dir / "socket").string() + R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    platform::FileIO::writeAtomic(dir / "bus.conf", config);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        skipReason = "no pipe for the D-Bus daemon";
        return false;
    }
    logPath_ = (dir / "bus.log").string();
    const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    bus_ = spawnChild({"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork",
                       "--print-address=1"},
                      {}, -1, out[1], log);
    if (log >= 0)
        close(log);
    // The parent's copy of the write end must be closed, or the read below would wait forever if
    // the daemon died without printing a line.
    close(out[1]);
    std::string line;
    char ch;
    // Blocks until the daemon has printed its address. It ends without a full line when the daemon
    // exits early.
    while (bus_ > 0 && read(out[0], &ch, 1) == 1 && ch != '\n')
        line += ch;
    close(out[0]);
    if (line.empty()) {
        skipReason = "the test's own D-Bus daemon did not start";
        endChild(bus_);
        bus_ = -1;
        return false;
    }
    address = line;
    return true;
}

std::optional<pid_t> PrivateDbus::startService(const std::vector<std::string> &argv,
                                               const std::vector<std::string> &env,
                                               const std::string &input) {
    if (address.empty())
        return std::nullopt;
    std::vector<std::string> all = env;
    all.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    // Without input both ends stay -1 and the service inherits the test's stdin.
    int in[2] = {-1, -1};
    if (!input.empty() && pipe2(in, O_CLOEXEC) != 0)
        return std::nullopt;
    // What a service prints is not the test's output.
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t pid = spawnChild(argv, all, in[0], quiet, log);
    if (quiet >= 0)
        close(quiet);
    if (log >= 0)
        close(log);
    if (in[0] >= 0) {
        close(in[0]);
        if (pid > 0) {
            [[maybe_unused]] auto written = write(in[1], input.data(), input.size());
        }
        // Closing the write end gives the service end-of-file after its input.
        close(in[1]);
    }
    if (pid <= 0)
        return std::nullopt;
    services_.push_back(pid);
    return pid;
}

void PrivateDbus::stop() {
    // Services end in reverse order of their start, while the bus is still running.
    while (!services_.empty()) {
        endChild(services_.back());
        services_.pop_back();
    }
    endChild(bus_);
    bus_ = -1;
    address.clear();
}

} // namespace qmtest
