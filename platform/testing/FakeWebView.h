#pragma once
// A web view for tests. It records every load, evaluated script, async call
// (with its arguments), user script and message-handler registration, and
// lets the test play the page: deliver navigations (answering what the
// policy decided), script messages, scheme requests, load ends, dialogs and
// downloads. Script completions are held until the test answers them, or
// answered at once by a responder the test sets.
#include "platform/web/WebView.h"

#include <deque>
#include <map>

namespace qmtest {

class FakeWebView final : public platform::WebView {
public:
    explicit FakeWebView(platform::WebViewConfig config = {});

    struct Evaluation {
        std::string script;
        platform::ScriptCompletion done;
    };
    struct AsyncCall {
        std::string body;
        nlohmann::json arguments;
        platform::ScriptCompletion done;
    };

    // --- what core code did
    std::vector<std::string> loads;       // loadUrl addresses, and "html:" + base for loadHtml
    std::vector<std::string> htmlLoads;   // the markup of each loadHtml
    std::vector<Evaluation> evaluations;  // every evaluateJavaScript, in order
    std::vector<AsyncCall> asyncCalls;    // every callAsyncJavaScript, in order
    int reloads = 0;
    int stops = 0;
    int snapshots = 0;
    int dropTargetStrips = 0; // removeDropTargets() calls
    // The scripts evaluated so far, text only.
    std::vector<std::string> evaluatedScripts() const;
    // Whether some evaluated script contains `fragment`.
    bool evaluatedContaining(const std::string& fragment) const;
    bool hasMessageHandler(const std::string& name) const { return messageHandlers_.count(name) > 0; }

    // When set, answers each evaluation and async call as it arrives (the
    // completion runs inside the call, as a page that answers at once).
    std::function<platform::ScriptResult(const std::string& script)> evaluateResponder;
    std::function<platform::ScriptResult(const std::string& body, const nlohmann::json& args)> asyncResponder;
    // The PNG bytes snapshot() answers with (none: it fails with "no image").
    std::optional<std::string> snapshotPng;

    // --- playing the page
    // Runs the navigation policy as a page navigation would; an allowed main
    // frame navigation becomes the current address.
    platform::NavigationPolicy navigate(const platform::NavigationAction& action);
    platform::NavigationPolicy navigate(const std::string& url);
    platform::NavigationPolicy respond(const platform::NavigationResponse& response);
    void requestNewWindow(const platform::NavigationAction& action);
    // Posts a message under `name`; false when no handler has that name (the
    // page would see no such handler).
    bool postMessage(const std::string& name, const nlohmann::json& body, bool mainFrame = true,
                     const std::string& frameUrl = {});
    // Sends a request to the handler registered for the address's scheme and
    // answers the task it got (null when no handler has that scheme).
    std::shared_ptr<platform::RecordingSchemeTask> requestScheme(const std::string& url,
                                                                 const std::string& method = "GET");
    // Stops a task as the page giving up would: marks it and tells the handler.
    void stopSchemeTask(const std::shared_ptr<platform::RecordingSchemeTask>& task);
    void finishLoad();
    void finishLoad(const std::string& url);
    void failLoad(const std::string& error);
    void changeTitle(const std::string& title);
    void terminateWebProcess();
    platform::ScriptDialogAnswer showDialog(const platform::ScriptDialog& dialog);
    // Asks the file chooser handler; the reply comes back here.
    std::optional<std::optional<std::vector<std::string>>> chooseFiles(const platform::FileChooserRequest& request);
    // Runs the download handlers: the destination decision, then finished
    // (or failed when `error` is given). Answers the destination (none when
    // cancelled).
    std::optional<std::string> download(const std::string& url, const std::string& suggestedFilename,
                                        const std::string& error = {});
    // Answers the oldest unanswered evaluation or async call.
    void answerEvaluation(size_t index, const platform::ScriptResult& result);
    void answerAsyncCall(size_t index, const platform::ScriptResult& result);
    void setCurrentUrl(const std::string& url) { url_ = url; }
    void setLoading(bool loading) { loading_ = loading; }

