/*
 * Keeps the single record of the update waiting to be installed and controls who may install it.
 * hold() fills the record, claimPending() takes the staged path out for one installer, and
 * returnPending() puts it back when the install does not go ahead. A staged path is what makes an
 * update pending; the details outlive a claim. While a swap is scheduled, new builds are not
 * recorded.
 */
#include "app/update/VKUpdate.h"

namespace VKUpdate {

namespace {

// The pending update record, guarded by stateLock(). Only pendingStaged is
// ever cleared; the rest describes the last held build until the next hold.
struct PendingRecord {
    std::optional<std::filesystem::path> staged;
    std::optional<std::string> version;
    std::optional<int> build;
    std::optional<std::string> notes;
    std::optional<std::string> notesURL;
    bool critical = false;
    bool swapScheduled = false;
};

// The reference is only good under stateLock(); callers take the lock first and keep it while they
// use the record.
PendingRecord &pendingRecord() {
    static PendingRecord record;
    return record;
}

} // namespace

void hold(const std::filesystem::path &staged, const Appcast &appcast) {
    std::lock_guard lock(stateLock());
    PendingRecord &record = pendingRecord();
    // The record stays as it is once a swap is scheduled; the new build is dropped, not queued.
    if (record.swapScheduled)
        return;
    record.staged = staged;
    record.version = appcast.version;
    // A build number of 0 or less is stored as none.
    record.build = appcast.build > 0 ? std::optional<int>(appcast.build) : std::nullopt;
    record.notes = appcast.notes;
    record.notesURL = appcast.notesURL;
    record.critical = appcast.critical;
}

bool hasPendingUpdate() {
    std::lock_guard lock(stateLock());
    return pendingRecord().staged.has_value();
}

std::optional<PendingUpdate> pendingUpdate() {
    std::lock_guard lock(stateLock());
    const PendingRecord &record = pendingRecord();
    // Needs the staged path too, so a claimed update is not reported although its version is still
    // in the record.
    if (!record.staged || !record.version)
        return std::nullopt;
    return PendingUpdate{*record.version, record.build};
}

// Still answers after a claim, so it does not show that something is pending; ask
// hasPendingUpdate() for that.
std::optional<std::string> pendingUpdateVersion() {
    std::lock_guard lock(stateLock());
    return pendingRecord().version;
}

std::optional<int> pendingUpdateBuild() {
    std::lock_guard lock(stateLock());
    return pendingRecord().build;
}

std::optional<std::string> pendingUpdateNotes() {
    std::lock_guard lock(stateLock());
    return pendingRecord().notes;
}

std::optional<std::string> pendingUpdateNotesURL() {
    std::lock_guard lock(stateLock());
    return pendingRecord().notesURL;
}

bool pendingUpdateIsCritical() {
    std::lock_guard lock(stateLock());
    return pendingRecord().critical;
}

std::optional<ClaimedUpdate> claimPending() {
    std::lock_guard lock(stateLock());
    PendingRecord &record = pendingRecord();
    if (!record.staged)
        return std::nullopt;
    ClaimedUpdate claimed{*record.staged, record.version};
    // Read and cleared under the same lock, so two installers cannot both get the build.
    record.staged.reset();
    return claimed;
}

void returnPending(const std::filesystem::path &staged) {
    std::lock_guard lock(stateLock());
    PendingRecord &record = pendingRecord();
    // Only the path is restored, as a claim leaves the other fields alone. If a newer build was
    // held meantime, it wins and the returned path is dropped.
    if (!record.staged)
        record.staged = staged;
}

bool swapScheduled() {
    std::lock_guard lock(stateLock());
    return pendingRecord().swapScheduled;
}

// Takes no lock itself: the caller must already hold stateLock().
bool swapScheduledWhileLocked() {
    return pendingRecord().swapScheduled;
}

void setSwapScheduled(bool scheduled) {
    std::lock_guard lock(stateLock());
    pendingRecord().swapScheduled = scheduled;
}

void resetPendingForTesting() {
    std::lock_guard lock(stateLock());
    pendingRecord() = PendingRecord{};
}

} // namespace VKUpdate
