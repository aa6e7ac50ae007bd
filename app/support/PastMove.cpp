/*
 * Adds second names to files, flushes folders and announces move steps to an optional observer.
 * addName prepares a temporary name and then renames it, so the target never shows a half-written
 * copy. It does not flush the folder entry itself; syncFolder does that.
 */
#include "app/support/PastMove.h"

#include "platform/FileIO.h"
#include "platform/crypto/Digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace fs = std::filesystem;

namespace PastMove {

namespace {

std::mutex &observerMutex() {
    static std::mutex mutex;
    return mutex;
}

StepObserver &observerSlot() {
    static StepObserver observer;
    return observer;
}

bool syncFile(const fs::path &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = ::fsync(fd) == 0;
    // close comes first in the condition so the descriptor is released even when the flush failed.
    return ::close(fd) == 0 && synced;
}

} // namespace

bool addName(const fs::path &source, const fs::path &target, bool replace) {
    // Being in the target's own folder keeps the final rename within one file system.
    const fs::path temp = target.parent_path() / (".past-" + platform::crypto::randomUUID());
    if (::link(source.c_str(), temp.c_str()) != 0) {
        std::error_code ec;
        // The copy is flushed before it takes the target name, so a crash cannot leave that name
        // on unwritten content.
        if (!fs::copy_file(source, temp, ec) || ec || !syncFile(temp)) {
            fs::remove(temp, ec);
            return false;
        }
    }
    const int failed = replace ? (::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno)
                               : platform::FileIO::renameNoReplace(temp, target);
    if (failed != 0) {
        std::error_code ec;
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

bool syncFolder(const fs::path &folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Some file systems cannot flush a folder; their entries are as durable
    // as they get.
    bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    return ::close(fd) == 0 && synced;
}

void setStepObserver(StepObserver observer) {
    std::lock_guard lock(observerMutex());
    observerSlot() = std::move(observer);
}

void step(std::string_view name) {
    StepObserver observer;
    {
        std::lock_guard lock(observerMutex());
        // Copied under the lock and called outside it, so an observer may call setStepObserver or
        // step without deadlock.
        observer = observerSlot();
    }
    if (observer)
        observer(name);
}

} // namespace PastMove
