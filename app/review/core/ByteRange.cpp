#include "app/review/core/ByteRange.h"

#include <cctype>
#include <limits>
#include <optional>

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Decimal digits only; a number too long for 64 bits saturates, which is as
// far past any file's end as the reader needs.
std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        value = value > (max - digit) / 10 ? max : value * 10 + digit;
    }
    return value;
}

bool startsWithBytesUnit(std::string_view s) {
    constexpr std::string_view unit = "bytes=";
    if (s.size() < unit.size())
        return false;
    for (size_t i = 0; i < unit.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != unit[i])
            return false;
    return true;
}

} // namespace

ByteRange ByteRange::of(std::string_view header, std::uint64_t size) {
    ByteRange whole;
    std::string_view spec = trimmed(header);
    if (!startsWithBytesUnit(spec))
        return whole;
    spec = trimmed(spec.substr(6));
    if (spec.find(',') != std::string_view::npos)
        return whole;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos)
        return whole;
    std::string_view from = trimmed(spec.substr(0, dash));
    std::string_view to = trimmed(spec.substr(dash + 1));

    ByteRange r;
    if (from.empty()) { // "-n": the last n bytes
        auto n = number(to);
        if (!n)
            return whole;
        if (*n == 0 || size == 0)
            return {Kind::unsatisfiable, 0, 0};
        r.first = *n >= size ? 0 : size - *n;
        r.last = size - 1;
    } else {
        auto a = number(from);
        if (!a)
            return whole;
        std::optional<std::uint64_t> b;
        if (!to.empty()) {
            b = number(to);
            if (!b || *b < *a)
                return whole;
        }
        if (*a >= size)
            return {Kind::unsatisfiable, 0, 0};
        r.first = *a;
        r.last = b && *b < size - 1 ? *b : size - 1;
    }
    r.kind = Kind::part;
    return r;
}
