#pragma once
// A stall ledger of the test's own: its folder in a scratch directory, the
// system answered by fakes, and a driver that runs the watch loop in virtual
// time with the main thread answering or blocked.
#include "app/support/StallLedger.h"
#include "app/support/StallWatch.h"
#include "platform/FileIO.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

// A frame that lies in the test executable, so it symbolicates as ours.
[[gnu::noinline]] inline void stallTestFrameMarker() { asm volatile(""); }

// Answers for the system: not traced unless told, fixed ticks and load, and a
// sampler that "samples" a frame of the test executable twice (as a pc and
// a return address into the same function).
struct FakeSystem {
    bool traced = false;
    std::vector<std::uint32_t> ticksFirst{100, 50, 800, 0, 100, 50, 800, 0};
    std::vector<std::uint32_t> ticksLater{160, 70, 820, 0, 160, 70, 820, 0};
    int tickReads = 0;
    int samples = 0;
    std::vector<std::uintptr_t> frames{reinterpret_cast<std::uintptr_t>(&stallTestFrameMarker),
                                       reinterpret_cast<std::uintptr_t>(&stallTestFrameMarker) + 1};

    class Sampler final : public MainThreadSampler {
    public:
        explicit Sampler(FakeSystem* s) : s_(s) {}
        bool attach(std::uintptr_t thread) override { return thread != 0; }
        size_t sample(std::uintptr_t* out, size_t cap, const std::atomic<std::uint64_t>& answered,
                      std::uint64_t seq) override {
            if (answered.load() == seq) return 0;
            ++s_->samples;
            size_t n = std::min(cap, s_->frames.size());
            for (size_t i = 0; i < n; ++i) out[i] = s_->frames[i];
            return n;
        }

    private:
        FakeSystem* s_;
    };

    StallProbes probes() {
        StallProbes p;
        p.traced = [this] { return traced; };
        p.cpuTicks = [this]() -> std::optional<std::vector<std::uint32_t>> {
            return tickReads++ % 2 == 0 ? ticksFirst : ticksLater;
        };
        p.loadAverage1 = []() -> std::optional<double> { return 1.23456; };
        p.activeCores = [] { return 8; };
        p.threadCpuMicros = [] { return 12'345LL; };
        p.sampler = std::make_shared<Sampler>(this);
        return p;
    }
};

inline StallLedgerConfiguring testConfig(const std::filesystem::path& home) {
    auto c = StallLedgerConfig::values();
    c.homeOverride = home.string();
    return c;
}

inline std::vector<nlohmann::json> ledgerRecords(const std::string& path) {
    std::vector<nlohmann::json> out;
    auto text = platform::FileIO::read(path);
    if (!text) return out;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

inline std::vector<nlohmann::json> ofKind(const std::vector<nlohmann::json>& records, const std::string& kind) {
    std::vector<nlohmann::json> out;
    for (const auto& r : records)
        if (r.value("kind", "") == kind) out.push_back(r);
    return out;
}

// Runs a manual watch in virtual time. The main queue answers pings as time
// passes, except while block() holds it.
class WatchDriver {
public:
    WatchDriver(qmtest::ManualDispatcher& d, StallWatch& w) : d_(d), w_(w) {
        // The answer on the "main thread" learns its handle, as in the application.
        sleep_ = w_.begin();
    }
    // The main thread answers normally for about `span`; stops right after a
    // check, so the ping just posted is still unanswered.
    void run(platform::Duration span) {
        auto end = d_.clock().now() + span;
        while (d_.clock().now() + ns(sleep_) <= end) {
            d_.advance(ns(sleep_));
            sleep_ = w_.check();
        }
    }
    // The main thread is busy for `span`: time passes but no job runs until its end.
    void block(platform::Duration span) {
        auto end = d_.clock().now() + span;
        while (d_.clock().now() + ns(sleep_) < end) {
            d_.manualClock().advance(ns(sleep_));
            sleep_ = w_.check();
        }
        d_.manualClock().advance(end - d_.clock().now());
        d_.runUntilIdle();
    }

private:
    static platform::Duration ns(std::uint64_t v) { return std::chrono::nanoseconds(v); }
    qmtest::ManualDispatcher& d_;
    StallWatch& w_;
    std::uint64_t sleep_ = 0;
};
