/*
 * Tracks which searches wait for the index queue and whether a rebuild runs, all under one mutex.
 * A search takes a number from nextGeneration, joins the list in enqueue and leaves it in started,
 * while beginRebuild and endRebuild bracket a rebuild. Marking answeredFromScan under the lock
 * keeps enqueue and beginRebuild from both handing out the same search.
 */
#include "app/review/tools/SearchIndexRuns.h"

#include <algorithm>

SearchIndexRuns& SearchIndexRuns::shared() {
    // Not deleted at exit, so a queue thread still running then finds a live object.
    static SearchIndexRuns* runs = new SearchIndexRuns();
    return *runs;
}

long long SearchIndexRuns::nextGeneration(const void* windowKey) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++generations_[windowKey];
}

bool SearchIndexRuns::stale(const IndexedSearch& search) const {
    if (search.window.expired()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = generations_.find(search.windowKey);
    // A window without a number yet has no newer search.
    return it != generations_.end() && it->second != search.generation;
}

bool SearchIndexRuns::enqueue(const std::shared_ptr<IndexedSearch>& search) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(search);
    if (rebuilding_) search->answeredFromScan = true;
    return rebuilding_;
}

void SearchIndexRuns::started(const std::shared_ptr<IndexedSearch>& search) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.erase(std::remove(queued_.begin(), queued_.end(), search), queued_.end());
}

std::vector<std::shared_ptr<IndexedSearch>> SearchIndexRuns::beginRebuild() {
    std::lock_guard<std::mutex> lock(mutex_);
    rebuilding_ = true;
    std::vector<std::shared_ptr<IndexedSearch>> waiting;
    for (const auto& s : queued_) {
        if (s->answeredFromScan) continue;
        s->answeredFromScan = true;
        waiting.push_back(s);
    }
    return waiting;
}

void SearchIndexRuns::endRebuild() {
    std::lock_guard<std::mutex> lock(mutex_);
    rebuilding_ = false;
}

bool SearchIndexRuns::rebuilding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rebuilding_;
}
