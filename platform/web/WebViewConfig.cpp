#include "platform/web/WebViewConfig.h"

#include <algorithm>

namespace platform {

void WebViewConfig::registerScheme(const std::string& scheme, std::shared_ptr<SchemeHandler> handler) {
    for (auto& reg : schemes) {
        if (reg.scheme == scheme) {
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

} // namespace platform
