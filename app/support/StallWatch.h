#pragma once
// The watchdog's loop: it pings the main queue, times the answers, samples the
// main thread's stack when a ping stays unanswered past the stall threshold,
// writes "hang" at the hang threshold and "stall" when the late answer comes,
// and writes heartbeats. It runs on the watch thread, or step by step in tests.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class StallLedger;

class StallWatch {
public:
    // Intervals in nanoseconds.
    struct Settings {
        std::uint64_t ping;
        std::uint64_t stall;
        std::uint64_t heartbeat;
        std::uint64_t hang;
    };
    static constexpr size_t kFrameCap = 64;

    StallWatch(StallLedger& ledger, Settings settings);

    // Writes the "start" heartbeat and posts the first ping; returns how long
    // to sleep, in nanoseconds, before calling check().
    std::uint64_t begin();
    // Looks at the current ping (answered, stalled, hung), at the heartbeat,
    // and starts the next cycle; returns the next sleep in nanoseconds.
    std::uint64_t check();

    const Settings& settings() const { return settings_; }

private:
    std::uint64_t nextCycle();
    std::uint64_t computedSleep(std::uint64_t now) const;
    void answered(std::uint64_t now);
    void unanswered(std::uint64_t now);
    void firstSighting(std::uint64_t now, std::uint64_t elapsed);
    void hang();
    void writeStall(std::uint64_t rtt);
    void heartbeat(const char* why, std::uint64_t now);

    StallLedger& ledger_;
    Settings settings_;

    std::uint64_t seq_ = 0;
    std::uint64_t sendPrep_ = 0;
    std::uint64_t sentAt_ = 0;
    std::uint64_t lastAnswer_ = 0;
    std::uint64_t flushAtSend_ = 0;
    std::uint64_t slack_ = 0;
    bool unanswered_ = false; // the last check found the ping unanswered
    bool handled_ = false;
    bool hangRecorded_ = false;
    bool traced_ = false;
    size_t sampleCount_ = 0;
    std::optional<nlohmann::json> snapshot_; // state fields at the first sighting
    std::optional<std::vector<std::uint32_t>> ticks_;
    bool samplerReady_ = false;

    std::uint64_t pings_ = 0;
    std::uint64_t ambiguous_ = 0;
    std::uint64_t ownWaits_ = 0;
    std::uint64_t stalls_ = 0;
    std::uint64_t openMs_ = 0;
    std::uint64_t heartbeatDue_ = 0;

    // The sampled stack, allocated once so that sampling never allocates.
    std::vector<std::uintptr_t> frames_;
};
