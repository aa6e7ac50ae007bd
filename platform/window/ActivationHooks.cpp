#include "platform/window/ActivationHooks.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace platform::activation {
namespace {
std::mutex gMutex;
std::shared_ptr<const Observer> gObserver;
std::atomic<bool> gHasObserver{false};
std::function<bool()> gActiveQuery;
} // namespace

void setObserver(Observer observer) {
    std::lock_guard lock(gMutex);
    gObserver = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
    gHasObserver = gObserver != nullptr;
}

void willRun(const Event& event) {
    if (!gHasObserver.load(std::memory_order_acquire)) return;
    std::shared_ptr<const Observer> observer;
    {
        std::lock_guard lock(gMutex);
        observer = gObserver;
    }
    if (observer) (*observer)(event); // outside the lock: the observer may log and take time
}

void setActiveQuery(std::function<bool()> query) {
    std::lock_guard lock(gMutex);
    gActiveQuery = std::move(query);
}

bool applicationIsActive() {
    std::function<bool()> query;
    {
        std::lock_guard lock(gMutex);
        query = gActiveQuery;
    }
    return query ? query() : false;
}

} // namespace platform::activation
