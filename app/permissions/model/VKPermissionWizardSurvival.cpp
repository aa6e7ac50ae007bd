// Restart survival and the restart budget: the two small restart logs, the
// pending mark and the back-off of restarts that did not hold, the pause
// lines, and the stale-grant self-test.
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <limits>
#include <regex>
#include <unistd.h>

// When set, both logs move, because earlyFileURL derives its name from fileURL. The self-test
// points it at throw-away files and puts the old value back.
std::optional<std::filesystem::path> VKPermissionWizard::StaleRestarts::fileURLOverride;
std::optional<std::string> VKPermissionWizard::lastPauseLine;

namespace {

using Survival = VKPermissionWizard::RestartSurvival;
using Restarts = VKPermissionWizard::StaleRestarts;

double survivalWallNow() {
    return platform::secondsSince1970(platform::Dispatch::clock().wallNow());
}

std::string joinSurvivalIDs(const std::vector<std::string> &ids) {
    std::string text;
    for (const std::string &id : ids)
        text += (text.empty() ? "" : ",") + id;
    return text;
}

std::string joinSortedSurvivalIDs(const std::set<std::string> &ids) {
    return joinSurvivalIDs(std::vector<std::string>(ids.begin(), ids.end()));
}

// Empty when the file cannot be opened, which is the normal state before the first restart. A file
// with no bytes gives an empty string instead, and read drops that when it fails to parse.
std::optional<std::string> readSurvivalFile(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// MARK: - Budget logs

std::filesystem::path VKPermissionWizard::StaleRestarts::fileURL() {
    if (fileURLOverride)
        return *fileURLOverride;
    return VKPermissionState::fileURL().parent_path() / "stale-grant-restarts.json";
}

std::filesystem::path VKPermissionWizard::StaleRestarts::earlyFileURL() {
    std::filesystem::path regular = fileURL();
    return regular.parent_path() / (regular.stem().string() + ".early.json");
}

// A missing file, broken JSON or anything but an array reads as no restarts, so a damaged log
// frees the budget rather than blocking restarts.
std::vector<double> VKPermissionWizard::StaleRestarts::read(const std::filesystem::path &file,
                                                            double now) {
    std::vector<double> entries;
    auto bytes = readSurvivalFile(file);
    if (!bytes)
        return entries;
    auto parsed = nlohmann::json::parse(*bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        return entries;
    for (const auto &entry : parsed) {
        // One entry that is not a number voids the whole list, not just itself.
        if (!entry.is_number())
            return {};
        entries.push_back(entry.get<double>());
    }
    // Entries whose age has reached window go. At t + 700 the entries t and t + 5 are 700 and 695
    // seconds old and drop out; at t + 60 both stay. A moment in the future, after the clock was
    // set back, has a negative age and also stays.
    std::erase_if(entries, [now](double at) { return !(now - at < window); });
    return entries;
}

std::vector<double> VKPermissionWizard::StaleRestarts::recent(double now) {
    return read(fileURL(), now);
}

std::vector<double> VKPermissionWizard::StaleRestarts::recentEarly(double now) {
    return read(earlyFileURL(), now);
}

void VKPermissionWizard::StaleRestarts::record(double now, bool early) {
    const std::filesystem::path file = early ? earlyFileURL() : fileURL();
    // Reading first drops the aged entries, so each write also trims the log. A damaged file is
    // replaced by a list holding just now.
    std::vector<double> entries = read(file, now);
    entries.push_back(now);
    // Private like the permission record beside it: its folder is made by the
    // same folder maker, and the log is written for this user alone.
    VKPermissionState::makeFolder(file.parent_path());
    (void)platform::FileIO::writeAtomic(file, nlohmann::json(entries).dump(), 0600);
}

bool VKPermissionWizard::StaleRestarts::duringLoginSettle(double uptime,
                                                          std::optional<double> sinceLogin) {
    // The smaller of the two times decides: up for 5000 seconds but logged in 20 seconds ago
    // counts as 20. Without a known login time the uptime stands in for it.
    return std::min(sinceLogin.value_or(uptime), uptime) < loginSettle;
}

bool VKPermissionWizard::StaleRestarts::duringLoginSettle() {
    return duringLoginSettle(VKPermissionProbes::uptimeSeconds(),
                             VKPermissionProbes::secondsSinceLogin());
}

VKPermissionWizard::StaleRestarts::Budget
VKPermissionWizard::StaleRestarts::budget(bool early, int recent, int recentEarly) {
    // The two kinds of restart draw on separate counts and limits, so restarts made while the
    // login settles take nothing from the usual ones.
    return early ? Budget{recentEarly, earlyLimit} : Budget{recent, limit};
}

std::optional<double>
VKPermissionWizard::StaleRestarts::nextFree(const std::vector<double> &entries) {
    if (entries.empty())
        return std::nullopt;
    // The oldest entry leaves the window first and frees one slot: entries at 1000 and 1300 give
    // 1000 plus window. Taking the minimum means the order of the list does not matter.
    return *std::min_element(entries.begin(), entries.end()) + window;
}

// MARK: - Survival keys

std::string VKPermissionWizard::RestartSurvival::pendingKey() {
    return "VKPermissionWizard.restartPending." + product().slug;
}

std::string VKPermissionWizard::RestartSurvival::failuresKey() {
    return "VKPermissionWizard.restartDidNotHoldAt." + product().slug;
}

std::string VKPermissionWizard::RestartSurvival::legacyFailuresKey() {
    // Differs from failuresKey only by the missing At. It holds a plain array of ids without
    // times; failures still reads it and store removes it.
    return "VKPermissionWizard.restartDidNotHold." + product().slug;
}

// Failure counts start at 1 and index backoff from 0; the clamp gives counts below 1 the first
// pause and counts past the end the last, so 10 failures in a row wait the longest step, 3600
// seconds.
double VKPermissionWizard::RestartSurvival::delay(int afterFailures) {
    const int index = std::clamp(afterFailures, 1, static_cast<int>(backoff.size()));
    return backoff[static_cast<std::size_t>(index - 1)];
}

VKPermissionWizard::RestartSurvival::Record VKPermissionWizard::RestartSurvival::failures() {
    Record record;
    // Legacy ids come first so that an entry under the current key, read later, overwrites them.
    if (auto legacy = vkStore().get(legacyFailuresKey()); legacy && legacy->is_array()) {
        for (const auto &id : *legacy) {
            // No time was kept, so the failure is dated 0: its pause is long over, yet the next
            // failure counts as the second and waits longer.
            if (id.is_string())
                record[id.get<std::string>()] = {1, 0};
        }
    }
    auto stored = vkStore().get(failuresKey());
    if (!stored || !stored->is_object())
        return record;
    for (const auto &[id, value] : stored->items()) {
        if (!value.is_array() || value.size() != 2 || !value[0].is_number() ||
            !value[1].is_number())
            continue;
        // Counts are written as doubles by store, so a fraction is cut first, 2.7 to 2. Casting a
        // double outside int's range would be undefined behaviour, hence the test before the cast.
        const double count = std::trunc(value[0].get<double>());
        // A count outside the integer range is skipped like any other bad entry.
        if (!std::isfinite(count) || count < std::numeric_limits<int>::min() ||
            count > std::numeric_limits<int>::max())
            continue;
        record[id] = {static_cast<int>(count), value[1].get<double>()};
    }
    return record;
}

void VKPermissionWizard::RestartSurvival::store(const Record &record) {
    // The record from failures already has the legacy ids merged in. Left behind, the old key
    // would bring back ids that forgive has just erased.
    vkStore().remove(legacyFailuresKey());
    if (record.empty()) {
        vkStore().remove(failuresKey());
        return;
    }
    nlohmann::json object = nlohmann::json::object();
    for (const auto &[id, failure] : record)
        object[id] = nlohmann::json::array({static_cast<double>(failure.count), failure.at});
    vkStore().set(failuresKey(), object);
}

std::set<std::string> VKPermissionWizard::RestartSurvival::blocked(const Record &record,
                                                                   double now) {
    std::set<std::string> ids;
    for (const auto &[id, failure] : record) {
        // A pause ends exactly at its delay: one failure at t blocks at t + 60 and no longer from
        // t + 120 on. The entry itself stays, so a later failure still adds to the count.
        if (now - failure.at < delay(failure.count))
            ids.insert(id);
    }
    return ids;
}

std::set<std::string> VKPermissionWizard::RestartSurvival::didNotHold(double now) {
    return blocked(failures(), now);
}

// restartEligible needs the whole set free, so the latest due moment counts: a due at t + 120 and
// b at t + 300 give t + 300. Ids without a failure are passed over, and the result is empty when
// none has one.
std::optional<double>
VKPermissionWizard::RestartSurvival::nextRetry(const Record &record,
                                               const std::set<std::string> &ids) {
    std::optional<double> latest;
    for (const std::string &id : ids) {
        auto found = record.find(id);
        if (found == record.end())
            continue;
        const double due = found->second.at + delay(found->second.count);
        latest = latest ? std::max(*latest, due) : due;
    }
    return latest;
}

VKPermissionWizard::RestartSurvival::Record VKPermissionWizard::RestartSurvival::afterFailure(
    const Record &record, const std::set<std::string> &failed, bool early, double now) {
    if (early)
        return record;
    Record next = record;
    for (const std::string &id : failed) {
        auto found = next.find(id);
        // A first failure gives count 1; a second at t + 200 gives count 2 dated t + 200. The
        // count grows until forgive erases the id, even when the pause between has run out.
        next[id] = {found == next.end() ? 1 : found->second.count + 1, now};
    }
    return next;
}

std::set<std::string>
VKPermissionWizard::RestartSurvival::remaining(const std::set<std::string> &didNotHold,
                                               const std::vector<std::string> &heldIDs) {
    std::set<std::string> left = didNotHold;
    for (const std::string &id : heldIDs)
        left.erase(id);
    return left;
}

// Keeps the pending ids that are still off. An id that is outstanding but was not part of the
// restart is left out, since that restart says nothing about it.
std::set<std::string>
VKPermissionWizard::RestartSurvival::outcome(const std::vector<std::string> &pending,
                                             const std::vector<std::string> &stillOutstanding) {
    std::set<std::string> failed;
    for (const std::string &id : pending) {
        if (std::find(stillOutstanding.begin(), stillOutstanding.end(), id) !=
            stillOutstanding.end())
            failed.insert(id);
    }
    return failed;
}

void VKPermissionWizard::RestartSurvival::recordPending(const std::vector<std::string> &ids,
                                                        bool early, double now) {
    // One mark per product, replaced by each new restart. settle needs ids and at to judge it; a
    // missing early reads as false.
    vkStore().set(pendingKey(), nlohmann::json{{"ids", ids}, {"at", now}, {"early", early}});
}

void VKPermissionWizard::RestartSurvival::clearPending() {
    vkStore().remove(pendingKey());
}

// Judges the last recorded restart, given what is still read as off. It either held, failed early
// and costs nothing, or failed and lengthens the back-off.
void VKPermissionWizard::RestartSurvival::settle(const std::vector<std::string> &stillOutstanding,
                                                 double now) {
    auto pending = vkStore().get(pendingKey());
    if (!pending)
        return;
    // Cleared before any check, so a mark is judged once at most, and a malformed or outdated one
    // does not come back at the next call.
    clearPending();
    if (!pending->is_object() || !pending->contains("ids") || !pending->contains("at"))
        return;
    const auto &idsValue = (*pending)["ids"];
    const auto &atValue = (*pending)["at"];
    if (!idsValue.is_array() || !atValue.is_number())
        return;
    std::vector<std::string> ids;
    for (const auto &id : idsValue) {
        if (!id.is_string())
            return;
        ids.push_back(id.get<std::string>());
    }
    // Past window the mark is dropped without a verdict, neither held nor failed.
    if (!(now - atValue.get<double>() < window))
        return;
    const auto earlyValue = pending->value("early", nlohmann::json());
    const bool early = earlyValue.is_boolean() && earlyValue.get<bool>();

    const std::set<std::string> failed = outcome(ids, stillOutstanding);
    const std::string list = joinSortedSurvivalIDs(failed);
    if (failed.empty()) {
        emitDecision("wizard: the restart for " + joinSurvivalIDs(ids) + " held");
        return;
    }
    if (early) {
        emitDecision(
            "wizard: the restart for " + list +
            " came back off, but it was made while the login was still settling, so it does not "
            "count; the next fresh-copy check that reads it held restarts again");
        return;
    }
    const Record next = afterFailure(failures(), failed, false, now);
    store(next);
    int most = 0;
    // at cannot throw here: afterFailure has just put every failed id into next. With a on its
    // second failure and b on its first, the line says 2 in a row.
    for (const std::string &id : failed)
        most = std::max(most, next.at(id).count);
    const double retry = nextRetry(next, failed).value_or(now);
    emitDecision("wizard: RESTART DID NOT HOLD for " + list + ": still off after the relaunch (" +
                 std::to_string(most) + " in a row), so automatic restarts for it pause until " +
                 pauseClock(retry) + ", then go on while a fresh copy reads it held");
}

void VKPermissionWizard::RestartSurvival::forgive(const std::vector<std::string> &heldIDs) {
    Record record = failures();
    std::set<std::string> forgiven;
    for (const std::string &id : heldIDs) {
        if (record.erase(id))
            forgiven.insert(id);
    }
    // Nothing erased means nothing to write, so calling this with ids that have no failure neither
    // touches the store nor logs.
    if (forgiven.empty())
        return;
    store(record);
    emitDecision("wizard: " + joinSortedSurvivalIDs(forgiven) +
                 " reads held again, so automatic restarts for it are back on");
}

// MARK: - Pause lines

std::optional<std::string>
VKPermissionWizard::restartPause(const std::vector<std::string> &outstanding,
                                 const FreshAnswer &fresh, double now) {
    // Returns text only when a fresh copy holds all outstanding ids and something else stops the
    // restart. The reasons are tried from the opt-out, which has no due time, through the back-off
    // to the budget, and the first that applies is the one reported.
    if (!fresh || outstanding.empty() || !restartThisProcess)
        return std::nullopt;
    for (const std::string &id : outstanding) {
        auto found = fresh->find(id);
        if (found == fresh->end() || !found->second)
            return std::nullopt;
    }
    const std::string list = joinSurvivalIDs(outstanding);

    const std::set<std::string> optedOut = restartOptedOut();
    std::set<std::string> off;
    for (const std::string &id : outstanding) {
        if (optedOut.count(id))
            off.insert(id);
    }
    if (!off.empty())
        return "wizard: a fresh copy holds " + list + " but automatic restarts are off for " +
               joinSortedSurvivalIDs(off) + " (restartsOnStaleGrant false); asking instead";

    const Survival::Record record = Survival::failures();
    const std::set<std::string> blockedNow = Survival::blocked(record, now);
    std::set<std::string> held;
    for (const std::string &id : outstanding) {
        // held here means held back by the back-off, not granted.
        if (blockedNow.count(id))
            held.insert(id);
    }
    if (!held.empty())
        return "wizard: a fresh copy holds " + list +
               "; restarts paused after a restart that did not hold, next one due " +
               pauseClock(Survival::nextRetry(record, held).value_or(now));

    const bool early = Restarts::duringLoginSettle();
    const std::vector<double> entries = early ? Restarts::recentEarly(now) : Restarts::recent(now);
    // The list was already picked by early, so the same size can go in for both counts; budget
    // reads only the matching one.
    const Restarts::Budget budget =
        Restarts::budget(early, static_cast<int>(entries.size()), static_cast<int>(entries.size()));
    if (budget.used >= budget.limit)
        return "wizard: a fresh copy holds " + list + "; restarts paused, " +
               std::to_string(budget.used) + " of " + std::to_string(budget.limit) +
               " used in ten minutes, next one due " +
               pauseClock(Restarts::nextFree(entries).value_or(now));
    return std::nullopt;
}

std::string VKPermissionWizard::pauseClock(double moment) {
    const std::time_t seconds = static_cast<std::time_t>(std::floor(moment));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // Hours 0 and 12 both show as 12, so 0:05 reads 12:05am and 20:25 reads 8:25pm.
    const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d%s", hour, local.tm_min,
                  local.tm_hour < 12 ? "am" : "pm");
    std::string clock = text;
    // Full hours lose their minutes: 8:00pm becomes 8pm, while 8:05pm has no :00 and is left
    // alone. Erasing the match ends the loop at the next search.
    for (std::size_t at; (at = clock.find(":00")) != std::string::npos;)
        clock.erase(at, 3);
    return clock;
}

bool VKPermissionWizard::staleRowHintShows(bool isWaiting, bool forcedDidAsk, bool isTickedDead,
                                           bool restarting, int waitedSeconds) {
    // One true flag of the middle three hides the hint, however long the wait; otherwise a waiting
    // row shows it from second 45 on.
    return isWaiting && !forcedDidAsk && !isTickedDead && !restarting && waitedSeconds >= 45;
}

// MARK: - Self-test

bool VKPermissionWizard::staleSelftest() {
    // Failing names are collected instead of stopping at the first, so one run reports them all.
    // The test swaps fileURLOverride and toolRunBuildFolders while it runs, so code that uses the
    // real logs or folders must not run alongside it.
    std::vector<std::string> failed;
    auto check = [&failed](const std::string &name, bool passed) {
        if (!passed)
            failed.push_back(name);
    };
    // Repeats the held check from restartOrPresent without its budget part; a change to that loop
    // is not tested here unless this copy follows it.
    auto allHeld = [](const std::vector<std::string> &outstanding,
                      const std::map<std::string, bool> &fresh) {
        if (outstanding.empty())
            return false;
        return std::all_of(outstanding.begin(), outstanding.end(), [&fresh](const std::string &id) {
            auto found = fresh.find(id);
            return found != fresh.end() && found->second;
        });
    };

    check("fresh process holds every outstanding permission -> restart (control)",
          allHeld({"a", "b"}, {{"a", true}, {"b", true}}));
    check("fresh process ALSO reads it off -> ask (decoy)", !allHeld({"a"}, {{"a", false}}));
    check("one outstanding permission the fresh process lacks -> ask for the set (decoy)",
          !allHeld({"a", "b"}, {{"a", true}}));

    // Launch gating: only a launch by the session counts as an app launch.
    check("launch gating: started from a terminal is no app launch (decoy)",
          !launchedAsApp(4000, "bash", 5000, {}));
    check("launch gating: the launcher named another process (decoy)",
          !launchedAsApp(4000, "bash", 5000, {{"GIO_LAUNCHED_DESKTOP_FILE_PID", "4999"}}));
    check("launch gating: a build folder's copy started by the session asks for nothing (decoy)",
          !launchedAsApp(1, "systemd", 5000, {}, VKSurvivalCore::WriterKind::buildCopy));

    check("restart allowed when every outstanding permission allows it (control)",
          restartEligible({"a", "b"}, {}, {}));
    check("a permission with restartsOnStaleGrant false blocks the restart for the set (decoy)",
          !restartEligible({"a", "b"}, {"b"}, {}));
    check("a permission whose restart did not hold on this computer blocks it (decoy)",
          !restartEligible({"a", "b"}, {}, {"a"}));

    check("a held grant comes off the did-not-hold list; one still off stays on it",
          Survival::remaining({"a", "b"}, {"a"}) == std::set<std::string>{"b"});
    check("a restart whose id still reads off afterward did not hold; one that came back did",
          Survival::outcome({"a", "b"}, {"a"}) == std::set<std::string>{"a"} &&
              Survival::outcome({"a", "b"}, {}).empty());

    // A fixed moment in place of the clock makes the pause arithmetic give the same result on
    // every run.
    const double t = 1'000'000;
    const Survival::Record once = Survival::afterFailure({}, {"a"}, false, t);
    check("a restart that did not hold pauses that id (control)",
          Survival::blocked(once, t + 60).count("a") == 1);
    check("the pause expires after 2 minutes (decoy for the permanent lockout)",
          Survival::blocked(once, t + 121).empty());
    // The second failure lands at t + 200 and waits 300 seconds, so it is due at t + 500: still
    // blocked at t + 499, free at t + 501.
    const Survival::Record twice = Survival::afterFailure(once, {"a"}, false, t + 200);
    check("a second failure in a row waits 5 minutes",
          Survival::blocked(twice, t + 499).count("a") == 1 &&
              Survival::blocked(twice, t + 501).empty());
    Survival::Record many;
    for (int i = 0; i < 10; ++i)
        many = Survival::afterFailure(many, {"a"}, false, t + i);
    check("back-off 2, 5, 15, 30, then 60 minutes and no further: one try an hour, never a loop",
          Survival::delay(many.at("a").count) == 3600);
    check("a restart made while the login settled that came back off pauses nothing",
          Survival::afterFailure({}, {"a"}, true, t).empty());
    Survival::Record both = Survival::afterFailure({}, {"a", "b"}, false, t);
    both.erase("a");
    check("an id that reads held leaves the record; the other stays",
          Survival::blocked(both, t + 60) == std::set<std::string>{"b"});
    // An early failure leaves an empty record, so nothing is blocked and the same id may restart
    // one second later.
    const Survival::Record afterEarly = Survival::afterFailure({}, {"a"}, true, t);
    check("replay of a login where a restart came back off: old rule stuck (decoy), new rule "
          "restarts and is "
          "never paused",
          allHeld({"a"}, {{"a", true}}) &&
              restartEligible({"a"}, {}, Survival::blocked(afterEarly, t + 1)));

    const std::string clock = pauseClock(survivalWallNow());
    check("the pause line's time reads like 8:25pm (" + clock + ")",
          std::regex_match(clock, std::regex("^[0-9]{1,2}(:[0-9]{2})?(am|pm)$")));

    // The two restart-window cases write throw-away logs in the temporary folder.
    const auto savedOverride = Restarts::fileURLOverride;
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error)
        temp = "/tmp";
    // The process id in the names keeps two self-tests running at once out of each other's logs.
    const std::string pid = std::to_string(::getpid());
    const std::filesystem::path earlyCase = temp / ("vk-stale-early-" + pid + ".json");
    const std::filesystem::path windowCase = temp / ("vk-stale-window-" + pid + ".json");
    auto forget = [](const std::filesystem::path &file) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        // Builds the sibling's name the way earlyFileURL does; the two have to change together, or
        // early logs stay behind.
        std::filesystem::remove(file.parent_path() / (file.stem().string() + ".early.json"),
                                ignored);
    };
    // A leftover from an earlier run with the same process id could raise the counts below.
    forget(earlyCase);
    forget(windowCase);
    Restarts::fileURLOverride = earlyCase;
    Restarts::record(t, true);
    const std::size_t earlyCount = Restarts::recentEarly(t + 60).size();
    const std::size_t usualCount = Restarts::recent(t + 60).size();
    check("a restart while the login settles is counted apart from the usual two (early " +
              std::to_string(earlyCount) + ", usual " + std::to_string(usualCount) + ")",
          earlyCount == 1 && usualCount == 0);
    Restarts::fileURLOverride = windowCase;
    Restarts::record(t, false);
    Restarts::record(t + 5, false);
    const std::size_t inWindow = Restarts::recent(t + 60).size();
    const std::size_t afterWindow = Restarts::recent(t + 700).size();
    check("restart count survives the restart and ages out after ten minutes (in " +
              std::to_string(inWindow) + ", after " + std::to_string(afterWindow) + ")",
          inWindow == 2 && afterWindow == 0);
    forget(earlyCase);
    forget(windowCase);
    Restarts::fileURLOverride = savedOverride;

