#pragma once
// What the stall watchdog asks of the system, behind one small value so that
// tests can answer for the system (a debugger attached, fixed tick counters,
// a stack sample without a real blocked thread).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Samples the stack of the thread that answers the watchdog's pings.
class MainThreadSampler {
public:
    virtual ~MainThreadSampler() = default;
    // Learns the thread's stack bounds; false when the thread cannot be
    // sampled. Called on the watch thread before any sample; may allocate.
    virtual bool attach(std::uintptr_t thread) = 0;
    // Fills `frames` (program counter first, then return addresses, at most
    // `cap`) unless `answered` reaches `seq` first; returns the count, 0 when
    // no sample was taken. Never allocates while the thread is held.
    virtual size_t sample(std::uintptr_t* frames, size_t cap, const std::atomic<std::uint64_t>& answered,
                          std::uint64_t seq) = 0;
};

// The Linux sampler: a real-time signal sent to the thread runs a handler on
// it that walks the frame-pointer chain within the thread's stack bounds into
// a preallocated buffer. The watch thread waits for the handler at most 100 ms.
std::unique_ptr<MainThreadSampler> makeSignalSampler();

struct StallProbes {
    // A debugger (any tracer) is attached: /proc/self/status "TracerPid" is not 0.
    // False when it cannot be read.
    std::function<bool()> traced;
    // Per-processor tick counters, four per processor: user, system, idle, nice.
    // Nothing when they cannot be read.
    std::function<std::optional<std::vector<std::uint32_t>>()> cpuTicks;
    // The one-minute load average, when it can be read.
    std::function<std::optional<double>()> loadAverage1;
    // Processors online.
    std::function<int()> activeCores;
    // Processor time used so far by the calling thread, in microseconds; -1 on failure.
    std::function<long long()> threadCpuMicros;
    // The stack sampler; shared so that a copy of the probes keeps it.
    std::shared_ptr<MainThreadSampler> sampler;

    // The real system's answers.
    static StallProbes system();
};
