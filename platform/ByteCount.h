#pragma once
// Byte counts for people, in decimal units as file sizes are shown: "Zero KB",
// "1 byte", "999 bytes", "12 KB", "1.2 MB", "3.45 GB" (no fraction digits below
// a megabyte, one for megabytes, two above; trailing zeros dropped).
#include <cstdint>
#include <string>

namespace platform {
std::string formatByteCountFile(std::uint64_t bytes);
}
