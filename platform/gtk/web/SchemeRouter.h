#pragma once
// Custom schemes and downloads on the shared WebKit context, routed to the
// GtkWebView that asked. Internal to the GTK web layer.
#include "platform/web/SchemeHandler.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace platform::gtk {

class GtkWebView;

// One request from a page. Answers from any thread are carried to the main
// thread; the first answer wins, and nothing is sent once stopped.
class GtkSchemeTask final : public platform::SchemeTask, public std::enable_shared_from_this<GtkSchemeTask> {
public:
    GtkSchemeTask(WebKitURISchemeRequest* request, SchemeRequest info);
    ~GtkSchemeTask() override;

    const SchemeRequest& request() const override { return info_; }
    void respond(SchemeResponse response) override;
    void fail(SchemeError error) override;
    bool isStopped() const override { return stopped_.load(); }
    std::uint64_t id() const override { return id_; }

    // Marks the task stopped; true when it had not been answered yet (the
    // handler is then told).
    bool markStopped();
    bool answered() const { return claimed_.load(); }

private:
    bool claim();
    void finishOnMain(std::function<void(WebKitURISchemeRequest*)> finish);
    WebKitURISchemeRequest* request_;
    SchemeRequest info_;
    std::uint64_t id_;
    std::thread::id webThread_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> claimed_{false};
};

namespace SchemeRouter {

// Registers `scheme` on the shared context once (and on its security
// manager as CORS-enabled and secure as asked; the first view to name a
// scheme decides those two for the process). Main thread.
void ensureScheme(const std::string& scheme, bool corsEnabled, bool secure);
// Connects the shared network session's downloads once. Main thread.
void ensureDownloads();

} // namespace SchemeRouter

} // namespace platform::gtk
