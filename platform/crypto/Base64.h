#pragma once
// Strict decoding of standard base64.
#include <optional>
#include <string>
#include <string_view>

namespace platform::crypto {

// Standard base64 with "=" padding; nothing for any character outside the
// alphabet (white space included), a bad length or misplaced padding.
std::optional<std::string> decodeBase64(std::string_view text);

// Standard base64 with "=" padding, no line breaks.
std::string encodeBase64(std::string_view bytes);

} // namespace platform::crypto
