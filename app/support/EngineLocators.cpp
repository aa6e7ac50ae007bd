/*
 * Resolves engine files to paths and launches the engine from one of them. Most locators pass a
 * pair of relative paths to locate(), which takes the skill-folder file if whyUntrusted() returns
 * no reason and otherwise falls back to the bundle path. shellEngine() spawns bash on the launcher
 * in its own process group, and a detached thread reaps it and sets the flag that signalGroup()
 * tests first.
 */
#include "app/support/EngineLocators.h"

#include "app/support/ReaderLog.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"

#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

const char *const kSkillFolder = "~/.claude/skills/_quillmar_use_bundled_engine";

} // namespace

std::string whyUntrusted(const fs::path &root, const fs::path &file) {
    uid_t me = ::getuid();
    // Walks from the file up to root, checking both ends. For root/app/mcp/server.py that is
    // server.py, mcp, app and root itself; the first one that fails gives the reason.
    for (fs::path p = file;; p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0)
            return fmt::format("{} could not be checked", p.string());
        if (st.st_uid != me)
            return fmt::format("{} is not owned by you", p.string());
        if (st.st_mode & (S_IWGRP | S_IWOTH))
            return fmt::format("{} is writable by group or others", p.string());
        // Paths are compared as spelled. The second test ends the walk at "/", whose parent is
        // itself, when file is not below root.
        if (p == root || p == p.parent_path())
            break;
    }
    return {};
}

namespace {

void logRefusalOnce(const std::string &relative, const std::string &why) {
    static std::mutex mutex;
    static std::set<std::string> logged;
    {
        std::lock_guard lock(mutex);
        if (!logged.insert(relative + "\n" + why).second)
            return;
    }
    qmrReaderLog(
        fmt::format("engine: not using the agent-skill copy of {} ({}); using the bundled engine",
                    relative, why));
}

std::string locate(const char *skillRelative, const char *bundleRelative) {
    fs::path root = platform::Paths::expandTilde(kSkillFolder);
    fs::path skillFile = root / skillRelative;
    std::error_code ec;
    // With ec given, exists() reports a lookup error as false instead of throwing, which leads to
    // the bundle path.
    if (fs::exists(skillFile, ec)) {
        std::string why = whyUntrusted(root, skillFile);
        if (why.empty())
            return skillFile.string();
        logRefusalOnce(skillRelative, why);
    }
    fs::path resources = platform::Bundle::resourcesDir();
    // Joined as strings because bundleRelative starts with "/": the path operator would drop the
    // resources folder and keep "/engine/..." alone.
    return resources.empty() ? std::string(bundleRelative) : resources.string() + bundleRelative;
}

} // namespace

std::string engineLauncher() {
    return locate("app/launch.sh", "/engine/launch.sh");
}
std::string panelPy() {
    return locate("app/viewer/panels.py", "/engine/panels.py");
}
std::string mcpServerPy() {
    return locate("app/mcp/server.py", "/engine/mcp/server.py");
}
std::string ostrelGenPy() {
    return locate("ostrel_gen.py", "/engine/ostrel_gen.py");
}
std::string quillmarDiffPy() {
    return locate("app/quillmar_diff.py", "/engine/quillmar_diff.py");
}
std::string readerHTMLPath() {
    return locate("app/vendor/pdfjs/reader.html", "/engine/vendor/pdfjs/reader.html");
}
std::string gridHTMLPath() {
    return locate("app/vendor/pdfjs/gridview.html", "/engine/vendor/pdfjs/gridview.html");
}
std::string timelineHTMLPath() {
    return locate("app/vendor/pdfjs/drafttimeline.html", "/engine/vendor/pdfjs/drafttimeline.html");
}
std::string groupWriterHTMLPath() {
    return locate("app/vendor/pdfjs/groupwriter.html", "/engine/vendor/pdfjs/groupwriter.html");
}

std::string organizeHTMLPath() {
    return locate("app/organize.html", "/engine/organize.html");
}

std::string batesHTMLPath() {
    return locate("app/bates.html", "/engine/bates.html");
}

std::string historyHTMLPath() {
    return locate("app/history.html", "/engine/history.html");
}

std::string redactHTMLPath() {
    return platform::Bundle::resourcesDir().string() + "/engine/redact.html";
}

std::string engineFolder() {
    return fs::path(engineLauncher()).parent_path().string();
}

std::string qmrFmPath() {
    if (const char* named = std::getenv("QMR_FM_BIN"); named && *named) return named;
    return (platform::Bundle::root() / "bin" / "qmr-fm").string();
}

bool EngineProcess::signalGroup(int signal) const {
    // A pid of 0 would make kill() address the caller's own process group, so a
    // default-constructed value is refused.
    if (pid <= 0 || !ended || ended->load())
        return false;
    return ::kill(-pid, signal) == 0;
}

std::optional<EngineProcess> shellEngine(const std::vector<std::string> &args) {
    std::vector<std::string> argv{"/bin/bash", engineLauncher()};
    argv.insert(argv.end(), args.begin(), args.end());
    // raw points into argv's strings, so argv must not change after this and must live until
    // posix_spawn returns.
    std::vector<char *> raw;
    for (auto &a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    // Its own process group, so a cancel reaches the run and nothing else.
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    int failed = ::posix_spawn(&pid, "/bin/bash", nullptr, &attr, raw.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    // posix_spawn returns an error number. Success only means bash started; a missing launcher
    // script shows up as the child's early exit.
    if (failed != 0)
        return std::nullopt;
    EngineProcess run{static_cast<int>(pid), std::make_shared<std::atomic<bool>>(false)};
    // The thread holds its own reference to the flag, so the flag stays valid even if the returned
    // EngineProcess is gone.
    std::thread([pid, ended = run.ended] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ended->store(true);
    }).detach();
    return run;
}
