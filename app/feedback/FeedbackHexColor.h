#pragma once
// The brand's accent text ("#1A2B3C" or "1A2B3C") as a colour for the
// feedback kit.
#include "menukit/VKColor.h"

#include <optional>
#include <string_view>

namespace Feedback {

// One leading "#" is dropped; what remains must be exactly 6 characters.
// Those are read as a hexadecimal number the way a text scanner reads one:
// leading blanks skipped, an optional "0x"/"0X", then digits up to the first
// character that is not one ("12zzzz" reads as 0x12). Red, green and blue are
// its bits 16–23, 8–15 and 0–7, at full opacity. Nothing when the length is
// wrong or no digit can be read.
std::optional<VKColor> colorFromHex(std::string_view text);

} // namespace Feedback
