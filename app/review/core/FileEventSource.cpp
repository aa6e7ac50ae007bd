/*
 * Turns inotify events on one path into handler calls on the main queue. Opening sets up an
 * inotify descriptor and an eventfd, then starts a thread that sleeps in poll on both. File events
 * post the handler to the main queue; cancelling writes to the eventfd, which wakes the thread so
 * that it ends. The cancelled flag and the handler sit behind shared pointers, so a call still
 * queued when the source is destroyed finds both alive and does nothing.
 */
#include "app/review/core/FileEventSource.h"

#include "platform/Dispatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

std::shared_ptr<FileEventSource> FileEventSource::open(const std::string& path,
                                                       std::function<void()> handler) {
    std::shared_ptr<FileEventSource> source(new FileEventSource());
    source->inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (source->inotify_ < 0)
        return nullptr;
    const uint32_t mask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    if (inotify_add_watch(source->inotify_, path.c_str(), mask) < 0)
        return nullptr; // the destructor closes the descriptor
    source->wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (source->wake_ < 0)
        return nullptr;
    source->handler_ = std::make_shared<std::function<void()>>(std::move(handler));
    source->thread_ = std::thread([raw = source.get()] { raw->run(); });
    return source;
}

FileEventSource::~FileEventSource() {
    cancel();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    if (inotify_ >= 0)
        ::close(inotify_);
    if (wake_ >= 0)
        ::close(wake_);
}

void FileEventSource::cancel() {
    if (cancelled_->exchange(true))
        return;
    if (wake_ >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }
}

void FileEventSource::run() {
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (cancelled_->load() || (fds[1].revents & POLLIN))
            return;
        // Deleting the file gives IN_DELETE_SELF and then IN_IGNORED as the kernel drops the
        // watch, so the delete is still reported before the thread ends.
        bool fire = false, gone = false;
        // The descriptor is non-blocking, so this reads until the queue is empty, and the whole
        // batch gives one handler call.
        for (;;) {
            ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                auto* event = reinterpret_cast<struct inotify_event*>(buffer + at);
                if (event->mask & IN_IGNORED)
                    gone = true;
                else
                    fire = true;
                // Records vary in length: a 16-byte header plus `len` bytes of name.
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
        if (fire) {
            platform::Dispatch::main()->async([cancelled = cancelled_, handler = handler_] {
                if (!cancelled->load())
                    (*handler)();
            });
        }
        if (gone)
            return; // the file is gone: no watch is left to report
    }
}
