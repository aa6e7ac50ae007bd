#pragma once
// The hash that names the version store's document folders and the annotation
// sidecars. Stored folders are found again only through it, so it must never
// change: 64-bit FNV-1a over the UTF-8 bytes with its own offset basis
// 0x14650fb0739d0383 and the prime 0x100000001b3, written as exactly 16
// lower-case hexadecimal digits.
#include <string>
#include <string_view>

std::string qmrStableHash(std::string_view text);
