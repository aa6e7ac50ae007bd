#pragma once
// Key derivation over OpenSSL 3: PBKDF2 and HKDF, both with HMAC-SHA-256.
// Safe from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::crypto {

// PBKDF2-HMAC-SHA-256 of `password` with `salt`: `length` bytes, or nothing
// when OpenSSL refuses (no iterations, no length).
std::optional<std::string> pbkdf2Sha256(std::string_view password, std::string_view salt,
                                        int iterations, std::size_t length);

// HKDF-SHA-256 (extract then expand) of the input key material with `salt`
// (empty: the hash length of zero bytes) and `info`: `length` bytes, or nothing
// when OpenSSL refuses (more than 255 hash lengths asked, for one).
std::optional<std::string> hkdfSha256(std::string_view keyMaterial, std::string_view salt,
                                      std::string_view info, std::size_t length);

// Overwrites the bytes of `secret` with zeros in a way the compiler keeps.
void wipe(std::string &secret);

} // namespace platform::crypto
