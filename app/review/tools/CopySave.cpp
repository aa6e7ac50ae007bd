/*
 * Writes a copy of a document under a chosen name without touching the files the window has open.
 * write() first compares file identities, then fills a temporary file through an atomic write, and
 * optionally reads that file back for the caller's check before the rename. The outcome tells a
 * refusal, a failed check and a write error apart.
 */
#include "app/review/tools/CopySave.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace CopySave {

const char* const kOwnDocument =
    "That is the document open in this window. Choose another name: nothing was saved.";

namespace {

// stat follows symbolic links, so a link to a document has the same identity as the document
// itself.
std::optional<std::pair<dev_t, ino_t>> fileId(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

// The temporary file's content as it reached the file system.
std::optional<std::string> readBack(int fd) {
    std::string out;
    char buffer[1 << 16];
    off_t at = 0;
    for (;;) {
        // Reading at an explicit offset starts from the beginning although the write left the
        // descriptor at the end, and it does not move that position.
        ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return out;
        out.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

} // namespace

bool isOwnDocument(const std::vector<std::string>& documents, const std::string& target) {
    auto id = fileId(target);
    // A target that does not exist cannot be an open document. Without this exit, two files that
    // both fail to be inspected would compare as equal.
    if (!id)
        return false;
    for (const auto& document : documents)
        if (fileId(document) == id)
            return true;
    return false;
}

Outcome write(const std::vector<std::string>& ownDocuments, const std::string& target,
              std::string_view bytes, const Check& check) {
    if (isOwnDocument(ownDocuments, target))
        return {Outcome::Kind::ownDocument, kOwnDocument};
    // Kept outside the callback so that, after the atomic write fails, a refusal by the check can
    // be told from an error of the file system.
    std::optional<std::string> refused;
    auto fill = [&](int fd) -> platform::FileIO::WriteResult {
        auto wrote = platform::FileIO::writeAll(fd, bytes);
        if (!wrote.ok || !check)
            return wrote;
        auto written = readBack(fd);
        if (!written)
            return {false, std::strerror(errno)};
        // Returning a failure from the callback is what stops the temporary file from taking the
        // target's name.
        refused = check(*written);
        if (refused)
            return {false, *refused};
        return {true, {}};
    };
    auto result = platform::FileIO::writeAtomic(target, fill, platform::FileIO::AtomicOptions{});
    if (result.ok)
        return {Outcome::Kind::written, {}};
    if (refused)
        return {Outcome::Kind::checkFailed, *refused};
    return {Outcome::Kind::writeFailed, result.error};
}

// For "/work/Out/a.pdf" the text names a.pdf and the folder Out, not the full path.
std::string savedAs(const std::string& path) {
    fs::path p(path);
    return "Saved as \u201c" + p.filename().string() + "\u201d in " + p.parent_path().filename().string();
}

} // namespace CopySave
