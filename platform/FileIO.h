#pragma once
// Reading whole files and writing them atomically.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::FileIO {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read(const std::filesystem::path& path);
// `length` bytes from `offset` (fewer when the file ends first), or nothing
// when the file cannot be read.
std::optional<std::string> readPart(const std::filesystem::path& path, std::uint64_t offset,
                                    std::uint64_t length);

struct WriteResult {
    bool ok = false;
    std::string error; // a sentence-fragment reason, such as "Permission denied"
};

// Writes bytes to path so that no reader ever sees a partial file: a temporary
// file in the same folder is written, flushed to disk and renamed over the
// target. On failure the target keeps its old content (or stays absent) and the
// temporary file is removed. An existing target keeps its permission bits;
// a new one gets `newFileMode`. The folder must exist.
WriteResult writeAtomic(const std::filesystem::path& path, std::string_view bytes,
                        unsigned newFileMode = 0644);

} // namespace platform::FileIO
