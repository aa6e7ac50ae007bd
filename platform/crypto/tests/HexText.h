#pragma once
// Bytes as lower-case hex, for comparing with published test vectors.
#include <string>

namespace cryptotest {

inline std::string hex(const std::string &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace cryptotest
