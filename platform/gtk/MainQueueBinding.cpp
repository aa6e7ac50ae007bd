#include "platform/gtk/MainQueueBinding.h"

#include "platform/ThreadDispatcher.h"

#include <glib.h>

#include <atomic>
#include <memory>

namespace platform::gtk {
namespace {

// One drain is enough for any number of jobs posted before it runs, so posts
// that find a drain already scheduled do not schedule another.
struct Binding {
    std::weak_ptr<MainQueue> queue;
    std::atomic<bool> scheduled{false};
};

std::shared_ptr<Binding>& current() {
    static std::shared_ptr<Binding> binding;
    return binding;
}

gboolean drainOnce(gpointer data) {
    auto* holder = static_cast<std::shared_ptr<Binding>*>(data);
    (*holder)->scheduled = false;
    if (auto q = (*holder)->queue.lock()) q->drain();
    return G_SOURCE_REMOVE;
}

void scheduleDrain(const std::shared_ptr<Binding>& binding) {
    if (binding->scheduled.exchange(true)) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, drainOnce, new std::shared_ptr<Binding>(binding),
                    [](gpointer p) { delete static_cast<std::shared_ptr<Binding>*>(p); });
}

} // namespace

bool bindMainQueue() {
    auto* threaded = dynamic_cast<ThreadDispatcher*>(&Dispatch::current());
    if (!threaded) return false;
    auto queue = threaded->mainQueue();
    auto binding = std::make_shared<Binding>();
    binding->queue = queue;
    current() = binding;
    queue->setWaker([weak = std::weak_ptr<Binding>(binding)] {
        if (auto b = weak.lock()) scheduleDrain(b);
    });
    scheduleDrain(binding); // jobs posted before the binding
    return true;
}

void unbindMainQueue() {
    auto& binding = current();
    if (!binding) return;
    if (auto q = binding->queue.lock()) q->setWaker(nullptr);
    binding.reset();
}

} // namespace platform::gtk
