/*
 * Draws 16 bytes from one process-wide generator, overwrites the version and variant bits, and
 * prints the result as hyphenated hex.
 */
#include "app/support/QmrUUID.h"

#include <array>
#include <fmt/format.h>
#include <mutex>
#include <random>

std::string qmrNewUUID() {
    static std::mutex mutex;
    // Seeded once, on the first call; later calls advance the same engine, which is why they take
    // the lock.
    static std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(),
                           device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::array<unsigned char, 16> b{};
    {
        std::lock_guard lock(mutex);
        // Two 64-bit draws fill the 16 bytes, eight each, lowest byte first.
        for (size_t i = 0; i < b.size(); i += 8) {
            std::uint64_t r = engine();
            for (size_t j = 0; j < 8; ++j)
                b[i + j] = static_cast<unsigned char>(r >> (8 * j));
        }
    }
    // Keeps the low four bits: 0xAB becomes 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-"
                       "{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                       b[12], b[13], b[14], b[15]);
}
