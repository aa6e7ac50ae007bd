/*
 * Reads the signing service's origin from the defaults and accepts it if it is a bare secure or
 * loopback origin; the campaigns link is built on that result, so it follows the same checks.
 */
#include "app/signing/SigningService.h"

#include "platform/Defaults.h"
#include "platform/http/Http.h"
#include "platform/url/UrlComponents.h"

namespace SigningService {

std::optional<std::string> origin() {
    std::string text = platform::Defaults::standard().stringValue(kOriginKey);
    auto parts = platform::UrlComponents::split(text);
    const bool secure = parts && (parts->scheme == "https" ||
                                  (parts->scheme == "http" && platform::http::isLoopbackUrl(text)));
    if (!secure || !parts->host || parts->host->empty() ||
        text.find('@') != std::string::npos || parts->query || parts->fragment ||
        !(parts->path.empty() || parts->path == "/"))
        return std::nullopt;
    if (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

std::optional<std::string> campaignsURL() {
    auto base = origin();
    if (!base)
        return std::nullopt;
    return *base + "/app/campaigns";
}

} // namespace SigningService
