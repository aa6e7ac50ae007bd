/*
 * Wraps one WebKitGTK web view: its signals are turned into the platform's plain types, handed to
 * the handlers set on the object, and the answers are given back to WebKit. Page messages pass
 * through a script envelope that names the sending frame, then through deliverMessage, which opens
 * it with the same per-view key. Script calls, snapshots and downloads can finish after the object
 * is gone, so they carry state of their own, and downloads share a flag that tells whether the
 * view still lives. A new load, a stop or a dead web process first stops the view's running scheme
 * tasks.
 */
#include "platform/gtk/web/GtkWebView.h"

#include "platform/ScriptValue.h"
#include "platform/gtk/web/SchemeRouter.h"
#include "platform/gtk/web/SharedWebContext.h"

#include <webkit/webkit.h>

#include <random>
#include <vector>

namespace platform::gtk {

namespace {

// Key under which the WebKit widget points back to its GtkWebView. The pointer holds no reference;
// the destructor clears it, so from then on fromWebKit finds nothing.
const char* kOwnerKey = "qm-web-view";

// WebKit and GLib return null for a missing address, title or message, and building a std::string
// from null is undefined. Null becomes the empty string here.
std::string text(const char* s) { return s ? s : ""; }

// Makes the property name under which a view's frame envelopes travel: the prefix plus 24 hex
// digits, 96 random bits. Each view draws its own in the constructor, and installUserScripts and
// deliverMessage must use the same one.
std::string randomKey() {
    std::random_device device;
    std::uniform_int_distribution<int> hex(0, 15);
    std::string key = "__qmrFrame_";
    for (int i = 0; i < 24; ++i) key += "0123456789abcdef"[hex(device)];
    return key;
}

// Wraps postMessage of one handler in every frame so that each message says
// which frame sent it. Runs at document start, before the page's scripts, and
// gives page script nothing to watch or change: strict mode (no caller or
// arguments of the wrapper), postMessage bound before the page runs, and an
// envelope of prototype-less objects filled by literals, so no getter or
// setter a page defines (on Object.prototype or anywhere) is ever reached.
// The key exists only in this closure.
// The wrapped handler is held by the window: WebKit keeps the handler itself
// but not its script object, and once the collector takes an object nobody
// holds, the next look-up makes a fresh one without the wrapper, whose
// messages then name no frame and are dropped as a subframe's. (A page that
// reports late, on a slow machine, met exactly that.)
std::string frameEnvelopeScript(const std::string& handlerName, const std::string& key) {
    // scriptValue writes the name and the key as script literals, so quotes in them cannot end the
    // string early. The address is read on every send and not once, so one changed within the
    // document goes along with the next message. The symbol property keeps the handler object
    // reachable from the window.
    return "(function(){'use strict';try{var hs=window.webkit&&window.webkit.messageHandlers;"
           "var h=hs&&hs[" + scriptValue(handlerName) + "];if(!h)return;"
           "var post=h.postMessage.bind(h);var main=(window===window.top);var loc=window.location;"
           "var k=" + scriptValue(key) + ";"
           "var send=function(body){var frame={__proto__:null,main:main,url:''+loc.href};"
           "return post({__proto__:null,body:body,[k]:frame});};"
           "Object.defineProperty(h,'postMessage',{__proto__:null,value:send,writable:false,"
           "enumerable:false,configurable:false});"
           "Object.defineProperty(window,Symbol(),{__proto__:null,value:h});}catch(x){}})();";
}

// Turns a script value into JSON. Undefined, null, a value with no JSON form and text that does
// not parse all come out as JSON null, so a caller cannot tell these apart. The parse is told not
// to throw, because this runs inside a GLib callback.
nlohmann::json jsonOf(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return nullptr;
    char* json = jsc_value_to_json(value, 0);
    if (!json) return nullptr;
    nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
    g_free(json);
    return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
}

// Types without a counterpart fall to other, so a type that WebKit adds later needs no change
// here.
NavigationType typeOf(WebKitNavigationType t) {
    switch (t) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::linkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::formSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::backForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::formResubmitted;
    default: return NavigationType::other;
    }
}

// Shared by the navigation policy, the new-window policy and window.open, which pass newWindow to
// say which case it is. A missing request gives an empty address.
NavigationAction actionOf(WebKitNavigationAction* action, bool newWindow) {
    NavigationAction out;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    out.url = request ? text(webkit_uri_request_get_uri(request)) : "";
    out.type = typeOf(webkit_navigation_action_get_navigation_type(action));
    out.userGesture = webkit_navigation_action_is_user_gesture(action);
    out.newWindow = newWindow;
    out.mainFrame = !newWindow;
    return out;
}

// Gives WebKit its answer to a policy decision. decidePolicy must return TRUE after this, since
// the decision has been made.
void apply(WebKitPolicyDecision* decision, NavigationPolicy policy) {
    switch (policy) {
    case NavigationPolicy::allow: webkit_policy_decision_use(decision); break;
    case NavigationPolicy::cancel: webkit_policy_decision_ignore(decision); break;
    case NavigationPolicy::download: webkit_policy_decision_download(decision); break;
    }
}

// WebKit names where an evaluated script's exception was raised at the
// head of its message ("<source>:<line>:<column>: <message>"), but hands a
// rejected promise over as the bare text of its reason. So an async call
// turns an error that knows its place into a text of its own: this mark,
// then JSON of the message, line and source. Both become fields here.
const char* kPlacedErrorMark = "\x01qmr-placed-error\x01";

// Wraps an async script so that failureOf can recover the error's place. The script stands on
// lines of its own, so a closing line comment in it cannot swallow the brace. The inner try covers
// only the building of the text: if String(e) or JSON.stringify throws, placed stays null and the
// first error is thrown on as it was. A thrown string or number has no line and also goes on
// unchanged.
std::string placedErrorGuard(const std::string& script) {
    return std::string("try {\n") + script +
           "\n} catch (e) {\n"
           "  let placed = null;\n"
           "  try {\n"
           "    if (e && typeof e === 'object' && typeof e.line === 'number')\n"
           "      placed = JSON.stringify({m: String(e), l: e.line, s: String(e.sourceURL || '')});\n"
           "  } catch (ignored) {}\n"
           "  if (placed) throw " + scriptValue(kPlacedErrorMark) + " + placed;\n"
           "  throw e;\n"
           "}";
}

// Accepts one to nine decimal digits. The upper bound is what lets failureOf call std::stoi
// without a range error: the largest value, 999999999, fits in a 32-bit int.
bool placedErrorDigits(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The exception's message, line and source from WebKit's error text.
ScriptResult failureOf(const std::string& message) {
    // Starts with the whole text as the error, so a message that matches neither form below is
    // still reported in full, only without line and source.
    ScriptResult out = ScriptResult::failure(message);
    const std::string mark = kPlacedErrorMark;
    // The marked form comes from placedErrorGuard. If the JSON after the mark is broken or has no
    // string "m", the result keeps the raw text, mark included. Line and source are each taken
    // only when they have the right type, so one can be present without the other.
    if (message.rfind(mark, 0) == 0) {
        nlohmann::json placed = nlohmann::json::parse(message.substr(mark.size()), nullptr, false);
        if (placed.is_object() && placed.value("m", nlohmann::json()).is_string()) {
            out.error = placed["m"].get<std::string>();
            const auto& line = placed.value("l", nlohmann::json());
            // Lines must be above 0 and below 2^30. The check is made on the long long, before the
            // cast, so the cast to int cannot lose anything.
            if (line.is_number_integer() && line.get<long long>() > 0 && line.get<long long>() < (1LL << 30))
                out.errorLine = static_cast<int>(line.get<long long>());
            const auto& source = placed.value("s", nlohmann::json());
            if (source.is_string()) out.errorSource = source.get<std::string>();
        }
        return out;
    }
    // "<source>:<line>:<column>: <message>", where the source may hold colons
    // of its own: the first ": " whose head ends in two numbers.
    for (size_t at = message.find(": "); at != std::string::npos; at = message.find(": ", at + 1)) {
        const std::string head = message.substr(0, at);
        const size_t columnColon = head.rfind(':');
        if (columnColon == std::string::npos || !placedErrorDigits(head.substr(columnColon + 1))) continue;
        // If the column's colon is at position 0, the subtraction wraps and the search finds that
        // same colon again. The test for 0 below rejects this, as it rejects an empty source.
        const size_t lineColon = head.rfind(':', columnColon - 1);
        if (lineColon == std::string::npos || lineColon == 0 ||
            !placedErrorDigits(head.substr(lineColon + 1, columnColon - lineColon - 1)))
            continue;
        const std::string source = head.substr(0, lineColon);
        // A source with blanks is taken for prose that happens to end in two numbers: "see a:3:4:
        // x" would give the source "see a" and is passed over.
        if (source.find_first_of(" \t\n") != std::string::npos) continue;
        out.error = message.substr(at + 2);
        out.errorLine = std::stoi(head.substr(lineColon + 1, columnColon - lineColon - 1));
        out.errorSource = source;
        break;
    }
    return out;
}

// A script's completion, kept until WebKit answers (the view may be gone
// by then; the completion still runs).
struct PendingScript {
    ScriptCompletion done;
};

// Common end of both script calls; async must match the call that was started, because each has
// its own finish function. The unique_ptr takes over the PendingScript that the caller allocated
// and frees it on return. Error and value are released before the completion runs, and the
// GtkWebView is not touched, since it may be gone.
void finishScript(GObject* source, GAsyncResult* result, gpointer data, bool async) {
    std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
    GError* error = nullptr;
    JSCValue* value = async ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                  result, &error)
                            : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    ScriptResult outcome;
    if (error) {
        outcome = failureOf(text(error->message));
        g_error_free(error);
    } else {
        outcome = ScriptResult::success(jsonOf(value));
    }
    if (value) g_object_unref(value);
    if (pending->done) pending->done(outcome);
}

// Downloads of every view arrive on the shared network session.
struct DownloadState {
    // Filled in steps: id and address when the download starts, the suggested file name when
    // WebKit asks for a destination.
    DownloadInfo info;
    // The view's own flag, shared. The view's destructor sets it to false, and it outlives the
    // view because this state holds it too.
    std::shared_ptr<bool> alive;
    // Not owned. Read it only after *alive has been found true; the callbacks test in that order.
    GtkWebView* view = nullptr;
    // Empty until a destination has been accepted. downloadFinished reports nothing while it is
    // empty.
    std::string destination;
    // Remembers a failure, because WebKit emits "finished" after "failed" as well and the handlers
    // should hear of one outcome.
    bool failed = false;
    bool refused = false; // cancelled here: no destination was given
};

// Ids start at 1 and are shared by the downloads of every view, so two views never use the same
// one. The counter has no lock and relies on WebKit's signals arriving on the main thread.
std::uint64_t nextDownloadId() {
    static std::uint64_t next = 1;
    return next++;
}

} // namespace

