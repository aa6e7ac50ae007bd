/*
 * Keeps the JSON record of which permissions are on, and remembers those that were ever held.
 * write() probes first, then takes a lock, merges the file's remembered ids with those in memory
 * and replaces the file. The sets below carry that memory between calls, and confirmLoss() edits
 * them so that the next write() drops an id. The reading functions decide whether a record came
 * from this bundle, another bundle or some other kind of writer.
 */
#include "app/permissions/model/VKPermissionState.h"

#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace VKPermissionState {

std::string fileName = "permissions.json";
std::optional<fs::path> fileURLOverride;
// The input to the next merge. After write() it equals heldOnce; confirmLoss() then removes ids
// here only, so heldOnce keeps the last merged result until the next write().
std::set<std::string> storedHeldOnce;
std::set<std::string> heldOnce;
std::set<std::string> confirmedLost;

namespace {

const char *const kDefaultFileName = "permissions.json";

std::optional<json> parseRecordObject(const std::string &bytes) {
    // With exceptions switched off, broken JSON comes back as a discarded value. Valid JSON that
    // is not an object, such as an array, is refused as well.
    json parsed = json::parse(bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

std::optional<std::string> stringField(const json &object, const char *key) {
    auto it = object.find(key);
    // The type is tested first because get<std::string>() throws on a value of another type.
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> ownBundleID() {
    const std::string &id = platform::Bundle::identifier();
    if (id.empty())
        return std::nullopt;
    return id;
}

// The file's held_once when it belongs to this bundle id and is an array of
// strings; nothing in every other case.
std::optional<std::set<std::string>> mergeableHeldOnce(const fs::path &file) {
    auto bytes = platform::FileIO::read(file);
    if (!bytes)
        return std::nullopt;
    auto object = parseRecordObject(*bytes);
    if (!object)
        return std::nullopt;
    auto theirs = object->find("bundle_id");
    auto ours = ownBundleID();
    bool theirsAbsent = theirs == object->end();
    // Refuses the file when exactly one side has an id. If neither has one, the file still counts
    // as this bundle's.
    if (theirsAbsent != !ours.has_value())
        return std::nullopt;
    if (!theirsAbsent && (!theirs->is_string() || theirs->get<std::string>() != *ours))
        return std::nullopt;
    auto held = object->find(VKSurvivalCore::heldOnceKey);
    if (held == object->end() || !held->is_array())
        return std::nullopt;
    std::set<std::string> ids;
    for (const json &entry : *held) {
        // One entry of another type rejects the whole list, so nothing is merged from a partly
        // readable one.
        if (!entry.is_string())
            return std::nullopt;
        ids.insert(entry.get<std::string>());
    }
    return ids;
}

} // namespace

// The product's slug is part of the key, so products with different slugs do not overwrite each
// other's entry in a shared store.
std::string heldOnceMirrorKey() {
    return "VKPermissionWizard.heldOnce." + VKPermissionWizard::product().slug;
}

std::string launchedBeforeKey() {
    return "VKPermissionWizard.launchedInstalled." + VKPermissionWizard::product().slug;
}

const std::optional<std::string> &ownTeamID() {
    static const std::optional<std::string> team = std::string();
    return team;
}

// Worked out on each call, so a changed fileName or product counts from the next call. Slug "app"
// gives .app/permissions.json under the home folder; an override replaces the whole path, folder
// included.
fs::path fileURL() {
    if (fileURLOverride)
        return *fileURLOverride;
    return platform::Paths::home() / ("." + VKPermissionWizard::product().slug) / fileName;
}

// The lock is a file of its own beside the record. A lock on the record would stay with the old
// file once an atomic replacement puts a new one in its place.
fs::path lockURL() {
    fs::path record = fileURL();
    return record.parent_path() / (record.filename().string() + ".lock");
}

bool makeFolder(const fs::path &dir) {
    // A folder that exists is left as it is: it may be shared, such as the
    // temporary folder a self-test writes its throw-away logs into.
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return true;
    return platform::Paths::makePrivateFolder(dir);
}

RecordLock::RecordLock(const fs::path &lockFile) {
    // The mode given to open() applies only to a newly created file and is narrowed by the umask,
    // so fchmod() sets it again for a file that already exists.
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return;
    ::fchmod(fd_, 0600);
    // Blocks until the other holder lets go. A signal can interrupt the wait, which is then
    // resumed; any other error ends it.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR)
            break;
    }
}

RecordLock::~RecordLock() {
    if (fd_ < 0)
        return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

VKSurvivalCore::WriterKind processWriterKind(bool withResolvedPath) {
    std::string root = platform::Bundle::root().string();
    std::optional<std::string> resolved;
    if (withResolvedPath) {
        std::error_code ec;
        // Follows symbolic links to the real location. If that fails, for instance because the
        // path does not exist, the resolved path stays absent and the plain root is passed alone.
        fs::path canonical = fs::canonical(root, ec);
        if (!ec)
            resolved = canonical.string();
    }
    return VKSurvivalCore::writerKind(root, resolved, VKPermissionWizard::arguments(),
                                      platform::Paths::home().string());
}

void write(const std::vector<VKPermission> &permissions, const std::set<std::string> &skipped) {
    const bool overridden = fileURLOverride.has_value();
    // An overridden path skips both tests. Otherwise a command-line question or a copy that is not
    // installed returns here, before a probe runs or the sets and the file change.
    if (!overridden) {
        if (VKPermissionWizard::isCLIQuestion())
            return;
        if (processWriterKind(true) != VKSurvivalCore::WriterKind::installed)
            return;
    }

    // The probes run before the lock, so a slow probe never holds it.
    std::set<std::string> readsOnNow;
    json entries = json::array();
    for (const VKPermission &permission : permissions) {
        // A permission without a probe is recorded as off.
        bool reading = permission.probe ? permission.probe() : false;
        if (reading)
            readsOnNow.insert(permission.id);
        entries.push_back({{"capability_probe", reading},
                           {"id", permission.id},
                           {"optional", permission.isOptional},
                           {"rows_to_tick", permission.rowsToTick},
                           {"skipped", skipped.count(permission.id) > 0},
                           {"title", permission.title}});
    }

    const fs::path file = fileURL();
    // The lock file sits in the same folder, so the folder has to exist before the lock is taken.
    makeFolder(file.parent_path());
    // Held until the function returns, across reading, merging and replacing. Otherwise two
    // processes could read the same old record, and the later writer would erase the ids the
    // earlier one added.
    RecordLock lock(lockURL());

    if (auto fromFile = mergeableHeldOnce(file)) {
        for (const std::string &id : *fromFile) {
            // Without this test, an id whose loss was confirmed in this process would return from
            // the older file.
            if (!confirmedLost.count(id))
                storedHeldOnce.insert(id);
        }
    }
    heldOnce = VKSurvivalCore::mergeHeldOnce(storedHeldOnce, readsOnNow, confirmedLost);
    storedHeldOnce = heldOnce;
    json held(std::vector<std::string>(heldOnce.begin(), heldOnce.end()));
    // A write to an overridden path leaves the stored mirror alone, so throw-away records do not
    // change it.
    if (!overridden)
        vkStore().set(heldOnceMirrorKey(), held);

    // nlohmann's objects keep their keys sorted, at every level.
    json record = {
        {"app_path", platform::Bundle::root().string()},
        {"bundle_id", ownBundleID().value_or("unknown")},
        {"held_once", held},
        {"permissions", entries},
        {"product", VKPermissionWizard::product().name},
        {"team_id", ownTeamID().value_or("")},
        {"writer_kind", VKSurvivalCore::rawText(VKSurvivalCore::writerKind(
                            platform::Bundle::root().string(), std::nullopt,
                            VKPermissionWizard::arguments(), platform::Paths::home().string()))},
        {"written_at", platform::isoStampUTC(std::chrono::system_clock::now())}};
    std::string bytes;
    // dump() throws when a string is not valid UTF-8. The previous record then stays in place.
    try {
        bytes = record.dump(2) + "\n";
    } catch (const json::exception &) {
        return;
    }
    // An older, wider file is narrowed first: the replacement keeps its mode.
    ::chmod(file.c_str(), 0600);
    platform::FileIO::writeAtomic(file, bytes, 0600);
}

// Changes memory only; the file still lists these ids until the next write().
void confirmLoss(const std::vector<std::string> &ids) {
    for (const std::string &id : ids) {
        confirmedLost.insert(id);
        storedHeldOnce.erase(id);
    }
}

std::optional<std::string> recordWrittenByOtherIdentity() {
    auto bytes = platform::FileIO::read(fileURL());
    if (!bytes)
        return std::nullopt;
    auto object = parseRecordObject(*bytes);
    if (!object)
        return std::nullopt;
    auto theirs = stringField(*object, "bundle_id");
    auto ours = ownBundleID();
    // Two known and different ids are needed for an answer. A missing id on either side proves
    // nothing and gives none.
    if (!theirs || !ours || *theirs == *ours)
        return std::nullopt;
    return theirs;
}

// Judges by shape, not by bundle id. {"a":1} and {"permissions":[1]} are foreign,
// {"permissions":[]} is not, and neither are bytes that fail to parse as an object.
bool isForeignRecord(const std::string &bytes) {
    auto object = parseRecordObject(bytes);
    if (!object)
        return false;
    auto permissions = object->find("permissions");
    if (permissions == object->end() || !permissions->is_array())
        return true;
    for (const json &entry : *permissions) {
        if (!entry.is_object())
            return true;
    }
    return false;
}

bool defaultFileHeldByAnotherWriter() {
    // The test applies to the default place alone; with another file name or an override the
    // answer is false without reading anything.
    if (fileName != kDefaultFileName || fileURLOverride)
        return false;
    auto bytes = platform::FileIO::read(fileURL());
    return bytes && isForeignRecord(*bytes);
}

std::string collisionLine() {
    return "state-file-collision: " + fileURL().string() +
           " is written by something other than this wizard, so the two erase each other's record "
           "every "
           "launch. Fix: set VKPermissionState.fileName = \"permissions-wizard.json\" before "
           "configure().";
}

// The parameter hides the helper function of the same name, so the caller decides which identity
// the record is compared with.
std::set<std::string> grantedIDs(const std::string &record,
                                 const std::optional<std::string> &ownBundleID) {
    auto object = parseRecordObject(record);
    if (!object)
        return {};
    auto permissions = object->find("permissions");
    if (permissions == object->end() || !permissions->is_array())
        return {};
    for (const json &entry : *permissions) {
        if (!entry.is_object())
            return {};
    }
    auto theirs = stringField(*object, "bundle_id");
    // Only two known, differing ids disqualify the record; if either is absent, its grants still
    // count.
    if (theirs && ownBundleID && *theirs != *ownBundleID)
        return {};
    std::set<std::string> ids;
    for (const json &entry : *permissions) {
        auto probe = entry.find("capability_probe");
        auto id = stringField(entry, "id");
        // Needs a string id and a real JSON true; a probe value of 1 or "true" is not a grant.
        if (id && probe != entry.end() && probe->is_boolean() && probe->get<bool>())
            ids.insert(*id);
    }
    return ids;
}

// Restores the variables of this namespace; the record on disk and the stored mirror stay as they
// are.
void resetForTesting() {
    storedHeldOnce.clear();
    heldOnce.clear();
    confirmedLost.clear();
    fileName = kDefaultFileName;
    fileURLOverride.reset();
}

} // namespace VKPermissionState
