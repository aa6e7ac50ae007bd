/*
 * Finds out whether the desktop opens this application's links with the file manager extension of
 * one installed copy, and can register that copy for the current user. Folders holds the search
 * paths, and their order is precedence throughout: the first readable entry for an id shadows
 * later ones, and the first installed handler in the mimeapps lists wins. registryListing turns
 * this into text that electedState reads back, so the two must agree on the line format. isEnabled
 * asks the handler and entries directly and then falls back to the listing. Registration writes
 * the entries first and the default handler last.
 */
#include "app/permissions/model/QmrFinderExtension.h"

#include "app/permissions/model/VKPermissionProbes.h"
#include "platform/DesktopEntryValue.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>

namespace fs = std::filesystem;

namespace QmrFinderExtension {

namespace {

// The registry never reads more than this: a desktop entry is a few hundred
// bytes, and a search path longer than this is not a desktop's.
constexpr std::size_t kFinderExtMaxFolders = 32;
constexpr std::uint64_t kFinderExtMaxEntryBytes = 64 * 1024;
// A list of default applications grows with every choice a person made.
constexpr std::uint64_t kFinderExtMaxListBytes = 1024 * 1024;
// The extension's program is read from the Exec of this action, not from the entry's main Exec, so
// an entry must have the group "Desktop Action open-in-quillmar" to be matched to a copy.
constexpr const char *kFinderExtAction = "open-in-quillmar";

std::string finderExtEnv(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::vector<fs::path> finderExtSplitPaths(const std::string &text,
                                          const std::vector<fs::path> &fallback) {
    std::vector<fs::path> out;
    std::size_t at = 0;
    // "/a::b:/c" gives /a and /c. Empty text, or text with no absolute part, leaves the list empty
    // and gives the fallback.
    while (at <= text.size()) {
        auto colon = text.find(':', at);
        if (colon == std::string::npos)
            colon = text.size();
        std::string part = text.substr(at, colon - at);
        // Relative entries are invalid in these variables and ignored.
        if (!part.empty() && part.front() == '/')
            out.emplace_back(part);
        at = colon + 1;
    }
    return out.empty() ? fallback : out;
}

using FinderExtGroups = platform::DesktopEntryGroups;

std::string finderExtKey(const FinderExtGroups &groups, const std::string &group,
                         const std::string &key) {
    auto g = groups.find(group);
    if (g == groups.end())
        return {};
    auto k = g->second.find(key);
    return k == g->second.end() ? std::string() : k->second;
}

// The first argument of an unescaped Exec value, and where it ends.
std::pair<std::string, std::size_t> finderExtFirstArgument(const std::string &exec) {
    // The returned index is a place in exec just past the argument, so a caller can keep the rest
    // as it stands. For "/a b/quillmar" %u, with the quotes, the argument is /a b/quillmar and the
    // rest is the space and %u. An unclosed quote runs to the end of the text.
    std::size_t i = 0;
    while (i < exec.size() && exec[i] == ' ')
        ++i;
    std::string arg;
    if (i < exec.size() && exec[i] == '"') {
        ++i;
        while (i < exec.size() && exec[i] != '"') {
            // Inside quotes a backslash makes the next character plain, so an escaped quote does
            // not end the argument.
            if (exec[i] == '\\' && i + 1 < exec.size())
                ++i;
            arg += exec[i++];
        }
        if (i < exec.size())
            ++i; // the closing quote
    } else {
        while (i < exec.size() && exec[i] != ' ')
            arg += exec[i++];
    }
    // "%%" is a literal "%" in an argument.
    std::string out;
    for (std::size_t k = 0; k < arg.size(); ++k) {
        out += arg[k];
        if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%')
            ++k;
    }
    return {out, i};
}

// One desktop entry found in one folder. The program is made canonical for comparison with
// finderProgram, and is empty when the action has no Exec.
struct FinderExtCopy {
    fs::path file;
    bool hidden = false;
    std::string version;
    std::string program;
};

// The entry's program and finderProgram both go through here, so a root reached by a symlink still
// matches. weakly_canonical also takes a path whose last parts do not exist; on an error the path
// stays as given.
std::string finderExtCanonical(const std::string &path) {
    if (path.empty())
        return path;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved.string();
}

// A file that cannot be read or has no main group counts as absent, so it does not shadow a copy
// in a later folder.
std::optional<FinderExtCopy> finderExtReadCopy(const fs::path &file) {
    auto bytes = platform::FileIO::read(file, kFinderExtMaxEntryBytes);
    if (!bytes)
        return std::nullopt;
    auto groups = platform::parseDesktopEntry(*bytes);
    if (!groups.count("Desktop Entry"))
        return std::nullopt;
    FinderExtCopy copy;
    copy.file = file;
    copy.hidden = finderExtKey(groups, "Desktop Entry", "Hidden") == "true";
    copy.version = finderExtKey(groups, "Desktop Entry", "Version");
    copy.program = finderExtCanonical(execProgram(
        finderExtKey(groups, std::string("Desktop Action ") + kFinderExtAction, "Exec")));
    return copy;
}

std::vector<fs::path> finderExtApplicationFolders(const Folders &folders) {
    std::vector<fs::path> out;
    if (!folders.dataHome.empty())
        out.push_back(folders.dataHome / "applications");
    for (const auto &dir : folders.dataDirs) {
        // The count includes the person's own folder, so when that is set there is room for 31
        // others.
        if (out.size() >= kFinderExtMaxFolders)
            break;
        out.push_back(dir / "applications");
    }
    return out;
}

// Every copy of a desktop id in the desktop's search order.
std::vector<FinderExtCopy> finderExtCopies(const Folders &folders, const std::string &id) {
    std::vector<FinderExtCopy> copies;
    for (const auto &dir : finderExtApplicationFolders(folders))
        if (auto copy = finderExtReadCopy(dir / id))
            copies.push_back(*copy);
    return copies;
}

// A Hidden copy in the person's folder switches off a visible one in a system folder, so the
// search must not go on past it.
bool finderExtInstalledID(const Folders &folders, const std::string &id) {
    for (const auto &dir : finderExtApplicationFolders(folders)) {
        if (auto copy = finderExtReadCopy(dir / id))
            return !copy->hidden; // the first copy decides
    }
    return false;
}

// A failed stat gives "-" so that the listing keeps its column. The fixed +0000 is right because
// gmtime_r gives UTC.
std::string finderExtDate(const fs::path &file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return "-";
    std::tm utc{};
    gmtime_r(&info.st_mtime, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

// The entry text with every Exec that starts quillmar or quillmar-finder
// pointed at this root's programs.
std::string finderExtRetarget(const std::string &text, const fs::path &root) {
    // Exec lines in every group are looked at, the main one and the actions alike; other lines
    // stay, and so does the presence or absence of a final newline. With root /opt/q,
    // Exec=/usr/bin/quillmar-finder %U becomes Exec="/opt/q/bin/quillmar-finder" %U.
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto newline = text.find('\n', at);
        const bool last = newline == std::string::npos;
        std::string line = text.substr(at, last ? std::string::npos : newline - at);
        at = last ? text.size() : newline + 1;
        if (line.rfind("Exec=", 0) == 0) {
            // Find the first argument in the raw value: unescape the string
            // value, then measure the argument on the unescaped text.
            const std::string raw = line.substr(5);
            const std::string exec = platform::unescapeDesktopValue(raw);
            auto [program, end] = finderExtFirstArgument(exec);
            const std::string name = fs::path(program).filename().string();
            if (name == "quillmar" || name == "quillmar-finder") {
                // Re-escape the rest for the string value.
                std::string rest;
                for (char c : exec.substr(end))
                    rest += c == '\\' ? std::string("\\\\") : std::string(1, c);
                line = "Exec=" + execArgument((root / "bin" / name).string()) + rest;
            }
        }
        out += line;
        if (!last)
            out += '\n';
    }
    return out;
}

// Sets `type=id` in [Default Applications] of a mimeapps.list text, keeping
// everything else.
std::string finderExtWithDefault(const std::string &text, const std::string &type,
                                 const std::string &id) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        auto newline = text.find('\n', at);
        if (newline == std::string::npos)
            newline = text.size();
        lines.push_back(text.substr(at, newline - at));
        at = newline + 1;
    }
    const std::string entry = type + "=" + id;
    bool inDefaults = false, done = false;
    // The index after the section's header or its last non-blank line. With the header at 0, one
    // entry at 1, a blank at 2 and another section at 3, it is 2, so the new entry joins its
    // section above the blank line.
    std::optional<std::size_t> sectionEnd;
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        const std::string &line = lines[i];
        if (!line.empty() && line.front() == '[') {
            if (inDefaults)
                break; // after the section's last line
            inDefaults = line == "[Default Applications]";
            if (inDefaults)
                sectionEnd = i + 1;
            continue;
        }
        if (inDefaults) {
            if (line.rfind(type + "=", 0) == 0) {
                // The whole value is replaced, including any further ids after a semicolon.
                lines[i] = entry;
                done = true;
            } else if (!line.empty()) {
                sectionEnd = i + 1;
            }
        }
    }
    if (!done) {
        if (sectionEnd) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*sectionEnd), entry);
        } else {
            if (!lines.empty() && !lines.back().empty())
                lines.emplace_back();
            lines.emplace_back("[Default Applications]");
            lines.push_back(entry);
        }
    }
    std::string out;
    for (const auto &line : lines)
        out += line + "\n";
    return out;
}

} // namespace

