/*
 * Carries group, document and thumbnail work from the calling threads into one hidden web page.
 * Public calls put a job on the main queue, where the first job makes the view, and jobs wait in
 * pending_ until the page has loaded. Each job then writes a JSON payload and calls the page, and
 * the answers decide which ids enter the published sets. Document uploads form a chain: a file is
 * read and hashed on a utility queue, sent from the main queue, and its answer starts the next.
 * The view, ready_ and pending_ belong to the main queue, while thumbLock_ guards both sets.
 */
#include "app/accounts/sync/bridge/GroupSyncBridge.h"

#include "app/accounts/QmrAccount.h"
#include "app/support/EngineLocators.h"
#include "app/support/LibrarySync.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/SystemLog.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Digest.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/url/UrlComponents.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace {

// Guards groupSyncWebViews, because the setter may run on another thread than the main-queue job
// that reads the factory in ensureLoaded.
std::mutex groupSyncWebViewsLock;
std::shared_ptr<platform::WebViewFactory> groupSyncWebViews;

// The JSON text of a payload; nothing when it cannot be written (text that
// is not UTF-8).
std::optional<std::string> groupSyncPayloadText(const nlohmann::json &payload) {
    // dump() throws on text that is not valid UTF-8, which a file name or a group name can
    // contain. Catching it here turns such a payload into "nothing to send", so no exception
    // escapes from a queued job.
    try {
        return payload.dump();
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

// The __qmrPublishDoc payload of a member, or nothing when the file cannot be
// read, is empty, is over the limit or no longer has the content its id
// names. Runs on a utility queue.
std::optional<std::string> groupSyncDocPayload(const GroupSyncBridge::Member &member,
                                               const std::string &code, const std::string &lib) {
    const auto &[path, id] = member;
    // The limit goes into the read itself, so a file over kMaxDocumentBytes comes back without
    // bytes. An empty file is refused as well, and neither reaches the hash or the page.
    auto read = platform::FileIO::readFile(path, GroupSyncBridge::kMaxDocumentBytes);
    if (!read.bytes || read.bytes->empty())
        return std::nullopt;
    // The id is the hash of the content, so a file edited since its id was taken no longer
    // matches. Sending it would store the new bytes under the old content's id.
    if ("doc:sha256:" + platform::crypto::sha256Hex(*read.bytes) != id)
        return std::nullopt;
    // Bytes that do not open as a PDF are still sent, with 0 pages; only the size and hash checks
    // above can refuse a file.
    int pages = 0;
    if (auto opened = platform::pdf::PdfDocument::openBytes(*read.bytes); opened.document)
        pages = opened.document->pageCount();
    std::string name = std::filesystem::path(path).filename().string();
    std::string b64 = platform::crypto::base64Encode(*read.bytes);
    // Frees the raw bytes before the JSON text is built, since the encoded copy is larger still: a
    // file of 31457280 bytes becomes 41943040 characters.
    read.bytes.reset();
    return groupSyncPayloadText({{"id", id},
                                 {"name", name},
                                 {"pages", pages},
                                 {"b64", std::move(b64)},
                                 {"code", code},
                                 {"lib", lib}});
}

// What an answer says, for the log: a string as it is, anything else as JSON.
std::string groupSyncAnswerText(const nlohmann::json &value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace

std::shared_ptr<GroupSyncBridge> GroupSyncBridge::shared() {
    // The null factory makes ensureLoaded fall back to the one from useWebViews. The bridge has to
    // be owned by a shared_ptr: without an owner weak_from_this() is empty and each queued job
    // would be dropped.
    static std::shared_ptr<GroupSyncBridge> bridge = std::make_shared<GroupSyncBridge>(nullptr);
    return bridge;
}

void GroupSyncBridge::useWebViews(std::shared_ptr<platform::WebViewFactory> webViews) {
    std::lock_guard lock(groupSyncWebViewsLock);
    groupSyncWebViews = std::move(webViews);
}

GroupSyncBridge::GroupSyncBridge(std::shared_ptr<platform::WebViewFactory> webViews,
                                 std::string pagePath, LogSink log)
    : webViews_(std::move(webViews)), pagePath_(std::move(pagePath)), log_(std::move(log)) {}

std::string GroupSyncBridge::pageAddress(const std::string &pagePath,
                                         const std::string &syncOrigin) {
    std::string address = platform::fileURLForPath(pagePath);
    if (!syncOrigin.empty())
        address += "?sync=" + platform::percentEncodeQueryPart(syncOrigin);
    return address;
}

void GroupSyncBridge::log(const std::string &line) const {
    if (log_)
        log_(line);
    else
        platform::SystemLog::write(line);
}

// --- the published sets

bool GroupSyncBridge::thumbAlreadyPublished(const std::string &id) {
    // thumbLock_ covers publishedDocs_ too, despite its name. These four methods may be called
    // from any thread while answers on the main queue add to the sets.
    std::lock_guard lock(thumbLock_);
    return publishedThumbs_.count(id) > 0;
}

bool GroupSyncBridge::docAlreadyPublished(const std::string &id) {
    std::lock_guard lock(thumbLock_);
    return publishedDocs_.count(id) > 0;
}

void GroupSyncBridge::markThumbPublished(const std::vector<std::string> &ids) {
    std::lock_guard lock(thumbLock_);
    publishedThumbs_.insert(ids.begin(), ids.end());
}

void GroupSyncBridge::markDocPublished(const std::vector<std::string> &ids) {
    std::lock_guard lock(thumbLock_);
    publishedDocs_.insert(ids.begin(), ids.end());
}

// --- queuing

void GroupSyncBridge::write(const std::string &name, const std::vector<std::string> &ids,
                            const std::string &code, const std::string &lib,
                            const std::string &groupId, bool deleted) {
    if (!qmrLibrarySyncOn())
        return;
    // The job copies its arguments, because the caller's references may be gone by the time the
    // main queue runs it. It receives the bridge as a parameter and so holds no pointer to it.
    enqueue([=](GroupSyncBridge &self) { self.run(name, ids, code, lib, groupId, deleted); });
}

void GroupSyncBridge::publishDocs(const std::vector<Member> &members, const std::string &code,
                                  const std::string &lib) {
    if (!qmrLibrarySyncOn())
        return;
    std::vector<Member> remaining;
    {
        // The lock is held just for the filtering and released before the job is queued. Ids enter
        // this set when the library reports them as held or accepts their upload, so an id whose
        // upload failed passes the filter again next time.
        std::lock_guard lock(thumbLock_);
        for (const auto &member : members)
            if (!publishedDocs_.count(member.second))
                remaining.push_back(member);
    }
    if (remaining.empty())
        return;
    enqueue([=](GroupSyncBridge &self) { self.runDocs(remaining, code, lib); });
}

void GroupSyncBridge::publishThumbs(const std::vector<ThumbItem> &items, const std::string &code,
                                    const std::string &lib) {
    if (!qmrLibrarySyncOn() || items.empty())
        return;
    enqueue([=](GroupSyncBridge &self) { self.runThumbs(items, code, lib); });
}

void GroupSyncBridge::enqueue(Job job) {
    // Queued work holds the bridge weakly at both stages, on the main queue and in pending_, so
    // waiting jobs do not keep a discarded bridge alive. The hop is made even for calls from the
    // main thread, which keeps jobs in the order they were queued.
    std::weak_ptr<GroupSyncBridge> weak = weak_from_this();
    platform::Dispatch::main()->async([weak, job = std::move(job)] {
        auto self = weak.lock();
        if (!self)
            return;
        // Must come before the ready_ check: it is what creates the view and starts the load that
        // later sets ready_.
        self->ensureLoaded();
        if (self->ready_) {
            job(*self);
            return;
        }
        self->pending_.push_back([weak, job] {
            if (auto later = weak.lock())
                job(*later);
        });
    });
}

void GroupSyncBridge::ensureLoaded() {
    // One view serves the bridge for good. While web_ is still null, each new job comes through
    // here again, so the first job that finds a factory makes the view.
    if (web_)
        return;
    std::shared_ptr<platform::WebViewFactory> factory = webViews_;
    if (!factory) {
        // Only the pointer is copied under the lock; the view is made after it is released.
        std::lock_guard lock(groupSyncWebViewsLock);
        factory = groupSyncWebViews;
    }
    if (!factory)
        return; // no views yet: the work waits in pending_
    platform::WebViewConfig config;
    config.width = 8;
    config.height = 8;
    config.unprivileged = true;
    web_ = factory->makeWebView(config);
    if (!web_)
        return;
    const std::string page = pagePath_.empty() ? groupWriterHTMLPath() : pagePath_;
    address_ = pageAddress(page, QmrAccount::serviceOrigin(kSyncOriginKey));

    // The page never goes anywhere: the only navigation is its own load.
    web_->setNavigationPolicy([page](const platform::NavigationAction &action) {
        // The query and fragment are cut off before the comparison, because the page's own address
        // carries ?sync=... and would otherwise not equal the plain path. An address that is not a
        // file URL yields no path and is cancelled.
        std::string target = action.url.substr(0, action.url.find_first_of("?#"));
        auto path = platform::pathOfFileURL(target);
        return path && *path == page ? platform::NavigationPolicy::allow
                                     : platform::NavigationPolicy::cancel;
    });
    web_->setNewWindowHandler({});
    std::weak_ptr<GroupSyncBridge> weak = weak_from_this();
    web_->setLoadFinishedHandler([weak](const std::string &) {
        if (auto self = weak.lock())
            self->pageFinishedLoading();
    });
    web_->setLoadFailedHandler([weak](const std::string &, const std::string &error) {
        if (auto self = weak.lock())
            self->log("Quillmar group sync: the group-writer page did not load: " + error);
    });
    // A page whose process ended is blank: load it again and let new work
    // wait for it.
    web_->setWebProcessTerminatedHandler([weak] {
        auto self = weak.lock();
        if (!self || !self->web_)
            return;
        // ready_ has to fall before the reload starts, so that jobs arriving meanwhile go to
        // pending_. The load-finished handler then sets it again and runs them.
        self->ready_ = false;
        self->web_->loadUrl(self->address_);
    });
    web_->loadUrl(address_);
}

void GroupSyncBridge::pageFinishedLoading() {
    ready_ = true;
    // The list is moved out first so the loop walks a vector nothing else can change. clear()
    // follows because a moved-from vector is not guaranteed to be empty, and leftover jobs would
    // run again after a later reload.
    auto jobs = std::move(pending_);
    pending_.clear();
    for (auto &job : jobs)
        job();
}

void GroupSyncBridge::callPage(const std::string &function, const std::string &payload,
                               platform::ScriptCompletion done) {
    // The function name is one of the fixed names used below, while the data travels as an
    // argument. Quotes or line breaks in a group name therefore never become part of the script
    // text.
    web_->callAsyncJavaScript("return await window." + function + "(payload);",
                              nlohmann::json{{"payload", payload}}, std::move(done));
}

// --- the work, on the main thread

void GroupSyncBridge::run(const std::string &name, const std::vector<std::string> &ids,
                          const std::string &code, const std::string &lib,
                          const std::string &groupId, bool deleted) {
    if (!web_)
        return;
    auto payload = groupSyncPayloadText({{"name", name},
                                         {"docs", ids},
                                         {"code", code},
                                         {"lib", lib},
                                         {"groupId", groupId},
                                         {"deleted", deleted}});
    if (!payload)
        return;
    // The answer may arrive after the bridge is gone, so the completion locks a weak pointer
    // first. A group write keeps no record of success; only a failure leaves a trace, in the log.
    std::weak_ptr<GroupSyncBridge> weak = weak_from_this();
    callPage("__qmrWriteGroup", *payload, [weak](const platform::ScriptResult &result) {
        auto self = weak.lock();
        if (self && !result.ok)
            self->log("Quillmar group sync error: " + result.error);
    });
}

void GroupSyncBridge::runDocs(const std::vector<Member> &members, const std::string &code,
                              const std::string &lib) {
    if (!web_)
        return;
    std::vector<std::string> ids;
    for (const auto &member : members)
        ids.push_back(member.second);
    auto payload = groupSyncPayloadText({{"ids", ids}, {"lib", lib}});
    if (!payload)
        return;
    std::weak_ptr<GroupSyncBridge> weak = weak_from_this();
    callPage("__qmrMissingDocs", *payload,
             [weak, members, code, lib](const platform::ScriptResult &result) {
                 auto self = weak.lock();
                 if (!self)
                     return;
                 // An answer that is not a list says nothing about what the
                 // library holds: it fails like a failed call.
                 if (!result.ok || !result.value.is_array()) {
                     self->log("Quillmar member sync: library read failed");
                     return;
                 }
                 // Members are sorted by looking each one up in the answer, so an id the page
                 // names without being asked is ignored. If a, b and c were asked and the answer
                 // lists b and x, then b is uploaded and a and c are marked as held.
                 std::set<std::string> missing;
                 for (const auto &element : result.value)
                     if (element.is_string())
                         missing.insert(element.get<std::string>());
                 std::vector<std::string> held;
                 std::vector<Member> upload;
                 for (const auto &member : members) {
                     if (missing.count(member.second))
                         upload.push_back(member);
                     else
                         held.push_back(member.second);
                 }
                 self->markDocPublished(held);
                 self->uploadNextDoc(std::move(upload), code, lib);
             });
}

// Sends the first member and calls itself with the rest, ending on an empty list. Since the next
// step starts from the answer to the current one, a single encoded document is in memory per
// chain, and a failed or skipped member does not stop those after it.
void GroupSyncBridge::uploadNextDoc(std::vector<Member> remaining, const std::string &code,
                                    const std::string &lib) {
    if (remaining.empty())
        return;
    std::weak_ptr<GroupSyncBridge> weak = weak_from_this();
    platform::Dispatch::global(platform::QoS::Utility)
        ->async([weak, remaining = std::move(remaining), code, lib]() mutable {
            // Reading, hashing and encoding up to 30 MiB would stall the main thread, so they run
            // here. The result hops back because web_ may be touched only there.
            auto payload = groupSyncDocPayload(remaining.front(), code, lib);
            platform::Dispatch::main()->async([weak, remaining = std::move(remaining), code, lib,
                                               payload = std::move(payload)]() mutable {
                auto self = weak.lock();
                if (!self)
                    return;
                // The id is copied before the erase, which destroys the entry it refers to; the
                // completion needs it for marking and logging.
                const std::string id = remaining.front().second;
                remaining.erase(remaining.begin());
                if (!payload || !self->web_) {
                    self->uploadNextDoc(std::move(remaining), code, lib);
                    return;
                }
                self->callPage("__qmrPublishDoc", *payload,
                               [weak, id, remaining = std::move(remaining), code,
                                lib](const platform::ScriptResult &result) mutable {
                                   auto self = weak.lock();
                                   if (!self)
                                       return;
                                   if (!result.ok)
                                       self->log("Quillmar member sync error: " + result.error);
                                   else if (result.value == nlohmann::json("ok"))
                                       self->markDocPublished({id});
                                   else
                                       self->log(fmt::format("Quillmar member sync: {} ({})",
                                                             groupSyncAnswerText(result.value),
                                                             id));
                                   self->uploadNextDoc(std::move(remaining), code, lib);
                               });
            });
        });
}

// Sends the batches back to back without waiting for answers, unlike the document chain. With 17
// items start takes the values 0, 8 and 16, and the std::min cuts the last batch to one item.
void GroupSyncBridge::runThumbs(const std::vector<ThumbItem> &items, const std::string &code,
                                const std::string &lib) {
    if (!web_)
        return;
    std::weak_ptr<GroupSyncBridge> weak = weak_from_this();
    for (std::size_t start = 0; start < items.size(); start += kThumbBatch) {
        std::vector<ThumbItem> batch(items.begin() + start,
                                     items.begin() + std::min(items.size(), start + kThumbBatch));
        auto payload = groupSyncPayloadText({{"items", batch}, {"code", code}, {"lib", lib}});
        // Only the batch that cannot be written as JSON is left out; the others still go.
        if (!payload)
            continue;
        // Each completion carries its own batch's ids, so one failed batch leaves the thumbnails
        // of the others marked. An item without an "id" is sent but has nothing to mark.
        std::vector<std::string> ids;
        for (const auto &item : batch)
            if (auto id = item.find("id"); id != item.end())
                ids.push_back(id->second);
        callPage("__qmrPublishThumbs", *payload, [weak, ids](const platform::ScriptResult &result) {
            auto self = weak.lock();
            if (!self)
                return;
            if (!result.ok)
                self->log("Quillmar cover backfill error: " + result.error);
            else
                self->markThumbPublished(ids);
        });
    }
}
