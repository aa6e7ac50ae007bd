/*
 * Reads and writes files through POSIX calls, reporting failures as values instead of exceptions.
 * Reads go through one opener that accepts regular files only, then loop until the end or a byte
 * limit. The atomic writes funnel into the overload taking a fill function: it resolves links,
 * fills a temporary file beside the target, syncs it and renames it into place, so a failure
 * before the rename leaves the old content whole. Creating, appending and renaming without
 * replacement are separate, simpler paths.
 */
#include "platform/FileIO.h"

#include "platform/ByteCount.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <stdio.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform::FileIO {
namespace {

// What a file-system entry that is not a regular file is, for messages.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// A path ending in a slash has an empty filename, so "/tmp/" is quoted in full.
std::string quotedName(const fs::path& path) {
    std::string name = path.filename().string();
    return "\u201c" + (name.empty() ? path.string() : name) + "\u201d";
}

// Closes its descriptor at scope end, so early returns need no cleanup; setting fd to -1 takes the
// closing back.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The file a write to `path` lands in: links followed to their end. The mode
// of the regular file found there, or nothing when there is none yet; an
// error fragment when the path cannot be written through.
struct Destination {
    fs::path file;
    std::optional<mode_t> mode;
    std::string error;
};

// Looks at one path per turn with lstat, which reports a link itself and not what it points to. A
// missing file on the first turn is no error: it is simply a file yet to be created, returned
// without a mode.
Destination resolveDestination(const fs::path& path) {
    Destination d{path, std::nullopt, {}};
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(d.file.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                d.error = std::strerror(errno);
            } else if (hops > 0) {
                // Writing through a link that leads nowhere would create a file
                // wherever the link happens to point.
                d.error = "it is a link to a file that does not exist";
            }
            return d;
        }
        if (S_ISREG(st.st_mode)) {
            // Keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
            d.mode = st.st_mode & 07777;
            return d;
        }
        if (!S_ISLNK(st.st_mode)) {
            d.error = "it is " + kindOf(st.st_mode) + ", not a file";
            return d;
        }
        // Up to 40 links are followed; a 41st, or a loop of links, ends with ELOOP.
        if (hops >= 40) {
            d.error = std::strerror(ELOOP);
            return d;
        }
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlink(d.file.c_str(), target.data(), target.size());
        // readlink cuts a long target short without an error, so a completely filled buffer has to
        // count as too long.
        if (n < 0 || size_t(n) >= target.size()) {
            d.error = std::strerror(n < 0 ? errno : ENAMETOOLONG);
            return d;
        }
        target.resize(size_t(n));
        fs::path next(target);
        // A relative target counts from the folder holding the link, not from the working
        // directory: "/a/b" pointing to "c/d" leads to "/a/c/d".
        d.file = next.is_absolute() ? next : d.file.parent_path() / next;
    }
}

// Opens `path` for reading when it is a regular file, filling `st`; else -1
// and a sentence in `why`. Non-blocking, so that opening a named pipe with no
// writer returns at once instead of waiting for one.
int openRegularFile(const fs::path& path, struct stat& st, std::string& why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Asking the open descriptor, not the path, ensures the type checked belongs to the very file
    // that will be read.
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        why = quotedName(path) + " could not be read (" + std::strerror(errno) + ").";
        if (fd >= 0) ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = quotedName(path) + " is " + kindOf(st.st_mode) + ", not a file; only files are read.";
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

ReadResult readFile(const fs::path& path, std::uint64_t maxBytes) {
    auto refuse = [&](std::string why) { return ReadResult{std::nullopt, std::move(why)}; };
    auto tooLarge = [&] {
        ReadResult r = refuse(quotedName(path) + " is larger than " +
                              formatByteCountFile(maxBytes) + ", the most that is read at once.");
        r.tooLarge = true;
        return r;
    };
    struct stat st {};
    std::string why;
    Fd file{openRegularFile(path, st, why)};
    if (file.fd < 0) return refuse(why);
    // Refuses early from the reported size, before memory is reserved. A file of exactly maxBytes
    // passes.
    if (std::uint64_t(st.st_size) > maxBytes) return tooLarge();

    std::string data;
    data.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n > 0) {
            // Counted again while reading, because a file can grow after fstat, and some, such as
            // those in /proc, report a size of 0.
            if (data.size() + size_t(n) > maxBytes) return tooLarge();
            data.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return refuse(quotedName(path) + " could not be read (" + std::strerror(errno) + ").");
        }
    }
    return {std::move(data), {}};
}

std::optional<std::string> read(const fs::path& path, std::uint64_t maxBytes) {
    return readFile(path, maxBytes).bytes;
}

