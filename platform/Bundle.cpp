/*
 * Works out where the running program lives, starting from the /proc/self/exe link: the root is
 * two levels above the executable, and the resources folder and the installed-copy test build on
 * it. A mutex-guarded override replaces the resources folder only; `root` and `readInfo` pay it no
 * heed.
 */
#include "platform/Bundle.h"

#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <mutex>

namespace fs = std::filesystem;

namespace platform::Bundle {
namespace {
std::mutex gMutex;
fs::path gResourcesOverride;
} // namespace

const std::string& identifier() {
    static const std::string id = "com.lumevaro.quillmar";
    return id;
}

const std::string& shortVersion() {
    static const std::string v = QM_SHORT_VERSION;
    return v;
}

const std::string& buildNumber() {
    static const std::string b = QM_BUILD_NUMBER;
    return b;
}

fs::path executablePath() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path root() {
    fs::path exe = executablePath();
    if (exe.empty()) return {};
    // /opt/quillmar/bin/app gives /opt/quillmar.
    return exe.parent_path().parent_path();
}

fs::path resourcesDir() {
    {
        // Returns a copy made under the lock, so a later override can't change it in the caller's
        // hands.
        std::lock_guard lock(gMutex);
        if (!gResourcesOverride.empty()) return gResourcesOverride;
    }
    return root() / "share" / "quillmar";
}

bool isInstalledRoot(const std::string& root, const std::string& home) {
    auto trimmed = [](std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    };
    const std::string path = trimmed(root);
    const std::string mine = trimmed(home);
    return path == "/usr" || path == "/usr/local" || path == "/opt/quillmar" ||
           path == mine + "/.local" || path == mine + "/.local/opt/quillmar";
}

bool isInstalledCopy() {
    return isInstalledRoot(root().string(), Paths::home().string());
}

void setResourcesDirForTesting(const fs::path& dir) {
    std::lock_guard lock(gMutex);
    gResourcesOverride = dir;
}

std::optional<std::map<std::string, std::string>> readInfo(const fs::path& root) {
    if (root.empty())
        return std::nullopt;
    auto text = FileIO::read(root / "share/quillmar/bundle.info", 64 * 1024);
    if (!text)
        return std::nullopt;
    std::map<std::string, std::string> info;
    std::size_t at = 0;
    while (at < text->size()) {
        auto newline = text->find('\n', at);
        if (newline == std::string::npos)
            newline = text->size();
        std::string line = text->substr(at, newline - at);
        // After a last line without a newline this passes the end of the text, which ends the
        // loop.
        at = newline + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string::npos || equals == 0)
            continue;
        // Splits at the first "=", so "name=a=b" stores "a=b"; blanks are kept. `try_emplace`
        // leaves an earlier value in place.
        info.try_emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return info;
}

} // namespace platform::Bundle
