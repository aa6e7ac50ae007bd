// Opening known documents: QmrDocIdentity::ensure over 1,000 files that
// already carry their id, beside a bare loop of getxattr calls over the same
// files (one call with a buffer, and the size-then-value pair). Each figure is
// one pass over all the files; "per_file_ns" divides it by the file count.
//
// Everything lives in a new temporary folder: HOME and the XDG folders point
// into it, so the id memory (docids.json in the support folder, as in the
// application) is there and nothing of the user's is read or written. The
// folder must allow user extended attributes.
#include "app/library/identity/QmrDocIdentity.h"
#include "platform/FileIO.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/xattr.h>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 1000;

struct Corpus {
    fs::path root;
    std::vector<std::string> files;

    Corpus() {
        std::string tmpl = (fs::temp_directory_path() / "qm-bench-docids-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        root = tmpl;
        for (const char *name :
             {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            ::setenv(name, (root / "home" / name).c_str(), 1);
        fs::create_directories(root / "documents");
        for (int i = 0; i < kFiles; ++i) {
            fs::path file = root / "documents" / ("TEST document " + std::to_string(i) + ".pdf");
            if (!platform::FileIO::writeAtomic(file, "%PDF-1.7\n").ok ||
                !QmrDocIdentity::ensure(file.string())) {
                std::fprintf(stderr, "%s cannot hold a document id (no user attributes?)\n",
                             root.c_str());
                std::exit(1);
            }
            files.push_back(file.string());
        }
    }
    ~Corpus() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Corpus &corpus() {
    static Corpus c;
    return c;
}

void perFile(benchmark::State &state) {
    state.counters["per_file_ns"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFiles,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EnsureKnown(benchmark::State &state) {
    const auto &files = corpus().files;
    for (auto _ : state)
        for (const auto &f : files)
            benchmark::DoNotOptimize(QmrDocIdentity::ensure(f));
    perFile(state);
}
BENCHMARK(BM_EnsureKnown)->Unit(benchmark::kMicrosecond);

void BM_BareGetxattr(benchmark::State &state) {
    const auto &files = corpus().files;
    char value[256];
    for (auto _ : state)
        for (const auto &f : files)
            benchmark::DoNotOptimize(
                ::getxattr(f.c_str(), QmrDocIdentity::attr, value, sizeof value));
    perFile(state);
}
BENCHMARK(BM_BareGetxattr)->Unit(benchmark::kMicrosecond);

void BM_BareGetxattrSizeThenValue(benchmark::State &state) {
    const auto &files = corpus().files;
    char value[256];
    for (auto _ : state)
        for (const auto &f : files) {
            ssize_t size = ::getxattr(f.c_str(), QmrDocIdentity::attr, nullptr, 0);
            if (size > 0)
                benchmark::DoNotOptimize(
                    ::getxattr(f.c_str(), QmrDocIdentity::attr, value, sizeof value));
        }
    perFile(state);
}
BENCHMARK(BM_BareGetxattrSizeThenValue)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
