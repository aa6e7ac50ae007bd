#pragma once
// Group sync's way to the online library. The library's own logic lives in
// the group-writer page (engine/vendor/pdfjs/groupwriter.html), which the
// bridge loads into one hidden web view and drives through four page
// functions: __qmrWriteGroup, __qmrMissingDocs, __qmrPublishDoc and
// __qmrPublishThumbs. Each call passes one argument, `payload`, the JSON text
// of the call's values.
//
// Work arrives from any thread, hops to the main queue and waits there until
// the page has loaded; documents go up one at a time; and the bridge
// remembers, for the life of the process, which documents the library holds
// and whose thumbnails it took, so they are not sent again while the
// application runs.
//
// The view is as plain as a view gets: 8 by 8 points, never placed in a
// window, no user scripts, no message handlers, no scheme of ours, and no
// navigation but to the page itself. The page learns the sync service's
// origin (the "syncServiceOrigin" setting: https, or http on a loopback host)
// from the query item "sync" of its own address and connects nowhere else.
#include "platform/web/WebView.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class GroupSyncBridge : public std::enable_shared_from_this<GroupSyncBridge> {
public:
    using Member = std::pair<std::string, std::string>;   // path, document id
    using ThumbItem = std::map<std::string, std::string>; // "id", "b64"
    using LogSink = std::function<void(const std::string &)>;

    // The largest document that goes up (30 MiB).
    static constexpr std::uint64_t kMaxDocumentBytes = 31457280;
    // Thumbnails per page call.
    static constexpr std::size_t kThumbBatch = 8;
    // The deployment setting that names the sync service.
    static constexpr const char *kSyncOriginKey = "syncServiceOrigin";

    // The one bridge of the application. Its web views come from the factory
    // given to useWebViews (the application hands in the toolkit's at start);
    // until then work waits.
    static std::shared_ptr<GroupSyncBridge> shared();
    static void useWebViews(std::shared_ptr<platform::WebViewFactory> webViews);

    // A bridge of its own (tests): its views from `webViews`, the page at
    // `pagePath` (empty: groupWriterHTMLPath()), log lines to `log` (empty:
    // the system log).
    explicit GroupSyncBridge(std::shared_ptr<platform::WebViewFactory> webViews,
                             std::string pagePath = {}, LogSink log = {});

    // Callable from any thread; each returns at once and does nothing when
    // library sync is switched off.
    void write(const std::string &name, const std::vector<std::string> &ids,
               const std::string &code, const std::string &lib, const std::string &groupId,
               bool deleted);
    // Members the library is known to hold are dropped first; a missing-
    // documents query covers the rest and the missing ones are uploaded.
    void publishDocs(const std::vector<Member> &members, const std::string &code,
                     const std::string &lib);
    // In batches of kThumbBatch; the caller leaves out ids already published.
    void publishThumbs(const std::vector<ThumbItem> &items, const std::string &code,
                       const std::string &lib);

    bool thumbAlreadyPublished(const std::string &id);
    bool docAlreadyPublished(const std::string &id);
    void markThumbPublished(const std::vector<std::string> &ids);
    void markDocPublished(const std::vector<std::string> &ids);

    // The page finished loading: it is ready, and the waiting work runs in
    // the order it came.
    void pageFinishedLoading();

    // The address the page is loaded from: its file URL, with the sync
    // origin as the query item "sync" when there is one.
    static std::string pageAddress(const std::string &pagePath, const std::string &syncOrigin);

private:
    using Job = std::function<void(GroupSyncBridge &)>;

    void enqueue(Job job);
    void ensureLoaded();
    void callPage(const std::string &function, const std::string &payload,
                  platform::ScriptCompletion done);
    void run(const std::string &name, const std::vector<std::string> &ids, const std::string &code,
             const std::string &lib, const std::string &groupId, bool deleted);
    void runDocs(const std::vector<Member> &members, const std::string &code,
                 const std::string &lib);
    void uploadNextDoc(std::vector<Member> remaining, const std::string &code,
                       const std::string &lib);
    void runThumbs(const std::vector<ThumbItem> &items, const std::string &code,
                   const std::string &lib);
    void log(const std::string &line) const;

    std::shared_ptr<platform::WebViewFactory> webViews_; // null: the shared factory
    std::string pagePath_;
    LogSink log_;

    // Main thread only.
    std::shared_ptr<platform::WebView> web_;
    bool ready_ = false;
    std::vector<std::function<void()>> pending_;
    std::string address_; // where the page was loaded from

    // Guarded by thumbLock_.
    std::set<std::string> publishedThumbs_;
    std::mutex thumbLock_;
    std::set<std::string> publishedDocs_;
};
