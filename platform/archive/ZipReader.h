#pragma once
// Reading members of zip archives (Office documents are zip archives).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::archive {

// The bytes of one member, or nothing when the file is not a readable zip
// archive, has no such member, or the member is larger than `maxBytes`
// uncompressed (a guard against archives that inflate without end).
std::optional<std::string> readZipMember(const std::string& archivePath, const std::string& member,
                                         size_t maxBytes = 256u * 1024 * 1024);

// The same, for an archive held in memory.
std::optional<std::string> readZipMemberFrom(std::string_view archiveBytes, const std::string& member,
                                             size_t maxBytes = 256u * 1024 * 1024);

// The archive with one existing member's content replaced by `bytes`. Every
// other member keeps its stored (compressed) bytes, its place and its
// attributes. Nothing when the archive cannot be read or has no such member.
std::optional<std::string> replaceZipMember(std::string_view archiveBytes, const std::string& member,
                                            std::string_view bytes);

// Writes a zip archive of the given (name, bytes) members; for tests and
// exports. False when it cannot be written.
bool writeZip(const std::string& archivePath, const std::vector<std::pair<std::string, std::string>>& members);

} // namespace platform::archive
