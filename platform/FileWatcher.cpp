/*
 * Turns inotify events on folders into calls on the main queue, using one background thread per
 * watcher. Both factory functions open the descriptors, add the first watches and set the handlers
 * before starting that thread, which then polls inotify together with an eventfd that wakes it for
 * stopping. In tree mode the thread first walks the folders below the roots, then gathers events
 * into batches; in single-folder mode each matching event is posted by itself. The map from watch
 * descriptor to folder is shared with callers' threads and guarded by a mutex, while the rename
 * bookkeeping belongs to the thread alone.
 */
#include "platform/FileWatcher.h"

#include "platform/Dispatch.h"
#include "platform/SystemLog.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                           IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

// No IN_CREATE here: a file just created may still be empty, and its closing after writing is
// reported anyway.
constexpr uint32_t kFileMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DONT_FOLLOW | IN_ONLYDIR;

} // namespace

std::unique_ptr<FileWatcher> FileWatcher::watchFiles(const std::string &folder,
                                                     FileHandler onFile) {
    // Looked at first: a caller may retry often until the folder exists.
    std::error_code error;
    // Resolving links first matters because the watch is added with IN_DONT_FOLLOW, which would
    // refuse a root that is itself a link.
    fs::path root = fs::canonical(folder, error);
    if (error || !fs::is_directory(root, error))
        return nullptr;
    std::unique_ptr<FileWatcher> watcher(new FileWatcher());
    watcher->inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watcher->inotify_ < 0)
        return nullptr;
    watcher->wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (watcher->wake_ < 0)
        return nullptr;
    int wd = inotify_add_watch(watcher->inotify_, root.c_str(), kFileMask);
    if (wd < 0)
        return nullptr;
    watcher->folders_[wd] = root.string();
    watcher->onChange_ = std::make_shared<std::function<void()>>([] {});
    watcher->onMoves_ = std::make_shared<MovesHandler>();
    watcher->onFile_ = std::make_shared<FileHandler>(std::move(onFile));
    watcher->thread_ = std::thread([raw = watcher.get()] { raw->run(); });
    return watcher;
}

std::unique_ptr<FileWatcher> FileWatcher::start(const std::vector<std::string> &folders,
                                                std::function<void()> onChange, size_t folderCap,
                                                MovesHandler onMoves) {
    std::unique_ptr<FileWatcher> watcher(new FileWatcher());
    watcher->cap_ = folderCap;
    watcher->inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watcher->inotify_ < 0)
        return nullptr;
    watcher->wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (watcher->wake_ < 0)
        return nullptr;
    for (const auto &folder : folders) {
        // The folders asked for are taken as the person named them, through
        // any link on the way; only links found below them are not followed.
        std::error_code error;
        fs::path root = fs::canonical(folder, error);
        if (!error && fs::is_directory(root, error) && watcher->addOne(root.string()))
            watcher->roots_.push_back(root.string());
    }
    // addOne also returns true for a folder it could not watch, so the map's size, not roots_,
    // tells whether anything is watched.
    if (watcher->folderCount() == 0)
        return nullptr;
    watcher->onChange_ = std::make_shared<std::function<void()>>(std::move(onChange));
    watcher->onMoves_ = std::make_shared<MovesHandler>(std::move(onMoves));
    // Started last, because the thread reads roots_ and the handlers without a lock.
    watcher->thread_ = std::thread([raw = watcher.get()] { raw->run(); });
    return watcher;
}

// The descriptors are closed only after stop() has joined the thread that polls them. This also
// cleans up after a factory function that gave up halfway, when a descriptor may still be -1 and
// no thread exists.
FileWatcher::~FileWatcher() {
    stop();
    if (inotify_ >= 0)
        ::close(inotify_);
    if (wake_ >= 0)
        ::close(wake_);
}

void FileWatcher::stop() {
    if (stopped_->exchange(true))
        return;
    // The thread may be in a poll without a timeout; this write makes the eventfd readable and so
    // ends the wait.
    if (wake_ >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }
    // Joined before the mutex is taken: the thread locks it too while handling events, so holding
    // it here could deadlock.
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    for (const auto &[wd, folder] : folders_)
        inotify_rm_watch(inotify_, wd);
    folders_.clear();
}

size_t FileWatcher::folderCount() const {
    std::lock_guard lock(mutex_);
    return folders_.size();
}

// False means only that the cap is reached, which tells addBelow to end its walk.
bool FileWatcher::addOne(const std::string &folder) {
    std::lock_guard lock(mutex_);
    if (folders_.size() >= cap_) {
        if (!capLogged_) {
            capLogged_ = true;
            SystemLog::write("file watcher: " + std::to_string(cap_) + " folders watched; " +
                             folder + " and further folders are not watched");
        }
        return false;
    }
    int wd = inotify_add_watch(inotify_, folder.c_str(), kMask);
    if (wd < 0)
        return true; // unreadable or gone: its neighbours are still worth watching
    // inotify gives the same descriptor for a folder already watched, so adding it again after a
    // rename replaces its old path rather than making a second entry.
    folders_[wd] = folder;
    return true;
}

