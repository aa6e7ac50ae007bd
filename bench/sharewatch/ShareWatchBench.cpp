// One pass of the share watch over 500 watched files that have not changed
// (QmrShareWatch::tick: the list from memory, one stat() per file, nothing
// scheduled), beside a bare loop of 500 stat() calls over the same files.
// The goal: a tick costs at most twice the bare loop. "per_file_ns" divides
// each figure by the file count.
//
// Everything lives in a new temporary folder: HOME and the XDG folders point
// into it and the list file is the watch's test path there, so nothing of the
// user's is read or written.
#include "app/review/sharewatch/QmrShareWatch.h"
#include "platform/FileIO.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr int kWatched = 500;

struct WatchedFiles {
    fs::path root;
    std::vector<std::string> files;

    WatchedFiles() {
        std::string tmpl = (fs::temp_directory_path() / "qm-bench-sharewatch-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        root = tmpl;
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            ::setenv(name, (root / "home" / name).c_str(), 1);
        ::setenv("QMR_NO_SHARE_WATCH", "1", 1);
        QmrShareWatch::setOverridePath((root / "share-watch.json").string());
        fs::create_directories(root / "shared");
        for (int i = 0; i < kWatched; ++i) {
            fs::path file = root / "shared" / ("TEST shared " + std::to_string(i) + ".pdf");
            if (!platform::FileIO::writeAtomic(file, "%PDF-1.7\n").ok) {
                std::fprintf(stderr, "cannot write %s\n", file.c_str());
                std::exit(1);
            }
            files.push_back(file.string());
            QmrShareWatch::watch(file.string(), "bench" + std::to_string(i));
        }
        if (QmrShareWatch::count() != kWatched) {
            std::fprintf(stderr, "the list holds %d files, not %d\n", QmrShareWatch::count(), kWatched);
            std::exit(1);
        }
    }
    ~WatchedFiles() {
        QmrShareWatch::setOverridePath(std::nullopt);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

WatchedFiles &watched() {
    static WatchedFiles w;
    return w;
}

void perFile(benchmark::State &state) {
    state.counters["per_file_ns"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWatched,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TickOverUnchangedFiles(benchmark::State &state) {
    watched();
    for (auto _ : state)
        QmrShareWatch::tick();
    if (!QmrShareWatch::queued().empty()) state.SkipWithError("a tick found a change");
    perFile(state);
}
BENCHMARK(BM_TickOverUnchangedFiles)->Unit(benchmark::kMicrosecond);

void BM_BareStat(benchmark::State &state) {
    const auto &files = watched().files;
    struct stat info {};
    for (auto _ : state)
        for (const auto &f : files)
            benchmark::DoNotOptimize(::stat(f.c_str(), &info));
    perFile(state);
}
BENCHMARK(BM_BareStat)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
