/*
 * Keeps at most one registration per scheme when they are added through registerScheme, finds
 * handlers by exact name, and tells which addresses an unprivileged view may open.
 */
#include "platform/web/WebViewConfig.h"

#include <algorithm>
#include <cctype>

namespace platform {

void WebViewConfig::registerScheme(const std::string& scheme, std::shared_ptr<SchemeHandler> handler) {
    for (auto& reg : schemes) {
        if (reg.scheme == scheme) {
            // Only the handler changes: the entry keeps its place and its corsEnabled and secure
            // settings.
            reg.handler = std::move(handler);
            return;
        }
    }
    SchemeRegistration reg;
    reg.scheme = scheme;
    reg.handler = std::move(handler);
    schemes.push_back(std::move(reg));
}

std::shared_ptr<SchemeHandler> WebViewConfig::handlerFor(const std::string& scheme) const {
    auto it = std::find_if(schemes.begin(), schemes.end(),
                           [&](const SchemeRegistration& r) { return r.scheme == scheme; });
    return it == schemes.end() ? nullptr : it->handler;
}

bool unprivilegedMayNavigate(const std::string& url) {
    auto colon = url.find(':');
    // An address without a scheme, such as "/tmp/a.html", is refused.
    if (colon == std::string::npos) return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* allowed : {"http", "https", "file", "data", "blob", "about"})
        if (scheme == allowed) return true;
    return false;
}

} // namespace platform
