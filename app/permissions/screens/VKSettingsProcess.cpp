#include "app/permissions/screens/VKSettingsProcess.h"

#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace VKSettingsProcess {
namespace {

// The kernel keeps the first 15 characters of a command name.
constexpr const char *kSettingsCommName = "gnome-control-c";

std::mutex &startedMutex() {
    static std::mutex mutex;
    return mutex;
}
// Started pid -> its start time in clock ticks since boot (0: unread).
std::map<std::int32_t, unsigned long long> &startedSet() {
    static std::map<std::int32_t, unsigned long long> set;
    return set;
}

struct SettingsProcStat {
    std::string comm;
    char state = '?';
    unsigned long long startTime = 0;
};

// The command name, state and start time of a stat line; none when it does
// not parse. The command name may hold spaces and parentheses itself, so the
// fields are counted from the last ')'.
std::optional<SettingsProcStat> parseSettingsProcStat(std::string_view line) {
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        close + 2 >= line.size())
        return std::nullopt;
    SettingsProcStat out;
    out.comm = std::string(line.substr(open + 1, close - open - 1));
    out.state = line[close + 2];
    // After the state come 18 fields; the start time is the 19th (field 22).
    size_t pos = close + 3;
    for (int field = 0; field < 18 && pos != std::string_view::npos; ++field)
        pos = line.find(' ', pos + 1);
    if (pos == std::string_view::npos)
        return std::nullopt;
    out.startTime = std::strtoull(std::string(line.substr(pos + 1, 24)).c_str(), nullptr, 10);
    return out;
}

std::optional<SettingsProcStat> readSettingsProcStat(const std::filesystem::path &dir) {
    std::ifstream in(dir / "stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    return parseSettingsProcStat(line);
}

// Up to `size` bytes of a file below the folder `dirFd`; empty when unreadable.
std::string settingsReadAt(int dirFd, const char *file, size_t size) {
    const int fd = ::openat(dirFd, file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string out(size, '\0');
    const ssize_t n = ::read(fd, out.data(), size);
    ::close(fd);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool namesSettingsProgram(std::string_view path) {
    const auto slash = path.rfind('/');
    return path.substr(slash == std::string_view::npos ? 0 : slash + 1) == kProgram;
}

bool isSettingsCommName(const std::string &comm) {
    return comm == kSettingsCommName || comm == kProgram;
}

// By the executable, else the first argument (for a command name that does
// not say it).
bool isSettingsProgramAt(int dirFd) {
    char exe[4096];
    const ssize_t n = ::readlinkat(dirFd, "exe", exe, sizeof exe);
    if (n > 0 && namesSettingsProgram(std::string_view(exe, static_cast<size_t>(n))))
        return true;
    const std::string cmdline = settingsReadAt(dirFd, "cmdline", 4096);
    return namesSettingsProgram(std::string_view(cmdline.c_str()));
}

unsigned long long settingsStartTimeOf(std::int32_t pid) {
    const auto stat = readSettingsProcStat("/proc/" + std::to_string(pid));
    return stat ? stat->startTime : 0;
}

// Reaps a started child that has ended and drops it from the set; true when
// it was reaped. Processes this one did not start are never waited for.
bool reapStartedChild(std::int32_t pid) {
    {
        std::lock_guard lock(startedMutex());
        if (!startedSet().count(pid))
            return false;
    }
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) {
        std::lock_guard lock(startedMutex());
        startedSet().erase(pid);
        return true;
    }
    return false;
}

} // namespace

std::vector<std::int32_t> running(const std::filesystem::path &procRoot, unsigned uid) {
    // Called on every tick of the drag helper, so the cheap test comes first
    // (the stat line's command name; the owner only for a match), and what
    // the executable and the first argument said of a process is kept while
    // its command name and start time stay the same.
    struct Verdict {
        unsigned long long startTime;
        std::string comm;
        bool settings;
    };
    static std::mutex cacheMutex;
    static std::map<std::pair<std::string, std::int32_t>, Verdict> cache;
    const std::string root = procRoot.string();

    std::vector<std::pair<unsigned long long, std::int32_t>> found;
    std::set<std::int32_t> seen;
    DIR *proc = ::opendir(procRoot.c_str());
    if (!proc)
        return {};
    const int procFd = ::dirfd(proc);
    std::lock_guard lock(cacheMutex);
    while (const dirent *entry = ::readdir(proc)) {
        const char *name = entry->d_name;
        if (*name < '1' || *name > '9' || !std::all_of(name, name + std::strlen(name), [](char c) {
                return c >= '0' && c <= '9';
            }))
            continue;
        const auto pid = static_cast<std::int32_t>(std::strtol(name, nullptr, 10));
        const std::string statLine =
            settingsReadAt(procFd, (std::string(name) + "/stat").c_str(), 1024);
        const auto stat = parseSettingsProcStat(statLine);
        if (!stat || stat->state == 'Z' || stat->state == 'X')
            continue;
        seen.insert(pid);
        bool settings = isSettingsCommName(stat->comm);
        if (!settings) {
            const auto key = std::make_pair(root, pid);
            auto it = cache.find(key);
            if (it == cache.end() || it->second.startTime != stat->startTime ||
                it->second.comm != stat->comm) {
                const int dirFd = ::openat(procFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                const bool program = dirFd >= 0 && isSettingsProgramAt(dirFd);
                if (dirFd >= 0)
                    ::close(dirFd);
                it = cache.insert_or_assign(key, Verdict{stat->startTime, stat->comm, program})
                         .first;
            }
            settings = it->second.settings;
        }
        // The owner last: few processes get this far.
        struct stat info {};
        if (settings && ::fstatat(procFd, name, &info, 0) == 0 && info.st_uid == uid)
            found.emplace_back(stat->startTime, pid);
    }
    ::closedir(proc);
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->first.first == root && !seen.count(it->first.second))
            it = cache.erase(it);
        else
            ++it;
    }
    std::sort(found.begin(), found.end());
    std::vector<std::int32_t> out;
    out.reserve(found.size());
    for (const auto &[startTime, pid] : found)
        out.push_back(pid);
    return out;
}

