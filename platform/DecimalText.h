#pragma once
// Reading a whole text as a decimal number, the way a field of a link or of a
// request line is read: an optional "+" or "-", no blanks, nothing after the
// number. Floating-point types also take an exponent ("1e3"), "inf" and "nan".
#include <charconv>
#include <optional>
#include <string_view>

namespace platform {

template <class Number> std::optional<Number> decimalValue(std::string_view text) {
    bool plus = !text.empty() && text[0] == '+';
    if (plus)
        text.remove_prefix(1);
    if (text.empty() || (plus && text[0] == '-'))
        return std::nullopt;
    Number value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace platform
