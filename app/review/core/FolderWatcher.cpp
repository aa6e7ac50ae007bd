/*
 * Watches the folders behind a list of paths and merges bursts of file events into single change
 * reports. Creation reduces the paths to folders and opens a stream over them; each batch from the
 * stream restarts a quiet timer, and the report goes out when that timer ends or the burst has
 * lasted too long. The stream handle doubles as the "still watching" mark: stopping clears it, and
 * callbacks that arrive later test it and do nothing.
 */
#include "app/review/core/FolderWatcher.h"

#include "platform/FileWatcher.h"

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

FolderWatcher::StreamOpener &openerSeam() {
    static FolderWatcher::StreamOpener opener;
    return opener;
}

std::optional<platform::Duration> &quietSeam() {
    static std::optional<platform::Duration> period;
    return period;
}

std::shared_ptr<void> openPlatformStream(const std::vector<std::string> &folders,
                                         std::function<void()> fired,
                                         platform::FileWatcher::MovesHandler moved) {
    // A shared_ptr<void> keeps the deleter of the real type, so releasing the handle still
    // destroys the FileWatcher.
    return std::shared_ptr<platform::FileWatcher>(platform::FileWatcher::start(
        folders, std::move(fired), platform::FileWatcher::maxFolders, std::move(moved)));
}

} // namespace

std::vector<std::string> FolderWatcher::watchedFolders(const std::vector<std::string> &paths) {
    std::set<std::string> folders;
    for (const auto &path : paths) {
        std::error_code error;
        // The error code keeps a missing path from throwing; it counts as no folder. "/a/b/x.pdf"
        // gives "/a/b", while a bare "x.pdf" has an empty parent and is left out.
        std::string folder =
            fs::is_directory(path, error) ? path : fs::path(path).parent_path().string();
        if (!folder.empty())
            folders.insert(folder);
    }
    return {folders.begin(), folders.end()};
}

void FolderWatcher::setStreamOpener(StreamOpener opener) {
    openerSeam() = std::move(opener);
}

void FolderWatcher::setQuietPeriod(std::optional<platform::Duration> period) {
    quietSeam() = period;
}

std::shared_ptr<FolderWatcher> FolderWatcher::create(const std::vector<std::string> &paths,
                                                     std::function<void()> onChange,
                                                     MovesHandler onMoves) {
    auto folders = watchedFolders(paths);
    if (folders.empty())
        return nullptr;
    std::shared_ptr<FolderWatcher> watcher(new FolderWatcher());
    watcher->onChange = std::move(onChange);
    // The watcher owns the stream and the stream owns these callbacks, so a strong pointer here
    // would be a cycle that is never released.
    std::weak_ptr<FolderWatcher> weak = watcher;
    auto fired = [weak] {
        if (auto self = weak.lock())
            self->fired();
    };
    // Moves are told as they come: only the change report waits for quiet.
    platform::FileWatcher::MovesHandler moved;
    if (onMoves)
        moved = [weak, onMoves = std::move(onMoves)](
                    const std::vector<platform::FileWatcher::Move> &moves) {
            auto self = weak.lock();
            if (self && self->stream)
                onMoves(moves);
        };
    const auto &opener = openerSeam();
    watcher->stream =
        opener ? opener(folders, fired) : openPlatformStream(folders, fired, std::move(moved));
    if (!watcher->stream)
        return nullptr;
    return watcher;
}

FolderWatcher::~FolderWatcher() {
    stop();
}

void FolderWatcher::stop() {
    if (debounce)
        debounce->cancel();
    debounce.reset();
    pendingSince.reset();
    stream.reset();
}

void FolderWatcher::fired() {
    if (!stream)
        return;
    const platform::MonoTime now = platform::Dispatch::clock().now();
    if (!pendingSince)
        pendingSince = now;
    if (debounce)
        debounce->cancel();
    debounce.reset();
    // With events every 60 s from 0, each cancels the timer the last one set, and the one at 300
    // reports at once. With events at 0 and 200 only, the timer reports at 290.
    if (now - *pendingSince >= longestWait) {
        // Cleared before the call, so the next event starts a new burst.
        pendingSince.reset();
        onChange();
        return;
    }
    std::weak_ptr<FolderWatcher> weak = weak_from_this();
    const platform::Duration wait = quietSeam().value_or(quiet);
    debounce = platform::Dispatch::oneShot(platform::Dispatch::main(), wait, [weak] {
        // The lock also keeps the watcher alive if onChange drops its last outside owner.
        auto self = weak.lock();
        if (!self || !self->stream)
            return;
        self->pendingSince.reset();
        self->onChange();
    });
}