Folders Folders::fromEnvironment() {
    Folders folders;
    folders.dataHome = platform::Paths::dataHome();
    folders.configHome = platform::Paths::configHome();
    folders.dataDirs =
        finderExtSplitPaths(finderExtEnv("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"});
    folders.configDirs = finderExtSplitPaths(finderExtEnv("XDG_CONFIG_DIRS"), {"/etc/xdg"});
    // The lists' file names carry the desktop in lower case, so "ubuntu:GNOME" gives ubuntu and
    // then gnome, and their lists are tried in that order.
    const std::string desktops = finderExtEnv("XDG_CURRENT_DESKTOP");
    std::size_t at = 0;
    while (at < desktops.size()) {
        auto colon = desktops.find(':', at);
        if (colon == std::string::npos)
            colon = desktops.size();
        std::string name = desktops.substr(at, colon - at);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!name.empty())
            folders.desktops.push_back(name);
        at = colon + 1;
    }
    return folders;
}

// An empty identifier falls back to a fixed one, so the result is never just ".finder".
std::string bundleID(const std::string &applicationIdentifier) {
    return (applicationIdentifier.empty() ? std::string("com.lumevaro.quillmar")
                                          : applicationIdentifier) +
           ".finder";
}

std::string bundleID() {
    return bundleID(platform::Bundle::identifier());
}

