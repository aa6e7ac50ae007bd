#include "platform/Semaphore.h"

namespace platform {

// Notified under the lock: a waiter may destroy the semaphore as soon as it
// has taken the count (runAndWait keeps it on the waiter's stack), so the
// signaller must not touch the condition variable after the waiter can see
// the count.
void Semaphore::signal() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_one();
}

void Semaphore::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return count_ > 0; });
    --count_;
}

bool Semaphore::wait(Duration timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return count_ > 0; })) return false;
    --count_;
    return true;
}

} // namespace platform
