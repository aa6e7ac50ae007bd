#pragma once
// Where the sibling signing service lives. Its web origin is deployment
// configuration, the defaults key "signingServiceOrigin" (an HTTPS origin
// such as "https://sign.example.com"); the campaigns page and the signing
// client both start from it. Read afresh on every call; main thread or any.
#include <optional>
#include <string>

namespace SigningService {

inline constexpr const char *kOriginKey = "signingServiceOrigin";

// The configured origin without a trailing "/": none when the setting is
// unset or empty, is not a well-formed link, its scheme is not exactly
// "https", it has no host, or it carries user information, a path other than
// "/", a query or a fragment.
std::optional<std::string> origin();

// The origin followed by "/app/campaigns"; none without an origin.
std::optional<std::string> campaignsURL();

} // namespace SigningService
