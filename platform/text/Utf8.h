#pragma once
// Whether bytes are well-formed UTF-8.
#include <string_view>

namespace platform::text {

// True when the bytes are well-formed UTF-8: no stray continuation byte, no
// cut-off sequence, no overlong form, no surrogate and nothing past U+10FFFF.
// The empty text is well-formed.
bool isValidUtf8(std::string_view bytes);

} // namespace platform::text
