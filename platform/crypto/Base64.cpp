/*
 * Wraps OpenSSL's block functions for base64, checking the text strictly before decoding and
 * correcting the lengths they report.
 */
#include "platform/crypto/Base64.h"

#include <openssl/evp.h>

namespace platform::crypto {

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Counts the "=" at the end, stopping at three so that "A===" is seen as having too many. Any
    // "=" further forward fails the alphabet check.
    size_t padding = 0;
    while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) return std::nullopt;
    // OpenSSL skips blanks and stops at odd characters; this text must be
    // exact, so the alphabet is checked first.
    for (size_t i = 0; i < text.size() - padding; ++i) {
        char c = text[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/';
        if (!ok) return std::nullopt;
    }
    if (text.empty()) return std::string();
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: "TQ==" reports 3, and taking off 2 leaves the
    // single byte "M".
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

std::string base64Encode(std::string_view bytes) {
    // The extra byte is for the terminating null that EVP_EncodeBlock writes. Four bytes need 9: 8
    // characters and the null, which the resize drops.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace platform::crypto
