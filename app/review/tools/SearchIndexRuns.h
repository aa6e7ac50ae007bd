#pragma once
// Who waits on the shared search index. A rebuild of the index can take
// minutes, so searches are not queued behind it: a search that arrives while
// one runs (or that was waiting its turn when one began) is answered at once
// from a direct scan and gets its indexed answer once the rebuild ended. Each
// window's searches are numbered, so that a newer search of a window (the
// panel's Stop is an empty one) stops that window's running rebuild between
// two files and skips its older searches still waiting.
//
// Thread-safe: the main thread adds searches, the index queue runs them.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ReviewWC;
namespace platform {
class WebView;
}

struct IndexedSearch {
    std::weak_ptr<ReviewWC> window;
    std::weak_ptr<platform::WebView> page;
    const void* windowKey = nullptr; // the window's identity, also once it is gone
    long long generation = 0;        // its number among the window's searches
    std::string q, mode;
    std::vector<std::string> dirs, files;
    bool answeredFromScan = false;   // the direct scan's answer is on its way
};

class SearchIndexRuns {
public:
    static SearchIndexRuns& shared();

    // Numbers a new search of the window; every older one of it is stale from now.
    long long nextGeneration(const void* windowKey);
    // A search of the window is stale: the window is gone or a newer search
    // of it came.
    bool stale(const IndexedSearch& search) const;

    // A search about to be queued on the index queue. Answers true when a
    // rebuild is running: the caller answers it from a direct scan now.
    bool enqueue(const std::shared_ptr<IndexedSearch>& search);
    // Its turn on the index queue came.
    void started(const std::shared_ptr<IndexedSearch>& search);
    // A rebuild begins on the index queue: answers the queued searches not
    // yet answered, which the caller answers from direct scans.
    std::vector<std::shared_ptr<IndexedSearch>> beginRebuild();
    void endRebuild();
    bool rebuilding() const;

private:
    mutable std::mutex mutex_;
    std::map<const void*, long long> generations_;
    std::vector<std::shared_ptr<IndexedSearch>> queued_;
    bool rebuilding_ = false;
};
