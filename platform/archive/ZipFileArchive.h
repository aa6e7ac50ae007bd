#pragma once
// A zip archive of one file on disk, as the file manager's "compress" makes it.
#include <string>

namespace platform::archive {

// Writes a new archive at `archivePath` holding the file at `filePath` as its
// one member named `memberName`, deflated, with the file's permission bits
// and modification time. The archive must not exist yet (it is created
// exclusively). The file is read from disk while the archive is written, so
// its size does not matter. False on any failure, and then nothing is left at
// `archivePath`.
bool zipOneFile(const std::string& archivePath, const std::string& filePath, const std::string& memberName);

} // namespace platform::archive
