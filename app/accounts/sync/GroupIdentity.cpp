/*
 * Turns the paths a window looks at into a list of PDF files, and those files into ids that depend
 * on their bytes. The functions do not call each other: a caller expands paths with memberPDFs,
 * hashes each member with docId, then passes the ids to groupId and the member count to groupName.
 * The only shared state is the map of computed ids, which docId reads and fills and
 * clearDocIdCache empties, both under one mutex. The rest depends on the arguments and on what the
 * file system says at that moment.
 */
#include "app/accounts/sync/GroupIdentity.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace GroupIdentity {
namespace {

// What the cache remembers of a file when its id was computed.
struct GroupDocStamp {
    std::int64_t mtimeNs = 0;
    std::int64_t size = 0;
    std::string id;
};

std::mutex &groupCacheLock() {
    // A static inside a function is built on the first call, and the language makes that safe when
    // several threads arrive at once.
    static std::mutex lock;
    return lock;
}

// Guarded by groupCacheLock(); never pruned, never stored.
std::map<std::string, GroupDocStamp> &groupDocIdCache() {
    // The key is the path exactly as given, so "a.pdf" and "./a.pdf" are two entries and the file
    // is hashed once for each.
    static std::map<std::string, GroupDocStamp> cache;
    return cache;
}

std::int64_t groupMtimeNs(const struct stat &st) {
    // The cast comes before the multiplication so that it is done in 64 bits: 1,700,000,000 s and
    // 5 ns give 1,700,000,000,000,000,005.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Closes the descriptor on every way out of docId. A negative value means open failed and there is
// nothing to close. A copy would close the same descriptor twice.
struct GroupFdCloser {
    int fd;
    ~GroupFdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The SHA-256 of everything `fd` yields, as lower-case hex; nothing on a
// read error. Streams, so a large file never sits in memory whole.
std::optional<std::string> groupHashFd(int fd) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    static constexpr std::size_t kChunk = 256 * 1024;
    // The 256 KiB buffer is on the heap, so hashing does not need that much of the calling
    // thread's stack.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
    for (;;) {
        ssize_t got = ::read(fd, buffer.get(), kChunk);
        if (got < 0) {
            // A signal interrupted the read before it delivered anything, so trying again neither
            // skips nor repeats a byte.
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        // Only the `got` bytes just read are hashed; a short read leaves older data in the rest of
        // the buffer.
        if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(got)) != 1)
            return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 gives "a" (10) and then "7". The 32 bytes of the digest
        // become 64 digits.
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0f];
    }
    return out;
}

bool groupHasPdfSuffix(const std::string &name) {
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which bytes of a UTF-8 name can be when char is signed.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".pdf";
}

bool groupIsFolder(const std::string &path) {
    std::error_code ec;
    // Links are followed, and a path that is missing or cannot be examined counts as no folder.
    return fs::is_directory(path, ec);
}

bool groupIsRegularFile(const fs::path &path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec); // follows links; a dangling one is not
}

// The path without trailing "/" (the root stays "/").
std::string groupTrimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string groupLastComponent(const std::string &path) {
    std::string trimmed = groupTrimmed(path);
    if (trimmed == "/")
        return trimmed;
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The path with its last component removed: "" for a bare name, "/" for a
// name at the root.
std::string groupParent(const std::string &path) {
    std::string trimmed = groupTrimmed(path);
    auto slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return "/";
    // Trimming again removes doubled slashes: "/a//b.pdf" is cut to "/a/" and becomes "/a", so it
    // compares equal to the parent of "/a/c.pdf".
    return groupTrimmed(trimmed.substr(0, slash));
}

// Up to `cap` PDFs of the tree under `folder`, in walk order.
std::vector<std::string> groupWalkFolder(const std::string &folder, std::size_t cap) {
    std::vector<std::string> found;
    // The loop compares with `cap` only after adding a file, so without this check a cap of 0
    // would still give one.
    if (cap == 0)
        return found;
    std::error_code ec;
    // Links to folders are not followed (the default), so a link cycle cannot
    // trap the walk and the tree stays the folder's own.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    // An error on opening or advancing ends the walk, and what was found until then is still
    // returned.
    while (!ec && it != end) {
        const fs::path &entry = it->path();
        const std::string name = entry.filename().string();
        if (!name.empty() && name.front() == '.') {
            // This keeps the walk out of a hidden folder; a hidden PDF is passed over by the same
            // branch.
            it.disable_recursion_pending();
        } else if (groupHasPdfSuffix(name) && groupIsRegularFile(entry)) {
            found.push_back(entry.string());
            // The cut comes before the caller sorts, so in a folder with more than `cap` PDFs the
            // walk order decides which are kept.
            if (found.size() >= cap)
                break;
        }
        it.increment(ec);
    }
    return found;
}

} // namespace

