#pragma once
// A process-wide setting that is set at launch (or by a test) and read from
// any thread: reads return a copy taken under a lock, so a hook replaced while
// an upload runs is never seen half-written.
#include <concepts>
#include <mutex>
#include <utility>

template <class T> class SharedSetting {
public:
    SharedSetting() = default;
    explicit SharedSetting(T initial) : value_(std::move(initial)) {}
    SharedSetting(const SharedSetting&) = delete;
    SharedSetting& operator=(const SharedSetting&) = delete;

    // Takes a T or anything that converts to one (a lambda for a hook).
    template <class U>
    requires std::convertible_to<U, T> SharedSetting& operator=(U&& value) {
        T v(std::forward<U>(value));
        std::lock_guard lock(mutex_);
        value_ = std::move(v);
        return *this;
    }
    // Back to an empty value (an unset hook).
    void reset() { *this = T{}; }
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};
