#pragma once
// Lets one standalone scanned-page read run at a time in a review window and
// tells a late result from a current one. Main thread only.
#include <optional>
#include <string>

struct ScanReadGate {
    bool running = false;
    long long generation = 0;
    std::optional<std::string> latestToken;

    // A read has at most this long (seconds) before expire() gives it up.
    static constexpr double deadline = 80;

    // Remembers the token of the newest request; starts a read unless one is
    // running, answering its generation.
    std::optional<long long> begin(const std::string& token) {
        latestToken = token;
        if (running) return std::nullopt;
        running = true;
        return ++generation;
    }
    // The read of `gen` ran out of time: it ends now and its result will be
    // dropped. Answers the token to answer with, or none when `gen` is not
    // the running read.
    std::optional<std::string> expire(long long gen) {
        if (!running || gen != generation) return std::nullopt;
        running = false;
        ++generation;
        return latestToken;
    }
    // The read of `gen` finished: the token to answer with, or none when it
    // was given up or superseded.
    std::optional<std::string> finish(long long gen) {
        if (!running || gen != generation) return std::nullopt;
        running = false;
        return latestToken;
    }
};
