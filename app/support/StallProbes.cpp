/*
 * Reads process and machine figures for the watchdog and samples another thread's stack by sending
 * it a signal. The sampler fills one process-wide request and waits on a semaphore while the
 * handler copies code addresses from the interrupted context and the frame-pointer chain into the
 * caller's buffer. An atomic state takes the request from Idle through Requested and Running to
 * Done and decides which side may touch it. sample returns 0 until attach has succeeded.
 */
#include "app/support/StallProbes.h"

#include "platform/FileIO.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <sstream>
#include <string>
#include <ucontext.h>
#include <unistd.h>

namespace {

bool readTraced() {
    auto status = platform::FileIO::read("/proc/self/status");
    if (!status) return false;
    // The leading newline makes the name match only at the start of a line; together with the
    // colon it is the 11 characters skipped below. A tracer id of 0 means none.
    auto at = status->find("\nTracerPid:");
    if (at == std::string::npos) return false;
    return std::strtol(status->c_str() + at + 11, nullptr, 10) != 0;
}

std::optional<std::vector<std::uint32_t>> readTicks() {
    auto stat = platform::FileIO::read("/proc/stat");
    if (!stat) return std::nullopt;
    std::vector<std::uint32_t> out;
    std::istringstream lines(*stat);
    for (std::string line; std::getline(lines, line);) {
        // "cpuN user nice system idle ..."; the summary line "cpu " is skipped.
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ') continue;
        std::istringstream f(line.substr(line.find(' ')));
        unsigned long long user = 0, nice = 0, sys = 0, idle = 0;
        // One malformed line voids the whole reading, so a caller never gets counters for only
        // some of the cores.
        if (!(f >> user >> nice >> sys >> idle)) return std::nullopt;
        // Wrapping 32-bit counters, as the differences are taken modulo 2^32.
        for (auto v : {user, sys, idle, nice}) out.push_back(static_cast<std::uint32_t>(v));
    }
    return out;
}

// ---- the signal sampler

enum SampleState : int { Idle, Requested, Running, Done };

// Only the state and the semaphore synchronize the two threads. The plain fields are written
// before Requested is stored and the count before Done, so each side sees what the other wrote.
struct SampleRequest {
    std::atomic<int> state{Idle};
    std::uintptr_t* frames = nullptr;
    size_t cap = 0;
    std::uintptr_t top = 0;
    std::uintptr_t bottom = 0;
    const std::atomic<std::uint64_t>* answered = nullptr;
    std::uint64_t seq = 0;
    size_t count = 0;
    sem_t done;
};

SampleRequest gRequest;
std::mutex gSampleMutex; // one sample at a time, process-wide
int gSignal = 0;

// Keeps the low 47 bits, so tag or signature bits higher up don't disturb the comparisons or the
// stored frames.
constexpr std::uintptr_t kAddressMask = 0x7FFF'FFFF'FFFFull;

// Runs on the sampled thread: async-signal-safe (atomics, plain reads of the
// thread's own stack between its stack pointer and its top, sem_post).
void onSampleSignal(int, siginfo_t*, void* context) {
    // The handler can interrupt code that is about to read errno, so its value is put back on both
    // ways out.
    int savedErrno = errno;
    SampleRequest& r = gRequest;
    int expected = Requested;
    if (!r.state.compare_exchange_strong(expected, Running, std::memory_order_acq_rel)) {
        errno = savedErrno;
        return; // a late signal for a request the watch thread gave up on
    }
    size_t n = 0;
    // If the awaited ping has been answered by now, the stall is over and the count stays 0.
    if (r.answered->load(std::memory_order_acquire) != r.seq) {
        auto* uc = static_cast<ucontext_t*>(context);
        std::uintptr_t pc = 0, fp = 0, sp = 0, lr = 0;
#if defined(__x86_64__)
        pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
        fp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
        sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
        pc = uc->uc_mcontext.pc;
        fp = uc->uc_mcontext.regs[29];
        lr = uc->uc_mcontext.regs[30];
        sp = uc->uc_mcontext.sp;
#endif
        pc &= kAddressMask;
        lr &= kAddressMask;
        fp &= kAddressMask;
        sp &= kAddressMask;
        if (pc != 0 && r.cap > 0) r.frames[n++] = pc;
        // On arm64 the link register can hold a caller that is not yet in a stack frame; on x86-64
        // it stays 0 and is skipped.
        if (lr != 0 && n < r.cap) r.frames[n++] = lr;
        const std::uintptr_t top = r.top, bottom = r.bottom;
        // The chain is walked only when the stack pointer lies in the attached thread's stack. The
        // size test also keeps top - 16 from wrapping.
        if (n > 0 && bottom < top && top - bottom >= 16 && bottom <= sp && sp < top) {
            // A frame is two words, the caller's frame pointer at fp and the return address at fp
            // + 8, so 16 bytes must fit below the top.
            while (n < r.cap && fp >= sp && fp <= top - 16 && fp % 8 == 0) {
                std::uintptr_t ret = *reinterpret_cast<const std::uintptr_t*>(fp + 8) & kAddressMask;
                if (ret == 0) break;
                // The first return address often repeats the link register and is then stored
                // once; direct recursion from one call site collapses in the same way.
                if (ret != r.frames[n - 1]) r.frames[n++] = ret;
                std::uintptr_t next = *reinterpret_cast<const std::uintptr_t*>(fp) & kAddressMask;
                // Callers lie at higher addresses, so a chain that doesn't climb is broken or at
                // its end. This also rules out an endless loop.
                if (next <= fp) break;
                fp = next;
            }
        }
    }
    r.count = n;
    r.state.store(Done, std::memory_order_release);
    sem_post(&r.done);
    errno = savedErrno;
}

class SignalSampler final : public MainThreadSampler {
public:
    bool attach(std::uintptr_t thread) override {
        // The handler goes in only when a thread is first sampled, so a launch
        // without the watchdog never has it.
        static std::once_flag once;
        std::call_once(once, [] {
            sem_init(&gRequest.done, 0, 0);
            gSignal = SIGRTMIN + 3;
            struct sigaction sa {};
            sa.sa_sigaction = onSampleSignal;
            // SA_RESTART lets many system calls interrupted by the sample resume instead of
            // failing with EINTR.
            sa.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&sa.sa_mask);
            sigaction(gSignal, &sa, nullptr);
        });
        pthread_attr_t attr;
        if (pthread_getattr_np(static_cast<pthread_t>(thread), &attr) != 0) return false;
        void* addr = nullptr;
        size_t size = 0;
        bool ok = pthread_attr_getstack(&attr, &addr, &size) == 0;
        pthread_attr_destroy(&attr);
        if (!ok) return false;
        thread_ = static_cast<pthread_t>(thread);
        // The reported address is the lowest one: 0x1000 with size 0x2000 gives a top of 0x3000.
        bottom_ = reinterpret_cast<std::uintptr_t>(addr);
        top_ = bottom_ + size;
        attached_ = true;
        return true;
    }