std::string desktopID() {
    return bundleID() + ".desktop";
}

// Looks only for the entry file under root. The program itself is not checked, and an error while
// looking reads as not installed.
bool isInstalled(const fs::path &root) {
    if (root.empty())
        return false;
    std::error_code ec;
    return fs::exists(root / "share" / "applications" / desktopID(), ec);
}

bool isInstalled() {
    return isInstalled(platform::Bundle::root());
}

std::string finderProgram(const fs::path &root) {
    return finderExtCanonical((root / "bin" / "quillmar-finder").string());
}

std::optional<std::string> defaultHandler(const Folders &folders, const std::string &contentType) {
    // Filled in order of precedence: the person's configuration, the system configuration, then
    // the application folders. Within each folder a desktop's own list comes before the common
    // one.
    std::vector<fs::path> lists;
    auto addFolder = [&](const fs::path &dir) {
        for (const auto &desktop : folders.desktops)
            lists.push_back(dir / (desktop + "-mimeapps.list"));
        lists.push_back(dir / "mimeapps.list");
    };
    if (!folders.configHome.empty())
        addFolder(folders.configHome);
    for (std::size_t i = 0; i < folders.configDirs.size() && i < kFinderExtMaxFolders; ++i)
        addFolder(folders.configDirs[i]);
    for (const auto &dir : finderExtApplicationFolders(folders))
        addFolder(dir);
    for (const auto &list : lists) {
        auto bytes = platform::FileIO::read(list, kFinderExtMaxListBytes);
        if (!bytes)
            continue;
        const std::string value =
            finderExtKey(platform::parseDesktopEntry(*bytes), "Default Applications", contentType);
        std::size_t at = 0;
        while (at < value.size()) {
            auto semi = value.find(';', at);
            if (semi == std::string::npos)
                semi = value.size();
            const std::string id = value.substr(at, semi - at);
            // For "a.desktop;b.desktop;" with only b installed the answer is b.desktop. If no id
            // in a list is installed, the next list is tried.
            if (!id.empty() && finderExtInstalledID(folders, id))
                return id;
            at = semi + 1;
        }
    }
    return std::nullopt;
}

