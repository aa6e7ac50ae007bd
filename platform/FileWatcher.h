#pragma once
// A recursive watch on folders: every change below them (a file written,
// created, removed or renamed; a folder added) is collected for half a second
// after the first event of a quiet spell and then reported as one call on the
// main queue. Folders created later are added as they appear; symbolic links
// are never followed. The number of watched folders is capped, and the first
// folder past the cap is logged once.
//
// A file or folder renamed or moved from one watched folder to another is
// also reported as a move, once per batch just before the change call. A move
// into or out of the watched folders shows only one of its ends and is a
// change only.
//
// The single-folder mode (watchFiles) watches one folder and nothing below it,
// and names each file closed after writing in it or moved into it, one call
// per file as it happens, without batching.
//
// Stopping (or destroying the watcher) ends delivery at once: no call comes
// after stop() returns on the main thread, and the watch's thread and
// descriptors are gone.
#include "platform/Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class FileWatcher {
public:
    // How long events are collected before they are reported.
    static constexpr Duration batch = seconds(0.5);
    // The most folders one watcher watches.
    static constexpr size_t maxFolders = 8192;

    // One rename seen whole: full paths under the watched folders as the
    // watch spells them (the folders asked for, links resolved).
    struct Move {
        std::string from;
        std::string to;
    };
    using MovesHandler = std::function<void(const std::vector<Move> &)>;

    // Starts watching the folders and everything below them; null when none
    // of them can be watched. `onMoves`, when given, hears the batch's moves
    // in the order they happened.
    static std::unique_ptr<FileWatcher> start(const std::vector<std::string> &folders,
                                              std::function<void()> onChange,
                                              size_t folderCap = maxFolders,
                                              MovesHandler onMoves = {});

    // Single-folder mode: `onFile` hears, on the main queue, the full path of
    // each file of `folder` (not below it) closed after writing or moved in.
    // The path may name anything by then (a folder moved in, a link, a file
    // already gone): the caller looks before it trusts. Null when the folder
    // cannot be watched.
    using FileHandler = std::function<void(const std::string &path)>;
    static std::unique_ptr<FileWatcher> watchFiles(const std::string &folder, FileHandler onFile);

    ~FileWatcher();
    FileWatcher(const FileWatcher &) = delete;
    FileWatcher &operator=(const FileWatcher &) = delete;

    // Idempotent.
    void stop();
    // The folders watched now.
    size_t folderCount() const;
    // Whether the folders below the ones asked for are all watched (the walk
    // runs on the watch's own thread after start() returned).
    bool ready() const { return ready_; }

private:
    FileWatcher() = default;
    void run();
    // Watches a folder and, without following links, every folder below it.
    void addTree(const std::string &folder);
    void addBelow(const std::string &folder);
    bool addOne(const std::string &folder);
    void readEvents(bool &changed);
    // The folder a watch descriptor stands for; empty when it is gone.
    std::string folderOf(int wd) const;

    std::vector<std::string> roots_;
    std::atomic<bool> ready_{false};
    int inotify_ = -1;
    int wake_ = -1;
    size_t cap_ = maxFolders;
    bool capLogged_ = false;
    mutable std::mutex mutex_;
    std::map<int, std::string> folders_; // watch descriptor to folder
    std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::function<void()>> onChange_;
    std::shared_ptr<MovesHandler> onMoves_;
    std::shared_ptr<FileHandler> onFile_; // set in the single-folder mode only
    // The watch thread's own: the first ends of renames by cookie, and the
    // moves of the batch being collected.
    std::map<uint32_t, std::string> movedFrom_;
    std::vector<Move> moves_;
    std::thread thread_;
};

} // namespace platform
