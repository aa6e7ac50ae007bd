#pragma once
// A D-Bus daemon of the test's own, with no service activation, so nothing
// answers on it but what the test starts; and the services it starts there,
// each told the bus's address as its session bus. Everything ends with the
// object (and with the test process, should it die first). The process's own
// bus variables are left alone: code under test is given the address.
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qmtest {

class PrivateDbus {
public:
    PrivateDbus() = default;
    PrivateDbus(const PrivateDbus &) = delete;
    PrivateDbus &operator=(const PrivateDbus &) = delete;
    ~PrivateDbus() { stop(); }

    // False (with `skipReason`) when dbus-daemon is missing or did not start.
    bool start();
    // Starts a program on the bus; env entries ("NAME=value") are laid over
    // the process's environment, and `input` is written to its standard
    // input, which is then closed. What it prints goes to the bus's log file
    // (bus.log in its folder), never to the test's output: a process it starts
    // in turn that outlives the test would otherwise hold the output open.
    // Its process id; none when it could not be started.
    std::optional<pid_t> startService(const std::vector<std::string> &argv,
                                      const std::vector<std::string> &env = {},
                                      const std::string &input = {});
    // Ends the services (newest first), then the bus.
    void stop();

    std::string address;
    std::string skipReason;

private:
    static pid_t spawnChild(const std::vector<std::string> &argv,
                            const std::vector<std::string> &env, int stdinFd, int stdoutFd,
                            int stderrFd = -1);
    static void endChild(pid_t pid);

    pid_t bus_ = -1;
    std::vector<pid_t> services_;
    std::string logPath_;
};

} // namespace qmtest
