/*
 * Hashes a text byte by byte into 16 hex digits; empty text gives the basis, 14650fb0739d0383.
 */
#include "app/support/StableHash.h"

#include <cstdint>
#include <fmt/format.h>

std::string qmrStableHash(std::string_view text) {
    std::uint64_t hash = 0x14650fb0739d0383ULL;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ULL; // unsigned: wraps modulo 2^64
    }
    return fmt::format("{:016x}", hash);
}
