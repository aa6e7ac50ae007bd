#pragma once
// Reading and patching a zip archive's bytes in tests that damage an archive
// on purpose (a member's declared size, its offset): where a member's central
// directory entry starts, and little-endian 32-bit fields.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qmtest {

// Where `member`'s central directory entry starts; a test failure and 0 when
// the archive has none.
inline size_t zipCentralEntry(const std::string &zip, const std::string &member) {
    for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
         at = zip.find("PK\x01\x02", at + 4)) {
        size_t nameLength = uint8_t(zip[at + 28]) | uint8_t(zip[at + 29]) << 8;
        if (zip.compare(at + 46, nameLength, member) == 0)
            return at;
    }
    ADD_FAILURE() << "no central entry for " << member;
    return 0;
}

inline uint32_t zipLe32(const std::string &s, size_t at) {
    return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

inline void putZipLe32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = char(v >> (8 * i));
}

} // namespace qmtest
