#include "tools/thumb/ThumbTool.h"

#include "platform/FileIO.h"
#include "platform/Semaphore.h"
#include "tools/thumb/ThumbRequest.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Counts requests that were handed off and not yet answered.
class Group {
public:
    void enter() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void leave() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0)
            cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long count_ = 0;
};

// What the reading loop shares with the request threads. Held through a
// shared pointer by every thread, so it outlives the last one whatever order
// they end in.
struct Shared {
    Shared(ThumbRenderer &r, std::FILE *o, int limit, double s)
        : renderer(r), out(o), scale(s), sem(limit) {}

    ThumbRenderer &renderer;
    std::FILE *out;
    double scale;
    std::mutex outLock;
    platform::Semaphore sem;
    Group group;

    // One whole answer line, never interleaved with another, flushed at once.
    void emit(const std::string &source, bool ok) {
        std::lock_guard lock(outLock);
        std::fwrite(source.data(), 1, source.size(), out);
        std::fputs(ok ? "\tOK\n" : "\tFAIL\n", out);
        std::fflush(out);
    }

    bool makeThumbnail(const ThumbRequest &request) {
        std::optional<std::string> png;
        try {
            png = renderer.pngThumbnail(request.source, request.points, scale);
        } catch (...) {
            return false; // a renderer that throws (out of memory) fails this request only
        }
        return png && platform::FileIO::writeAtomic(request.destination, *png).ok;
    }

    void finish(const ThumbRequest &request, bool ok) {
        emit(request.source, ok);
        sem.signal();
        group.leave();
    }
};

} // namespace

ThumbTool::ThumbTool(ThumbRenderer &renderer, int limit, double scale)
    : renderer_(renderer), limit_(limit), scale_(scale) {}

int ThumbTool::run(std::FILE *in, std::FILE *out) {
    auto shared = std::make_shared<Shared>(renderer_, out, limit_, scale_);
    char *buffer = nullptr;
    size_t capacity = 0;
    for (;;) {
        ssize_t length = ::getline(&buffer, &capacity, in);
        if (length < 0)
            break;
        auto request = ThumbRequest::parse(std::string_view(buffer, static_cast<size_t>(length)));
        if (!request)
            continue;

        std::error_code ec;
        if (fs::exists(request->destination, ec)) {
            shared->emit(request->source, true);
            continue;
        }
        shared->sem.wait();
        shared->group.enter();
        try {
            std::thread([shared, request = *request] {
                shared->finish(request, shared->makeThumbnail(request));
            }).detach();
        } catch (const std::system_error &) {
            shared->finish(*request, false); // no thread to be had: this request fails
        }
    }
    std::free(buffer);
    shared->group.wait();
    return 0;
}
