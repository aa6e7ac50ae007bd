#include "app/support/VersionStore.h"

#include "app/support/PastMove.h"
#include "app/support/ProcessValues.h"
#include "app/support/QmrTestLaunch.h"
#include "app/support/ReaderLog.h"
#include "app/support/StableHash.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/crypto/Digest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <regex>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

platform::WallTime wallFromSeconds(double seconds) {
    return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
        std::chrono::duration<double>(seconds)));
}

platform::WallTime wallFromTimespec(std::int64_t sec, std::uint32_t nsec) {
    return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
        std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec)));
}

std::vector<std::string> listNames(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

bool endsWithPdf(const std::string &path) {
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    for (char &c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".pdf";
}

bool allDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<seconds>-<size>__<name>": what snapshotVersionFile writes (seconds may be
// negative for files dated before 1970).
bool hasSnapshotForm(const std::string &name) {
    auto sep = name.find("__");
    if (sep == std::string::npos || sep + 2 >= name.size())
        return false;
    std::string_view key(name.data(), sep);
    if (!key.empty() && key.front() == '-')
        key.remove_prefix(1);
    auto dash = key.find('-');
    return dash != std::string_view::npos && allDigits(key.substr(0, dash)) &&
           allDigits(key.substr(dash + 1));
}

bool isDocumentFolderName(const std::string &name) {
    return name.size() == 16 && std::all_of(name.begin(), name.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) &&
                      !std::isupper(static_cast<unsigned char>(c));
           });
}

const char *env(const char *name) {
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool sweepNow() {
    const char *value = std::getenv("QMR_VERSIONS_SWEEP_NOW");
    return value && std::string(value) == "1";
}

bool flushedToDisk(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    return ::close(fd) == 0 && synced;
}

} // namespace

std::string FileStateKey::text() const {
    return fmt::format("{}-{}", seconds, size);
}

std::optional<FileStateKey> qmrFileStateKey(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    std::int64_t seconds = st.st_mtim.tv_sec;
    // Truncation toward zero: a time before 1970 with a fraction rounds up.
    if (seconds < 0 && st.st_mtim.tv_nsec > 0)
        seconds += 1;
    return FileStateKey{seconds, static_cast<std::int64_t>(st.st_size)};
}

std::string versionStoreRoot() {
    return (platform::Paths::supportDir() / "versions").string();
}

std::string versionStoreDir(const std::string &docPath) {
    std::string root = versionStoreRoot();
    std::string dir = root + "/" + qmrStableHash(docPath);
    platform::Paths::makePrivateFolder(root);
    platform::Paths::makePrivateFolder(dir);
    return dir;
}

bool snapshotVersionFile(const std::string &path) {
    if (!endsWithPdf(path))
        return false;
    auto state = qmrFileStateKey(path);
    if (!state || state->size <= 0)
        return false;
    std::string dir = versionStoreDir(path);
    std::string prefix = state->text() + "__";
    for (const auto &name : listNames(dir))
        if (name.rfind(prefix, 0) == 0)
            return false; // this state is already stored

    std::string target = dir + "/" + prefix + fs::path(path).filename().string();
    std::string temp = dir + "/.copy-" + platform::crypto::randomUUID();
    std::error_code ec;
    bool copied = fs::copy_file(path, temp, ec) && !ec;
    // The copy takes the document's permissions; a snapshot is the user's alone.
    if (copied)
        fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, ec);
    // The copy is on the disk before it takes its name, or it is no snapshot.
    if (copied && !ec && !flushedToDisk(temp))
        copied = false;
    if (!copied || ec) {
        fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    pruneVersionStore(dir);
    return true;
}

std::optional<platform::WallTime> versionFileCreationDate(const std::string &path) {
    // Birth time where the file system keeps one; otherwise the file's own
    // modification time, which for a snapshot is when it was copied in.
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0)
        return std::nullopt;
    if (sx.stx_mask & STATX_BTIME)
        return wallFromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    if (sx.stx_mask & STATX_MTIME)
        return wallFromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    return std::nullopt;
}

int pruneVersionStore(const std::string &dir) {
    return pruneVersionStore(dir, platform::Dispatch::clock().wallNow());
}

int pruneVersionStore(const std::string &dir, platform::WallTime now) {
    return pruneVersionStore(dir, now, versionFileCreationDate);
}

int pruneVersionStore(const std::string &dir, platform::WallTime now,
                      const CreationDateFn &createdAt) {
    std::vector<std::string> names;
    for (auto &name : listNames(dir)) {
        if (name.empty() || name[0] == '.' || !hasSnapshotForm(name))
            continue;
        std::error_code ec;
        // Only plain files: a link or a folder here was not made by the store.
        if (fs::symlink_status(dir + "/" + name, ec).type() != fs::file_type::regular)
            continue;
        names.push_back(std::move(name));
    }
    // Plain byte order is code-point order for UTF-8; names lead with the
    // seconds, so this puts newer states first while the digit counts match.
    std::sort(names.begin(), names.end(), std::greater<>());
    if (names.size() <= static_cast<size_t>(std::max(versionKeepNewest, 0)))
        return 0;
    auto cutoff = now - std::chrono::duration_cast<platform::WallTime::duration>(
                            std::chrono::duration<double>(versionKeepDays * 24 * 3600));
    int removed = 0;
    for (size_t i = static_cast<size_t>(std::max(versionKeepNewest, 0)); i < names.size(); ++i) {
        std::string file = dir + "/" + names[i];
        auto created = createdAt(file);
        if (!created || *created >= cutoff)
            continue;
        std::error_code ec;
        if (fs::remove(file, ec) && !ec)
            ++removed;
    }
    return removed;
}