// The static callbacks behind the GObject signals. For the view's signals, data is the GtkWebView
// itself; scriptMessage gets a pair of view and handler name, and the download callbacks after
// downloadStarted get a DownloadState. A cast to the wrong one of these compiles without
// complaint.
struct GtkWebView::Signals {
    static GtkWebView* self(gpointer data) { return static_cast<GtkWebView*>(data); }

    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
        GtkWebView* view = self(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            NavigationAction action = actionOf(webkit_navigation_policy_decision_get_navigation_action(nav), false);
            // The rule for an unprivileged view comes before the navigation handler, so no handler
            // can allow an address that the rule refuses. Without a handler, a navigation that
            // gets past this point is allowed.
            if (view->config_.unprivileged && !unprivilegedMayNavigate(action.url)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            NavigationPolicy policy = view->navigationPolicy_ ? view->navigationPolicy_(action) : NavigationPolicy::allow;
            apply(decision, policy);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // Never a second web view: the handler decides what the address
            // means, and the request itself is refused.
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            NavigationAction action = actionOf(webkit_navigation_policy_decision_get_navigation_action(nav), true);
            // The request is refused before the handler runs, so WebKit has its answer whatever
            // the handler does, even if it loads the address in this same view.
            webkit_policy_decision_ignore(decision);
            if (view->newWindow_) view->newWindow_(action);
            return TRUE;
        }
        // What remains is a response decision. With no handler set, a type WebKit can show is
        // shown and anything else becomes a download, which then arrives at downloadStarted.
        auto* res = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        NavigationResponse response;
        WebKitURIResponse* r = webkit_response_policy_decision_get_response(res);
        response.url = text(webkit_uri_response_get_uri(r));
        response.mimeType = text(webkit_uri_response_get_mime_type(r));
        response.status = static_cast<int>(webkit_uri_response_get_status_code(r));
        response.suggestedFilename = text(webkit_uri_response_get_suggested_filename(r));
        response.mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(res);
        response.canShowMimeType = webkit_response_policy_decision_is_mime_type_supported(res);
        NavigationPolicy policy = view->responsePolicy_
                                      ? view->responsePolicy_(response)
                                      : (response.canShowMimeType ? NavigationPolicy::allow : NavigationPolicy::download);
        apply(decision, policy);
        return TRUE;
    }

