/*
 * Keeps observers in a map keyed by increasing tokens and delivers posted events to them
 * synchronously, in registration order. Window queries go through one lookup that falls back to
 * default answers. Quitting consults the delegate before the terminated flag is set.
 */
#include "platform/testing/FakeApplication.h"

namespace qmtest {

void FakeApplication::setActivationPolicy(platform::ActivationPolicy p) {
    policy = p;
    policyChanges.push_back(p);
}

FakeApplication::ObserverToken FakeApplication::observe(platform::AppEvent event,
                                                        std::function<void()> handler) {
    ObserverToken token = next_++;
    observers_[token] = {event, std::move(handler)};
    return token;
}

void FakeApplication::removeObserver(ObserverToken token) { observers_.erase(token); }

void FakeApplication::post(platform::AppEvent event) {
    std::vector<ObserverToken> due;
    for (const auto& [token, entry] : observers_)
        if (entry.first == event) due.push_back(token);
    // Handlers run from a snapshot of tokens, so they may add or remove observers without
    // invalidating the loop. An observer added during the pass first hears the next post.
    for (ObserverToken token : due) {
        auto it = observers_.find(token);
        if (it == observers_.end()) continue; // removed by an earlier handler
        auto handler = it->second.second;    // the handler may remove itself
        handler();
    }
}

size_t FakeApplication::observerCount(platform::AppEvent event) const {
    size_t n = 0;
    for (const auto& [token, entry] : observers_)
        if (entry.first == event) ++n;
    return n;
}

const FakeApplication::Window& FakeApplication::win(platform::WindowId w) const {
    static const Window plain;
    auto it = windowKinds.find(w);
    return it == windowKinds.end() ? plain : it->second;
}

void FakeApplication::terminate() {
    ++terminateRequests;
    actions.push_back("terminate");
    // A refused quit still shows in the count and in actions; without a delegate the quit always
    // goes through.
    if (delegate && !delegate->applicationShouldTerminate()) return;
    if (delegate) delegate->applicationWillTerminate();
    terminated = true;
}

} // namespace qmtest
