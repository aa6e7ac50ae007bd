/*
 * Answers each question with a fresh look into /proc and keeps nothing between calls. The ids from
 * pids() serve as arguments for the other lookups, and executable() is executableLink() with
 * deleted programs filtered out. A failed read becomes an empty optional, not an error.
 */
#include "platform/ProcessTable.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::ProcessTable {

namespace {

constexpr const char *kDeletedSuffix = " (deleted)";

std::string procEntry(int pid, const char *name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
}

} // namespace

std::optional<std::vector<int>> pids() {
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    std::vector<int> found;
    while (dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only names that are numbers throughout pass: "123" is kept, while "self" converts
        // nothing and is skipped.
        if (end && end != entry->d_name && *end == '\0' && pid > 0)
            found.push_back(static_cast<int>(pid));
    }
    ::closedir(proc);
    if (found.empty())
        return std::nullopt;
    return found;
}

std::optional<std::string> executableLink(int pid) {
    if (pid <= 0)
        return std::nullopt;
    char buffer[4096];
    const std::string link = procEntry(pid, "exe");
    const ssize_t size = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (size <= 0)
        return std::nullopt;
    // readlink adds no terminating zero, so the returned size sets the string's length.
    return std::string(buffer, static_cast<std::size_t>(size));
}

bool isDeletedLink(const std::string &link) {
    const std::string suffix = kDeletedSuffix;
    // The size test comes first because the subtraction would wrap around for a link shorter than
    // the suffix.
    return link.size() >= suffix.size() &&
           link.compare(link.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<std::string> executable(int pid) {
    auto link = executableLink(pid);
    if (!link || isDeletedLink(*link))
        return std::nullopt;
    return link;
}

std::optional<unsigned> owner(int pid) {
    if (pid <= 0)
        return std::nullopt;
    struct stat st {};
    const std::string folder = "/proc/" + std::to_string(pid);
    if (::stat(folder.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<unsigned>(st.st_uid);
}

} // namespace platform::ProcessTable