    static void loadChanged(WebKitWebView* webkitView, WebKitLoadEvent event, gpointer data) {
        // WebKit also reports a load as finished after it failed, so the finished handler can run
        // after the failed one for the same load.
        if (event != WEBKIT_LOAD_FINISHED) return;
        GtkWebView* view = self(data);
        if (view->loadFinished_) view->loadFinished_(text(webkit_web_view_get_uri(webkitView)));
    }

    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer data) {
        // Our own cancellations (a refused navigation, a new load) are not failures.
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
            return FALSE;
        GtkWebView* view = self(data);
        if (view->loadFailed_) view->loadFailed_(text(uri), text(error ? error->message : nullptr));
        // FALSE leaves the failure to WebKit's default handling as well; the handler above is only
        // told about it.
        return FALSE;
    }

    static void titleChanged(GObject*, GParamSpec*, gpointer data) {
        GtkWebView* view = self(data);
        if (view->titleChanged_) view->titleChanged_(view->title());
    }

    static void terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        GtkWebView* view = self(data);
        // The tasks are stopped before the handler hears of it, so a handler that reloads at once
        // does not find tasks of the dead process still running.
        view->stopTasks();
        if (view->terminated_) view->terminated_();
    }

    static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        GtkWebView* view = self(data);
        ScriptDialog asked;
        asked.message = text(webkit_script_dialog_get_message(dialog));
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT: asked.kind = ScriptDialogKind::alert; break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            asked.kind = ScriptDialogKind::prompt;
            asked.defaultText = text(webkit_script_dialog_prompt_get_default_text(dialog));
            break;
        // Takes the confirm dialog and also the question asked before leaving a page; WebKit
        // accepts the same yes or no for both.
        default: asked.kind = ScriptDialogKind::confirm; break;
        }
        ScriptDialogAnswer answer = view->dialog_ ? view->dialog_(asked) : ScriptDialogAnswer{};
        // An alert needs no answer. A prompt answered without text is left unset, which the page
        // sees as a cancelled prompt, whereas an empty text counts as an answer.
        if (asked.kind == ScriptDialogKind::confirm) {
            webkit_script_dialog_confirm_set_confirmed(dialog, answer.confirmed);
        } else if (asked.kind == ScriptDialogKind::prompt && answer.text) {
            webkit_script_dialog_prompt_set_text(dialog, answer.text->c_str());
        }
        return TRUE; // answered here; WebKit shows nothing of its own
    }

    static gboolean fileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
        GtkWebView* view = self(data);
        if (!view->fileChooser_) {
            webkit_file_chooser_request_cancel(request);
            return TRUE;
        }
        FileChooserRequest asked;
        asked.multiple = webkit_file_chooser_request_get_select_multiple(request);
        // WebKit returns null when the page names no types, and otherwise a list ended by null. An
        // empty mimeTypes therefore means no filter.
        if (const char* const* types = webkit_file_chooser_request_get_mime_types(request))
            for (; *types; ++types) asked.mimeTypes.emplace_back(*types);
        // The answer may come long after this signal has returned, so the request is kept alive by
        // a reference that the reply gives back. The handler must call the reply in the end, with
        // no paths if the user gave up; otherwise the request stays open and is not released.
        g_object_ref(request);
        // Shared by every copy of the reply function. A second call, from whichever copy, does
        // nothing; without this it would answer the request twice and release it twice.
        auto answered = std::make_shared<bool>(false);
        view->fileChooser_(asked, [request, answered](std::optional<std::vector<std::string>> paths) {
            if (*answered) return;
            *answered = true;
            // No value and an empty list both count as a cancel. The pointer list must end in
            // null, and it borrows the strings of paths, which live until the call is over.
            if (paths && !paths->empty()) {
                std::vector<const char*> list;
                for (const auto& p : *paths) list.push_back(p.c_str());
                list.push_back(nullptr);
                webkit_file_chooser_request_select_files(request, list.data());
            } else {
                webkit_file_chooser_request_cancel(request);
            }
            g_object_unref(request);
        });
        return TRUE;
    }

    // window.open() comes here rather than through the new-window policy.
    // A page's print request (window.print) never prints the page's own
    // HTML: a page that offers a print of its document ("__qmrPrint") runs
    // it; any other page prints nothing.
    static gboolean print(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
        // TRUE tells WebKit that the print is dealt with, so no print dialog opens. The result of
        // the script is not waited for.
        static_cast<GtkWebView*>(data)->evaluateJavaScript("if(window.__qmrPrint){__qmrPrint()}");
        return TRUE;
    }
    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        GtkWebView* view = self(data);
        // Returning null means that no view is made for the page, so window.open gives the script
        // null. The handler learns the address and may act on it.
        if (view->newWindow_) view->newWindow_(actionOf(action, true));
        return nullptr;
    }

    // Passes the value on as JSON text. A value without a JSON form is sent as "null", so the
    // handler still runs; g_free accepts null.
    static void scriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
        // The signal detail is the handler name; WebKit passes it through the
        // closure we connected per name.
        auto* entry = static_cast<std::pair<GtkWebView*, std::string>*>(data);
        char* json = value ? jsc_value_to_json(value, 0) : nullptr;
        std::string body = json ? json : "null";
        g_free(json);
        entry->first->deliverMessage(entry->second, body);
    }

    static gboolean decideDestination(WebKitDownload* download, const char* suggested, gpointer data) {
        auto* state = static_cast<DownloadState*>(data);
        state->info.suggestedFilename = text(suggested);
        std::optional<std::string> destination;
        // The flag is tested before the view pointer, which dangles once the view is gone. A
        // download whose view has gone gets no destination and is cancelled below.
        if (*state->alive && state->view->downloads_.decideDestination)
            destination = state->view->downloads_.decideDestination(state->info);
        if (!destination || destination->empty()) {
            // Set before the cancel, because cancelling makes WebKit emit "failed", and
            // downloadFailed must then already know to stay silent.
            state->refused = true;
            webkit_download_cancel(download);
            return TRUE;
        }
        state->destination = *destination;
        // With overwriting off, an existing file at the destination makes the download fail
        // instead of being replaced. The handler has to choose a free name.
        webkit_download_set_allow_overwrite(download, FALSE);
        webkit_download_set_destination(download, destination->c_str());
        return TRUE;
    }

    static void downloadFailed(WebKitDownload*, GError* error, gpointer data) {
        auto* state = static_cast<DownloadState*>(data);
        state->failed = true;
        // A download we cancelled for want of a destination reports nothing.
        if (state->refused) return;
        if (*state->alive && state->view->downloads_.failed)
            state->view->downloads_.failed(state->info, text(error ? error->message : nullptr));
    }

    static void downloadFinished(WebKitDownload*, gpointer data) {
        auto* state = static_cast<DownloadState*>(data);
        if (state->failed || state->refused || state->destination.empty()) return;
        if (*state->alive && state->view->downloads_.finished) state->view->downloads_.finished(state->info, state->destination);
    }

    static void downloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
        WebKitWebView* webkitView = webkit_download_get_web_view(download);
        GtkWebView* view = webkitView ? fromWebKit(webkitView) : nullptr;
        // The network session is shared, so a download may belong to no living GtkWebView. With
        // nobody to ask for a destination, it is cancelled before any state is made.
        if (!view) {
            webkit_download_cancel(download);
            return;
        }
        auto* state = new DownloadState;
        state->view = view;
        state->alive = view->alive_;
        state->info.id = nextDownloadId();
        if (WebKitURIRequest* request = webkit_download_get_request(download))
            state->info.url = text(webkit_uri_request_get_uri(request));
        g_signal_connect(download, "decide-destination", G_CALLBACK(decideDestination), state);
        g_signal_connect(download, "failed", G_CALLBACK(downloadFailed), state);
        g_signal_connect(download, "finished", G_CALLBACK(downloadFinished), state);
        // The state belongs to the download: it is deleted when WebKit drops the download object,
        // after the last signal that could use it. It is not tied to the view, which may go first.
        g_object_weak_ref(G_OBJECT(download), [](gpointer data, GObject*) { delete static_cast<DownloadState*>(data); },
                          state);
    }
};

