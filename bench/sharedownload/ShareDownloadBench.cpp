// A shared document's download: a 50 MiB PDF from the loopback HTTPS share
// host through platform::http::download (the body streamed into a staged
// file), beside `curl -o` of the same address with the same CA and the same
// host mapping. Rounds alternate ours and curl's so that whatever else the
// machine does weighs on both alike; the figures are medians in milliseconds
// and their ratio (the goal: at most 1.2). Ours ends with the file synced to
// disk, so curl's file is synced too for the like-for-like ratio. curl's
// figure includes starting the curl process (a few milliseconds).
//
//   taskset -c 2-7 build/bench/bench_sharedownload [ROUNDS]   (default 7)
#include "bench/BenchStats.h"
#include "platform/http/Download.h"
#include "platform/testing/FakeShareHost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kBenchBytes = 52428800;

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (std::system("command -v curl >/dev/null") != 0) {
        std::fprintf(stderr, "bench_sharedownload: the curl command is missing\n");
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "qm-bench-share-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path folder = pattern;
    int status = 0;
    {
        qmtest::FakeShareHost host;
        host.script("BenchPdf1", qmtest::FakeShareHost::pdf(kBenchBytes));
        std::string url = qmtest::FakeShareHost::url("BenchPdf1");
        std::string curl = "curl -s -f -o '" + (folder / "curl.pdf").string() + "' --cacert '" +
                           host.caFile().string() + "' --connect-to " +
                           qmtest::FakeShareHost::shareHost +
                           ":443:127.0.0.1:" + std::to_string(host.port()) + " '" + url + "'";

        std::vector<double> ours, theirs, theirsSynced;
        for (int round = 0; round <= rounds; ++round) { // round 0 warms up
            platform::http::DownloadRequest request;
            request.url = url;
            request.folder = folder;
            request.maxBytes = kBenchBytes;
            auto start = std::chrono::steady_clock::now();
            auto result = platform::http::download(request);
            double ourMs = benchMillisSince(start);
            if (!result.ok || !result.staged || result.bytes != kBenchBytes) {
                std::fprintf(stderr, "download failed: %s\n", result.error.c_str());
                status = 1;
                break;
            }
            fs::remove(*result.staged);

            start = std::chrono::steady_clock::now();
            int rc = std::system(curl.c_str());
            double theirMs = benchMillisSince(start);
            if (rc != 0 || fs::file_size(folder / "curl.pdf") != kBenchBytes) {
                std::fprintf(stderr, "curl failed (%d)\n", rc);
                status = 1;
                break;
            }
            // Ours ends with the file on disk (fsync), so that a saved copy
            // survives a crash before it replaces an earlier one; curl -o
            // does not sync. The same sync after curl gives the like-for-like figure.
            start = std::chrono::steady_clock::now();
            int fd = ::open((folder / "curl.pdf").c_str(), O_RDONLY | O_CLOEXEC);
            bool synced = fd >= 0 && ::fsync(fd) == 0;
            if (fd >= 0)
                ::close(fd);
            double syncMs = benchMillisSince(start);
            if (!synced) {
                std::fprintf(stderr, "could not sync curl's file\n");
                status = 1;
                break;
            }
            fs::remove(folder / "curl.pdf");
            if (round > 0) {
                ours.push_back(ourMs);
                theirs.push_back(theirMs);
                theirsSynced.push_back(theirMs + syncMs);
            }
        }
        if (status == 0) {
            double a = benchMedian(ours), b = benchMedian(theirs), c = benchMedian(theirsSynced);
            std::printf("50 MiB over loopback HTTPS, median of %d rounds\n", rounds);
            std::printf("platform::http::download  %8.1f ms  (%.0f MiB/s, synced)\n", a,
                        50 / (a / 1000));
            std::printf("curl -o                   %8.1f ms  (%.0f MiB/s, not synced)\n", b,
                        50 / (b / 1000));
            std::printf("curl -o, then fsync       %8.1f ms  (%.0f MiB/s)\n", c, 50 / (c / 1000));
            std::printf("ratio to curl -o          %8.2f\n", a / b);
            std::printf("ratio, both synced        %8.2f  (goal <= 1.2)\n", a / c);
        }
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status;
}
