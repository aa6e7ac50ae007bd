// The loaded-file stamp: how the shown file looked on disk when the window
// loaded or last wrote it, and the ask-before-overwriting rule of every save
// that writes over that file in place.
#include "app/notices/QMMenuKit.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewWC.h"
#include "menukit/VKMenuStyle.h"
#include "platform/Dispatch.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

namespace {

struct FileState {
    platform::WallTime mtime;
    std::int64_t size = 0;
};

std::optional<FileState> fileState(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return FileState{platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(since)),
                     static_cast<std::int64_t>(st.st_size)};
}

// The file a path names, with symbolic links and "." and ".." resolved as far
// as the path exists; two spellings of one file give the same answer.
std::string canonicalPath(const std::string& path) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    return error ? std::filesystem::path(path).lexically_normal().string() : resolved.string();
}

} // namespace

void ReviewWC::stampLoadedFile(const std::string& path) {
    // An unreadable file is stamped as empty and new, so that the next state
    // that can be read counts as a change.
    FileState state{platform::Dispatch::clock().wallNow(), 0};
    if (auto read = fileState(path)) state = *read;
    loadedStamp = LoadedStamp{path, state.mtime, state.size};
    keptOverDisk.reset();
}

namespace {

// Whether the file at `path` differs from the stamp; false when the stamp is
// of another file or the file cannot be read.
bool changedSince(const ReviewWC::LoadedStamp &stamp, const std::string &path) {
    // Spellings are compared as files, not as text: another spelling of the
    // stamped file must not let a save overwrite a newer version unasked.
    if (stamp.path != path && canonicalPath(stamp.path) != canonicalPath(path))
        return false;
    auto now = fileState(path);
    if (!now) return false; // gone: a save creates it again
    auto drift = now->mtime > stamp.mtime ? now->mtime - stamp.mtime : stamp.mtime - now->mtime;
    return drift > std::chrono::seconds(1) || now->size != stamp.size;
}

} // namespace

bool ReviewWC::diskChangedSinceLoad(const std::string &path) const {
    return loadedStamp && changedSince(*loadedStamp, path);
}

bool ReviewWC::diskChangedForRefresh(const std::string &path) const {
    if (!diskChangedSinceLoad(path))
        return false;
    return !keptOverDisk || changedSince(*keptOverDisk, path);
}

void ReviewWC::keepPageOverDisk(const std::string &path) {
    // The loaded stamp stays: a save over the newer file still asks first.
    FileState state{platform::Dispatch::clock().wallNow(), 0};
    if (auto read = fileState(path))
        state = *read;
    keptOverDisk = LoadedStamp{path, state.mtime, state.size};
}

bool ReviewWC::okToOverwriteInPlace(const std::string& path) {
    if (!diskChangedSinceLoad(path)) return true;
    std::string name = BridgeValues::lastPathComponent(path).value_or(path);
    bool overwrite = QMMenuKit::confirm(
        "Saving would replace a newer “" + name + "”",
        "This file changed on disk after this window opened it, so what you see here is the older "
        "version. Close and reopen the document to work from the current one.",
        "Overwrite “" + name + "”", "Cancel", true, VKPlatform::touch);
    if (overwrite) stampLoadedFile(path); // the next save does not ask again
    return overwrite;
}
