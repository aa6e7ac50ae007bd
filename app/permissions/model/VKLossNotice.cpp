/*
 * Tracks lost permissions in two sets: one in memory that drives the application's mark, and one
 * in the defaults store that remembers which losses were already notified. surface adds to both
 * and posts a notice for the ids new to the stored set; clear takes recovered ids out of both.
 * Because the stored set outlives the process, a later launch can show the mark again without a
 * second notice. Desktop access goes through a replaceable poster, which is asked whether it can
 * post before it is used.
 */
#include "app/permissions/model/VKLossNotice.h"

#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <iterator>

namespace VKLossNotice {

namespace {

// Stands in until a real poster is installed. Its false from isBundledApp makes post, clear and
// installClickHandlerIfNone stop before they reach the empty methods.
class SilentLossPoster final : public Poster {
public:
    bool isBundledApp() override { return false; }
    void deliver(const std::string &, const std::string &,
                 const std::vector<std::string> &) override {}
    void withdraw() override {}
    void installClickHandlerIfNone() override {}
};

// Kept inside a function so that it is made on first use, whatever the order in which other
// globals are initialised.
std::shared_ptr<Poster> &lossPoster() {
    static std::shared_ptr<Poster> shared = std::make_shared<SilentLossPoster>();
    return shared;
}

std::set<std::string> &lostSet() {
    static std::set<std::string> lost;
    return lost;
}

std::string joinLossIDs(const std::set<std::string> &ids) {
    std::string joined;
    for (const std::string &id : ids)
        joined += (joined.empty() ? "" : ",") + id;
    return joined;
}

void storeSurfaced(const std::set<std::string> &ids) {
    // A std::set is already in ascending order.
    vkStore().set(surfacedKey(), nlohmann::json(std::vector<std::string>(ids.begin(), ids.end())));
}

// The callback gets a reference to the live set, not a copy, so it must copy whatever it wants to
// keep.
void announceLossMark() {
    if (onLossMarkChanged)
        onLossMarkChanged(lostSet());
}

} // namespace

std::function<void(const std::set<std::string> &)> onLossMarkChanged;

void setPoster(std::shared_ptr<Poster> poster) {
    // A null poster brings back the silent one. The pointer is therefore never empty, and callers
    // dereference it without a check.
    lossPoster() = poster ? std::move(poster) : std::make_shared<SilentLossPoster>();
}

const std::set<std::string> &lostIDs() {
    return lostSet();
}

std::string surfacedKey() {
    return "VKPermissionWizard.lossSurfaced." + VKPermissionWizard::product().slug;
}

std::set<std::string> surfaced() {
    std::set<std::string> ids;
    const auto stored = vkStore().get(surfacedKey());
    // A missing value or one of another type reads as nothing notified yet, and array items that
    // are not strings are skipped.
    if (!stored || !stored->is_array())
        return ids;
    for (const auto &item : *stored)
        if (item.is_string())
            ids.insert(item.get<std::string>());
    return ids;
}

std::set<std::string> toNotify(const std::set<std::string> &lost,
                               const std::set<std::string> &surfacedIDs) {
    std::set<std::string> fresh;
    // set_difference needs both ranges in ascending order, which std::set provides. Lost {a, b}
    // with surfaced {b} gives {a}.
    std::set_difference(lost.begin(), lost.end(), surfacedIDs.begin(), surfacedIDs.end(),
                        std::inserter(fresh, fresh.end()));
    return fresh;
}

std::set<std::string> afterRecovery(const std::set<std::string> &surfacedIDs,
                                    const std::set<std::string> &held) {
    // The same difference with other operands: surfaced {a, b} and held {b} leave {a}, so a later
    // loss of b is notified again.
    return toNotify(surfacedIDs, held);
}

std::vector<std::string> quietLossIDs(const std::vector<std::string> &outstanding,
                                      const std::set<std::string> &optional,
                                      const std::set<std::string> &priorGranted,
                                      bool identityChanged) {
    // Anything else outstanding is setup still to be done, not a loss.
    std::vector<std::string> lost;
    // A permission held last run counts even when it is optional. With a, b, c outstanding, b and
    // c optional and b held before, the result is b alone, or a and b once the identity has
    // changed.
    for (const std::string &id : outstanding)
        if (priorGranted.count(id) || (identityChanged && !optional.count(id)))
            lost.push_back(id);
    return lost;
}

void surface(const std::vector<std::string> &ids) {
    const std::set<std::string> given(ids.begin(), ids.end());
    if (given.empty())
        return;
    // Marked before the check for fresh ids, because the set in memory starts empty in each
    // process and the mark must return even when the notice was given in an earlier launch.
    lostSet().insert(given.begin(), given.end());
    announceLossMark();
    const std::set<std::string> already = surfaced();
    const std::set<std::string> fresh = toNotify(given, already);
    if (fresh.empty()) {
        VKPermissionWizard::emitDecision("wizard: loss of " + joinLossIDs(given) +
                                         " already surfaced this episode; mark only");
        return;
    }
    std::set<std::string> stored = already;
    stored.insert(fresh.begin(), fresh.end());
    // Recorded before posting, and whether or not the poster can show anything, so one episode is
    // not announced twice.
    storeSurfaced(stored);
    VKPermissionWizard::emitDecision("wizard: surfacing loss of " + joinLossIDs(fresh) +
                                     " (mark and notice)");
    std::string titles;
    // Two titles A and B make the heading "<product> lost A and B". Ids already notified are left
    // out of it.
    for (const std::string &title : VKPermissionWizard::permissionTitles(fresh))
        titles += (titles.empty() ? "" : " and ") + title;
    post(VKPermissionWizard::product().name + " lost " + titles, body,
         std::vector<std::string>(fresh.begin(), fresh.end()));
}

void clear(const std::vector<std::string> &heldIDs) {
    const std::set<std::string> held(heldIDs.begin(), heldIDs.end());
    // A recovery seen in any launch ends the episode, marked here or not.
    const std::set<std::string> before = surfaced();
    const std::set<std::string> remaining = afterRecovery(before, held);
    // Skips the write when nothing recovered, so repeated calls with the same held ids leave the
    // store alone.
    if (remaining != before)
        storeSurfaced(remaining);
    std::set<std::string> &lost = lostSet();
    // When none of the held ids was marked in this process, the mark has not changed, so there is
    // no callback and no withdrawal.
    if (std::none_of(held.begin(), held.end(),
                     [&lost](const std::string &id) { return lost.count(id) > 0; }))
        return;
    for (const std::string &id : held)
        lost.erase(id);
    announceLossMark();
    // The notice stays up while any other permission is still marked lost.
    if (lost.empty() && lossPoster()->isBundledApp())
        lossPoster()->withdraw();
}

void post(const std::string &title, const std::string &text, const std::vector<std::string> &ids) {
    Poster &poster = *lossPoster();
    if (!poster.isBundledApp())
        return;
    std::vector<std::string> sorted = ids;
    // surface already passes ids in order, but other callers may not, and the poster is promised a
    // sorted list.
    std::sort(sorted.begin(), sorted.end());
    poster.deliver(title, text, sorted);
}

void installClickHandlerIfNone() {
    Poster &poster = *lossPoster();
    if (poster.isBundledApp())
        poster.installClickHandlerIfNone();
}

bool handle(const std::string &notificationID) {
    if (notificationID != requestID)
        return false;
    // Queued rather than called directly, so the click handler returns before the wizard opens.
    platform::Dispatch::main()->async([] { VKPermissionWizard::present(true); });
    return true;
}

// The ids stored under surfacedKey are left alone, so an episode recorded there continues until
// clear or the test removes it.
void resetForTesting() {
    lostSet().clear();
    onLossMarkChanged = nullptr;
    setPoster(nullptr);
}

} // namespace VKLossNotice
