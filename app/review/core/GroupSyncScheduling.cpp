// When a review tab's group goes to group sync, and what goes: the member
// PDFs of its paths, their content ids, the group's name, id and signature.
#include "app/accounts/pairing/PairCode.h"
#include "app/accounts/sync/GroupIdentity.h"
#include "app/review/core/GroupSyncTarget.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/LibrarySync.h"

#include "platform/Dispatch.h"

namespace {

constexpr double kGroupSyncDebounceSeconds = 0.6;
// Limits the files taken into the group, while kGroupThumbCap limits only how many of them are
// looked at for thumbnails.
constexpr size_t kGroupMemberCap = 200;
constexpr size_t kGroupThumbCap = 60;

// The ids joined by ",", as the signature carries them.
std::string joinedIds(const std::vector<std::string> &ids) {
    std::string out;
    for (const auto &id : ids) {
        if (!out.empty())
            out += ",";
        out += id;
    }
    return out;
}

} // namespace

void ReviewWC::scheduleGroupSync() {
    // Each call restarts the wait: calls at 0 and 0.4 s give one run at 1.0 s.
    if (groupSyncTimer)
        groupSyncTimer->cancel();
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    groupSyncTimer = platform::Dispatch::oneShot(
        platform::Dispatch::main(), platform::seconds(kGroupSyncDebounceSeconds), [weak] {
            if (auto self = weak.lock())
                self->runGroupSync();
        });
}

void ReviewWC::runGroupSync() {
    if (!hasContent)
        return;
    // Grid and office tabs take part; single documents and tool tabs do not.
    if (isReader || isOrganize || isBates || isRedact || isCompareIntake || isTimeline)
        return;
    const std::string code = PairCode::get(false);
    if (code.empty())
        return;

    std::shared_ptr<ReviewWC> self = shared_from_this();
    // Paths and pair code are copied before the work leaves this thread, so the background job
    // does not read the tab's fields.
    const std::vector<std::string> paths = sourcePaths;
    platform::Dispatch::global(platform::QoS::Utility)->async([self, paths, code]() mutable {
        const std::vector<std::string> pdfs = GroupIdentity::memberPDFs(paths, kGroupMemberCap);
        if (pdfs.empty())
            return;
        std::vector<std::pair<std::string, std::string>> members;
        std::vector<std::string> ids;
        for (const auto &pdf : pdfs) {
            // A file without an id is left out of both lists, which keeps them in step and makes
            // the count given to groupName that of the members kept.
            if (auto id = GroupIdentity::docId(pdf)) {
                members.emplace_back(pdf, *id);
                ids.push_back(*id);
            }
        }
        if (members.empty())
            return;
        const auto lib = GroupIdentity::deriveLibrary(code);
        if (!lib)
            return;
        const std::string name = GroupIdentity::groupName(paths, members.size());
        const std::string groupId = GroupIdentity::groupId(ids);
        // For ids "a" and "b" this reads "<groupId>|<name>|a,b", so a new name, member or order of
        // ids makes the group count as changed.
        const std::string signature = groupId + "|" + name + "|" + joinedIds(ids);
        // Taken once, so the whole job uses one target even if it is replaced meanwhile.
        const GroupSyncTarget target = groupSyncTarget();

        // A single file is not written as a group, but its thumbnail and document still go out
        // below.
        if (members.size() >= 2) {
            std::weak_ptr<ReviewWC> weak = self;
            // groupSyncSig is compared and set on the main queue only, so two overlapping jobs
            // with the same signature write the group once.
            platform::Dispatch::main()->async(
                [weak, signature, name, ids, code, lib = *lib, groupId, target] {
                    auto wc = weak.lock();
                    if (!wc || signature == wc->groupSyncSig)
                        return;
                    // Kept even with sync off, so turning it on later does not
                    // resend a group that has not changed since.
                    wc->groupSyncSig = signature;
                    if (qmrLibrarySyncOn() && target.write)
                        target.write(name, ids, code, lib, groupId, false);
                });
        }
        // Lets go of the tab before the thumbnails are made, so that work does not keep a closed
        // tab alive.
        self.reset();

        std::vector<GroupSyncTarget::ThumbItem> items;
        // The cap counts members looked at, not thumbnails sent: with 100 members and 10 of the
        // first 60 already published, at most 50 go out and the last 40 are not looked at.
        for (size_t i = 0; i < members.size() && i < kGroupThumbCap; ++i) {
            const auto &[path, id] = members[i];
            if (target.thumbAlreadyPublished && target.thumbAlreadyPublished(id))
                continue;
            auto b64 = target.pageOneThumbnail ? target.pageOneThumbnail(path) : std::nullopt;
            if (!b64)
                continue;
            items.push_back({{"id", id}, {"b64", *b64}});
        }
        if (!items.empty() && target.publishThumbs)
            target.publishThumbs(items, code, *lib);
        // Gets the full member list, beyond the thumbnail cap and even when no thumbnail was sent.
        if (target.publishDocs)
            target.publishDocs(members, code, *lib);
    });
}
