/*
 * Stores reports as files in one folder and later posts those still there. save() writes a file,
 * pending() lists the folder while deleting what is too old, and Copy ties one report to a single
 * file over repeated tries. flushOutbox() takes one listing and hands it to flushNextWaiting(),
 * which posts a file, waits for the answer and then calls itself for the next.
 */
#include "app/feedback/FeedbackOutbox.h"

#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackDelivery.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/crypto/Digest.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace FeedbackOutbox {

namespace {

constexpr unsigned kOutboxFolderMode = 0700;
constexpr unsigned kOutboxFileMode = 0600;

std::mutex gOutboxMutex;
fs::path gOutboxDirectory;

} // namespace

fs::path directory() {
    std::lock_guard lock(gOutboxMutex);
    if (gOutboxDirectory.empty())
        return platform::Paths::supportDir() / "FeedbackOutbox";
    return gOutboxDirectory;
}

void setDirectory(fs::path folder) {
    std::lock_guard lock(gOutboxMutex);
    gOutboxDirectory = std::move(folder);
}

std::optional<fs::path> save(std::string_view bytes) {
    fs::path folder = directory();
    std::error_code ec;
    // The error is not looked at here: without a folder the write below fails, and that is what
    // the caller sees.
    fs::create_directories(folder, ec);
    // Reports may carry a contact address: the folder is the person's alone,
    // also when an older run made it with wider permissions.
    ::chmod(folder.c_str(), kOutboxFolderMode);
    fs::path file = folder / (platform::crypto::randomUUID() + ".json");
    if (!platform::FileIO::writeAtomic(file, bytes, kOutboxFileMode).ok)
        return std::nullopt;
    return file;
}

void remove(const std::optional<fs::path> &file) {
    if (!file)
        return;
    std::error_code ec;
    fs::remove(*file, ec);
}

std::vector<fs::path> pending(platform::WallTime now) {
    std::vector<fs::path> kept;
    std::error_code ec;
    fs::directory_iterator it(directory(), ec);
    if (ec)
        return kept;
    for (const fs::directory_entry &entry : it) {
        const fs::path &path = entry.path();
        if (path.extension() != ".json")
            continue;
        platform::WallTime modified = now;
        struct stat st {};
        // lstat rather than stat, so a link shows up as a link and not as the file it points to.
        if (::lstat(path.c_str(), &st) == 0) {
            // Only the files this outbox writes: a link or a folder is left alone.
            if (!S_ISREG(st.st_mode))
                continue;
            modified = platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        }
        // Exactly 604800 seconds old is still kept. A file dated in the future, as after the clock
        // was set back, has a negative age and stays too.
        if (std::chrono::duration<double>(now - modified).count() > maxAge) {
            std::error_code ignored;
            fs::remove(path, ignored);
            continue;
        }
        kept.push_back(path);
    }
    // The names are random UUIDs, so this order is repeatable but says nothing about which report
    // is older.
    std::sort(kept.begin(), kept.end(), [](const fs::path &a, const fs::path &b) {
        return a.filename().string() < b.filename().string();
    });
    return kept;
}

void Copy::replaceWith(std::optional<fs::path> next) {
    std::optional<fs::path> before;
    {
        std::lock_guard lock(mutex_);
        // Without this check, handing in the file already kept would delete it below while file_
        // still named it.
        if (file_ == next)
            return;
        before = std::exchange(file_, std::move(next));
    }
    // Deleted after the lock is released, so file() on another thread does not wait for the disk.
    remove(before);
}

std::optional<fs::path> Copy::file() const {
    std::lock_guard lock(mutex_);
    return file_;
}

} // namespace FeedbackOutbox

namespace Feedback {

namespace {

// The files still to post and the count so far; each answer posts the next.
struct OutboxFlush {
    std::vector<fs::path> files;
    size_t next = 0;
    int delivered = 0;
    std::function<void(int)> done;
};

// Passes over unreadable files in the loop, posts the first readable one and returns; the answer's
// callback re-enters here for the next. The callback holds the shared state, which keeps it alive
// between posts.
void flushNextWaiting(const std::shared_ptr<OutboxFlush> &flush) {
    while (flush->next < flush->files.size()) {
        // The index moves on before the post, so a file whose post fails is not tried again in the
        // same flush.
        fs::path file = flush->files[flush->next++];
        auto bytes = platform::FileIO::read(file, 16u * 1024 * 1024);
        if (!bytes) {
            FeedbackOutbox::remove(file);
            continue;
        }
        postOutcome(std::move(*bytes), std::nullopt, [flush, file](SendOutcome outcome) {
            if (outcome.kind() == SendOutcome::Kind::sent) {
                FeedbackOutbox::remove(file);
                ++flush->delivered;
            }
            flushNextWaiting(flush);
        });
        return;
    }
    flush->done(flush->delivered);
}

} // namespace

void flushOutbox(std::function<void(int delivered)> done) {
    if (appKey.get().empty() || ingestKey.get().empty())
        return done(0);
    auto flush = std::make_shared<OutboxFlush>();
    // Listed once: a report saved while this flush runs waits for a later one.
    flush->files = FeedbackOutbox::pending(platform::Dispatch::clock().wallNow());
    flush->done = std::move(done);
    flushNextWaiting(flush);
}

void flushWaitingReports() {
    static std::atomic<bool> flushing{false};
    // The exchange sets the flag and reads its old value in one step, so of two threads arriving
    // together one goes on. The flag is cleared in the callback alone, so each path through
    // flushOutbox() has to end in done, or later calls here would keep returning early.
    if (flushing.exchange(true))
        return;
    flushOutbox([](int delivered) {
        if (delivered > 0)
            log("feedback: " + std::to_string(delivered) + " waiting report(s) delivered");
        flushing = false;
    });
}

} // namespace Feedback