void SchemeRouter::ensureDownloads() {
    // One connection serves every view, because they share the session. A second one would make
    // two states for each download and ask for its destination twice. It is connected with no
    // data, so no view has to outlive it.
    static bool connected = false;
    if (connected) return;
    connected = true;
    g_signal_connect(sharedNetworkSession(), "download-started",
                     G_CALLBACK(GtkWebView::Signals::downloadStarted), nullptr);
}

// Builds the WebKit view and connects it. The order matters: an unprivileged configuration is
// stripped before its schemes or scripts are used, and the back pointer is set before the signals
// are connected.
GtkWebView::GtkWebView(const WebViewConfig& config)
    : config_(config), frameKey_(randomKey()), alive_(std::make_shared<bool>(true)) {
    if (config_.unprivileged) {
        config_.schemes.clear();
        config_.userScripts.clear();
    }
    // Walks the stripped copy and not the argument, so an unprivileged view registers no schemes.
    // Registration comes before the view exists and so before its first load.
    for (const auto& reg : config_.schemes) SchemeRouter::ensureScheme(reg.scheme, reg.corsEnabled, reg.secure);
    SchemeRouter::ensureDownloads();

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings,
                                                                  config_.javaScriptCanOpenWindowsAutomatically);
    // Only the variable's presence counts, not its value: set to 0, it still turns the inspector
    // on.
    webkit_settings_set_enable_developer_extras(settings, g_getenv("QM_WEB_INSPECTOR") != nullptr);
    // Documents and forms, not animation: pages composited in memory shared
    // with the application, without a GL context of their own, hold a third
    // less and show their first frame sooner (bench/readerview measures both).
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Context, session and content manager can be given only while the view is being constructed,
    // so g_object_new is used in place of later setters. The view takes references of its own, and
    // ours to settings and content are dropped right after.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", sharedWebContext(),
                                         "network-session", sharedNetworkSession(),
                                         "settings", settings, "user-content-manager", content,
                                         nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    // A new widget has a floating reference. Sinking it makes that one ours, so the view survives
    // being taken out of its parent until the destructor lets go.
    g_object_ref_sink(view_);
    g_object_set_data(G_OBJECT(view_), kOwnerKey, this);
    gtk_widget_set_size_request(GTK_WIDGET(view_), config_.width, config_.height);

    // The engine reads key bindings through a hidden text view it keeps as a
    // child; left alone, the menu key and Shift+F10 open that text view's
    // Cut/Copy/Paste menu over the page, which takes the keyboard from the
    // page's own context menu.
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view_)); child;
         child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_TEXT_VIEW(child)) gtk_widget_action_set_enabled(child, "menu.popup", FALSE);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(Signals::titleChanged), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::terminated), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(Signals::scriptDialog), this);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(Signals::fileChooser), this);
    g_signal_connect(view_, "create", G_CALLBACK(Signals::create), this);
    g_signal_connect(view_, "print", G_CALLBACK(Signals::print), this);

    // No message handler exists yet, so this installs just the configured scripts.
    // setScriptMessageHandler installs again and adds the envelopes.
    userScripts_ = config_.userScripts;
    installUserScripts();
}

