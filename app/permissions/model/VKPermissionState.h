#pragma once
// The permission record ~/.<slug>/permissions.json: what this identity last
// read for each declared permission and which permissions it has ever held.
// Only an installed copy writes the default record; writes from several
// processes are serialised by an advisory lock beside it.
#include "app/permissions/model/VKPermission.h"
#include "app/permissions/model/VKSurvivalCore.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace VKPermissionState {

extern std::string fileName;  // "permissions.json"
extern std::optional<std::filesystem::path> fileURLOverride;
extern std::set<std::string> storedHeldOnce;
extern std::set<std::string> heldOnce;
extern std::set<std::string> confirmedLost;

std::string heldOnceMirrorKey();
std::string launchedBeforeKey();
// No signing team here: always "" once computed.
const std::optional<std::string> &ownTeamID();

// The record's path (the folder is not made here: a write makes it, 0700).
std::filesystem::path fileURL();
void write(const std::vector<VKPermission> &permissions, const std::set<std::string> &skipped);
void confirmLoss(const std::vector<std::string> &ids);
std::optional<std::string> recordWrittenByOtherIdentity();
bool isForeignRecord(const std::string &bytes);
bool defaultFileHeldByAnotherWriter();
std::string collisionLine();
std::set<std::string> grantedIDs(const std::string &record, const std::optional<std::string> &ownBundleID);

// Tests: forget the in-memory sets.
void resetForTesting();

// This process's writer kind: the install root (and, when asked, the same
// with links resolved), the launch arguments and the home folder.
VKSurvivalCore::WriterKind processWriterKind(bool withResolvedPath);

// The lock file beside the record (its path + ".lock").
std::filesystem::path lockURL();
// Makes the folder and those missing above it with mode 0700 (the project's
// private folder maker, whatever the umask); a folder that exists is left
// untouched. False when it cannot.
bool makeFolder(const std::filesystem::path &dir);

// An exclusive advisory lock (flock) on a lock file, made 0600 (an older,
// wider file is narrowed), held until the object goes. A file that cannot be
// opened means no lock, and the work goes on without it. The decision log
// takes the record's lock too, so its read-append-write loses no line.
class RecordLock {
public:
    explicit RecordLock(const std::filesystem::path &lockFile);
    ~RecordLock();
    RecordLock(const RecordLock &) = delete;
    RecordLock &operator=(const RecordLock &) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace VKPermissionState