    // The path holds a single quote on purpose, to prove the escaped form comes out as the shell
    // needs it.
    const std::string background = successorScript(4242, "/opt/It's", true);
    check("background successor waits for the old pid and starts in the background, quoted",
          background.find("kill -0 4242") != std::string::npos &&
              background.find(
                  "QMR_BACKGROUND_START=1 /usr/bin/setsid -f '/opt/It'\\''s/bin/quillmar'") !=
                  std::string::npos);
    const std::string foreground = successorScript(4242, "/opt/It's", false);
    check("foreground successor (Quit and Reopen, a click) is not a background start (decoy)",
          foreground.find("QMR_BACKGROUND_START") == std::string::npos &&
              foreground.find("/usr/bin/setsid -f '/opt/It'\\''s/bin/quillmar'") !=
                  std::string::npos);

    // The record another program writes into our file is told from ours.
    check(
        "a record without a permissions list is another writer's (record collision)",
        VKPermissionState::isForeignRecord(R"({"recent":["a.pdf"]})") &&
            !VKPermissionState::isForeignRecord(R"({"permissions":[{"id":"a","granted":true}]})"));

    // Given the same check, so its failures land in the same list and fail the whole run.
    StaleRecheck::selftest(check);

    // The shared ask's decision table.
    using Ask = AccessibilityAsk;
    check("accessibility ask: reads on here -> nothing",
          askDecision(true, std::nullopt, true) == Ask::nothing);
    // An empty second argument has two meanings, and the third tells them apart: false means there
    // is no fresh check, true means it has not answered yet.
    check("accessibility ask: no fresh check -> prompt",
          askDecision(false, std::nullopt, false) == Ask::prompt);
    check("accessibility ask: fresh check not asked yet -> ask it",
          askDecision(false, std::nullopt, true) == Ask::askFresh);
    check("accessibility ask: fresh copy holds it -> restart, no dialog",
          askDecision(false, true, true) == Ask::restart);
    check("accessibility ask: fresh copy reads it off too -> prompt",
          askDecision(false, false, true) == Ask::prompt);
    check("shared ask: a fresh check that cannot answer never prompts",
          askDecision(false, std::nullopt, true) != Ask::prompt);
    check("shared ask: a tool run is never asked",
          isToolRun({"quillmar", "--permission-lint"}, "/usr/bin/quillmar"));