// The widget can outlive this object, since a parent or a running script call may hold it too.
// Everything that leads back here is therefore cut before our reference is dropped: the flag for
// downloads, the scheme tasks, the signals and the owner pointer.
GtkWebView::~GtkWebView() {
    *alive_ = false;
    stopTasks();
    g_signal_handlers_disconnect_by_data(view_, this);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    // These signals are on the content manager with a pair as their data, so the disconnect by
    // data above does not reach them. Disconnecting by id also frees the pair.
    for (auto& [name, id] : messageSignals_) {
        g_signal_handler_disconnect(content, id);
        webkit_user_content_manager_unregister_script_message_handler(content, name.c_str(), nullptr);
    }
    g_object_set_data(G_OBJECT(view_), kOwnerKey, nullptr);
    webkit_web_view_stop_loading(view_);
    g_object_unref(view_);
}

// Null for a WebKit view that was not made here or whose GtkWebView is being destroyed. Callers
// must check.
GtkWebView* GtkWebView::fromWebKit(WebKitWebView* view) {
    return static_cast<GtkWebView*>(g_object_get_data(G_OBJECT(view), kOwnerKey));
}

GtkWidget* GtkWebView::widget() const { return GTK_WIDGET(view_); }
ViewHandle GtkWebView::nativeView() const { return reinterpret_cast<ViewHandle>(view_); }

