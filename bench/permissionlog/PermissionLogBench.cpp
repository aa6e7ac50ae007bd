// One decision appended to a full decision log (400 lines: read, trim, write
// atomically under the record's lock, narrow to 0600), beside one writeAtomic
// of the same 400 lines. The goal: the append costs at most 1.5 times the
// bare atomic write, so the log's own work stays small next to the disk.
//
// Everything lives in a new temporary folder; nothing of the user's is read
// or written.
#include "app/permissions/model/VKDecisionFile.h"
#include "platform/FileIO.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kLines = 400;

struct FullLog {
    fs::path root, log, lock, plain;
    std::string line;
    std::string bytes;

    FullLog() {
        std::string tmpl = (fs::temp_directory_path() / "qm-bench-permissionlog-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        root = tmpl;
        log = root / "permission-decisions.jsonl";
        lock = root / "permissions.json.lock";
        plain = root / "plain.jsonl";
        // A line of the size the log really holds.
        line =
            R"x({"at":"2027-01-15T08:00:00Z","build":"1.0 (100)","decision":"wizard: stays silent: )x"
            R"x(every permission reads on (screen,accessibility)","held_once":["accessibility","screen"],)x"
            R"x("path":"\/usr","pid":4242,"prior":"held once from the record","readings":{"accessibility":true,)x"
            R"x("screen":true},"s_since_build_first_seen":86400,"s_since_login":3600,"s_since_start":2,)x"
            R"x("s_uptime":7200,"writer_kind":"installed"})x";
        for (int i = 0; i < kLines; ++i)
            bytes += line + "\n";
        if (!platform::FileIO::writeAtomic(log, bytes, 0600).ok) {
            std::fprintf(stderr, "cannot write %s\n", log.c_str());
            std::exit(1);
        }
    }
    ~FullLog() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

FullLog &fullLog() {
    static FullLog log;
    return log;
}

void BM_AppendToFullLog(benchmark::State &state) {
    FullLog &log = fullLog();
    for (auto _ : state)
        VKDecisionFile::storeLine(log.log, log.line, log.lock);
    auto size = fs::file_size(log.log);
    if (size != log.bytes.size())
        state.SkipWithError("the log does not hold 400 lines");
}
BENCHMARK(BM_AppendToFullLog)->Unit(benchmark::kMicrosecond);

void BM_BareAtomicWrite(benchmark::State &state) {
    FullLog &log = fullLog();
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::FileIO::writeAtomic(log.plain, log.bytes, 0600).ok);
}
BENCHMARK(BM_BareAtomicWrite)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
