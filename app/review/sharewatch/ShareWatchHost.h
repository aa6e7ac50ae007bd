#pragma once
// What the share watch needs from the application around it. The shell sets it
// once at start; tests set their own. A missing function is a service that is
// not there: no windows, nothing visible, no hidden reader (a background run
// then ends at once as timed out), no share client.
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfig.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ReviewWC;

struct ShareWatchHost {
    // Every review window, front to back.
    std::function<std::vector<std::shared_ptr<ReviewWC>>()> windows;
    // Whether the window of a review controller is shown.
    std::function<bool(const ReviewWC &)> visible;
    // A web view that is never put in a window (the hidden share reader).
    std::function<std::shared_ptr<platform::WebView>(const platform::WebViewConfig &)> makeWebView;
    // The native share client: a page's "shareCreate", "shareRevise" or
    // "shareRevoke" with its message body, the document it is about and the
    // page that answers. The delete token stays on this side.
    std::function<void(const std::string &action, const nlohmann::json &body,
                       const std::string &documentPath, std::shared_ptr<platform::WebView> page)>
        shareRequest;
    // Whether the application is up as the full application (a background
    // run needs its reader pages); false ends a run at once as timed out.
    std::function<bool()> appReady;
};

// The host in use (empty until set).
const ShareWatchHost &shareWatchHost();
void setShareWatchHost(ShareWatchHost host);
