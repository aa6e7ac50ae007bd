/*
 * Works out folders from environment variables read afresh on each call, with nothing cached. The
 * four base folders share one lookup that falls back to a folder under home, and the product's own
 * folders are names appended to those bases. The download and picture folders come from a small
 * parser for user-dirs.dirs. Two functions create folders: one tries candidates until one passes
 * an ownership and mode check, the other builds a missing chain from the top down. The helpers at
 * the end treat paths as text.
 */
#include "platform/Paths.h"

#include <cerrno>
#include <fstream>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform::Paths {
namespace {

// Unset and set-but-empty look the same to callers, which test only for empty text.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// XDG says a relative value is invalid and must be ignored.
fs::path xdg(const char* name, const char* fallbackUnderHome) {
    std::string v = env(name);
    if (!v.empty() && v.front() == '/') return fs::path(v);
    return home() / fallbackUnderHome;
}

bool privateFolderOfOurs(const fs::path& p) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link at this name is refused even when it leads
    // to a folder of ours.
    if (lstat(p.c_str(), &st) != 0) return false;
    // Any group or other bit disqualifies the folder: 0750 & 077 leaves 050, while 0700 & 077
    // leaves 0.
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool makeTempFolder(const fs::path& p) {
    // An existing folder is the usual case after the first call, so EEXIST passes on to the check,
    // which decides whether it can be used.
    if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return privateFolderOfOurs(p);
}

} // namespace

fs::path home() {
    std::string h = env("HOME");
    if (!h.empty()) return fs::path(h);
    // The entry lives in storage that a later password lookup may overwrite, so the folder is
    // copied into a path at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/");
}

fs::path dataHome() { return xdg("XDG_DATA_HOME", ".local/share"); }
fs::path configHome() { return xdg("XDG_CONFIG_HOME", ".config"); }
fs::path stateHome() { return xdg("XDG_STATE_HOME", ".local/state"); }
fs::path cacheHome() { return xdg("XDG_CACHE_HOME", ".cache"); }

fs::path supportDir() { return dataHome() / "Quillmar"; }
fs::path logsDir() { return stateHome() / "Quillmar" / "logs"; }
fs::path cacheDir() { return cacheHome() / "Quillmar"; }
fs::path defaultsFile() { return configHome() / "Quillmar" / "defaults.json"; }
fs::path workingDir() { return home() / "Ostrel Review and Compare"; }

namespace {

// One XDG_*_DIR entry of user-dirs.dirs, else home()/fallbackName.
fs::path userDir(const std::string& name, const char* fallbackName) {
    const fs::path fallback = home() / fallbackName;
    std::ifstream in(configHome() / "user-dirs.dirs");
    // With the equals sign and quote in the key, a longer variable name or an unquoted value does
    // not match.
    const std::string key = name + "=\"";
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        // A double-quoted value; a backslash keeps the next character.
        std::string value;
        bool closed = false;
        for (size_t i = start + key.size(); i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        // A value without its closing quote is skipped, and a later line for the same name can
        // still count.
        if (!closed) continue;
        fs::path dir;
        // "$HOME/" is six characters, so "$HOME/Files" leaves "Files" to join to home(). Values
        // that are neither this form nor absolute are passed over.
        if (value.rfind("$HOME/", 0) == 0) dir = home() / value.substr(6);
        else if (!value.empty() && value.front() == '/') dir = value;
        else continue;
        dir = dir.lexically_normal();
        // A trailing slash leaves an empty file name; taking the parent turns "/data/files/" into
        // "/data/files" before the comparison with home.
        if (!dir.has_filename()) dir = dir.parent_path();
        if (dir == home().lexically_normal() || dir == fs::path("/")) return fallback;
        return dir;
    }
    // A missing user-dirs.dirs yields no lines and ends here too.
    return fallback;
}

} // namespace

fs::path downloadsDir() { return userDir("XDG_DOWNLOAD_DIR", "Downloads"); }
fs::path picturesDir() { return userDir("XDG_PICTURES_DIR", "Pictures"); }

fs::path tempDir() {
    std::string runtime = env("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime.front() == '/' && fs::is_directory(runtime)) {
        fs::path p = fs::path(runtime) / "quillmar";
        if (makeTempFolder(p)) return p;
    }
    // All users share /tmp, so the user id keeps their folder names apart.
    fs::path p = fs::path("/tmp") / ("quillmar-" + std::to_string(getuid()));
    if (makeTempFolder(p)) return p;
    // Someone else holds the usual name: take a fresh private folder instead.
    std::string pattern = "/tmp/quillmar-" + std::to_string(getuid()) + "-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer.
    if (char* made = mkdtemp(pattern.data())) return fs::path(made);
    return fs::temp_directory_path();
}

bool makePrivateFolder(const fs::path& folder) {
    if (folder.empty()) return false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return false;
        // The mask keeps the owner's bits and the special bits and drops the rest: 0755 becomes
        // 0700. A folder of another user is left as it is.
        if (st.st_uid == getuid() && (st.st_mode & 077) != 0) ::chmod(folder.c_str(), st.st_mode & 07700);
        return true;
    }
    fs::path parent = folder.parent_path();
    std::error_code ec;
    // The recursion climbs to the nearest folder that exists, whose mode stays untouched, and
    // creates downwards from there. A failure above shows when mkdir fails here.
    if (!parent.empty() && parent != folder && !fs::exists(parent, ec)) makePrivateFolder(parent);
    // mkdir's mode passes through the umask, which never adds bits to 0700.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // After EEXIST something else made the name since the check above; it counts only if it is a
    // folder.
    return fs::is_directory(folder, ec);
}

std::string expandTilde(const std::string& path) {
    if (path == "~") return home().string();
    if (path.rfind("~/", 0) == 0) return (home() / path.substr(2)).string();
    return path;
}

std::string standardizePath(const std::string& path) {
    if (path.empty()) return path;
    // This works on the text alone, so "/a/link/.." becomes "/a" wherever the link points. One
    // trailing slash can survive it, hence the loop, which stops short of emptying "/".
    std::string out = std::filesystem::path(expandTilde(path)).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string lastPathComponent(const std::string &path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    if (trimmed == "/" || trimmed.empty())
        return trimmed;
    // In "/a/b" the last slash is at 2, so the text from 3 on, "b", is the answer.
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

} // namespace platform::Paths