void GtkWebView::loadUrl(const std::string& url) {
    // The old page's tasks are stopped before the load begins. In the other order, a task that the
    // new page had already started would be stopped with them.
    stopTasks();
    webkit_web_view_load_uri(view_, url.c_str());
}

void GtkWebView::loadHtml(const std::string& html, const std::string& baseUrl) {
    stopTasks();
    // An empty base address is passed as null, which leaves the document with WebKit's blank base.
    // The text is handed over as a C string and so ends at its first zero byte.
    webkit_web_view_load_html(view_, html.c_str(), baseUrl.empty() ? nullptr : baseUrl.c_str());
}

void GtkWebView::reload() {
    stopTasks();
    webkit_web_view_reload(view_);
}

void GtkWebView::stopLoading() {
    stopTasks();
    webkit_web_view_stop_loading(view_);
}

std::string GtkWebView::url() const { return text(webkit_web_view_get_uri(view_)); }
std::string GtkWebView::title() const { return text(webkit_web_view_get_title(view_)); }
bool GtkWebView::isLoading() const { return webkit_web_view_is_loading(view_); }

// The completion goes on the heap and finishScript takes it back. The script is passed with its
// length, so WebKit does not look for a closing zero byte.
void GtkWebView::evaluateJavaScript(const std::string& script, ScriptCompletion done) {
    auto* pending = new PendingScript{std::move(done)};
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) { finishScript(source, result, data, false); },
        pending);
}

void GtkWebView::callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments, ScriptCompletion done) {
    static const char* kArgs = "__qmrArgs";
    std::string script = asyncCallScript(body, arguments.is_null() ? nlohmann::json::object() : arguments, kArgs);
    // An empty script means that the arguments were refused. The completion then runs at once,
    // before this call returns, and not later from the main loop as it does otherwise.
    if (script.empty()) {
        if (done) done(ScriptResult::failure("the arguments must be an object whose keys are script names"));
        return;
    }
    script = placedErrorGuard(script);
    // Null arguments count as an empty object, as in the script above. Invalid UTF-8 is replaced,
    // because dump would otherwise throw, and a GVariant string has to be valid UTF-8.
    std::string json = arguments.is_null() ? "{}" : arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", kArgs, g_variant_new_string(json.c_str()));
    // The built variant is floating and WebKit takes it over, so it is not released here.
    GVariant* args = g_variant_builder_end(&builder);
    auto* pending = new PendingScript{std::move(done)};
    webkit_web_view_call_async_javascript_function(
        view_, script.c_str(), static_cast<gssize>(script.size()), args, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) { finishScript(source, result, data, true); },
        pending);
}

