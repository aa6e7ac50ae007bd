#pragma once
// The real application started as a person starts it (no arguments, this
// process's environment), for tests that drive it from outside; ended with
// TERM, on which it quits cleanly, when the case is over.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

extern char **environ;

namespace qmtest {

// The reader log of this (temporary) home from byte `from` on.
inline std::string readerLog(size_t from = 0) {
    const char *state = std::getenv("XDG_STATE_HOME");
    if (!state)
        return {};
    std::ifstream in(std::filesystem::path(state) / "Quillmar/logs/reader.log");
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return from < all.size() ? all.substr(from) : std::string();
}

// Asks `done` every 50 ms until it answers true or `seconds` pass; answers
// `done` once more at the end.
inline bool waitUntil(const std::function<bool()> &done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

class AppLaunch {
public:
    explicit AppLaunch(const char *program) : logFrom_(readerLog().size()) {
        char *argv[] = {const_cast<char *>(program), nullptr};
        if (posix_spawn(&pid_, program, nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
    }
    AppLaunch(const AppLaunch &) = delete;
    AppLaunch &operator=(const AppLaunch &) = delete;
    ~AppLaunch() {
        if (pid_ > 0 && !ended_)
            end();
    }

    // Sends TERM and waits up to 20 s (then kills); the exit status, or -1
    // when it had to be killed or did not exit normally.
    int end() {
        ended_ = true;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        return -1;
    }

    pid_t pid() const { return pid_; }
    // What the reader log gained since this launch began.
    std::string log() const { return readerLog(logFrom_); }
    bool logSays(const std::string &line) const { return log().find(line) != std::string::npos; }
    bool alive() const { return pid_ > 0 && !ended_ && waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Waits until the launch is ready for work (false if it ended first).
    bool awaitReady(double seconds = 30) {
        return waitUntil([&] { return !alive() || logSays("timing: launch-to-ready"); }, seconds) &&
               alive();
    }

private:
    size_t logFrom_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

} // namespace qmtest