void sweepVersionStore() {
    const char *rootOverride = env("QMR_VERSIONS_ROOT");
    if (qmrTestLaunch() && !rootOverride)
        return;
    std::string root = rootOverride ? rootOverride : versionStoreRoot();
    std::string marker = root + "/.last-sweep";
    auto now = platform::Dispatch::clock().wallNow();
    if (!sweepNow()) {
        std::error_code ec;
        auto stamp = fs::last_write_time(marker, ec);
        if (!ec) {
            auto when = std::chrono::file_clock::to_sys(stamp);
            if (now - when < std::chrono::seconds(86400))
                return;
        }
    }
    int documents = 0;
    int removed = 0;
    for (const auto &name : listNames(root)) {
        if (name.empty() || name[0] == '.' || !isDocumentFolderName(name))
            continue;
        std::error_code ec;
        if (fs::symlink_status(root + "/" + name, ec).type() != fs::file_type::directory)
            continue;
        ++documents;
        removed += pruneVersionStore(root + "/" + name, now);
    }
    {
        // An empty marker whose modification date says when this sweep ran.
        int fd =
            ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::futimens(fd, nullptr);
            ::close(fd);
        }
    }
    qmrReaderLog(fmt::format(
        "version store sweep: {} documents, removed {} snapshots (keep newest {} or {} days)",
        documents, removed, versionKeepNewest, static_cast<long long>(versionKeepDays)));
}

void scheduleVersionStoreSweep() {
    auto delay = platform::seconds(sweepNow() ? 2.0 : 30.0);
    platform::Dispatch::asyncAfter(platform::Dispatch::global(platform::QoS::Utility), delay,
                                   [] { sweepVersionStore(); });
}

namespace {

// The kept names of a document folder: its regular files, hidden work files
// left out.
std::vector<std::string> keptNames(const fs::path &dir) {
    std::vector<std::string> names;
    for (auto &name : listNames(dir.string())) {
        std::error_code ec;
        if (!name.empty() && name[0] != '.' &&
            fs::symlink_status(dir / name, ec).type() == fs::file_type::regular)
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool moveDocumentFolder(const fs::path &root, const PastPathMove &move) {
    const fs::path from = root / qmrStableHash(move.from);
    const fs::path to = root / qmrStableHash(move.to);
    std::error_code ec;
    if (from == to || fs::symlink_status(from, ec).type() != fs::file_type::directory)
        return true;
    const std::vector<std::string> names = keptNames(from);
    if (names.empty())
        return true;
    // One step when the new folder is missing or empty (a rename replaces an
    // empty folder).
    if (::rename(from.c_str(), to.c_str()) == 0)
        return PastMove::syncFolder(root);
    if (errno != ENOTEMPTY && errno != EEXIST)
        return false;
    // The new path had snapshots of its own (an earlier file of that name):
    // the two folders are merged. Every snapshot gets its name in the new
    // folder before the old folder goes, so one of the two holds them all at
    // any moment. A name there already is the same state of a file of the
    // same name, and is kept.
    if (fs::symlink_status(to, ec).type() != fs::file_type::directory)
        return false;
    // A failure before every snapshot has its new name takes the new names
    // back: the old folder alone holds them, as before.
    std::vector<std::string> added;
    auto undo = [&] {
        for (const auto &name : added)
            fs::remove(to / name, ec);
        return false;
    };
    for (const auto &name : names) {
        if (fs::exists(fs::symlink_status(to / name, ec)))
            continue;
        if (!PastMove::addName(from / name, to / name, false))
            return undo();
        added.push_back(name);
        PastMove::step("versions.named");
    }
    if (!PastMove::syncFolder(to))
        return undo();
    PastMove::step("versions.merged");
    fs::remove_all(from, ec);
    return !ec && PastMove::syncFolder(root);
}

} // namespace

bool moveVersionSnapshots(const std::vector<PastPathMove> &moves) {
    const fs::path root = versionStoreRoot();
    bool moved = true;
    for (const auto &move : moves) {
        if (move.from == move.to)
            continue;
        moved = moveDocumentFolder(root, move) && moved;
        PastMove::step("versions.document");
    }
    return moved;
}

std::vector<VersionSnapshot> listVersionSnapshots(const std::string &docPath) {
    static const std::regex number(R"([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
    static const std::regex integer(R"([+-]?\d+)");
    std::string dir = versionStoreDir(docPath);
    std::vector<VersionSnapshot> out;
    for (const auto &name : listNames(dir)) {
        if (name.find("__") == std::string::npos)
            continue;
        std::string key = name.substr(0, name.find('_'));
        std::vector<std::string> pieces;
        size_t start = 0;
        while (start <= key.size()) {
            size_t dash = key.find('-', start);
            if (dash == std::string::npos)
                dash = key.size();
            if (dash > start)
                pieces.push_back(key.substr(start, dash - start));
            start = dash + 1;
        }
        if (pieces.size() < 2 || !std::regex_match(pieces[0], number) ||
            !std::regex_match(pieces[1], integer))
            continue;
        double seconds = std::strtod(pieces[0].c_str(), nullptr);
        errno = 0;
        long long size = std::strtoll(pieces[1].c_str(), nullptr, 10);
        if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e9 || errno == ERANGE)
            continue;
        out.push_back({dir + "/" + name, wallFromSeconds(seconds), size});
    }
    std::stable_sort(
        out.begin(), out.end(),
        [](const VersionSnapshot &a, const VersionSnapshot &b) { return a.mtime > b.mtime; });
    return out;
}
