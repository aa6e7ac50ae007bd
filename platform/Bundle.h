#pragma once
// The application bundle: its identifier, version and the resources folder.
// On Linux the bundle is the install root: <root>/bin/<executable> with the
// resources in <root>/share/quillmar. The build tree has the same shape.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace platform::Bundle {

// "com.lumevaro.quillmar".
const std::string& identifier();
// The short version ("1.0.0") and the build number, fixed at build time.
const std::string& shortVersion();
const std::string& buildNumber();

// The running executable's path (/proc/self/exe), empty when unreadable.
std::filesystem::path executablePath();
// The install root: the folder above the executable's bin/ folder.
std::filesystem::path root();
// <root>/share/quillmar, or the folder set by setResourcesDirForTesting.
std::filesystem::path resourcesDir();
// True when root() is one of the installed locations (/usr, /usr/local,
// /opt/quillmar, ~/.local or ~/.local/opt/quillmar); a build tree is a
// development copy.
bool isInstalledCopy();
// The same rule for any root and home folder (trailing slashes aside).
bool isInstalledRoot(const std::string& root, const std::string& home);

// The key=value lines of a copy's share/quillmar/bundle.info (identifier,
// executable, name, version, build); "#" lines and lines without "=" are
// skipped, the first of a repeated key holds. None when the file is missing,
// unreadable or larger than 64 KiB.
std::optional<std::map<std::string, std::string>> readInfo(const std::filesystem::path& root);

// Tests point the resources at a folder of their own; an empty path restores
// the default.
void setResourcesDirForTesting(const std::filesystem::path& dir);

} // namespace platform::Bundle
