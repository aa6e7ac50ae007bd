/*
 * Answers WebKit's custom-scheme requests through the handler that the requesting view's
 * configuration names. One callback serves every registered scheme: it copies the request into a
 * SchemeRequest, wraps it in a task and starts the handler. The handler may answer from another
 * thread; the task then carries the answer back to the thread that created it. Two atomic flags,
 * claimed and stopped, settle races between answers and a stop, so at most one answer reaches
 * WebKit.
 */
#include "platform/gtk/web/SchemeRouter.h"

#include "platform/gtk/ToolkitThread.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/gtk/web/SharedWebContext.h"

#include <webkit/webkit.h>

#include <map>
#include <set>
#include <strings.h>

namespace platform::gtk {

// Takes its own reference on the request, so an answer can come long after the scheme callback has
// returned. The constructing thread is recorded as the one where WebKit objects are touched.
GtkSchemeTask::GtkSchemeTask(WebKitURISchemeRequest* request, SchemeRequest info)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), info_(std::move(info)),
      id_(nextSchemeTaskId()), webThread_(std::this_thread::get_id()) {}

GtkSchemeTask::~GtkSchemeTask() {
    // The last reference may go on a handler's worker; WebKit objects are
    // released on WebKit's thread, which made this task.
    WebKitURISchemeRequest* request = request_;
    runOnToolkitThread(webThread_, [request] { g_object_unref(request); });
}

// Decides which answer counts: the exchange succeeds for one caller only, so a second respond or
// fail does nothing, and neither does one after a stop.
bool GtkSchemeTask::claim() {
    if (stopped_.load()) return false;
    bool expected = false;
    return claimed_.compare_exchange_strong(expected, true);
}

// True means no answer had been claimed yet. False does not mean the answer arrived: one still on
// its way is dropped by the check in finishOnMain.
bool GtkSchemeTask::markStopped() {
    stopped_.store(true);
    return !claimed_.load();
}

// The captured self keeps the task, and with it the request, alive until the closure has run.
void GtkSchemeTask::finishOnMain(std::function<void(WebKitURISchemeRequest*)> finish) {
    auto self = shared_from_this();
    runOnToolkitThread(webThread_, [self, finish = std::move(finish)] {
        // A stop that came while the answer travelled wins.
        if (self->stopped_.load()) return;
        finish(self->request_);
    });
}

void GtkSchemeTask::respond(SchemeResponse response) {
    if (!claim()) return;
    // std::function needs a copyable closure, so the response moves behind a shared pointer;
    // copies of the closure then share one body.
    auto shared = std::make_shared<SchemeResponse>(std::move(response));
    finishOnMain([shared](WebKitURISchemeRequest* request) {
        std::string& body = shared->body;
        // The bytes stay in the response until the stream is done with them
        // (a document is not copied once more on its way to the page).
        GBytes* bytes = g_bytes_new_with_free_func(
            body.data(), body.size(),
            [](gpointer keep) { delete static_cast<std::shared_ptr<SchemeResponse>*>(keep); },
            new std::shared_ptr<SchemeResponse>(shared));
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* reply =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
        webkit_uri_scheme_response_set_status(reply, static_cast<guint>(shared->status), nullptr);
        std::string contentType = shared->contentType;
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : shared->headers) {
            // A Content-Type in the header list beats the contentType field, whatever its letter
            // case. With the field "text/html" and a header "content-type: text/plain", the reply
            // is text/plain and no second header is added below.
            if (strcasecmp(name.c_str(), "Content-Type") == 0) contentType = value;
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        if (!contentType.empty()) {
            webkit_uri_scheme_response_set_content_type(reply, contentType.c_str());
            if (!soup_message_headers_get_one(headers, "Content-Type"))
                soup_message_headers_append(headers, "Content-Type", contentType.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(reply, headers); // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, reply);
        // These drop only the local references; what WebKit still needs, it holds itself.
        g_object_unref(reply);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    });
}

void GtkSchemeTask::fail(SchemeError error) {
    if (!claim()) return;
    auto shared = std::make_shared<SchemeError>(std::move(error));
    finishOnMain([shared](WebKitURISchemeRequest* request) {
        // Without a message the text is built from domain and code, as in "qm.scheme error 1".
        std::string message = shared->message.empty()
                                  ? shared->domain + " error " + std::to_string(shared->code)
                                  : shared->message;
        GError* gerror =
            g_error_new_literal(g_quark_from_string(shared->domain.c_str()), shared->code, message.c_str());
        webkit_uri_scheme_request_finish_error(request, gerror);
        g_error_free(gerror);
    });
}

namespace SchemeRouter {

namespace {

void startRequest(WebKitURISchemeRequest* request, gpointer) {
    SchemeRequest info;
    info.url = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    info.method = method ? method : "GET";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) info.headers.emplace_back(name, value);
    }
    WebKitWebView* webkitView = webkit_uri_scheme_request_get_web_view(request);
    // A request may have no view, or one that no GtkWebView owns; both end in the missing-handler
    // failure below.
    GtkWebView* view = webkitView ? GtkWebView::fromWebKit(webkitView) : nullptr;
    if (view) {
        const char* current = webkit_web_view_get_uri(webkitView);
        info.viewUrl = current ? current : "";
    }
    const char* scheme = webkit_uri_scheme_request_get_scheme(request);
    auto handler = view ? view->config().handlerFor(scheme ? scheme : "") : nullptr;
    // The task is made even when no handler exists, so the failure takes the same path as any
    // other. info is moved here and is not to be read afterwards.
    auto task = std::make_shared<GtkSchemeTask>(request, std::move(info));
    if (!handler) {
        task->fail({"qm.scheme", 1, "no handler for this scheme in this view"});
        return;
    }
    // Tracking comes before the start, so a stop that arrives while the handler is still starting
    // already finds the task.
    view->trackTask(task);
    handler->start(task);
}

} // namespace

// Registers each scheme once per process on the shared context. The first call fixes the flags:
// after a call with secure false, a later one with secure true for the same scheme returns early
// and changes nothing.
void ensureScheme(const std::string& scheme, bool corsEnabled, bool secure) {
    static std::set<std::string> registered;
    if (!registered.insert(scheme).second) return;
    WebKitWebContext *context = sharedWebContext();
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), startRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    if (corsEnabled) webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    if (secure) webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

} // namespace SchemeRouter

} // namespace platform::gtk
