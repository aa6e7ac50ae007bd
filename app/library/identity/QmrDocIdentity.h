#pragma once
// Lasting document ids. Every document gets a lower-case UUID that survives
// edits, renames and moves: it lives in a user extended attribute of the file
// itself ("user.app.lumevaro.quillmar.docid"), and a memory of normalised path
// to id, docids.json in the support folder, brings it back when the file at a
// path is replaced by one without the attribute (a download over it, a copy
// from another program). A file system without user attributes gives no id
// at all: nothing is written to the memory for it.
//
// Our own writers that replace a document keep its attributes
// (platform::FileIO::AtomicOptions::keepUserXattrs).
//
// Main thread only: the memory is held in this process without a lock. It is
// read from disk once per memory path and written whole, atomically and with
// mode 0600, only when it changes; opening a known document writes nothing. A
// memory file changed by another program while the application runs is not
// read again. A path ensure() already met this run with the same id in its
// attribute is answered from that attribute read alone.
#include <filesystem>
#include <optional>
#include <string>

namespace QmrDocIdentity {

// The attribute that holds a document's id; its value is the id's bytes with
// no terminating NUL. Attribute calls follow symbolic links.
inline constexpr const char *attr = "user.app.lumevaro.quillmar.docid";

// The most paths the memory keeps; remembering one more drops the paths
// remembered longest ago.
inline constexpr size_t kMaxRemembered = 5000;

// The document's id, writing one when it has none: the attribute's value when
// it holds more than 7 characters; else the id remembered for the path,
// written back to the file (counted as "share.identity_restored" and told in
// the reader log); else a new random id, remembered only once the attribute
// took it. Nothing when the path is empty, no file exists there, or no id
// could be written (a file system without user attributes, a read-only file).
std::optional<std::string> ensure(const std::string &path);

// The attribute's value (invalid UTF-8 replaced), or nothing when the file
// has none, it is empty or it cannot be read.
std::optional<std::string> read(const std::string &path);

// Sets the attribute to the id (made or replaced); true when the system took it.
bool write(const std::string &path, const std::string &id);

// Remembers the id for a normalised path (DocIdentity::norm) with the current
// time, unless exactly this id is already the path's only one (then nothing is
// written, the time is not refreshed). Write errors are ignored.
void remember(const std::string &key, const std::string &id);

// The id remembered for a normalised path (the newest when the file holds
// several), or nothing.
std::optional<std::string> remembered(const std::string &key);

// The memory file: overrideMapPath() when set, else docids.json in the
// support folder.
std::filesystem::path mapPath();

// Points the memory at another file (a self-test's temporary file); nothing
// goes back to docids.json. The next use reads the file unless the memory
// held is already that file's. Also forgets which paths ensure() met.
void setOverrideMapPath(std::optional<std::filesystem::path> path);
const std::optional<std::filesystem::path> &overrideMapPath();

} // namespace QmrDocIdentity
