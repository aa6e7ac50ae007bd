// The launch mode "--selftest-config-atomic": a reader thread reads a file over
// and over while the main thread rewrites it 200 times, once atomically and once
// with plain writes (the decoy). Atomic writes must never be seen torn; the
// decoy proves the reader would have noticed.
#include "app/support/ConfigDocument.h"
#include "app/support/ReaderLog.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Both tags used are a single digit, so the two payloads have the same length, and the reader can
// tell a partial file by its size alone. The 20000 entries make the text long enough to give a
// plain write time to be caught halfway.
std::string payload(int tag) {
    nlohmann::ordered_json object;
    object["tag"] = tag;
    for (int i = 0; i < 20000; ++i)
        object["key_" + std::to_string(i)] =
            "TEST value " + std::to_string(i) + " for the atomic write check " + std::to_string(tag);
    try {
        return object.dump();
    } catch (const std::exception&) {
        return {};
    }
}

// O_TRUNC empties the file before the first byte is written, so a reader can meet it empty or cut
// short; that gap is what the decoy needs. A short write is continued from where it stopped.
bool plainWrite(const fs::path& file, const std::string& data) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == data.size();
}

// Shared by the writing and the reading thread; done and bad are touched under the lock while both
// run.
struct Tally {
    std::mutex lock;
    bool done = false;
    int bad = 0;
};

int run(bool atomic, const fs::path& folder, const std::string& one, const std::string& two) {
    fs::path file = folder / (atomic ? "atomic.json" : "plain.json");
    // The file has to be complete before the reader starts, or its first reads would find nothing
    // to judge.
    platform::FileIO::writeAtomic(file, one);
    Tally tally;
    std::atomic<bool> finished{false};
    std::thread reader([&] {
        for (;;) {
            {
                std::lock_guard g(tally.lock);
                if (tally.done) break;
            }
            auto read = platform::FileIO::read(file);
            // A read that fails outright is not a torn one and is not counted.
            if (!read) continue;
            // Length and closing brace are all that is checked, so either payload passes as whole,
            // whichever write the reader met.
            if (read->size() != one.size() || read->empty() || read->back() != '}') {
                std::lock_guard g(tally.lock);
                ++tally.bad;
            }
        }
        finished = true;
    });
    for (int i = 0; i < 200; ++i) {
        // Starts with the second payload, since the file already holds the first; each write thus
        // changes the content.
        const std::string& data = (i % 2 == 1) ? one : two;
        if (atomic) {
            auto result = platform::FileIO::writeAtomic(file, data);
            if (!result.ok)
                qmrReaderLog("selftest: write failed for " + file.filename().string() + ": " + result.error);
        } else {
            plainWrite(file, data);
        }
    }
    {
        std::lock_guard g(tally.lock);
        tally.done = true;
    }
    while (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // After the join no other thread touches the tally, so bad can be read without the lock.
    reader.join();
    return tally.bad;
}

} // namespace

int qmrConfigAtomicSelftest() {
    fs::path folder = platform::Paths::tempDir() / ("qmr-atomic-" + std::to_string(getpid()));
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string one = payload(1), two = payload(2);

    int atomicBad = run(true, folder, one, two);
    int plainBad = run(false, folder, one, two);

    std::printf("config atomic: torn reads atomic=%d plain(decoy)=%d\n", atomicBad, plainBad);
    int status;
    // The decoy is judged first: if it showed no torn read, a clean atomic count proves nothing,
    // and the result is 2 whatever atomicBad is.
    if (plainBad == 0) {
        std::printf("NOT MEASURED: the decoy never produced a torn read\n");
        status = 2;
    } else if (atomicBad == 0) {
        std::printf("PASS\n");
        status = 0;
    } else {
        std::printf("FAIL\n");
        status = 1;
    }
    std::fflush(stdout);
    fs::remove_all(folder, ec);
    return status;
}