std::vector<std::int32_t> running() {
    std::vector<std::int32_t> started;
    {
        std::lock_guard lock(startedMutex());
        for (const auto &[pid, startTime] : startedSet())
            started.push_back(pid);
    }
    for (auto pid : started)
        reapStartedChild(pid);
    return running("/proc", ::getuid());
}

std::optional<std::int32_t> start(const std::string &panel) {
    if (panel.empty())
        return std::nullopt;
    const auto program = platform::Process::which(kProgram);
    if (program.empty())
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attrs;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attrs);
    // A group of its own: a signal meant for ours never reaches it.
    posix_spawnattr_setpgroup(&attrs, 0);
    posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETPGROUP);
    std::string programText = program.string();
    std::string panelText = panel;
    char *argv[] = {programText.data(), panelText.data(), nullptr};
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, programText.c_str(), &actions, &attrs, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attrs);
    if (failed != 0)
        return std::nullopt;
    noteStarted(pid);
    return static_cast<std::int32_t>(pid);
}

void noteStarted(std::int32_t pid) {
    if (pid <= 0)
        return;
    const auto startTime = settingsStartTimeOf(pid);
    std::lock_guard lock(startedMutex());
    startedSet()[pid] = startTime;
}

bool startedHere(std::int32_t pid) {
    unsigned long long recorded = 0;
    {
        std::lock_guard lock(startedMutex());
        const auto it = startedSet().find(pid);
        if (it == startedSet().end())
            return false;
        recorded = it->second;
    }
    // The pid may since belong to another process: the start time tells.
    const auto now = settingsStartTimeOf(pid);
    return recorded == 0 || now == 0 || now == recorded;
}

std::vector<std::int32_t> startedAmong(const std::vector<std::int32_t> &pids) {
    std::vector<std::int32_t> out;
    for (auto pid : pids)
        if (startedHere(pid))
            out.push_back(pid);
    return out;
}

void forgetStarted() {
    std::lock_guard lock(startedMutex());
    startedSet().clear();
}

bool isGone(std::int32_t pid) {
    if (pid <= 0)
        return true;
    if (reapStartedChild(pid))
        return true;
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

int signalStarted(const std::vector<std::int32_t> &pids, int signal) {
    int sent = 0;
    for (auto pid : pids) {
        if (!startedHere(pid) || isGone(pid))
            continue;
        if (::kill(pid, signal) == 0)
            ++sent;
    }
    return sent;
}

bool waitGone(const std::vector<std::int32_t> &pids, double seconds, double pollSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto allGone = [&] {
        return std::all_of(pids.begin(), pids.end(), [](std::int32_t pid) { return isGone(pid); });
    };
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    const auto poll =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pollSeconds));
    while (Clock::now() < deadline) {
        if (allGone())
            return true;
        std::this_thread::sleep_for(std::min(poll, deadline - Clock::now()));
    }
    return allGone();
}

} // namespace VKSettingsProcess
