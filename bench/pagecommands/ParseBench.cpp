// Parse throughput of typed page requests: requests per second over a mix of
// readers, questions, refusals and non-commands.
#include "app/pagecommands/PageCommandParser.h"

#include <benchmark/benchmark.h>

namespace {
// Twenty entries; BM_ParseRequest takes their count from std::size, so lines can be added or
// removed freely, though doing so changes the mix and the averaged figure.
const char* kRequests[] = {
    "please rotate page 2 left",      "delete pages 3 to 5",           "split after page 4",
    "split every 3 pages",            "save pages 1-3 as jpegs",       "compress to 2.5 MB",
    "add a blank page after page 3",  "duplicate pages 1-6",           "copy pages 2-4",
    "delete the comments on page 3",  "reverse pages 2-4",             "swap pages 2 and 9",
    "move page 3 after page 7",       "what is on page 3",             "delete all pages except 3",
    "hello there",                    "Rotate P.5 Anti-Clockwise",     "move the last page to the front",
    "split in half",                  "make it small enough to email",
};
} // namespace

static void BM_ParseRequest(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        // Goes round the list, so call 20 starts again at the first request. The other arguments
        // stay the same, so only the text varies between calls.
        auto parsed = PageCommandParser::parse(kRequests[i % std::size(kRequests)], 10, 4, {});
        benchmark::DoNotOptimize(parsed);
        ++i;
    }
    // One request an iteration, which makes the reported items per second read as requests per
    // second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseRequest);

// One fixed sentence with a number word, an ampersand and an abbreviation. No items are counted,
// so this case gives only time per call.
static void BM_Normalize(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PageCommandParser::normalize("Delete pages three to five & p. 7"));
}
BENCHMARK(BM_Normalize);

BENCHMARK_MAIN();
