// The stale recheck: the permission timer's step while the application runs.
#include "app/permissions/repair/VKForcedWindowSwitch.h"
#include "app/permissions/model/VKLossNotice.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "platform/Dispatch.h"
#include "platform/SystemLog.h"

// Time of the last question, on the clock of the caller's `now`; empty until the first one.
std::optional<double> VKPermissionWizard::StaleRecheck::lastAsk;
// True from sending a question until its answer reaches the main queue, so two are never in
// flight.
bool VKPermissionWizard::StaleRecheck::asking = false;

bool VKPermissionWizard::StaleRecheck::due(bool capable, std::optional<double> lastAsk,
                                           double now) {
    // A working capability needs no question, however old the last one is.
    if (capable)
        return false;
    return !lastAsk || now - *lastAsk >= interval;
}

void VKPermissionWizard::StaleRecheck::tick(bool capable, double now,
                                            std::function<void(const std::string &)> log) {
    std::vector<std::string> ids;
    for (const VKPermission &permission : configuredPermissions())
        ids.push_back(permission.id);

    // Unless the capability is on, every id must read on to settle. The first that reads off ends
    // the loop.
    bool settled = capable;
    for (const std::string &id : ids) {
        if (!settled)
            break;
        settled = VKForcedWindowSwitch::reading(true, id);
    }
    // Placed before the `asking` check, so old losses are cleared even while a question is out.
    if (settled) {
        RestartSurvival::forgive(ids);
        VKLossNotice::clear(ids);
    }
    if (asking || settled)
        return;
    if (lastAsk && now - *lastAsk < interval)
        return;
    if (!freshProcessGrants || !restartThisProcess || ids.empty())
        return;

    asking = true;
    // Stamped when the question is sent, so the time spent waiting for an answer counts towards
    // the interval.
    lastAsk = now;
    // The worker calls this copy and does not touch the static member from its own thread.
    auto ask = freshProcessGrants;
    platform::Dispatch::global(platform::QoS::Utility)->async([ask, ids, log = std::move(log)] {
        FreshAnswer answer = ask();
        platform::Dispatch::main()->async([answer, ids, log] {
            asking = false;
            bool allHeld = answer.has_value();
            for (const std::string &id : ids) {
                if (!allHeld)
                    break;
                auto found = answer->find(id);
                // An id absent from the answer counts as not held, so one gap is enough to prevent
                // the restart.
                allHeld = found != answer->end() && found->second;
            }
            const std::string word = !answer   ? "nothing (no answer)"
                                     : allHeld ? "it held"
                                               : "it off too";
            const std::string line =
                "stale-recheck: capability off here; a fresh copy reads " + word;
            platform::SystemLog::write("VKPermissionWizard: " + line);
            if (log)
                log(line);
            if (allHeld)
                restartOrPresent(ids, answer, false);
        });
    });
}

// The 10 and 31 second cases pass only while `interval` lies above 10 and no higher than 31.
void VKPermissionWizard::StaleRecheck::selftest(
    const std::function<void(const std::string &, bool)> &check) {
    const double now = 1'000'000;
    check("recheck: capability off, never asked -> ask now (control)",
          due(false, std::nullopt, now));
    check("recheck: capability on -> never ask (decoy)",
          !due(true, std::nullopt, now) && !due(true, now - 3600, now));
    check("recheck: asked 10 s ago -> wait (decoy)", !due(false, now - 10, now));
    check("recheck: asked 31 s ago -> ask again", due(false, now - 31, now));
}

// Clears both fields so the next tick is free to ask at once.
void VKPermissionWizard::StaleRecheck::resetForTesting() {
    lastAsk.reset();
    asking = false;
}
