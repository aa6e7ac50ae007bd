#pragma once
// Where the sibling signing service lives. Its web origin is deployment
// configuration, the defaults key "signingServiceOrigin" (an HTTPS origin
// such as "https://sign.example.com", or plain HTTP on this computer); the
// campaigns page and the signing client both start from it. Read afresh on
// every call; main thread or any.
#include <optional>
#include <string>

namespace SigningService {

inline constexpr const char *kOriginKey = "signingServiceOrigin";

// The configured origin without a trailing "/": none when the setting is
// unset or empty, is not a well-formed link, its scheme is neither exactly
// "https" nor exactly "http" with a loopback host (127.0.0.0/8, localhost,
// [::1]), it has no host, or it carries user information, a path other than
// "/", a query or a fragment.
std::optional<std::string> origin();

// The origin followed by "/app/campaigns"; none without an origin.
std::optional<std::string> campaignsURL();

} // namespace SigningService
