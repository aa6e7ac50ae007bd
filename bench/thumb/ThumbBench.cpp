// qelthumb over 200 generated PDFs at 256 points (512 pixels a side), beside
// "pdftoppm -png -scale-to 512 -f 1 -l 1" over the same files in the same run:
// once a file at a time, as a script would call it, and six at a time, the
// most qelthumb keeps in flight. Prints the ratios at the end.
#include "platform/Process.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/PdfFixture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 200;

// One temporary folder holds both the PDFs and every tool's output, so the destructor clears a
// whole run with one remove_all.
struct Corpus {
    fs::path dir;
    std::vector<fs::path> pdfs;

    Corpus() {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/qelthumb-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directories(dir / "pdf");
        for (int i = 0; i < kFiles; ++i) {
            qmtest::PdfFixture fixture;
            qmtest::FixturePage first;
            first.picture = true;
            first.bar = true;
            first.marker = "Quarterly report " + std::to_string(i);
            // Two default pages follow the drawn one, making three per PDF, while pdftoppm is told
            // to render page 1 only.
            fixture.add(first).add({}).add({});
            pdfs.push_back(fixture.write(dir / "pdf" / ("doc " + std::to_string(i) + ".pdf")));
        }
    }
    ~Corpus() { fs::remove_all(dir); }

    // Empties dir / name before each run, so no picture from an earlier run is there to be
    // overwritten. The name must not be "pdf", or the corpus itself would be deleted.
    fs::path freshOutput(const char *name) const {
        fs::path out = dir / name;
        fs::remove_all(out);
        fs::create_directories(out);
        return out;
    }
};

// Built on the first call. Each benchmark calls it before timeRuns, which keeps writing the PDFs
// out of the timings.
const Corpus &corpus() {
    static Corpus c;
    return c;
}

// Keyed by the name given to timeRuns; main looks up "qelthumb" as the base of the ratios.
std::map<std::string, double> secondsPerRun;

// Times `body` once per iteration, each time with an empty output folder, and
// keeps the mean for the summary.
template <class Body>
void timeRuns(benchmark::State &state, const std::string &name, const char *outName, Body body) {
    double total = 0;
    for (auto _ : state) {
        // Clearing the folder comes before this clock starts, so the summary leaves it out; the
        // library's own figure includes it, as its timer is not paused.
        fs::path out = corpus().freshOutput(outName);
        auto start = std::chrono::steady_clock::now();
        if (!body(out))
            state.SkipWithError((name + " failed").c_str());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    secondsPerRun[name] = total / static_cast<double>(state.iterations());
}

bool pdftoppm(const fs::path &pdf, const fs::path &outPrefix) {
    platform::ProcessSpec spec;
    // "--" ends the options, and pdftoppm adds the page number and extension to the prefix itself.
    spec.argv = {"pdftoppm", "-png",       "-scale-to",       "512", "-f", "1", "-l", "1",
                 "--",       pdf.string(), outPrefix.string()};
    return platform::Process::run(spec).succeeded();
}

void BM_Qelthumb(benchmark::State &state) {
    const Corpus &c = corpus();
    timeRuns(state, "qelthumb", "qelthumb", [&](const fs::path &out) {
        platform::ProcessSpec spec;
        spec.argv = {qmtest::builtProgram("qelthumb")};
        // One line per file: PDF, output and size, separated by tabs. A single process gets the
        // whole list on stdin.
        for (size_t i = 0; i < c.pdfs.size(); ++i)
            spec.stdinData += c.pdfs[i].string() + "\t" +
                              (out / (std::to_string(i) + ".png")).string() + "\t256\n";
        auto result = platform::Process::run(spec);
        // A FAIL field anywhere in the output fails the run, even when the exit status is good.
        return result.succeeded() && result.out.find("\tFAIL") == std::string::npos;
    });
}

void BM_PdftoppmOneAtATime(benchmark::State &state) {
    const Corpus &c = corpus();
    timeRuns(state, "pdftoppm one at a time", "pdftoppm", [&](const fs::path &out) {
        bool ok = true;
        // &= does not short-circuit, so a failed file does not cut the run short.
        for (size_t i = 0; i < c.pdfs.size(); ++i)
            ok &= pdftoppm(c.pdfs[i], out / std::to_string(i));
        return ok;
    });
}

void BM_PdftoppmSixAtATime(benchmark::State &state) {
    const Corpus &c = corpus();
    timeRuns(state, "pdftoppm six at a time", "pdftoppm6", [&](const fs::path &out) {
        std::atomic<size_t> next{0};
        std::atomic<bool> ok{true};
        std::vector<std::thread> workers;
        for (int w = 0; w < 6; ++w)
            workers.emplace_back([&] {
                // next++ gives each index to one worker. With 200 files and six workers, each
                // stops at its first index past 199, leaving next at 206.
                for (size_t i; (i = next++) < c.pdfs.size();)
                    if (!pdftoppm(c.pdfs[i], out / std::to_string(i)))
                        ok = false;
            });
        // The threads hold references to next, ok and out, so they must end before the lambda
        // returns.
        for (auto &t : workers)
            t.join();
        return ok.load();
    });
}

// Real time is used because the rendering happens in child processes, which this thread's CPU time
// does not count.
BENCHMARK(BM_Qelthumb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PdftoppmOneAtATime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PdftoppmSixAtATime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // If a filter left qelthumb out, operator[] yields 0 and the summary is skipped, which also
    // avoids dividing by zero.
    double mine = secondsPerRun["qelthumb"];
    if (mine > 0) {
        std::printf("\n%d PDFs, first page at 512 pixels, %u CPUs:\n", kFiles,
                    std::thread::hardware_concurrency());
        // With qelthumb at 2 s, a 5 s entry prints 2.50x; qelthumb's own line prints 1.00x.
        for (auto &[name, seconds] : secondsPerRun)
            std::printf("  %-24s %8.3f s   %5.2fx qelthumb's time\n", name.c_str(), seconds,
                        seconds / mine);
    }
    return 0;
}