// Rebuilds the whole script list from messageHandlers_ and userScripts_, since scripts run in the
// order they were added and the envelopes must stay in front. Scripts are injected when a document
// loads, so a page already shown keeps what it had until the next load.
void GtkWebView::installUserScripts() {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    webkit_user_content_manager_remove_all_scripts(content);
    // The frame envelopes first, so pages only ever see the wrapped handlers.
    for (const auto& [name, handler] : messageHandlers_) {
        (void)handler;
        std::string source = frameEnvelopeScript(name, frameKey_);
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    for (const auto& us : userScripts_) {
        WebKitUserScript* script = webkit_user_script_new(
            us.source.c_str(),
            us.mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            us.time == UserScriptTime::documentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                     : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
            nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
}

void GtkWebView::addUserScript(const UserScript& script) {
    userScripts_.push_back(script);
    installUserScripts();
}

void GtkWebView::removeAllUserScripts() {
    // Only the user's scripts go. Installing again puts the envelopes back, without which messages
    // would no longer name their frame.
    userScripts_.clear();
    installUserScripts();
}

// Sets, replaces or, with an empty handler, removes the receiver of one message name.
// messageHandlers_ and messageSignals_ hold the same names at all times, so a known name has a
// signal id to disconnect.
void GtkWebView::setScriptMessageHandler(const std::string& name, std::function<void(const ScriptMessage&)> handler) {
    if (config_.unprivileged) return; // an outside page never reaches us
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    bool known = messageHandlers_.count(name) > 0;
    if (!handler) {
        if (!known) return;
        messageHandlers_.erase(name);
        g_signal_handler_disconnect(content, messageSignals_[name]);
        messageSignals_.erase(name);
        webkit_user_content_manager_unregister_script_message_handler(content, name.c_str(), nullptr);
        // Rebuilds the list without the envelope of the removed name.
        installUserScripts();
        return;
    }
    messageHandlers_[name] = std::move(handler);
    // For a known name, swapping the function is enough: the signal passes the name and
    // deliverMessage looks up the handler on each message. Registering again would deliver every
    // message twice.
    if (known) return;
    webkit_user_content_manager_register_script_message_handler(content, name.c_str(), nullptr);
    // The signal's detail picks one handler: for "log" it is "script-message-received::log".
    std::string signal = "script-message-received::" + name;
    // Owned by the connection. The destroy function below frees it on disconnect, so nothing else
    // may delete it.
    auto* entry = new std::pair<GtkWebView*, std::string>(this, name);
    messageSignals_[name] = g_signal_connect_data(
        content, signal.c_str(), G_CALLBACK(Signals::scriptMessage), entry,
        [](gpointer data, GClosure*) { delete static_cast<std::pair<GtkWebView*, std::string>*>(data); },
        GConnectFlags(0));
    installUserScripts();
}

void GtkWebView::deliverMessage(const std::string& name, const std::string& json) {
    // The name is looked up anew for each message; one whose handler has been removed is dropped.
    auto it = messageHandlers_.find(name);
    if (it == messageHandlers_.end()) return;
    ScriptMessage message;
    message.name = name;
    nlohmann::json posted = nlohmann::json::parse(json, nullptr, false);
    if (posted.is_discarded()) posted = nullptr;
    // Opens the envelope. With key K, {"body":{"a":1},"K":{"main":true,"url":"u"}} gives the body
    // {"a":1}, mainFrame true and frameUrl "u". A message without the key is passed on whole, and
    // its frame fields keep their defaults.
    if (posted.is_object() && posted.contains(frameKey_) && posted[frameKey_].is_object()) {
        const auto& frame = posted[frameKey_];
        message.mainFrame = frame.value("main", false);
        message.frameUrl = frame.value("url", std::string());
        // JSON leaves out a property whose value is undefined, so a page that posted undefined has
        // no body here and the handler gets null.
        message.body = posted.contains("body") ? posted["body"] : nlohmann::json(nullptr);
    } else {
        message.body = posted;
    }
    // The copy keeps the function alive if the handler sets or removes the handler of its own
    // name, which would otherwise destroy it in mid-call.
    auto handler = it->second; // it may replace itself while it runs
    handler(message);
}

// An empty function clears the handler and brings back the default behaviour in Signals. Unlike
// deliverMessage, Signals calls this member and the ones below in place, so a handler has to stay
// set until it returns.
void GtkWebView::setNavigationPolicy(std::function<NavigationPolicy(const NavigationAction&)> policy) {
    navigationPolicy_ = std::move(policy);
}
void GtkWebView::setResponsePolicy(std::function<NavigationPolicy(const NavigationResponse&)> policy) {
    responsePolicy_ = std::move(policy);
}
void GtkWebView::setNewWindowHandler(std::function<void(const NavigationAction&)> handler) {
    newWindow_ = std::move(handler);
}
void GtkWebView::setLoadFinishedHandler(std::function<void(const std::string&)> handler) {
    loadFinished_ = std::move(handler);
}
void GtkWebView::setLoadFailedHandler(std::function<void(const std::string&, const std::string&)> handler) {
    loadFailed_ = std::move(handler);
}
void GtkWebView::setTitleChangedHandler(std::function<void(const std::string&)> handler) {
    titleChanged_ = std::move(handler);
}
void GtkWebView::setWebProcessTerminatedHandler(std::function<void()> handler) { terminated_ = std::move(handler); }
void GtkWebView::setScriptDialogHandler(std::function<ScriptDialogAnswer(const ScriptDialog&)> handler) {
    dialog_ = std::move(handler);
}
void GtkWebView::setFileChooserHandler(std::function<void(const FileChooserRequest&, FileChooserReply)> handler) {
    fileChooser_ = std::move(handler);
}
// The callbacks read these members at each event, so new handlers also serve downloads that are
// already running.
void GtkWebView::setDownloadHandlers(DownloadHandlers handlers) { downloads_ = std::move(handlers); }

// Takes the visible part of the page as PNG. The completion gets either the bytes and an empty
// reason, or no bytes and a reason. It is kept on the heap until WebKit answers and does not need
// the GtkWebView.
void GtkWebView::snapshot(SnapshotCompletion done) {
    auto* pending = new SnapshotCompletion(std::move(done));
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<SnapshotCompletion> done(static_cast<SnapshotCompletion*>(data));
            GError* error = nullptr;
            GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!texture) {
                std::string reason = error ? text(error->message) : "no image";
                if (error) g_error_free(error);
                if (*done) (*done)(std::nullopt, reason);
                return;
            }
            GBytes* png = gdk_texture_save_to_png_bytes(texture);
            g_object_unref(texture);
            gsize size = 0;
            const char* bytes = png ? static_cast<const char*>(g_bytes_get_data(png, &size)) : nullptr;
            std::optional<std::string> out;
            // Copies the bytes out, because the pointer belongs to png and is invalid once that is
            // released.
            if (bytes && size) out = std::string(bytes, size);
            if (png) g_bytes_unref(png);
            if (*done) (*done)(out, out ? std::string() : std::string("no image"));
        },
        pending);
}