    // Tool runs.
    const std::vector<std::string> savedBuildFolders = toolRunBuildFolders;
    // A known folder list makes these cases independent of the configured one; it is restored
    // after the last of them.
    toolRunBuildFolders = {"/build-tree/"};
    check("tool run: a plain launch of an installed copy is no tool run (decoy)",
          !isToolRun({"/usr/bin/quillmar"}, "/usr/bin/quillmar"));
    check("tool run: a launch flag makes a tool run",
          isToolRun({"/usr/bin/quillmar", "--selftest"}, "/usr/bin/quillmar"));
    check("tool run: a copy in a build folder is a tool run",
          isToolRun({"/work/build-tree/bin/quillmar"}, "/work/build-tree/bin/quillmar"));
    toolRunBuildFolders = savedBuildFolders;

    // Restarting the settings program to show another pane.
    const std::string privacy = "vk-settings:privacy", loginItems = "vk-settings:login-items";
    check("pane relaunch: settings not running -> nothing to quit (decoy)",
          !VKSystemSettingsRefresh::shouldRelaunchForPane(false, privacy, loginItems));
    // An unknown pane is treated like a wrong one, so the program is restarted rather than left on
    // a pane that may not be the one wanted.
    check("pane relaunch: pane showing unknown -> relaunch",
          VKSystemSettingsRefresh::shouldRelaunchForPane(true, std::nullopt, loginItems));
    check("pane relaunch: another pane showing -> relaunch",
          VKSystemSettingsRefresh::shouldRelaunchForPane(true, privacy, loginItems));
    check("pane relaunch: the same pane showing -> left alone (decoy)",
          !VKSystemSettingsRefresh::shouldRelaunchForPane(true, loginItems, loginItems));

