/*
 * Sorts each navigation of a review tab and runs the commands that pages send as navigations.
 * decidePolicyFor asks routeNavigation, which reads nothing but the action, and turns the route
 * into allow, download or cancel, passing files and web links to openExternally on the way. A
 * command goes to runPageCommand, whose gates stand in a fixed order: the tab shows an own page,
 * the paths are in scope, and in a reader the identity check does not hold the verb back. What
 * passes reaches its handler through dispatchReviewCommand. The navigation itself is cancelled
 * whether or not the command ran.
 */
#include "app/review/core/ReviewCommandRouter.h"

#include "app/library/identity/DocIdentity.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/CommandPathScope.h"
#include "app/review/core/EngineDataSchemeHandler.h"
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/GeneratedPages.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/url/UrlComponents.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The scheme as written, without ":"; empty when the text has none.
std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return {};
    std::string scheme = url.substr(0, colon);
    // A scheme starts with a letter and goes on with letters, digits, "+", "-" or ".", so "1x:y"
    // and "a b:c" both give an empty scheme, which routeNavigation lets through.
    if (!std::isalpha(static_cast<unsigned char>(scheme[0])))
        return {};
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return {};
    return scheme;
}

} // namespace

std::optional<std::string> commandVerb(const std::string& url) {
    auto parts = platform::UrlComponents::split(url);
    // A missing host and an empty one both give no verb, so callers have one case to test.
    if (!parts || parts->scheme != "qeliz" || !parts->host || parts->host->empty())
        return std::nullopt;
    return parts->host;
}

NavigationRoute routeNavigation(const platform::NavigationAction& action) {
    // Tested first, so an http link marked for download is downloaded here and not sent to the
    // browser.
    if (action.shouldDownload)
        return NavigationRoute::download;
    if (action.url.empty())
        return NavigationRoute::allow;
    const std::string& url = action.url;
    std::string scheme = schemeOf(url);
    if (scheme == "qeliz")
        return action.mainFrame ? NavigationRoute::command : NavigationRoute::dropCommand;
    if (lower(scheme) == "file") {
        // Only pages the application generated load in the tab (and get its
        // bridge); every other file, any other HTML file included, opens
        // unprivileged in its default application (for HTML the browser).
        auto path = platform::pathOfFileURL(url);
        return path && isGeneratedPage(*path) ? NavigationRoute::allow : NavigationRoute::openInDefaultApp;
    }
    if (scheme == "http" || scheme == "https")
        return NavigationRoute::openInBrowser;
    return NavigationRoute::allow;
}

bool isOwnPage(const std::string& url) {
    auto parts = platform::UrlComponents::split(url);
    if (!parts)
        return false;
    // The search from position 0 can match only at the start of the path: "/page/a" counts,
    // "/other/page/a" does not.
    if (parts->scheme == EngineDataSchemeHandler::scheme)
        return parts->host == std::optional<std::string>("pdfjs") &&
               (parts->path.rfind("/page/", 0) == 0 || parts->path.rfind("/tool/", 0) == 0);
    if (lower(parts->scheme) != "file")
        return false;
    auto path = platform::pathOfFileURL(url);
    return path && isGeneratedPage(*path);
}

// ---- The router of a review window.

namespace {

// What the page hears for a verb whose handler is not built yet.
void replyNotAvailable(const ReviewCommand& command) {
    if (command.page)
        command.page->evaluateJavaScript(BridgeValues::toastScript(ReviewVerbs::kNotAvailableYet, true));
}

} // namespace

void dispatchReviewCommand(const ReviewCommand& command) {
    ReviewVerbs::dispatch(command, replyNotAvailable);
}

platform::NavigationPolicy ReviewWC::decidePolicyFor(const platform::NavigationAction& action) {
    using platform::NavigationPolicy;
    switch (routeNavigation(action)) {
    case NavigationRoute::download:
        return NavigationPolicy::download;
    case NavigationRoute::allow:
        return NavigationPolicy::allow;
    case NavigationRoute::dropCommand:
        qmrReaderLog("router: dropped a command from a frame that is not the page's main frame");
        return NavigationPolicy::cancel;
    case NavigationRoute::openInDefaultApp:
    case NavigationRoute::openInBrowser:
        openExternally(action.url);
        return NavigationPolicy::cancel;
    case NavigationRoute::command:
        break;
    }

    runPageCommand(action.url);
    return NavigationPolicy::cancel;
}

void ReviewWC::runPageCommand(const std::string& url) {
    std::optional<std::string> verb = commandVerb(url);
    // Judged by the page the tab shows now, not by the command's own address; without a web view
    // the command is dropped as well.
    if (!web || !isOwnPage(web->url())) {
        qmrReaderLog("router: dropped a command from a page that is not the tab's own");
        return;
    }
    // Scope comes before identity, so a command dropped here neither changes the page's identity
    // flags nor enters the statistics.
    if (verb && !CommandPathScope::allows(*verb, url, sourcePaths, isReader, this)) {
        qmrReaderLog("router: dropped " + *verb + ": it names a path outside what the window shows");
        return;
    }
    if (isReader && verb && identityConsequential().count(*verb)) {
        IdentityVerdict verdict = checkIdentity("action " + *verb);
        if (!DocIdentity::background().count(*verb))
            Stats::record(DocIdentity::bucket(verdict));
        if (DocIdentity::holds(*verb, verdict, identityConsequential())) {
            holdForIdentity(*verb, verdict);
            return;
        }
        // Reached when holds() lets the verb pass: a verdict that is not ready is then just
        // logged, and the command still runs.
        if (!verdict.isReady())
            qmrReaderLog("identity: " + *verb + " would be held (observe only): " + verdict.summary());
    }
    if (!verb)
        return;
    // Keep the window alive while its handler runs, whatever the handler closes.
    auto keep = shared_from_this();
    dispatchReviewCommand(ReviewCommand{url, *verb, this, web.get(), web});
}
