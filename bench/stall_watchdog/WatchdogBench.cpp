// The watchdog's cost on the main thread per ping: the answer job itself, and
// the whole turn of the main queue that runs it (taking the job, running it).
// The ledger is not started, so nothing is written anywhere.
#include "app/support/StallLedger.h"
#include "platform/ThreadDispatcher.h"

#include <benchmark/benchmark.h>

namespace {

StallLedgerConfiguring benchConfig() {
    auto c = StallLedgerConfig::values();
    c.homeOverride = "/nonexistent/quillmar-bench"; // never written: the watchdog is not started
    return c;
}

void BM_AnswerJob(benchmark::State& state) {
    StallLedger ledger(benchConfig());
    for (auto _ : state) ledger.answer();
}
BENCHMARK(BM_AnswerJob);

// Pings are posted in batches outside the timing (posting is the watch
// thread's work); the timed part is the main thread draining them. The
// per-ping figure is the time divided by the batch size ("per_ping_ns").
void BM_MainQueueTurnWithAnswer(benchmark::State& state) {
    auto dispatcher = std::make_shared<platform::ThreadDispatcher>(); // this thread is its main thread
    platform::Dispatch::install(dispatcher);
    StallLedger ledger(benchConfig());
    auto main = dispatcher->mainQueue();
    StallLedger* l = &ledger;
    const auto batch = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        for (int64_t i = 0; i < batch; ++i) main->async([l] { l->answer(); });
        state.ResumeTiming();
        main->drain();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["per_ping_ns"] = benchmark::Counter(static_cast<double>(state.iterations() * batch),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    platform::Dispatch::install(nullptr);
}
BENCHMARK(BM_MainQueueTurnWithAnswer)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
