/*
 * Looks up a user's latest login by scanning the login records, and the name of the process's
 * effective user in the password database.
 */
#include "platform/privacy/LoginRecords.h"

#include <cstring>
#include <mutex>
#include <paths.h>
#include <pwd.h>
#include <unistd.h>
#include <utmpx.h>
#include <vector>

namespace platform::privacy::LoginRecords {

namespace {

// The records' cursor and file name are process-wide in the C library.
std::mutex &loginRecordsLock() {
    static std::mutex lock;
    return lock;
}

std::string fixedField(const char *field, size_t width) {
    // A name that fills the whole field has no terminating zero, so the width limits the read.
    return std::string(field, strnlen(field, width));
}

} // namespace

std::optional<std::time_t> latestLogin(const std::string &user, const std::filesystem::path &file) {
    if (user.empty())
        return std::nullopt;
    std::lock_guard guard(loginRecordsLock());
    if (!file.empty() && utmpxname(file.c_str()) != 0)
        return std::nullopt;
    std::optional<std::time_t> latest;
    setutxent();
    while (const utmpx *entry = getutxent()) {
        if (entry->ut_type != USER_PROCESS)
            continue;
        if (fixedField(entry->ut_user, sizeof entry->ut_user) != user)
            continue;
        const std::time_t at = entry->ut_tv.tv_sec;
        // Keeps the largest time, so the order of the records doesn't matter.
        if (!latest || at > *latest)
            latest = at;
    }
    endutxent();
    // Restores the process-wide file name, or later calls without a file would read this one.
    if (!file.empty())
        utmpxname(_PATH_UTMPX);
    return latest;
}

std::string currentUserName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    // A missing entry is no error: the call returns 0 and leaves found null.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return found->pw_name;
}

} // namespace platform::privacy::LoginRecords
