/*
 * Decides where group sync output goes: to a replacement target if one is set, otherwise to the
 * shared bridge and the cover thumbnail maker. One mutex guards the replacement, and callers get
 * their own copy, so they run its functions outside the lock and a later replacement does not
 * disturb them.
 */
#include "app/review/core/GroupSyncTarget.h"

#include "app/accounts/sync/bridge/GroupSyncBridge.h"
#include "app/library/history/CoverThumbs.h"

#include <mutex>

namespace {

GroupSyncTarget bridgeTarget() {
    // The functions capture nothing and look up the shared bridge when called, so building a
    // target does not touch the bridge.
    GroupSyncTarget t;
    t.write = [](const std::string &name, const std::vector<std::string> &ids,
                 const std::string &code, const std::string &lib, const std::string &groupId,
                 bool deleted) {
        GroupSyncBridge::shared()->write(name, ids, code, lib, groupId, deleted);
    };
    t.publishThumbs = [](const std::vector<GroupSyncTarget::ThumbItem> &items,
                         const std::string &code, const std::string &lib) {
        GroupSyncBridge::shared()->publishThumbs(items, code, lib);
    };
    t.publishDocs = [](const std::vector<std::pair<std::string, std::string>> &members,
                       const std::string &code, const std::string &lib) {
        GroupSyncBridge::shared()->publishDocs(members, code, lib);
    };
    t.thumbAlreadyPublished = [](const std::string &id) {
        return GroupSyncBridge::shared()->thumbAlreadyPublished(id);
    };
    t.pageOneThumbnail = [](const std::string &path) {
        return CoverThumbs::pageOneJPEGBase64(path);
    };
    return t;
}

std::mutex &targetLock() {
    static std::mutex lock;
    return lock;
}

std::optional<GroupSyncTarget> &replaced() {
    static std::optional<GroupSyncTarget> target;
    return target;
}

} // namespace

GroupSyncTarget groupSyncTarget() {
    std::lock_guard<std::mutex> hold(targetLock());
    return replaced() ? *replaced() : bridgeTarget();
}

void setGroupSyncTarget(GroupSyncTarget target) {
    std::lock_guard<std::mutex> hold(targetLock());
    // Only the three sending functions decide whether a target is empty; one that sets just
    // thumbAlreadyPublished or pageOneThumbnail restores the bridge.
    if (target.write || target.publishThumbs || target.publishDocs)
        replaced() = std::move(target);
    else
        replaced().reset();
}