std::optional<std::string> docId(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    {
        // The lock ends with this block, so other threads can use the cache while this one reads
        // and hashes.
        std::lock_guard guard(groupCacheLock());
        auto &cache = groupDocIdCache();
        auto hit = cache.find(path);
        if (hit != cache.end() && hit->second.mtimeNs == groupMtimeNs(st) &&
            hit->second.size == static_cast<std::int64_t>(st.st_size))
            return hit->second.id;
    }
    // O_NONBLOCK matters if the path became a pipe after the stat above: open would otherwise wait
    // for a writer, whereas now the fstat check turns it away.
    GroupFdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    // The stamp stored is that of the file actually read, which may be newer
    // than the one looked up.
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto hex = groupHashFd(file.fd);
    if (!hex)
        return std::nullopt;
    std::string id = "doc:sha256:" + *hex;
    // Two threads that both missed hash the same file twice and the later one overwrites the
    // entry. The stamp was taken before reading, so a write during hashing that moves the time
    // makes the next lookup miss.
    std::lock_guard guard(groupCacheLock());
    groupDocIdCache()[path] =
        GroupDocStamp{groupMtimeNs(st), static_cast<std::int64_t>(st.st_size), id};
    return id;
}

void clearDocIdCache() {
    std::lock_guard guard(groupCacheLock());
    groupDocIdCache().clear();
}

std::vector<std::string> memberPDFs(const std::vector<std::string> &paths, std::size_t cap) {
    std::vector<std::string> members;
    std::set<std::string> taken;
    auto take = [&](const std::string &path) {
        // The size is checked first, so a path refused because the list is full is not recorded as
        // taken. insert reports false for a duplicate.
        if (members.size() < cap && taken.insert(path).second)
            members.push_back(path);
    };
    // Files and folders take separate passes, so listed files come first however they are mixed:
    // {"/d", "/a.pdf"} starts with "/a.pdf".
    for (const auto &path : paths) {
        if (members.size() >= cap)
            break;
        if (!groupIsFolder(path) && groupHasPdfSuffix(path) && groupIsRegularFile(path))
            take(path);
    }
    for (const auto &path : paths) {
        if (members.size() >= cap)
            break;
        if (!groupIsFolder(path))
            continue;
        // The full cap is passed, not the room left, because some finds may be taken already. With
        // cap 3 and "/d/a.pdf" listed, the walk of "/d" may find a, b and c; a is dropped and b
        // and c fill the list.
        auto found = groupWalkFolder(path, cap);
        std::sort(found.begin(), found.end());
        for (const auto &pdf : found)
            take(pdf);
    }
    return members;
}

std::string groupName(const std::vector<std::string> &paths, std::size_t memberCount) {
    std::vector<const std::string *> folders;
    for (const auto &path : paths)
        if (groupIsFolder(path))
            folders.push_back(&path);
    if (folders.size() == 1)
        return groupLastComponent(*folders.front());
    // Equal counts mean that no listed path was dropped as a duplicate, a missing file or a
    // non-PDF. "/x/Lease/a.pdf" and "/x/Lease/b.pdf" with a count of 2 give "Lease".
    if (folders.empty() && !paths.empty() && paths.size() == memberCount) {
        const std::string parent = groupParent(paths.front());
        // Bare file names have an empty parent, which offers no name to show, so they end up with
        // the count.
        bool shared = !parent.empty();
        for (const auto &path : paths)
            shared = shared && groupParent(path) == parent;
        if (shared)
            return groupLastComponent(parent);
    }
    return std::to_string(memberCount) + " files";
}

std::string groupId(const std::vector<std::string> &memberIds) {
    // Sorting a copy makes the order of the members irrelevant. Equal ids are kept, so two members
    // with the same bytes give another group id than one.
    std::vector<std::string> sorted = memberIds;
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i)
            joined += '\n';
        joined += sorted[i];
    }
    return "grp-" + sha256Hex(joined).substr(0, 24);
}

} // namespace GroupIdentity
