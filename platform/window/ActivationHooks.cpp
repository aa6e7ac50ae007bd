#include "platform/window/ActivationHooks.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace platform::activation {
namespace {
std::mutex gMutex;
std::shared_ptr<const Observer> gObserver;
std::atomic<bool> gHasObserver{false};
std::shared_ptr<const Veto> gVeto;
std::atomic<bool> gHasVeto{false};
std::function<bool()> gActiveQuery;
std::atomic<int> gQuietDepth{0};

bool bringsForward(Call call) {
    switch (call) {
    case Call::AppActivate:
    case Call::AppActivateNoArgs:
    case Call::AppUnhide:
    case Call::MakeKeyAndOrderFront:
    case Call::OrderFrontRegardless:
        return true;
    default:
        return false;
    }
}
} // namespace

QuietScope::QuietScope() { ++gQuietDepth; }
QuietScope::~QuietScope() { --gQuietDepth; }

void setObserver(Observer observer) {
    std::lock_guard lock(gMutex);
    gObserver = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
    gHasObserver = gObserver != nullptr;
}

void setVeto(Veto veto) {
    std::lock_guard lock(gMutex);
    gVeto = veto ? std::make_shared<const Veto>(std::move(veto)) : nullptr;
    gHasVeto = gVeto != nullptr;
}

bool hasVeto() { return gHasVeto.load(std::memory_order_acquire); }

bool willRun(const Event& event) {
    const bool quiet = gQuietDepth.load(std::memory_order_acquire) > 0 && bringsForward(event.call);
    if (!gHasObserver.load(std::memory_order_acquire) && !gHasVeto.load(std::memory_order_acquire)) return !quiet;
    std::shared_ptr<const Observer> observer;
    std::shared_ptr<const Veto> veto;
    {
        std::lock_guard lock(gMutex);
        observer = gObserver;
        veto = gVeto;
    }
    // Outside the lock: the observer may log and take time, the veto may end the process.
    if (observer) (*observer)(event);
    if (quiet) return false;
    return !(veto && (*veto)(event));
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
