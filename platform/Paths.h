#pragma once
// Where Quillmar keeps its files on Linux. Every function reads the environment
// at call time (HOME and the XDG_* variables), so a test that points them at a
// temporary folder sees its own tree. None of them creates a folder, except
// tempDir(), which makes the per-user 0700 folder it returns, and
// makePrivateFolder().
#include <filesystem>
#include <string>

namespace platform::Paths {

// The user's home folder: $HOME, else the password database entry.
std::filesystem::path home();

// $XDG_DATA_HOME (default ~/.local/share): the base that holds the support
// folder and other products' data folders.
std::filesystem::path dataHome();
// $XDG_CONFIG_HOME (default ~/.config).
std::filesystem::path configHome();
// $XDG_STATE_HOME (default ~/.local/state).
std::filesystem::path stateHome();
// $XDG_CACHE_HOME (default ~/.cache).
std::filesystem::path cacheHome();

// The support folder: dataHome()/Quillmar.
std::filesystem::path supportDir();
// The product's log folder: stateHome()/Quillmar/logs.
std::filesystem::path logsDir();
// The product's cache folder: cacheHome()/Quillmar.
std::filesystem::path cacheDir();
// The defaults store of the standard suite: configHome()/Quillmar/defaults.json.
std::filesystem::path defaultsFile();
// The working folder in the home folder, "Ostrel Review and Compare": the
// application's generated pages, answers of engine runs and converted copies of
// documents. Private like the support folder: made with makePrivateFolder()
// and its files written with kPrivateFileMode.
std::filesystem::path workingDir();
// The user's download folder: XDG_DOWNLOAD_DIR of configHome()/user-dirs.dirs
// (a "$HOME/..." or absolute value), else ~/Downloads. A value that names
// the home folder itself counts as unset, as the desktop treats it.
std::filesystem::path downloadsDir();
// The user's pictures folder: XDG_PICTURES_DIR read the same way, else
// ~/Pictures.
std::filesystem::path picturesDir();

// A per-user temporary folder with mode 0700: $XDG_RUNTIME_DIR/quillmar when the
// runtime folder exists, else /tmp/quillmar-UID. Created when missing; a folder
// that exists but is not ours or is open to others is not used (the next
// candidate is tried, ending with a fresh mkdtemp folder).
std::filesystem::path tempDir();

// Makes `folder`, and the folders above it that are missing, with mode 0700
// whatever the umask: the support, log, cache and version folders hold what
// only this user may read. When `folder` already exists and belongs to this
// user, access for group and others is taken away. False when it is not a
// folder afterwards.
bool makePrivateFolder(const std::filesystem::path& folder);

// The mode of a new file the application writes for itself into one of its
// private folders (pass it as the writer's new-file mode). Documents the
// person saves where they choose are not written with it.
constexpr unsigned kPrivateFileMode = 0600;

// Expands a leading "~" or "~/" to home(); other text is returned unchanged.
std::string expandTilde(const std::string& path);

// The path with a leading "~" expanded, "." and ".." resolved and trailing
// slashes dropped, without asking the file system ("/a/b/../c/" -> "/a/c").
// Empty text stays empty.
std::string standardizePath(const std::string& path);

// The last component of a path, read as text: trailing slashes are dropped
// first ("/a/b/" gives "b"), a path of slashes only gives "/", and empty text
// stays empty.
std::string lastPathComponent(const std::string &path);

} // namespace platform::Paths
