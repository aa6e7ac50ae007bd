// The tool runner, the registry of desktop entries (lookup, dump, register,
// unregister) and the reset of grants in the desktop's permission store.
#include "app/permissions/repair/VKLegacyIdentityRepair.h"

#include "app/permissions/model/QmrFinderExtension.h"
#include "platform/DesktopEntryValue.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace VKLegacyIdentityRepair {

namespace {

// A desktop entry or a bundle.info is a few hundred bytes; the registry is
// never read further than these bounds.
constexpr std::uint64_t kLegacyToolsMaxEntryBytes = 64 * 1024;
constexpr std::size_t kLegacyToolsMaxFolders = 32;
constexpr std::size_t kLegacyToolsMaxEntriesPerFolder = 4096;
constexpr double kLegacyToolsCommandTimeout = 30;
constexpr const char *kLegacyToolsInfoPath = "share/quillmar/bundle.info";

// The [Desktop Entry] group of an entry file as keys and unescaped values
// (localized keys and other groups are not read).
std::map<std::string, std::string> legacyToolsEntryKeys(const std::string &text) {
    std::map<std::string, std::string> keys;
    auto groups = platform::parseDesktopEntry(text);
    for (const auto &[key, value] : groups["Desktop Entry"])
        keys.emplace(key, platform::unescapeDesktopValue(value));
    return keys;
}

// The "applications" folders of the data folders, user's first, as the
// desktop searches them.
std::vector<fs::path> legacyToolsApplicationFolders() {
    const auto folders = QmrFinderExtension::Folders::fromEnvironment();
    std::vector<fs::path> out;
    out.push_back(folders.dataHome / "applications");
    for (const fs::path &dir : folders.dataDirs) {
        if (out.size() >= kLegacyToolsMaxFolders)
            break;
        const fs::path apps = dir / "applications";
        if (std::find(out.begin(), out.end(), apps) == out.end())
            out.push_back(apps);
    }
    return out;
}

bool legacyToolsHasInfo(const fs::path &root) {
    std::error_code ec;
    return fs::is_regular_file(root / kLegacyToolsInfoPath, ec);
}

// The root a program lies in: the nearest folder above it that holds a
// bundle.info, first along the path as written, then along its links
// resolved. Empty when there is none.
std::string legacyToolsRootOf(const std::string &program) {
    if (program.empty() || program.front() != '/')
        return {};
    auto search = [](fs::path path) -> std::string {
        for (path = path.parent_path(); !path.empty(); path = path.parent_path()) {
            if (legacyToolsHasInfo(path))
                return path.string();
            if (path == path.root_path())
                break;
        }
        return {};
    };
    const std::string standardized = platform::Paths::standardizePath(program);
    std::string root = search(standardized);
    if (root.empty()) {
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(standardized, ec);
        if (!ec && resolved != fs::path(standardized))
            root = search(resolved);
    }
    return root;
}

struct LegacyToolsEntry {
    fs::path file;
    std::string desktopID; // without ".desktop"
    std::map<std::string, std::string> keys;
};

std::optional<LegacyToolsEntry> legacyToolsReadEntry(const fs::path &file) {
    auto text = platform::FileIO::read(file, kLegacyToolsMaxEntryBytes);
    if (!text)
        return std::nullopt;
    std::string id = file.filename().string();
    id.resize(id.size() - std::string(".desktop").size());
    return LegacyToolsEntry{file, id, legacyToolsEntryKeys(*text)};
}

// The desktop entries of one folder, in name order, at most
// kLegacyToolsMaxEntriesPerFolder files looked at; unreadable ones left out.
std::vector<LegacyToolsEntry> legacyToolsEntriesIn(const fs::path &folder) {
    std::vector<LegacyToolsEntry> entries;
    std::size_t seen = 0;
    for (const auto &item : platform::FileIO::sortedEntries(folder)) {
        if (++seen > kLegacyToolsMaxEntriesPerFolder)
            break;
        const std::string name = item.path().filename().string();
        if (name.size() <= 8 || name.compare(name.size() - 8, 8, ".desktop") != 0)
            continue;
        if (auto entry = legacyToolsReadEntry(item.path()))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

std::string legacyToolsProgram(const LegacyToolsEntry &entry) {
    const auto exec = entry.keys.find("Exec");
    return exec == entry.keys.end() ? std::string() : QmrFinderExtension::execProgram(exec->second);
}

// Refreshes the desktop database of a folder; true when the tool is not
// installed (the desktop reads the entries themselves) or it succeeded.
bool legacyToolsRefreshDatabase(const fs::path &folder) {
    const auto &tool = registryToolPath();
    if (!tool)
        return true;
    return run(*tool, {folder.string()}, kLegacyToolsCommandTimeout).status == 0;
}

// An Exec value whose program is made absolute in `root`: a relative program
// becomes <root>/bin/<name>; the arguments after it are kept.
std::optional<std::string> legacyToolsRootedExec(const std::string &rawExec,
                                                 const std::string &root,
                                                 const std::string &fallbackProgram) {
    const std::string exec = platform::unescapeDesktopValue(rawExec);
    std::string program = QmrFinderExtension::execProgram(exec);
    std::string rest;
    if (!program.empty() && !exec.empty() && exec.front() != '"') {
        const auto space = exec.find_first_of(" \t");
        if (space != std::string::npos)
            rest = exec.substr(space);
    }
    if (program.empty())
        program = fallbackProgram;
    if (program.empty())
        return std::nullopt;
    if (program.front() != '/')
        program = (fs::path(root) / "bin" / fs::path(program).filename()).string();
    if (!isInside(platform::Paths::standardizePath(program), root))
        return std::nullopt;
    std::string escapedRest;
    for (char c : rest)
        escapedRest += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return QmrFinderExtension::execArgument(program) + escapedRest;
}

// The permission-store table and id holding a service's grants; none for a
// service the store keeps nothing of.
std::optional<std::pair<std::string, std::string>>
legacyToolsStoreEntry(const std::string &service) {
    if (service == "ScreenCapture")
        return std::pair<std::string, std::string>{"screenshot", "screenshot"};
    if (service == "Microphone")
        return std::pair<std::string, std::string>{"devices", "microphone"};
    if (service == "Camera")
        return std::pair<std::string, std::string>{"devices", "camera"};
    return std::nullopt;
}

} // namespace

ToolResult run(const std::string &tool, const std::vector<std::string> &arguments, double timeout) {
    platform::ProcessSpec spec;
    spec.argv.push_back(tool);
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    if (std::isfinite(timeout) && timeout >= 0)
        spec.timeout =
            std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(timeout));
    const platform::ProcessResult result = platform::Process::run(spec);
    ToolResult out;
    if (!result.started) {
        out.status = -1;
        out.out = result.startError;
        return out;
    }
    if (result.exitedNormally() && !result.timedOut)
        out.status = result.exitCode;
    else
        out.status = result.termSignal > 0 ? 128 + result.termSignal : 1;
    out.out = result.out + result.err;
    return out;
}

const std::optional<std::string> &registryToolPath() {
    static std::optional<std::string> path;
    static std::once_flag once;
    std::call_once(once, [] {
        const fs::path found = platform::Process::which("update-desktop-database");
        if (!found.empty())
            path = found.string();
    });
    return path;
}

std::optional<std::map<std::string, std::string>> bundleInfo(const std::string &root) {
    return platform::Bundle::readInfo(root);
}

std::vector<std::string> registeredRoots(const std::string &bundleID) {
    std::vector<std::string> roots;
    if (bundleID.empty() || bundleID.find('/') != std::string::npos)
        return roots;
    for (const fs::path &folder : legacyToolsApplicationFolders()) {
        const auto entry = legacyToolsReadEntry(folder / (bundleID + ".desktop"));
        if (!entry)
            continue;
        const std::string root = legacyToolsRootOf(legacyToolsProgram(*entry));
        if (!root.empty() && std::find(roots.begin(), roots.end(), root) == roots.end())
            roots.push_back(root);
    }
    return roots;
}

std::optional<std::string> dumpText() {
    std::string text;
    bool any = false;
    const std::string separator(80, '-');
    for (const fs::path &folder : legacyToolsApplicationFolders()) {
        for (const LegacyToolsEntry &found : legacyToolsEntriesIn(folder)) {
            const LegacyToolsEntry *entry = &found;
            // A root's own entry stands for the root; an entry outside every
            // root, or a root's helper entry, stands for its file.
            std::string path = entry->file.string();
            const std::string root = legacyToolsRootOf(legacyToolsProgram(*entry));
            if (!root.empty()) {
                const auto info = bundleInfo(root);
                if (info && info->count("identifier") && info->at("identifier") == entry->desktopID)
                    path = root;
            }
            text += separator + "\n";
            text += "path:        " + path + "\n";
            text += "identifier:  " + entry->desktopID + "\n";
            if (auto n = entry->keys.find("Name"); n != entry->keys.end())
                text += "name:        " + n->second + "\n";
            if (auto d = entry->keys.find("X-GNOME-FullName"); d != entry->keys.end())
                text += "displayName: " + d->second + "\n";
            any = true;
        }
    }
    if (!any)
        return std::nullopt;
    return text + separator + "\n";
}

bool registerCopy(const std::string &root) {
    const auto info = bundleInfo(root);
    if (!info)
        return false;
    const auto id = info->find("identifier");
    if (id == info->end() || id->second.empty() || id->second.find('/') != std::string::npos)
        return false;
    const auto executable = info->find("executable");
    const std::string fallback = executable == info->end() ? std::string() : executable->second;
    const fs::path source = fs::path(root) / "share/applications" / (id->second + ".desktop");
    auto text = platform::FileIO::read(source, kLegacyToolsMaxEntryBytes);
    if (!text)
        return false;
    // The entry names its program in the root, however the root spelled it.
    std::string out;
    bool rooted = false;
    std::size_t at = 0;
    while (at < text->size()) {
        auto newline = text->find('\n', at);
        const bool last = newline == std::string::npos;
        std::string line = text->substr(at, last ? std::string::npos : newline - at);
        at = last ? text->size() : newline + 1;
        if (!rooted && line.rfind("Exec=", 0) == 0) {
            auto exec = legacyToolsRootedExec(line.substr(5), root, fallback);
            if (!exec)
                return false;
            line = "Exec=" + *exec;
            rooted = true;
        }
        out += line;
        if (!last)
            out += '\n';
    }
    if (!rooted)
        return false;
    const fs::path folder = platform::Paths::dataHome() / "applications";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!platform::FileIO::writeAtomic(folder / (id->second + ".desktop"), out).ok)
        return false;
    return legacyToolsRefreshDatabase(folder);
}

