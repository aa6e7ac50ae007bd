#pragma once
// Base64 of the standard alphabet over OpenSSL.
#include <optional>
#include <string>
#include <string_view>

namespace platform::crypto {

// The bytes of standard base64 text with "=" padding; none for a character
// outside the alphabet (white space and line breaks included), a length that
// is not a multiple of four or misplaced padding. The empty text gives no bytes.
std::optional<std::string> base64Decode(std::string_view text);
// The bytes as standard base64 with "=" padding, on one line.
std::string base64Encode(std::string_view bytes);

} // namespace platform::crypto
