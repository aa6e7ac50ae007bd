#pragma once
// Names and places the signed copy of a document: "Lease [unsigned]" becomes
// "Lease (signed)", and the folder a save panel proposes for a signed,
// redacted, compressed or otherwise derived copy is the source's own folder
// when that is an ordinary place a person keeps documents, or none, so that
// the panel opens where it last was. Pure functions; any thread.
#include <functional>
#include <optional>
#include <string>

namespace QmrSignedName {

// The name of a document (without its extension) with its "not signed yet"
// marker taken out ("[unsigned]", "- To Be Signed", "(for signature)", a
// leading "Unsigned") and " (signed)" appended, unless it already ends in a
// bracketed signed marker ("(signed)", "[Signed 2]"); "Document (signed)"
// when nothing is left. Applying it to its own result changes nothing.
std::string base(const std::string &name);
// base(name) followed by ".pdf".
std::string fileName(const std::string &name);
// The name without the bracketed signed marker it ends in (the one base()
// keeps: "(signed)", "[Signed 2]") and the white space before it: "Lease
// (signed 2)" gives "Lease". A name without one comes back as it is.
std::string withoutSignedMarker(const std::string &name);

// Whether `path` exists, is a folder and this process may write into it.
bool isWritableDir(const std::string &path);

// The user's home folder, and the process's temporary folder ($TMPDIR, else
// "/tmp").
std::string defaultHome();
std::string defaultTemp();

// The folder to propose for a copy of `source` (a file, or a folder that is
// its own answer). None when there is no source, when the folder is
// temporary (under `temp`, "/tmp", "/var/tmp" or the session's runtime
// folder $XDG_RUNTIME_DIR, and the other systems' "/var/folders",
// "/private/var/folders" and "/private/tmp"), when it lies inside a hidden
// folder of `home` (~/.cache, ~/.local/share, a mail client's attachment
// store: places the person did not choose) or inside `home`/Library other
// than its "CloudStorage" and "Mobile Documents" folders, or when
// `isWritableDir` refuses it.
//
// Paths are compared both as given and with symbolic links resolved, so a
// link into a temporary folder is still temporary. The answer is the
// resolved folder. Never touches the disk beyond resolving links and what
// `isWritableDir` does.
std::optional<std::string> saveFolder(
    const std::optional<std::string> &source, const std::string &home = defaultHome(),
    const std::string &temp = defaultTemp(),
    const std::function<bool(const std::string &)> &isWritableDir = QmrSignedName::isWritableDir);

// Runs the fixed name and folder checks, printing one "PASS" or "FAIL" line
// per check to standard output; true when every check passed. The launch
// mode "--selftest-signed-name" exits 0 on true and 1 on false.
bool selftest();

} // namespace QmrSignedName