// electedState reads this text back, so the mark must stay the first non-blank character of a line
// and the program its last field.
std::string registryListing(const Folders &folders) {
    const std::string id = desktopID();
    const bool linksHere = defaultHandler(folders, schemeType) == id;
    std::string listing;
    bool elected = false;
    for (const auto &copy : finderExtCopies(folders, id)) {
        // "+" is the deciding copy when links open with it, a blank is that copy when they go
        // elsewhere, and "-" is a hidden or shadowed one.
        std::string mark = "-";
        if (!elected) {
            elected = true; // the first copy shadows the rest, Hidden or not
            mark = copy.hidden ? "-" : (linksHere ? "+" : " ");
        }
        listing += mark + "    " + bundleID() + "(" + copy.version + ")\t" + copy.file.string() +
                   "\t" + finderExtDate(copy.file) + "\t" + copy.program + "\n";
    }
    return listing;
}

// The first line naming programPath decides. Lines for other copies are passed over, even one
// marked "+". No such line gives no answer, which is not the same as off.
std::optional<bool> electedState(const std::string &listing, const std::string &programPath) {
    std::size_t at = 0;
    while (at < listing.size()) {
        auto newline = listing.find('\n', at);
        if (newline == std::string::npos)
            newline = listing.size();
        const std::string line = listing.substr(at, newline - at);
        at = newline + 1;
        if (line.empty())
            continue;
        // The path must end the line or be followed by a tab or space, so quillmar-finder does not
        // match a longer name that begins with it.
        const bool ends =
            line.size() >= programPath.size() &&
            line.compare(line.size() - programPath.size(), programPath.size(), programPath) == 0;
        if (!ends && line.find(programPath + "\t") == std::string::npos &&
            line.find(programPath + " ") == std::string::npos)
            continue;
        // On an unmarked line the first visible character is a letter of the id, which is not "+"
        // and so reads as off.
        const auto first = line.find_first_not_of(" \t");
        return first != std::string::npos && line[first] == '+';
    }
    return std::nullopt;
}

std::optional<bool> registrySaysEnabled(const fs::path &root, const Folders &folders) {
    if (root.empty())
        return std::nullopt;
    return electedState(registryListing(folders), finderProgram(root));
}

std::optional<bool> registrySaysEnabled() {
    return registrySaysEnabled(platform::Bundle::root(), Folders::fromEnvironment());
}

bool isEnabled(const fs::path &root, const Folders &folders) {
    if (!isInstalled(root))
        return false;
    // The desktop's answer first: the links go to the entry, and the copy it
    // elects runs this copy's program.
    const std::string id = desktopID();
    if (defaultHandler(folders, schemeType) == id) {
        auto copies = finderExtCopies(folders, id);
        if (!copies.empty() && !copies.front().hidden &&
            copies.front().program == finderProgram(root))
            return true;
    }
    // A listing with no answer compares unequal to true and so counts as off.
    return registrySaysEnabled(root, folders) == true;
}

bool isEnabled() {
    return isEnabled(platform::Bundle::root(), Folders::fromEnvironment());
}

const std::string &settingsURL() {
    static const std::string url = VKPermissionProbes::Pane::loginItems();
    return url;
}

// Two layers are written, the inner one first: the quoting rules of Exec, then the escaping of a
// desktop entry string, which doubles each backslash. The path /opt/50%$x becomes "/opt/50%%\\$x",
// quotes included. execProgram undoes the layers in reverse order and gets the path back.
std::string execArgument(const std::string &path) {
    std::string quoted;
    for (char c : path) {
        if (c == '%') {
            quoted += "%%";
        } else if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else {
            quoted += c;
        }
    }
    std::string value;
    for (char c : quoted)
        value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "\"" + value + "\"";
}

std::string execProgram(const std::string &execValue) {
    return finderExtFirstArgument(platform::unescapeDesktopValue(execValue)).first;
}