std::optional<std::string> readPart(const fs::path& path, std::uint64_t offset, std::uint64_t length) {
    struct stat st {};
    std::string why;
    Fd file{openRegularFile(path, st, why)};
    if (file.fd < 0) return std::nullopt;
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // Clips the range to the file: with size 100, offset 90 and length 20, 10 bytes are wanted. An
    // offset at or past the end gives an empty string, not nullopt. Subtracting avoids the
    // overflow that offset + length could have.
    std::uint64_t want = offset >= size ? 0 : std::min(length, size - offset);
    std::string data(want, '\0');
    std::uint64_t got = 0;
    while (got < want) {
        ssize_t n = ::pread(file.fd, data.data() + got, want - got, static_cast<off_t>(offset + got));
        if (n > 0) {
            got += static_cast<std::uint64_t>(n);
        } else if (n == 0) {
            break; // the file shrank under us
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
    data.resize(got);
    return data;
}

namespace {
// The "user." extended attributes of `from`, set on the open file `to`.
// Best effort: a file system without extended attributes has none to keep.
void copyUserXattrs(const fs::path& from, int to) {
    // The first call, without a buffer, only asks for the size needed; the second fetches the
    // names.
    ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::string names(static_cast<size_t>(size), '\0');
    size = ::listxattr(from.c_str(), names.data(), names.size());
    if (size <= 0) return;
    names.resize(static_cast<size_t>(size));
    for (size_t at = 0; at < names.size();) {
        std::string name = names.c_str() + at;
        // Names come back to back, each ended by a zero byte, so the step is the name's length
        // plus one.
        at += name.size() + 1;
        if (name.rfind("user.", 0) != 0) continue;
        ssize_t length = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
        if (length < 0) continue;
        std::string value(static_cast<size_t>(length), '\0');
        length = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
        if (length < 0) continue;
        ::fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(length), 0);
    }
}
} // namespace

WriteResult writeAtomic(const fs::path& path, std::string_view bytes, unsigned newFileMode) {
    return writeAtomic(path, bytes, AtomicOptions{.newFileMode = newFileMode});
}

WriteResult writeAtomic(const fs::path& path, std::string_view bytes, const AtomicOptions& options) {
    return writeAtomic(
        path, [bytes](int fd) { return writeAll(fd, bytes); }, options);
}

// One write may take only part of the bytes, so the loop drops what was taken and goes on. On
// failure, bytes already written stay in the file.
WriteResult writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {false, std::strerror(errno)};
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {true, {}};
}

// O_EXCL makes an existing path, even a dangling link, fail at open, so the unlink further down
// only ever concerns a file created by this call.
WriteResult writeNew(const fs::path &path, std::string_view bytes, unsigned newFileMode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode);
    if (fd < 0)
        return {false, std::strerror(errno)};
    WriteResult written = writeAll(fd, bytes);
    // EINVAL and EROFS mean the descriptor cannot be synced at all, which is not counted as a
    // failed write.
    if (written.ok && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        written = {false, std::strerror(errno)};
    if (::close(fd) != 0 && written.ok)
        written = {false, std::strerror(errno)};
    if (!written.ok)
        ::unlink(path.c_str());
    return written;
}

// The fill function gets an open descriptor and must leave it open, since it is synced and closed
// here afterwards. Its own error is passed on unchanged.
WriteResult writeAtomic(const fs::path& path, const std::function<WriteResult(int fd)>& fill,
                        const AtomicOptions& options) {
    auto fail = [](int err) { return WriteResult{false, std::strerror(err)}; };
    Destination destination = resolveDestination(path);
    if (!destination.error.empty()) return {false, destination.error};
    const fs::path& target = destination.file;
    fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string tmpl;
    int fd = -1;
    if (options.tempName.empty()) {
        // The temporary file sits in the target's folder because rename cannot cross file systems.
        tmpl = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
        fd = mkostemp(tmpl.data(), O_CLOEXEC);
    } else {
        // A slash would put the temporary file in another folder.
        if (options.tempName.find('/') != std::string::npos) return fail(EINVAL);
        tmpl = (folder / options.tempName).string();
        fd = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return fail(errno);

    // An existing file keeps its mode; the option applies only to a new one.
    mode_t mode = destination.mode.value_or(static_cast<mode_t>(options.newFileMode));
    auto discard = [&] {
        ::close(fd);
        ::unlink(tmpl.c_str());
    };
    // Takes the error by value, so the close and unlink in discard cannot overwrite errno before
    // it is reported.
    auto abandon = [&](int err) {
        discard();
        return fail(err);
    };
    // The temporary file starts out private; fchmod sets the exact mode, which the umask does not
    // reduce.
    if (fchmod(fd, mode) != 0) return abandon(errno);
    if (options.keepUserXattrs && destination.mode) copyUserXattrs(target, fd);
    WriteResult filled = fill(fd);
    if (!filled.ok) {
        discard();
        return filled;
    }
    // Syncing must come before the rename, or a crash could leave the final name on content that
    // never reached the disk.
    if (fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return fail(err);
    }
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return fail(err);
    }
    // Make the rename itself durable.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content is already in place, so trouble syncing the folder does not turn the result
    // into a failure.
    if (dirFd >= 0) {
        fsync(dirFd);
        ::close(dirFd);
    }
    return {true, {}};
}

// O_APPEND moves each write to the current end of the file. This is not atomic: a failure midway
// leaves the bytes written so far.
bool append(const fs::path& path, std::string_view bytes, unsigned newFileMode) {
    Fd file{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, newFileMode)};
    if (file.fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    int fd = file.fd;
    // Ownership leaves the guard so that close runs once and its result can be returned.
    file.fd = -1;
    return ::close(fd) == 0;
}

std::vector<std::filesystem::directory_entry> sortedEntries(const std::filesystem::path& folder) {
    std::error_code ec;
    std::vector<std::filesystem::directory_entry> entries;
    for (std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    // Directory order is unspecified; sorting by name makes the result repeatable. A folder that
    // cannot be opened gives an empty list.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return entries;
}

// Returns 0 or an errno value, EEXIST when the destination is taken.
int renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    // These two codes can mean that the kernel or file system lacks the no-replace flag; other
    // errors are final.
    if (err != EINVAL && err != ENOSYS) return err;
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return err;
    // link also refuses an existing destination, which keeps the promise without the flag. It
    // suits regular files only, as folders cannot be hard-linked, and for a moment both names
    // exist.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

} // namespace platform::FileIO