void FileWatcher::addTree(const std::string &folder) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error)))
        return;
    // The folder is watched before its contents are listed, so a subfolder made in between is
    // found by the walk, by an event, or by both.
    if (addOne(folder))
        addBelow(folder);
}

void FileWatcher::addBelow(const std::string &folder) {
    std::error_code error;
    // The iterator does not descend through links to folders; links are
    // skipped outright so that a loop made of links cannot be entered.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    // The stop flag is checked at each entry so that stop(), which waits for this thread, is not
    // held up by a large tree.
    for (fs::recursive_directory_iterator end; !error && it != end && !stopped_->load();
         it.increment(error)) {
        std::error_code kind;
        auto status = it->symlink_status(kind);
        if (kind || !fs::is_directory(status))
            continue;
        if (!addOne(it->path().string()))
            return;
    }
}

std::string FileWatcher::folderOf(int wd) const {
    std::lock_guard lock(mutex_);
    auto found = folders_.find(wd);
    return found == folders_.end() ? std::string() : found->second;
}

void FileWatcher::readEvents(bool &changed) {
    alignas(struct inotify_event) char buffer[8192];
    for (;;) {
        ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            auto *event = reinterpret_cast<struct inotify_event *>(buffer + at);
            // Records vary in length: with a 16-byte header and len 16, the next one starts 32
            // bytes on. Advancing here lets every later continue move on safely.
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            // The kernel sends this once a watch is gone, as when its folder was deleted. Dropping
            // the entry frees a place under the cap.
            if (event->mask & IN_IGNORED) {
                std::lock_guard lock(mutex_);
                folders_.erase(event->wd);
                continue;
            }
            if (onFile_) {
                if (event->len == 0 || !(event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)))
                    continue;
                const std::string parent = folderOf(event->wd);
                if (parent.empty())
                    continue;
                // Captures shared pointers rather than the watcher, since the queued call may run
                // after the watcher is destroyed.
                Dispatch::main()->async([stopped = stopped_, onFile = onFile_,
                                         path = (fs::path(parent) / event->name).string()] {
                    if (!stopped->load())
                        (*onFile)(path);
                });
                continue;
            }
            // Set before the name is looked at, so events without one, such as a queue overflow,
            // still lead to a report.
            changed = true;
            if (event->len == 0 || !(event->mask & (IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO)))
                continue;
            const std::string parent = folderOf(event->wd);
            if (parent.empty())
                continue;
            const std::string path = (fs::path(parent) / event->name).string();
            // The two ends of one rename share a cookie and come one after
            // the other.
            if (event->mask & IN_MOVED_FROM) {
                movedFrom_[event->cookie] = path;
            } else if (event->mask & IN_MOVED_TO) {
                if (auto from = movedFrom_.find(event->cookie); from != movedFrom_.end()) {
                    moves_.push_back({from->second, path});
                    movedFrom_.erase(from);
                }
            }
            // A folder can arrive with subfolders that raise no events of their own, so the whole
            // tree is added.
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)))
                addTree(path);
        }
    }
}

void FileWatcher::run() {
    using Steady = std::chrono::steady_clock;
    std::optional<Steady::time_point> due; // when the collected events are reported
    // A large tree takes a while to walk: here rather than on the caller's
    // thread. Changes in a folder are seen from the moment it is watched.
    for (const auto &root : roots_)
        addBelow(root);
    ready_ = true;
    for (;;) {
        int timeout = -1;
        if (due) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*due - Steady::now()).count();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
        int ready = ::poll(fds, 2, timeout);
        if (stopped_->load() || (ready > 0 && (fds[1].revents & POLLIN)))
            return;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            bool changed = false;
            readEvents(changed);
            // Later events don't push the deadline back: events at 0 and 0.3 s are reported
            // together at 0.5 s, so a steady stream of changes cannot delay the report forever.
            if (changed && !due)
                due = Steady::now() + std::chrono::duration_cast<Steady::duration>(batch);
        }
        if (due && Steady::now() >= *due) {
            due.reset();
            // A rename's first end left alone at the end of a batch went out
            // of the watched folders.
            movedFrom_.clear();
            // The exchange hands this batch's moves to the call and leaves moves_ empty for the
            // next.
            Dispatch::main()->async([stopped = stopped_, onChange = onChange_, onMoves = onMoves_,
                                     moves = std::exchange(moves_, {})] {
                if (stopped->load())
                    return;
                if (!moves.empty() && *onMoves)
                    (*onMoves)(moves);
                // Checked again because the moves handler may itself have stopped the watcher.
                if (!stopped->load())
                    (*onChange)();
            });
        }
    }
}

} // namespace platform
