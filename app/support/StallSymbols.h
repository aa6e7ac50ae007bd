#pragma once
// Turning sampled stack addresses into readable frames for the stall ledger.
// Runs on the ledger's writer queue, never on the sampled thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace StallSymbols {

// What the loaded images say about one address.
struct ImageHit {
    std::string imagePath; // full path of the image that holds the address
    std::uintptr_t base = 0; // the image's load address
    std::string symbol;    // nearest symbol name, empty when none is known
};
using Lookup = std::function<std::optional<ImageHit>(std::uintptr_t)>;

// The system lookup (dladdr). The main executable is reported under its real
// path, not under the name it was started with.
std::optional<ImageHit> lookupLoaded(std::uintptr_t address);

// The last component of an image path ("libc.so.6" of "/usr/lib/libc.so.6").
std::string imageName(const std::string& path);

// The folder that holds our own code: the install root with a trailing "/".
// Frames from images under it count as "ours". Computed once per process.
const std::string& ourRoot();

// A readable symbol name: C++ names are demangled; the result is cut to 160
// characters. A name that is not mangled (or fails to demangle) is returned cut.
std::string demangle(std::string_view name);

// Replaces the record's "_addresses" (innermost first) with "top" (the first
// frame's text and its image, or "0x…" when no image holds it) and "ours" (up
// to 6 distinct consecutive frame texts from images under `root`). A record
// whose "_addresses" is not a list of unsigned integers loses the key and gets
// neither. Records without "_addresses" are left alone.
void symbolicate(nlohmann::json& record, const std::string& root, const Lookup& lookup);

} // namespace StallSymbols
