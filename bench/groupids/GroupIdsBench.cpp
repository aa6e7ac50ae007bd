// Content ids of a group's members: GroupIdentity::docId over 200 PDF-sized
// files with an empty id cache (every file read and hashed), beside one
// sha256sum run over the same files, and docId again with every id cached
// (a group sync of unchanged files). The files are in the page cache for
// all three, so the figures compare hashing and reading, not the disk.
//
// The files are made in a new temporary folder (sizes from 16 KiB to about
// 2 MiB, 200 MiB in all, pseudo-random bytes after a PDF header) and removed
// at the end. The goal: a cold pass within 1.2 times sha256sum's time.
#include "app/accounts/sync/GroupIdentity.h"
#include "platform/Process.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 200;

struct GroupCorpus {
    fs::path root;
    std::vector<std::string> files;
    std::int64_t bytes = 0;

    GroupCorpus() {
        std::string tmpl = (fs::temp_directory_path() / "qm-bench-groupids-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        root = tmpl;
        std::uint64_t state = 0x9e3779b97f4a7c15ull;
        for (int i = 0; i < kFiles; ++i) {
            // 16 KiB up to about 2 MiB, spread over the range.
            const std::size_t size = 16 * 1024 + (static_cast<std::size_t>(i) * 7919 % kFiles) *
                                                     (2 * 1024 * 1024 / kFiles);
            std::string data = "%PDF-1.7\n";
            data.reserve(size);
            while (data.size() < size) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                data.append(reinterpret_cast<const char *>(&state), sizeof state);
            }
            data.resize(size);
            fs::path file = root / ("member " + std::to_string(i) + ".pdf");
            std::ofstream out(file, std::ios::binary);
            out << data;
            if (!out.good()) {
                std::fprintf(stderr, "cannot write %s\n", file.c_str());
                std::exit(1);
            }
            files.push_back(file.string());
            bytes += static_cast<std::int64_t>(size);
        }
    }
    ~GroupCorpus() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

GroupCorpus &corpus() {
    static GroupCorpus c;
    return c;
}

void perPass(benchmark::State &state) {
    state.SetBytesProcessed(state.iterations() * corpus().bytes);
    state.counters["files"] = kFiles;
}

void BM_DocIdCold(benchmark::State &state) {
    const auto &files = corpus().files;
    for (auto _ : state) {
        GroupIdentity::clearDocIdCache();
        for (const auto &f : files) {
            auto id = GroupIdentity::docId(f);
            if (!id)
                state.SkipWithError("a member gave no id");
            benchmark::DoNotOptimize(id);
        }
    }
    perPass(state);
}
BENCHMARK(BM_DocIdCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State &state) {
    platform::ProcessSpec spec;
    spec.argv = {"sha256sum", "--"};
    for (const auto &f : corpus().files)
        spec.argv.push_back(f);
    for (auto _ : state) {
        auto run = platform::Process::run(spec);
        if (!run.succeeded())
            state.SkipWithError("sha256sum failed");
        benchmark::DoNotOptimize(run.out);
    }
    perPass(state);
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DocIdCached(benchmark::State &state) {
    const auto &files = corpus().files;
    GroupIdentity::clearDocIdCache();
    for (const auto &f : files)
        GroupIdentity::docId(f);
    for (auto _ : state)
        for (const auto &f : files)
            benchmark::DoNotOptimize(GroupIdentity::docId(f));
    state.counters["per_file_ns"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFiles,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DocIdCached)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
