#include "app/review/core/ReviewCommandRouter.h"

#include "app/review/core/ReaderAddress.h"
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
    if (!parts || parts->scheme != "qeliz" || !parts->host || parts->host->empty())
        return std::nullopt;
    return parts->host;
}

NavigationRoute routeNavigation(const platform::NavigationAction& action) {
    if (action.shouldDownload)
        return NavigationRoute::download;
    if (action.url.empty())
        return NavigationRoute::allow;
    const std::string& url = action.url;
    std::string scheme = schemeOf(url);
    if (scheme == "qeliz")
        return action.mainFrame ? NavigationRoute::command : NavigationRoute::dropCommand;
    if (lower(scheme) == "file") {
        std::string path = pathOfFileURL(url).value_or(std::string());
        auto dot = path.rfind('.');
        auto slash = path.rfind('/');
        std::string ext = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                              ? lower(path.substr(dot + 1))
                              : std::string();
        return ext == "html" ? NavigationRoute::allow : NavigationRoute::openInDefaultApp;
    }
    if (scheme == "http" || scheme == "https")
        return NavigationRoute::openInBrowser;
    return NavigationRoute::allow;
}
