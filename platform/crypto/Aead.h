#pragma once
// AES-256-GCM over OpenSSL 3, with a 12-byte nonce and a 16-byte tag. Safe
// from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::crypto {

inline constexpr std::size_t kGcmKeyBytes = 32;
inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;

struct GcmSealed {
    std::string ciphertext; // as long as the plaintext
    std::string tag;        // 16 bytes
};

// Seals `plaintext` under a 32-byte key and a 12-byte nonce, authenticating
// `aad` too. Nothing for a key or nonce of another length. A nonce must never
// be used twice with one key; callers other than tests draw it at random.
std::optional<GcmSealed> aes256GcmSeal(std::string_view key, std::string_view nonce,
                                       std::string_view plaintext, std::string_view aad);

// Opens what aes256GcmSeal made: the plaintext, or nothing when the key,
// nonce, ciphertext, tag or authenticated data differ in any bit, or a length
// is wrong.
std::optional<std::string> aes256GcmOpen(std::string_view key, std::string_view nonce,
                                         std::string_view ciphertext, std::string_view tag,
                                         std::string_view aad);

} // namespace platform::crypto