// Gives no value on success, otherwise the reason. The entries are written before the default, so
// a failure on the way leaves the person's choice of handler as it was.
std::optional<std::string> registerForUser(const fs::path &root, const Folders &folders) {
    if (!isInstalled(root))
        return std::string("this copy has no file manager extension");
    if (folders.dataHome.empty() || folders.configHome.empty())
        return std::string("no data or configuration folder");
    const fs::path source = root / "share" / "applications";
    const fs::path target = folders.dataHome / "applications";
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec)
        return ec.message();
    const std::string appID = platform::Bundle::identifier() + ".desktop";
    for (const std::string &id : {desktopID(), appID}) {
        auto text = platform::FileIO::read(source / id, kFinderExtMaxEntryBytes);
        if (!text) {
            if (id == appID)
                continue; // the application's own entry is a convenience
            return "cannot read " + (source / id).string();
        }
        // The copy goes to the person's folder, which is searched first and so shadows system
        // entries with the same id.
        auto written = platform::FileIO::writeAtomic(target / id, finderExtRetarget(*text, root));
        if (!written.ok)
            return written.error;
    }
    fs::create_directories(folders.configHome, ec);
    const fs::path list = folders.configHome / "mimeapps.list";
    // The person's other choices stay: a list that cannot be read is not
    // replaced.
    std::string existing;
    // Having no list yet is fine: the default then goes into empty text and makes a new file.
    if (fs::exists(list, ec)) {
        auto bytes = platform::FileIO::read(list, kFinderExtMaxListBytes);
        if (!bytes)
            return "cannot read " + list.string();
        existing = *bytes;
    }
    auto written = platform::FileIO::writeAtomic(
        list, finderExtWithDefault(existing, schemeType, desktopID()));
    if (!written.ok)
        return written.error;
    return std::nullopt;
}

// Registers the extension itself, and only when it is not on already, so the entries and the list
// are not rewritten each time. The caller is not told of a failure; it goes to the log.
void openExtensionSettings() {
    const Folders folders = Folders::fromEnvironment();
    const fs::path root = platform::Bundle::root();
    if (isEnabled(root, folders))
        return;
    if (auto why = registerForUser(root, folders))
        platform::SystemLog::write("the file manager extension was not switched on: " + *why);
}

bool selftestElectedState(std::ostream &out) {
    const std::string path = "/opt/quillmar/bin/quillmar-finder";
    const std::string id = "com.lumevaro.quillmar.finder";
    // Carries no mark, as each case puts its own in front.
    const std::string own = id + "(1.4)\t/opt/quillmar/share/applications/" + id +
                            ".desktop\t2026-01-10 09:00:00 +0000\t" + path;
    // Same id, other program: a match on the id instead of the path would take this "+" as the
    // answer.
    const std::string stale =
        "+    " + id + "(1.2)\t/tmp/build-4711/share/applications/" + id +
        ".desktop\t2025-11-02 17:30:00 +0000\t/tmp/build-4711/bin/quillmar-finder";
    struct Case {
        const char *text;
        std::string listing;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {"this appex listed + reads ON (control)", "+    " + own + "\n", true},
        {"this appex listed - reads OFF (decoy)", "-    " + own + "\n", false},
        {"this appex listed with no mark reads OFF (decoy)", "     " + own + "\n", false},
        {"only a stale build copy listed + is NO answer for this app (decoy)", stale + "\n",
         std::nullopt},
        {"this appex - beside a stale copy + reads OFF (decoy: the stale copy must not answer)",
         stale + "\n-    " + own + "\n", false},
        {"empty registry output is NO answer (decoy: fails open)", "", std::nullopt},
    };
    // A failed case does not stop the rest. The counts in the closing message are fixed text and
    // must follow the table.
    bool all = true;
    for (const Case &c : cases) {
        const bool pass = electedState(c.listing, path) == c.expected;
        all = all && pass;
        out << (pass ? "PASS" : "FAIL") << "  " << c.text << "\n";
    }
    out << (all ? "finder-extension-state selftest OK (1 control, 5 decoys)"
                : "finder-extension-state selftest FAILED")
        << "\n";
    out.flush();
    return all;
}

bool selftestElectedState() {
    return selftestElectedState(std::cout);
}

} // namespace QmrFinderExtension
