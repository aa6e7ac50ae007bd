/*
 * Keeps one process-wide list of observers, each tied to a tab id and a weakly held owner, and
 * delivers a notice as one main-queue block per matching observer. An entry leaves the list when a
 * later observe() or post() finds its owner expired; there is no call to unsubscribe. The list has
 * no lock, which is why both functions belong on the main thread.
 */
#include "app/review/core/TabLabelRepairNotice.h"

#include "platform/Dispatch.h"
#include "platform/web/TabWindow.h"

#include <vector>

namespace {

struct Observer {
    std::uint64_t tab; // tab ids are never reused
    std::weak_ptr<const void> owner;
    // Must not hold its own owner strongly: the list would then keep that owner alive and the
    // entry would never expire.
    std::function<void(const nlohmann::json&)> observer;
};

std::vector<Observer>& observers() {
    static std::vector<Observer> list;
    return list;
}

} // namespace

void TabLabelRepairNotice::observe(const platform::TabWindow& window, std::weak_ptr<const void> owner,
                                   std::function<void(const nlohmann::json&)> observer) {
    auto& list = observers();
    std::erase_if(list, [](const Observer& o) { return o.owner.expired(); });
    list.push_back({window.tabId(), std::move(owner), std::move(observer)});
}

void TabLabelRepairNotice::post(const platform::TabWindow& window, nlohmann::json userInfo) {
    auto& list = observers();
    std::erase_if(list, [](const Observer& o) { return o.owner.expired(); });
    for (const Observer& o : list) {
        if (o.tab != window.tabId()) continue;
        // The block takes copies of the observer and the notice because the list may grow or be
        // pruned before it runs. The owner is tested again inside since it can die in that
        // interval.
        platform::Dispatch::main()->async([o, userInfo] {
            if (!o.owner.expired()) o.observer(userInfo);
        });
    }
}