    // --- platform::WebView
    const platform::WebViewConfig& config() const override { return config_; }
    platform::ViewHandle nativeView() const override { return reinterpret_cast<platform::ViewHandle>(this); }
    void loadUrl(const std::string& url) override;
    void loadHtml(const std::string& html, const std::string& baseUrl) override;
    void reload() override { ++reloads; }
    void stopLoading() override { ++stops; loading_ = false; }
    std::string url() const override { return url_; }
    std::string title() const override { return title_; }
    bool isLoading() const override { return loading_; }
    void evaluateJavaScript(const std::string& script, platform::ScriptCompletion done = {}) override;
    void callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                             platform::ScriptCompletion done = {}) override;
    void addUserScript(const platform::UserScript& script) override { userScripts_.push_back(script); }
    void removeAllUserScripts() override { userScripts_.clear(); }
    std::vector<platform::UserScript> userScripts() const override { return userScripts_; }
    void setScriptMessageHandler(const std::string& name,
                                 std::function<void(const platform::ScriptMessage&)> handler) override;
    void setNavigationPolicy(std::function<platform::NavigationPolicy(const platform::NavigationAction&)> p) override {
        navigationPolicy_ = std::move(p);
    }
    void setResponsePolicy(std::function<platform::NavigationPolicy(const platform::NavigationResponse&)> p) override {
        responsePolicy_ = std::move(p);
    }
    void setNewWindowHandler(std::function<void(const platform::NavigationAction&)> h) override {
        newWindow_ = std::move(h);
    }
    void setLoadFinishedHandler(std::function<void(const std::string&)> h) override { loadFinished_ = std::move(h); }
    void setLoadFailedHandler(std::function<void(const std::string&, const std::string&)> h) override {
        loadFailed_ = std::move(h);
    }
    void setTitleChangedHandler(std::function<void(const std::string&)> h) override { titleChanged_ = std::move(h); }
    void setWebProcessTerminatedHandler(std::function<void()> h) override { terminated_ = std::move(h); }
    void setScriptDialogHandler(std::function<platform::ScriptDialogAnswer(const platform::ScriptDialog&)> h) override {
        dialog_ = std::move(h);
    }
    void setFileChooserHandler(
        std::function<void(const platform::FileChooserRequest&, platform::FileChooserReply)> h) override {
        fileChooser_ = std::move(h);
    }
    void setDownloadHandlers(platform::DownloadHandlers handlers) override { downloads_ = std::move(handlers); }
    void snapshot(platform::SnapshotCompletion done) override;
    void setSize(int width, int height) override { width_ = width; height_ = height; }
    void removeDropTargets() override { ++dropTargetStrips; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    platform::WebViewConfig config_;
    std::vector<platform::UserScript> userScripts_;
    std::map<std::string, std::function<void(const platform::ScriptMessage&)>> messageHandlers_;
    std::function<platform::NavigationPolicy(const platform::NavigationAction&)> navigationPolicy_;
    std::function<platform::NavigationPolicy(const platform::NavigationResponse&)> responsePolicy_;
    std::function<void(const platform::NavigationAction&)> newWindow_;
    std::function<void(const std::string&)> loadFinished_;
    std::function<void(const std::string&, const std::string&)> loadFailed_;
    std::function<void(const std::string&)> titleChanged_;
    std::function<void()> terminated_;
    std::function<platform::ScriptDialogAnswer(const platform::ScriptDialog&)> dialog_;
    std::function<void(const platform::FileChooserRequest&, platform::FileChooserReply)> fileChooser_;
    platform::DownloadHandlers downloads_;
    std::string url_;
    std::string title_;
    bool loading_ = false;
    int width_ = 0;
    int height_ = 0;
    std::uint64_t nextDownload_ = 1;
};

// Makes FakeWebViews and keeps each one it made, in order.
class FakeWebViewFactory final : public platform::WebViewFactory {
public:
    std::shared_ptr<platform::WebView> makeWebView(const platform::WebViewConfig& config) override;
    std::vector<std::shared_ptr<FakeWebView>> made;
    FakeWebView& last() { return *made.back(); }
};

} // namespace qmtest
