#pragma once
// The file-manager extension's state: whether this copy ships the
// integration (the desktop entry whose actions run quillmar-finder and which
// takes the "qeliz" links), whether the desktop has it switched on for this
// copy, and the registration a press of the permission's button makes.
//
// The registry is read in-process: every copy of the entry in the XDG data
// folders, one line per copy, in the order the desktop searches them:
//   <mark>    <id>(<version>)\t<entry file>\t<date>\t<program it runs>
// where the mark is "+" for the copy in use (the one the desktop elects and
// the "qeliz" links go to), "-" for a shadowed or Hidden copy and a space for
// the elected copy while the links go elsewhere.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace QmrFinderExtension {

// Where the desktop looks for entries and for its default applications.
struct Folders {
    std::filesystem::path dataHome;                // $XDG_DATA_HOME
    std::vector<std::filesystem::path> dataDirs;   // $XDG_DATA_DIRS
    std::filesystem::path configHome;              // $XDG_CONFIG_HOME
    std::vector<std::filesystem::path> configDirs; // $XDG_CONFIG_DIRS
    std::vector<std::string> desktops;             // $XDG_CURRENT_DESKTOP, lower case
    // The process's folders (the XDG defaults under $HOME where unset).
    static Folders fromEnvironment();
};

// The application's identifier + ".finder" ("com.lumevaro.quillmar" when the
// identifier is empty).
std::string bundleID();
std::string bundleID(const std::string &applicationIdentifier);
// The entry's desktop id: bundleID() + ".desktop".
std::string desktopID();
inline constexpr const char *schemeType = "x-scheme-handler/qeliz";

// This root ships the entry (<root>/share/applications/<desktop id>).
bool isInstalled();
bool isInstalled(const std::filesystem::path &root);
// This copy's hand-off program, <root>/bin/quillmar-finder, links resolved.
std::string finderProgram(const std::filesystem::path &root);

// Installed, and the desktop uses this copy for the "qeliz" links; else what
// the registry says of this copy. Never starts a child process.
bool isEnabled();
bool isEnabled(const std::filesystem::path &root, const Folders &folders);
// What the registry says of this copy: none when this copy is not listed.
std::optional<bool> registrySaysEnabled();
std::optional<bool> registrySaysEnabled(const std::filesystem::path &root, const Folders &folders);
// The listing of every copy of the entry (format above). Reads at most a
// bounded number of folders and bytes.
std::string registryListing(const Folders &folders);
// The desktop id of the default application for a content type, from the
// mimeapps.list files in the desktop's order; none when nothing is set.
std::optional<std::string> defaultHandler(const Folders &folders, const std::string &contentType);

// One listing read for one program path: the first line for that path
// decides ("+" on, anything else off); none when the path is not listed.
std::optional<bool> electedState(const std::string &listing, const std::string &programPath);

// The page that shows the permission (the login-items page, which has no
// settings panel here).
const std::string &settingsURL();

// The permission's request, on a press: nothing when already on; otherwise
// writes this copy's two desktop entries into $XDG_DATA_HOME/applications and
// makes the file-manager entry the "qeliz" handler.
void openExtensionSettings();
// The registration itself; none when done, else why not.
std::optional<std::string> registerForUser(const std::filesystem::path &root,
                                           const Folders &folders);

// The Exec argument form of a program path, as the build writes it: quoted,
// "%" doubled, reserved characters escaped, backslashes escaped again for the
// string value.
std::string execArgument(const std::string &path);
// The program of an Exec value (its first argument, unquoted); empty when
// there is none.
std::string execProgram(const std::string &execValue);

// "--selftest-finder-extension-state": six cases of electedState, one line
// each, then the summary line; true when all passed.
bool selftestElectedState();
bool selftestElectedState(std::ostream &out);

} // namespace QmrFinderExtension
