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

// Why readZipMemberChecked gave no bytes.
enum class ZipMemberFault { none, unreadable, missing, tooLarge, damaged };

struct ZipMemberRead {
    std::optional<std::string> bytes;
    ZipMemberFault fault = ZipMemberFault::none; // none exactly when bytes are given
};

// readZipMemberFrom with the reason for a refusal. A member declared larger
// than `maxBytes` is refused before any of it is inflated; one that inflates
// past `maxBytes` or past its declared size (a forged header) is refused as
// soon as it does, so no more than `maxBytes` is ever held.
ZipMemberRead readZipMemberChecked(std::string_view archiveBytes, const std::string &member,
                                   size_t maxBytes);

// What checking a whole archive found.
struct ZipCheck {
    enum class Verdict { sound, notZip, damaged, tooLarge } verdict = Verdict::notZip;
    std::string member; // the first member that failed; "" when only the directory disagrees
};

// Reads every member through once without keeping it: the central directory
// must agree with each member's local header, and each member must inflate to
// its declared size and checksum (one stored with a method or an encryption
// libzip cannot unpack is left to the directory check). Answers tooLarge,
// before inflating, once the declared sizes pass `maxInflated` in all; a
// member that inflates past its declared size is damaged as soon as it does,
// so no archive costs more than `maxInflated` of inflating. Memory stays
// small whatever the archive holds.
ZipCheck checkZipFrom(std::string_view archiveBytes, size_t maxInflated);

// The archive with one existing member's content replaced by `bytes`. Every
// other member keeps its stored (compressed) bytes, its place and its
// attributes. Nothing when the archive cannot be read or has no such member.
std::optional<std::string> replaceZipMember(std::string_view archiveBytes, const std::string& member,
                                            std::string_view bytes);

// Writes a zip archive of the given (name, bytes) members; for tests and
// exports. False when it cannot be written.
bool writeZip(const std::string& archivePath, const std::vector<std::pair<std::string, std::string>>& members);

} // namespace platform::archive
