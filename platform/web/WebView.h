#pragma once
// A web view as core code sees it. The GTK layer implements it over WebKit
// (platform/gtk/web/GtkWebView.h); tests use qmtest::FakeWebView, which
// records what core code asks and lets the test play the page's part.
//
// Every member is called on the main thread, and every callback runs on the
// main thread. Handlers are plain callbacks: one per kind, a later set
// replaces the earlier one, an empty function removes it. A handler that
// must not keep its owner alive captures a weak reference.
#include "platform/web/UserScript.h"
#include "platform/web/WebViewConfig.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// An opaque native view (a widget in the GTK layer); 0 is none.
using ViewHandle = std::uintptr_t;

enum class NavigationType { linkActivated, formSubmitted, backForward, reload, formResubmitted, other };
enum class NavigationPolicy { allow, cancel, download };

// A navigation the page (or core code) started.
struct NavigationAction {
    std::string url; // empty when the request has no address
    NavigationType type = NavigationType::other;
    // It navigates the main frame. WebKitGTK does not say which frame a
    // navigation targets, so there every navigation reports true.
    bool mainFrame = true;
    bool newWindow = false; // it asks for a new window (target "_blank", window.open)
    // The engine already wants it saved rather than shown (a download
    // attribute on the link).
    bool shouldDownload = false;
    bool userGesture = false;
};

// A response about to be shown in a frame.
struct NavigationResponse {
    std::string url;
    std::string mimeType;
    int status = 0;
    bool mainFrame = true;
    bool canShowMimeType = true; // the view can display the type itself
    std::string suggestedFilename;
};

// A message a page posted to window.webkit.messageHandlers.<name>.
struct ScriptMessage {
    std::string name;
    nlohmann::json body; // the posted value as JSON (undefined arrives as null)
    // Whether the main frame posted it, and the poster's address. A message
    // whose frame cannot be told apart counts as not from the main frame,
    // with an empty address.
    bool mainFrame = false;
    std::string frameUrl;
};

// The outcome of a script: the result as JSON, or the error text.
struct ScriptResult {
    bool ok = false;
    nlohmann::json value; // null when the script gave undefined or nothing
    std::string error;    // set when !ok: the exception's message
    // Where the exception was raised, when the engine says: its 1-based line
    // (0 when unknown) and the address of the script or page (empty when
    // unknown). A line in the script handed to the view counts the lines the
    // view wraps around it.
    int errorLine = 0;
    std::string errorSource;

    static ScriptResult success(nlohmann::json v) { return {true, std::move(v), {}}; }
    static ScriptResult failure(std::string e) { return {false, nullptr, std::move(e)}; }
};
using ScriptCompletion = std::function<void(const ScriptResult&)>;

// alert(), confirm() and prompt() of a page.
enum class ScriptDialogKind { alert, confirm, prompt };
struct ScriptDialog {
    ScriptDialogKind kind = ScriptDialogKind::alert;
    std::string message;
    std::string defaultText; // prompt only
};
struct ScriptDialogAnswer {
    bool confirmed = false;          // confirm: the person agreed; prompt: not cancelled
    std::optional<std::string> text; // prompt: the entered text; none when cancelled
};

// A file input asking for files.
struct FileChooserRequest {
    bool multiple = false;
    bool directories = false; // WebKitGTK does not tell; there always false
    std::vector<std::string> mimeTypes;
};
// Chosen paths, or none when the person cancelled.
using FileChooserReply = std::function<void(std::optional<std::vector<std::string>>)>;

// One download, from the moment the view turned a navigation into it.
struct DownloadInfo {
    std::uint64_t id = 0;
    std::string url;
    std::string suggestedFilename;
};
struct DownloadHandlers {
    // Where to write it: a full path, or none to cancel the download.
    std::function<std::optional<std::string>(const DownloadInfo&)> decideDestination;
    std::function<void(const DownloadInfo&, const std::string& path)> finished;
    std::function<void(const DownloadInfo&, const std::string& error)> failed;
};

// A snapshot of the visible part of the view: PNG bytes, or none and a reason.
using SnapshotCompletion = std::function<void(std::optional<std::string> png, const std::string& error)>;

class WebView {
public:
    virtual ~WebView() = default;

    // The configuration the view was built with (scheme handlers included).
    virtual const WebViewConfig& config() const = 0;
    virtual ViewHandle nativeView() const = 0;

