#pragma once
// A watch on one file: write, extend, delete and rename events are delivered
// to a handler on the main queue. The watch follows the file it opened (its
// inode), not the name: after a rename or delete no further events come.
// Cancelling (or destroying the source) stops delivery at once and closes
// everything it opened.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class FileEventSource {
public:
    // Opens the watch; null when the file cannot be watched (missing,
    // unreadable folder, no watch left).
    static std::shared_ptr<FileEventSource> open(const std::string& path, std::function<void()> handler);

    ~FileEventSource();
    FileEventSource(const FileEventSource&) = delete;
    FileEventSource& operator=(const FileEventSource&) = delete;

    // Stops delivery; safe to call more than once, and from the handler.
    void cancel();
    bool isCancelled() const { return cancelled_->load(); }

private:
    FileEventSource() = default;
    void run();

    int inotify_ = -1;
    int wake_ = -1;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::function<void()>> handler_;
    std::thread thread_;
};