    size_t sample(std::uintptr_t* frames, size_t cap, const std::atomic<std::uint64_t>& answered,
                  std::uint64_t seq) override {
        if (!attached_ || cap == 0) return 0;
        std::lock_guard lock(gSampleMutex);
        // Drains posts left from an earlier sample that saw Done before the post arrived; one left
        // over would end the next wait early.
        while (sem_trywait(&gRequest.done) == 0) {
        }
        gRequest.frames = frames;
        gRequest.cap = cap;
        gRequest.top = top_;
        gRequest.bottom = bottom_;
        gRequest.answered = &answered;
        gRequest.seq = seq;
        gRequest.count = 0;
        if (answered.load(std::memory_order_acquire) == seq) return 0;
        // The release store publishes the fields above to the handler, which acquires them when it
        // claims the request.
        gRequest.state.store(Requested, std::memory_order_release);
        if (pthread_kill(thread_, gSignal) != 0) {
            gRequest.state.store(Idle, std::memory_order_release);
            return 0;
        }
        if (!waitDone(100'000'000)) {
            // The exchange settles a race with the handler. If Requested is still there the sample
            // is withdrawn; otherwise the handler is writing to the caller's buffer, so returning
            // before Done would pull it away.
            int expected = Requested;
            if (gRequest.state.compare_exchange_strong(expected, Idle, std::memory_order_acq_rel))
                return 0; // the thread never ran the handler (signals blocked); it will ignore it
            // The handler is running now; it finishes without blocking.
            while (gRequest.state.load(std::memory_order_acquire) != Done) waitDone(1'000'000);
        }
        size_t n = gRequest.count;
        gRequest.state.store(Idle, std::memory_order_release);
        return n;
    }

private:
    static bool waitDone(long nanos) {
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += nanos;
        // Carries whole seconds over, since tv_nsec must stay below a second: 950,000,000 plus
        // 100,000,000 gives one second and 50,000,000.
        deadline.tv_sec += deadline.tv_nsec / 1'000'000'000;
        deadline.tv_nsec %= 1'000'000'000;
        for (;;) {
            // The deadline is an absolute time, so a retry after a signal doesn't lengthen the
            // wait.
            if (sem_timedwait(&gRequest.done, &deadline) == 0) return true;
            if (errno != EINTR) return false;
        }
    }

    bool attached_ = false;
    pthread_t thread_{};
    std::uintptr_t top_ = 0;
    std::uintptr_t bottom_ = 0;
};

} // namespace

std::unique_ptr<MainThreadSampler> makeSignalSampler() { return std::make_unique<SignalSampler>(); }

StallProbes StallProbes::system() {
    StallProbes p;
    p.traced = readTraced;
    p.cpuTicks = readTicks;
    p.loadAverage1 = []() -> std::optional<double> {
        double la[1];
        if (getloadavg(la, 1) != 1) return std::nullopt;
        return la[0];
    };
    p.activeCores = [] { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); };
    // Measures the thread that calls it, so it must run on the thread whose time is wanted; -1
    // means the clock could not be read.
    p.threadCpuMicros = []() -> long long {
        timespec ts{};
        if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return -1;
        return static_cast<long long>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
    };
    p.sampler = makeSignalSampler();
    return p;
}
