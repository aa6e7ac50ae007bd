#pragma once
// A map of fixed capacity that forgets its least recently used entry to make
// room: for caches whose keys come from outside (typed queries, patterns) and
// would otherwise grow for as long as the process runs.
//
// Not thread-safe: callers that share one guard it themselves.
#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace platform {

template <class Key, class Value> class LruCache {
public:
    // A capacity of 0 is taken as 1: the cache always keeps the latest entry.
    explicit LruCache(size_t capacity) : capacity_(capacity ? capacity : 1) {}

    // The value kept for `key`, which becomes the most recently used; none
    // when it is not kept (never stored, or forgotten to make room).
    std::optional<Value> get(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    // Keeps `value` for `key` as the most recently used, replacing what was
    // kept for it; forgets the least recently used entry when full.
    void put(const Key& key, Value value) {
        if (auto it = index_.find(key); it != index_.end()) {
            it->second->second = std::move(value);
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        if (index_.size() >= capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(key, std::move(value));
        index_.emplace(key, order_.begin());
    }

    size_t size() const { return index_.size(); }
    size_t capacity() const { return capacity_; }

private:
    using Entry = std::pair<Key, Value>;
    size_t capacity_;
    std::list<Entry> order_; // most recently used first
    std::unordered_map<Key, typename std::list<Entry>::iterator> index_;
};

} // namespace platform
