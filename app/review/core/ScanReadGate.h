#pragma once
// Lets one standalone scanned-page read run at a time in a review window and
// tells a late result from a current one. A request that comes while a read
// runs waits for it (only the newest waiting request is kept), so every
// answer carries the token of the request whose pages it holds. Main thread
// only.
#include <optional>
#include <string>

struct ScanReadGate {
    bool running = false;
    long long generation = 0;
    std::string runningToken;
    // The command of the newest request that came while a read ran.
    std::optional<std::string> waiting;

    // A read has at most this long (seconds) before expire() gives it up.
    static constexpr double deadline = 80;

    // Starts a read for `token` unless one is running, answering its
    // generation; while one runs, `command` waits (replacing an earlier
    // waiting one) and the answer is none.
    std::optional<long long> begin(const std::string& token, const std::string& command) {
        if (running) {
            waiting = command;
            return std::nullopt;
        }
        running = true;
        runningToken = token;
        return ++generation;
    }
    // The read of `gen` ran out of time: it ends now and its result will be
    // dropped. Answers its token, or none when `gen` is not the running read.
    std::optional<std::string> expire(long long gen) {
        if (!running || gen != generation) return std::nullopt;
        running = false;
        ++generation;
        return runningToken;
    }
    // The read of `gen` finished: its token, or none when it was given up.
    std::optional<std::string> finish(long long gen) {
        if (!running || gen != generation) return std::nullopt;
        running = false;
        return runningToken;
    }
    // The waiting request's command, which leaves the gate.
    std::optional<std::string> takeWaiting() {
        auto command = std::move(waiting);
        waiting.reset();
        return command;
    }
};
