#include "app/review/tools/PageEditQueue.h"

#include "app/library/identity/DocIdentity.h"

#include <map>
#include <mutex>

namespace PageEditQueue {

platform::QueueRef forFile(const std::string &path) {
    static std::mutex lock;
    // Queues of the dispatcher they were made by; tests install a new one.
    static std::map<std::string, platform::QueueRef> queues;
    static platform::Dispatcher *made = nullptr;
    const std::string key = DocIdentity::norm(path);
    std::lock_guard hold(lock);
    if (made != &platform::Dispatch::current()) {
        queues.clear();
        made = &platform::Dispatch::current();
    }
    auto &queue = queues[key];
    if (!queue)
        queue = platform::Dispatch::serial("qmr.pageedit");
    return queue;
}

} // namespace PageEditQueue
