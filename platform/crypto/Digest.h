#pragma once
// Digests and random identifiers over OpenSSL.
#include <optional>
#include <string>
#include <string_view>

namespace platform::crypto {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// A random (version 4) UUID in its standard upper-case text form,
// 8-4-4-4-12 hexadecimal digits.
std::string randomUUID();

} // namespace platform::crypto