    // --- loading
    virtual void loadUrl(const std::string& url) = 0;
    // Shows `html` as if it came from `baseUrl` (which decides its origin).
    virtual void loadHtml(const std::string& html, const std::string& baseUrl) = 0;
    virtual void reload() = 0;
    virtual void stopLoading() = 0;
    // The address of the main frame now ("" before the first load).
    virtual std::string url() const = 0;
    virtual std::string title() const = 0;
    virtual bool isLoading() const = 0;

    // --- scripts
    // Runs `script` in the main frame's page world. The completion (optional)
    // gets the value of the last expression as JSON, or the exception text.
    virtual void evaluateJavaScript(const std::string& script, ScriptCompletion done = {}) = 0;
    // Runs `body` as the body of an async function whose parameters are the
    // keys of `arguments` (a JSON object; each key must be a JavaScript
    // identifier), awaits what it returns and hands the settled value to
    // `done`; a rejected promise or a throw arrives as an error. A key that
    // is not an identifier fails the call without running it.
    virtual void callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                                     ScriptCompletion done = {}) = 0;
    // Adds to the scripts of the next loads, after those already there.
    virtual void addUserScript(const UserScript& script) = 0;
    virtual void removeAllUserScripts() = 0;
    virtual std::vector<UserScript> userScripts() const = 0;
    // Makes window.webkit.messageHandlers.<name> exist in pages; messages
    // posted there reach `handler`. An empty handler unregisters the name.
    virtual void setScriptMessageHandler(const std::string& name,
                                         std::function<void(const ScriptMessage&)> handler) = 0;

    // --- navigation
    // Decides every navigation of the main frame and of subframes (not
    // new-window requests). Without a policy every navigation is allowed.
    virtual void setNavigationPolicy(std::function<NavigationPolicy(const NavigationAction&)> policy) = 0;
    // Decides every response; without one, what the view can show is shown
    // and the rest becomes a download.
    virtual void setResponsePolicy(std::function<NavigationPolicy(const NavigationResponse&)> policy) = 0;
    // A page asked for a new window. No second web view is ever made: the
    // handler decides what to do with the address (open it elsewhere, or
    // nothing). Without a handler the request is dropped.
    virtual void setNewWindowHandler(std::function<void(const NavigationAction&)> handler) = 0;
    // The main frame finished loading `url`, or failed with `error`.
    virtual void setLoadFinishedHandler(std::function<void(const std::string& url)> handler) = 0;
    virtual void setLoadFailedHandler(
        std::function<void(const std::string& url, const std::string& error)> handler) = 0;
    virtual void setTitleChangedHandler(std::function<void(const std::string& title)> handler) = 0;
    // The web content's process ended (crash or memory); the page is blank.
    virtual void setWebProcessTerminatedHandler(std::function<void()> handler) = 0;

    // --- page dialogs and file inputs (without a handler: alert is
    // dismissed, confirm answers false, prompt answers cancel, a file input
    // chooses nothing)
    virtual void setScriptDialogHandler(std::function<ScriptDialogAnswer(const ScriptDialog&)> handler) = 0;
    virtual void setFileChooserHandler(
        std::function<void(const FileChooserRequest&, FileChooserReply)> handler) = 0;

    // --- downloads (without a destination handler every download is cancelled)
    virtual void setDownloadHandlers(DownloadHandlers handlers) = 0;

    // --- picture
    virtual void snapshot(SnapshotCompletion done) = 0;
    virtual void setSize(int width, int height) = 0;

    // --- drops: removes the drop targets of the view and every view inside
    // it, so that drops fall through to the view's container.
    virtual void removeDropTargets() = 0;
};

// Makes web views; the application holds one (the GTK layer's, or a fake).
class WebViewFactory {
public:
    virtual ~WebViewFactory() = default;
    virtual std::shared_ptr<WebView> makeWebView(const WebViewConfig& config) = 0;
};

// Whether `name` can be a parameter of callAsyncJavaScript: an ASCII
// JavaScript identifier that is not a reserved word.
bool isScriptIdentifier(const std::string& name);

// The script that runs `body` as an async function with the named arguments
// taken from the JSON text in the variable `argsVariable`. Empty when a key is
// not an identifier or `arguments` is not an object.
std::string asyncCallScript(const std::string& body, const nlohmann::json& arguments,
                            const std::string& argsVariable);

} // namespace platform
