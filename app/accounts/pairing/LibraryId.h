#pragma once
// The library id a pair code names, and the SHA-256 helper that group
// identity shares (the rest of GroupIdentity is in app/accounts/sync).
#include <optional>
#include <string>
#include <string_view>

namespace GroupIdentity {

// 64 lower-case hex digits of the SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);

// The library id of a pair code in any spelling: "qm2-…" for a version 2
// code, "qmr-" + 32 hex digits for other codes of 6 or more characters;
// nothing for shorter codes and for 16-character codes outside the alphabet.
std::optional<std::string> deriveLibrary(std::string_view code);

} // namespace GroupIdentity
