#include "platform/testing/FakeWebView.h"

#include <cctype>

namespace qmtest {

using namespace platform;

namespace {

std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return {};
    std::string scheme = url.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

} // namespace

FakeWebView::FakeWebView(WebViewConfig config) : config_(std::move(config)) {
    userScripts_ = config_.userScripts;
    width_ = config_.width;
    height_ = config_.height;
}

std::vector<std::string> FakeWebView::evaluatedScripts() const {
    std::vector<std::string> out;
    for (const auto& e : evaluations) out.push_back(e.script);
    return out;
}

bool FakeWebView::evaluatedContaining(const std::string& fragment) const {
    for (const auto& e : evaluations)
        if (e.script.find(fragment) != std::string::npos) return true;
    return false;
}

void FakeWebView::loadUrl(const std::string& url) {
    loads.push_back(url);
    url_ = url;
    loading_ = true;
}

void FakeWebView::loadHtml(const std::string& html, const std::string& baseUrl) {
    loads.push_back("html:" + baseUrl);
    htmlLoads.push_back(html);
    url_ = baseUrl;
    loading_ = true;
}

void FakeWebView::evaluateJavaScript(const std::string& script, ScriptCompletion done) {
    if (evaluateResponder) {
        evaluations.push_back({script, {}});
        auto result = evaluateResponder(script);
        if (done) done(result);
        return;
    }
    evaluations.push_back({script, std::move(done)});
}

void FakeWebView::callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                                      ScriptCompletion done) {
    if (!arguments.is_null() && !arguments.is_object()) {
        asyncCalls.push_back({body, arguments, {}});
        if (done) done(ScriptResult::failure("the arguments are not an object"));
        return;
    }
    if (arguments.is_object()) {
        for (const auto& [key, value] : arguments.items()) {
            (void)value;
            if (!isScriptIdentifier(key)) {
                asyncCalls.push_back({body, arguments, {}});
                if (done) done(ScriptResult::failure("argument name is not an identifier: " + key));
                return;
            }
        }
    }
    if (asyncResponder) {
        asyncCalls.push_back({body, arguments, {}});
        auto result = asyncResponder(body, arguments);
        if (done) done(result);
        return;
    }
    asyncCalls.push_back({body, arguments, std::move(done)});
}

void FakeWebView::answerEvaluation(size_t index, const ScriptResult& result) {
    auto done = std::move(evaluations.at(index).done);
    evaluations.at(index).done = nullptr;
    if (done) done(result);
}

void FakeWebView::answerAsyncCall(size_t index, const ScriptResult& result) {
    auto done = std::move(asyncCalls.at(index).done);
    asyncCalls.at(index).done = nullptr;
    if (done) done(result);
}

void FakeWebView::setScriptMessageHandler(const std::string& name,
                                          std::function<void(const ScriptMessage&)> handler) {
    if (handler)
        messageHandlers_[name] = std::move(handler);
    else
        messageHandlers_.erase(name);
}

NavigationPolicy FakeWebView::navigate(const NavigationAction& action) {
    NavigationPolicy policy = navigationPolicy_ ? navigationPolicy_(action) : NavigationPolicy::allow;
    if (policy == NavigationPolicy::allow && action.mainFrame && !action.url.empty()) {
        url_ = action.url;
        loading_ = true;
    }
    return policy;
}

NavigationPolicy FakeWebView::navigate(const std::string& url) {
    NavigationAction action;
    action.url = url;
    action.type = NavigationType::linkActivated;
    action.userGesture = true;
    return navigate(action);
}

NavigationPolicy FakeWebView::respond(const NavigationResponse& response) {
    if (responsePolicy_) return responsePolicy_(response);
    return response.canShowMimeType ? NavigationPolicy::allow : NavigationPolicy::download;
}

void FakeWebView::requestNewWindow(const NavigationAction& action) {
    NavigationAction request = action;
    request.newWindow = true;
    if (newWindow_) newWindow_(request);
}

bool FakeWebView::postMessage(const std::string& name, const nlohmann::json& body, bool mainFrame,
                              const std::string& frameUrl) {
    auto it = messageHandlers_.find(name);
    if (it == messageHandlers_.end()) return false;
    ScriptMessage message;
    message.name = name;
    message.body = body;
    message.mainFrame = mainFrame;
    message.frameUrl = frameUrl.empty() && mainFrame ? url_ : frameUrl;
    // Copy the handler: it may replace itself while it runs.
    auto handler = it->second;
    handler(message);
    return true;
}

std::shared_ptr<RecordingSchemeTask> FakeWebView::requestScheme(const std::string& url, const std::string& method) {
    auto handler = config_.handlerFor(schemeOf(url));
    if (!handler) return nullptr;
    SchemeRequest request;
    request.url = url;
    request.method = method;
    request.viewUrl = url_;
    auto task = std::make_shared<RecordingSchemeTask>(std::move(request));
    handler->start(task);
    return task;
}

void FakeWebView::stopSchemeTask(const std::shared_ptr<RecordingSchemeTask>& task) {
    task->markStopped();
    if (auto handler = config_.handlerFor(schemeOf(task->request().url))) handler->stop(task);
}

void FakeWebView::finishLoad() { finishLoad(url_); }

void FakeWebView::finishLoad(const std::string& url) {
    url_ = url;
    loading_ = false;
    if (loadFinished_) loadFinished_(url);
}

void FakeWebView::failLoad(const std::string& error) {
    loading_ = false;
    if (loadFailed_) loadFailed_(url_, error);
}

void FakeWebView::changeTitle(const std::string& title) {
    title_ = title;
    if (titleChanged_) titleChanged_(title);
}

void FakeWebView::terminateWebProcess() {
    loading_ = false;
    if (terminated_) terminated_();
}

ScriptDialogAnswer FakeWebView::showDialog(const ScriptDialog& dialog) {
    if (dialog_) return dialog_(dialog);
    return {};
}

std::optional<std::optional<std::vector<std::string>>> FakeWebView::chooseFiles(const FileChooserRequest& request) {
    if (!fileChooser_) return std::optional<std::vector<std::string>>{};
    std::optional<std::optional<std::vector<std::string>>> answer;
    fileChooser_(request, [&answer](std::optional<std::vector<std::string>> paths) { answer = std::move(paths); });
    return answer;
}

std::optional<std::string> FakeWebView::download(const std::string& url, const std::string& suggestedFilename,
                                                 const std::string& error) {
    DownloadInfo info{nextDownload_++, url, suggestedFilename};
    if (!downloads_.decideDestination) return std::nullopt;
    auto destination = downloads_.decideDestination(info);
    if (!destination) return std::nullopt;
    if (!error.empty()) {
        if (downloads_.failed) downloads_.failed(info, error);
    } else if (downloads_.finished) {
        downloads_.finished(info, *destination);
    }
    return destination;
}

void FakeWebView::snapshot(SnapshotCompletion done) {
    ++snapshots;
    if (!done) return;
    if (snapshotPng)
        done(snapshotPng, {});
    else
        done(std::nullopt, "no image");
}

std::shared_ptr<WebView> FakeWebViewFactory::makeWebView(const WebViewConfig& config) {
    auto view = std::make_shared<FakeWebView>(config);
    made.push_back(view);
    return view;
}

} // namespace qmtest
