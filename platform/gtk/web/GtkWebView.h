#pragma once
// platform::WebView over WebKitGTK 6.0.
//
// - Custom schemes: each scheme is registered once on the shared web context;
//   a request goes to the handler that the asking view's configuration names
//   for it (SchemeRouter), so every view keeps its own handler objects. A
//   view without a handler for the scheme gets a failed request.
// - Script messages: the handler is registered in the page world. So that
//   core code can tell who posted, a script injected into every frame at
//   document start wraps postMessage and adds the frame's main-frame flag
//   and address under a key only this view knows; a message without that
//   envelope (a page calling the raw prototype) counts as not from the main
//   frame, with no address. Page script can neither read the key nor touch
//   the envelope; but a frame of the page's own origin can reach the main
//   frame's wrapper through `parent`, so pages that speak for a window allow
//   no frames at all (their Content-Security-Policy).
// - Pages never get universal access or file access from file pages.
// - WebKitGTK does not say which frame a navigation targets: navigation
//   actions arrive with mainFrame true. Responses carry the real flag.
// - Downloads run in WebKit's network process, which cannot load the custom
//   schemes: a download of a custom-scheme address fails (the failed handler
//   is told). Pages download from http, https and file addresses.
// - Scheme requests are stopped (their answers dropped, the handler told)
//   when the view stops loading, loads another page, or goes away.
#include "platform/web/WebView.h"

#include <map>
#include <memory>
#include <set>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace platform::gtk {

class GtkSchemeTask;

class GtkWebView final : public platform::WebView {
public:
    explicit GtkWebView(const WebViewConfig& config);
    ~GtkWebView() override;
    GtkWebView(const GtkWebView&) = delete;
    GtkWebView& operator=(const GtkWebView&) = delete;

    WebKitWebView* webkitView() const { return view_; }
    GtkWidget* widget() const;
    // The GtkWebView that owns this WebKit view, or null.
    static GtkWebView* fromWebKit(WebKitWebView* view);

    const WebViewConfig& config() const override { return config_; }
    ViewHandle nativeView() const override;
    void loadUrl(const std::string& url) override;
    void loadHtml(const std::string& html, const std::string& baseUrl) override;
    void reload() override;
    void stopLoading() override;
    std::string url() const override;
    std::string title() const override;
    bool isLoading() const override;
    void evaluateJavaScript(const std::string& script, ScriptCompletion done = {}) override;
    void callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                             ScriptCompletion done = {}) override;
    void addUserScript(const UserScript& script) override;
    void removeAllUserScripts() override;
    std::vector<UserScript> userScripts() const override { return userScripts_; }
    void setScriptMessageHandler(const std::string& name,
                                 std::function<void(const ScriptMessage&)> handler) override;
    void setNavigationPolicy(std::function<NavigationPolicy(const NavigationAction&)> policy) override;
    void setResponsePolicy(std::function<NavigationPolicy(const NavigationResponse&)> policy) override;
    void setNewWindowHandler(std::function<void(const NavigationAction&)> handler) override;
    void setLoadFinishedHandler(std::function<void(const std::string&)> handler) override;
    void setLoadFailedHandler(std::function<void(const std::string&, const std::string&)> handler) override;
    void setTitleChangedHandler(std::function<void(const std::string&)> handler) override;
    void setWebProcessTerminatedHandler(std::function<void()> handler) override;
    void setScriptDialogHandler(std::function<ScriptDialogAnswer(const ScriptDialog&)> handler) override;
    void setFileChooserHandler(std::function<void(const FileChooserRequest&, FileChooserReply)> handler) override;
    void setDownloadHandlers(DownloadHandlers handlers) override;
    void snapshot(SnapshotCompletion done) override;
    void setSize(int width, int height) override;
    void removeDropTargets() override;

    // Used by the scheme router and the download router.
    void trackTask(const std::shared_ptr<GtkSchemeTask>& task);
    const DownloadHandlers& downloadHandlers() const { return downloads_; }

    struct Signals;

private:
    friend struct Signals;
    void installUserScripts();
    void stopTasks();
    void deliverMessage(const std::string& name, const std::string& json);

    WebViewConfig config_;
    WebKitWebView* view_ = nullptr;
    std::vector<UserScript> userScripts_;
    std::string frameKey_; // the envelope key of posted messages
    std::map<std::string, std::function<void(const ScriptMessage&)>> messageHandlers_;
    std::map<std::string, unsigned long> messageSignals_;
    std::function<NavigationPolicy(const NavigationAction&)> navigationPolicy_;
    std::function<NavigationPolicy(const NavigationResponse&)> responsePolicy_;
    std::function<void(const NavigationAction&)> newWindow_;
    std::function<void(const std::string&)> loadFinished_;
    std::function<void(const std::string&, const std::string&)> loadFailed_;
    std::function<void(const std::string&)> titleChanged_;
    std::function<void()> terminated_;
    std::function<ScriptDialogAnswer(const ScriptDialog&)> dialog_;
    std::function<void(const FileChooserRequest&, FileChooserReply)> fileChooser_;
    DownloadHandlers downloads_;
    std::vector<std::weak_ptr<GtkSchemeTask>> tasks_;
    // Survives the view, so late completions can tell it is gone.
    std::shared_ptr<bool> alive_;
};

class GtkWebViewFactory final : public platform::WebViewFactory {
public:
    std::shared_ptr<platform::WebView> makeWebView(const WebViewConfig& config) override {
        return std::make_shared<GtkWebView>(config);
    }
};

} // namespace platform::gtk