    // The step screen's stale-row hint.
    check("stale-row hint: waiting 45 s -> shown (control)",
          staleRowHintShows(true, false, false, false, 45));
    check("stale-row hint: waiting 44 s -> not yet (decoy)",
          !staleRowHintShows(true, false, false, false, 44));
    // With 60 seconds waited the time limit is met, so in these last three cases only the one set
    // flag can hide the hint.
    check("stale-row hint: forced ask -> hidden (decoy)",
          !staleRowHintShows(true, true, false, false, 60));
    check("stale-row hint: ticked but dead -> hidden (decoy)",
          !staleRowHintShows(true, false, true, false, 60));
    check("stale-row hint: restarting -> hidden (decoy)",
          !staleRowHintShows(true, false, false, true, 60));

    if (failed.empty()) {
        // The counts in this line are fixed text; a case added above does not change them.
        std::cout << "stale-grant selftest OK (1 control, 4 decoys, restart window, restart gate 1 "
                     "control + 2 "
                     "decoys, survival, successor script, record collision, recheck 1 control + 3 "
                     "decoys, "
                     "accessibility ask 5, shared ask 2, tool run 3, pane relaunch 4, stale-row "
                     "hint 5)\n";
    } else {
        std::string names;
        for (const std::string &name : failed)
            names += (names.empty() ? "" : "; ") + name;
        std::cout << "stale-grant selftest FAILED: " << names << "\n";
    }
    // Pushes the line out now, in case the process ends without flushing the stream.
    std::cout.flush();
    return failed.empty();
}