bool unregister(const std::string &root) {
    const std::string standardized = platform::Paths::standardizePath(root);
    if (standardized.empty())
        return false;
    const fs::path folder = platform::Paths::dataHome() / "applications";
    bool removed = false;
    for (const LegacyToolsEntry &entry : legacyToolsEntriesIn(folder)) {
        if (legacyToolsRootOf(legacyToolsProgram(entry)) != standardized)
            continue;
        std::error_code ec;
        if (fs::remove(entry.file, ec))
            removed = true;
    }
    if (!removed)
        return false;
    return legacyToolsRefreshDatabase(folder);
}

bool tccReset(const std::string &service, const std::string &bundleID) {
    const auto entry = legacyToolsStoreEntry(service);
    if (!entry)
        return true;
    const fs::path gdbus = platform::Process::which("gdbus");
    if (gdbus.empty())
        return false;
    const ToolResult result =
        run(gdbus.string(),
            {"call", "--session", "--dest", "org.freedesktop.impl.portal.PermissionStore",
             "--object-path", "/org/freedesktop/impl/portal/PermissionStore", "--method",
             "org.freedesktop.impl.portal.PermissionStore.DeletePermission", "--timeout", "25",
             "--", entry->first, entry->second, bundleID},
            kLegacyToolsCommandTimeout);
    if (result.status == 0)
        return true;
    // The store answers NotFound when it holds nothing for the id: nothing
    // left to reset.
    return result.out.find("org.freedesktop.portal.Error.NotFound") != std::string::npos;
}

} // namespace VKLegacyIdentityRepair