// A size request is a minimum: a parent may still give the view more room.
void GtkWebView::setSize(int width, int height) { gtk_widget_set_size_request(GTK_WIDGET(view_), width, height); }

namespace {
// Removes the drop-target controllers of `widget` and of every widget inside
// it, depth first.
void removeDropTargetsBelow(GtkWidget* widget) {
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    // Found first and removed afterwards, because the list is live: removing a controller while
    // counting through it would shift the rest and skip some.
    std::vector<GtkEventController*> drops;
    for (guint i = 0, n = g_list_model_get_n_items(controllers); i < n; ++i) {
        // The list hands out a reference for each item. Drop targets keep theirs until they have
        // been removed below; the others give it back at once.
        auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (GTK_IS_DROP_TARGET(controller) || GTK_IS_DROP_TARGET_ASYNC(controller))
            drops.push_back(controller);
        else
            g_object_unref(controller);
    }
    g_object_unref(controllers);
    for (GtkEventController* controller : drops) {
        gtk_widget_remove_controller(widget, controller);
        g_object_unref(controller);
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        removeDropTargetsBelow(child);
}
} // namespace

// Walks the widgets that exist now. A child or drop target that WebKit adds later is not covered,
// and the call would have to be repeated.
void GtkWebView::removeDropTargets() { removeDropTargetsBelow(GTK_WIDGET(view_)); }

// Holds tasks weakly, so a finished task is not kept alive by this list. Each new task first
// clears out the expired entries, which keeps the list from growing over a long-lived page.
void GtkWebView::trackTask(const std::shared_ptr<GtkSchemeTask>& task) {
    std::erase_if(tasks_, [](const std::weak_ptr<GtkSchemeTask>& t) { return t.expired(); });
    tasks_.push_back(task);
}

void GtkWebView::stopTasks() {
    // The list is moved out first, since a handler's stop may lead back into trackTask or
    // stopTasks and change tasks_ during the loop. A moved-from vector has no promised content,
    // hence the clear.
    auto tasks = std::move(tasks_);
    tasks_.clear();
    for (auto& weak : tasks) {
        auto task = weak.lock();
        // markStopped decides whether stop is called: a task that is gone, or for which it returns
        // false, is skipped.
        if (!task || !task->markStopped()) continue;
        // The scheme is the text before the first colon: "app:/x/y" gives "app". If the
        // configuration has no handler for it, there is nobody to tell.
        std::string scheme = task->request().url.substr(0, task->request().url.find(':'));
        if (auto handler = config_.handlerFor(scheme)) handler->stop(task);
    }
}

} // namespace platform::gtk
