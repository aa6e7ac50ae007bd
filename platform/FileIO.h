#pragma once
// Reading whole files and writing them atomically.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::FileIO {

// The most bytes a whole-file read takes in. A document beyond it is refused
// rather than held in memory.
constexpr std::uint64_t kMaxReadBytes = std::uint64_t(2) << 30; // 2 GiB

struct ReadResult {
    std::optional<std::string> bytes;
    std::string error; // a sentence for the user when `bytes` is absent
    bool tooLarge = false; // refused for passing the ceiling
};

// The whole content of a regular file (a symbolic link to one is fine). The
// file is opened non-blocking and checked with fstat before anything is read,
// so a named pipe, a device such as /dev/zero, a socket or a folder is refused
// at once instead of blocking or growing without end; so is a file that holds
// more than `maxBytes` (counted as it is read, since files such as those in
// /proc report no size).
ReadResult readFile(const std::filesystem::path& path, std::uint64_t maxBytes = kMaxReadBytes);

// readFile's bytes, or nothing when it refuses.
std::optional<std::string> read(const std::filesystem::path& path,
                                std::uint64_t maxBytes = kMaxReadBytes);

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
// temporary file is removed. The folder must exist.
//
// What may be replaced: nothing, or a regular file, whose permission bits the
// new content keeps (a new file gets `newFileMode`). A symbolic link is
// followed to the file it names, which is replaced in its own folder; the link
// stays as it is. A folder, device, named pipe or socket at the path (or at
// the end of its links) is refused, and so is a link that leads to nothing.
WriteResult writeAtomic(const std::filesystem::path& path, std::string_view bytes,
                        unsigned newFileMode = 0644);

// How writeAtomic names its temporary file and what it carries over.
struct AtomicOptions {
    unsigned newFileMode = 0644;
    // The temporary file's name in the target's folder, made exclusively (an
    // existing file of that name fails the write); empty: a hidden name of the
    // writer's own choosing.
    std::string tempName;
    // Copies the replaced file's extended attributes of the "user." namespace
    // (such as the document's identifier) onto the new content before the
    // rename. A copy that fails (a file system without them) is not an error.
    bool keepUserXattrs = false;
};
WriteResult writeAtomic(const std::filesystem::path& path, std::string_view bytes,
                        const AtomicOptions& options);
// The same, with the content written by `fill` straight into the open
// temporary file (at its start; `fill` must not close it), so large content is
// never held in memory whole. A failure `fill` reports fails the write like a
// failed write of bytes: the temporary file is removed and the target kept.
WriteResult writeAtomic(const std::filesystem::path& path,
                        const std::function<WriteResult(int fd)>& fill,
                        const AtomicOptions& options);

// Writes every byte to an open file, going on after interruptions; the reason
// when the system refuses one (a full disk, a file too large).
WriteResult writeAll(int fd, std::string_view bytes);

// Makes a new file at `path` with `newFileMode` and writes bytes to it,
// flushed to disk; a name that exists is never replaced (it fails with "File
// exists"). On any failure the part-written file is removed.
WriteResult writeNew(const std::filesystem::path &path, std::string_view bytes,
                     unsigned newFileMode = 0644);

// Appends bytes at the end of a file, made with `newFileMode` when missing.
// O_APPEND, so lines appended by several writers at once stay whole. False
// when the file cannot be opened or not every byte was written.
bool append(const std::filesystem::path& path, std::string_view bytes,
            unsigned newFileMode = 0600);

// A folder's entries, ordered by name; entries the folder denies are passed
// over and an unreadable folder gives none. For walks that must visit files
// in the same order on every run.
std::vector<std::filesystem::directory_entry> sortedEntries(const std::filesystem::path& folder);

// Moves `from` to `to` in one step, only when nothing exists at `to`: a name
// taken meanwhile is never replaced (EEXIST). On a file system without the
// exclusive rename a regular file is hard-linked and unlinked instead, which is
// just as exclusive; a folder there fails with that errno. 0 or the errno.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace platform::FileIO
