#include "platform/testing/PrivateKeyring.h"

#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/testing/TestHome.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qmtest {

namespace {

std::string readLine(int fd) {
    std::string line;
    char ch;
    while (read(fd, &ch, 1) == 1 && ch != '\n')
        line += ch;
    return line;
}

} // namespace

// Starts argv with pipes on standard input and output; env entries are added
// to (or replace) the child's environment.
PrivateKeyring::Child PrivateKeyring::spawn(const std::vector<std::string> &argv,
                                            const std::vector<std::string> &env) {
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0)
        return {};
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return {};
    }
    // Everything the child needs is built before fork.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto &mine : env)
            replaced |= entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
        if (!replaced)
            envp.push_back(*e);
    }
    for (const auto &mine : env)
        envp.push_back(const_cast<char *>(mine.c_str()));
    envp.push_back(nullptr);
    std::string program = platform::Process::which(argv[0]).string();
    pid_t pid = fork();
    if (pid == 0) {
        // Ends with the test process even when the test dies before its clean-up.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        execve(program.c_str(), args.data(), envp.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    return {pid, inPipe[1], outPipe[0]};
}

void PrivateKeyring::stop(Child &c) {
    if (c.in >= 0)
        close(c.in);
    if (c.out >= 0)
        close(c.out);
    if (c.pid > 0) {
        kill(c.pid, SIGTERM);
        int status = 0;
        waitpid(c.pid, &status, 0);
    }
    c = {};
}

bool PrivateKeyring::startBus() {
    if (platform::Process::which("dbus-daemon").empty() ||
        platform::Process::which("gnome-keyring-daemon").empty()) {
        skipReason = "dbus-daemon or gnome-keyring-daemon is not installed (scripts/bootstrap "
                     "installs them)";
        return false;
    }
    const fs::path dir = makeScratchDir("keyring");
    dir_ = dir.string();
    fs::create_directories(dir / "bus");
    const std::string config =
        R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
        (dir / "bus").string() + R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    platform::FileIO::writeAtomic(dir / "bus.conf", config);
    bus_ = spawn({"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork",
                  "--print-address=1"},
                 {});
    busAddress = bus_.pid > 0 ? readLine(bus_.out) : "";
    if (busAddress.empty()) {
        skipReason = "the test's own D-Bus daemon did not start";
        return false;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
    return true;
}

bool PrivateKeyring::startKeyring(platform::SecretStore &store) {
    const fs::path dir = dir_;
    fs::create_directories(dir / "data");
    keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                     {"XDG_DATA_HOME=" + (dir / "data").string(), "HOME=" + dir.string()});
    if (keyring_.pid <= 0) {
        skipReason = "gnome-keyring-daemon could not be started";
        return false;
    }
    const std::string password = "quillmar-test-password";
    [[maybe_unused]] auto n = write(keyring_.in, password.data(), password.size());
    close(keyring_.in);
    keyring_.in = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (store.read("com.example.test", "ready").status != platform::SecretStatus::unavailable)
            return true;
        int status = 0;
        if (waitpid(keyring_.pid, &status, WNOHANG) == keyring_.pid) {
            keyring_.pid = -1;
            skipReason = "gnome-keyring-daemon exited before it served the Secret Service";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    skipReason = "gnome-keyring-daemon did not serve the Secret Service within 15 s";
    return false;
}

void PrivateKeyring::stop() {
    stop(keyring_);
    stop(bus_);
    if (!busAddress.empty())
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    busAddress.clear();
}

} // namespace qmtest
