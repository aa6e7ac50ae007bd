/*
 * Decides when an update check may run and whether this copy may be replaced at all. start()
 * settles the feed, applies the off switch and the location test, accounts for the previous swap,
 * then sets up a delayed first check and a repeating tick. Ticks, notifications, stale checks and
 * user requests end in checkNow(), which repeats the feed and location tests and lets one check at
 * a time onto the queue. stateLock() guards the in-flight flag, while a separate mutex guards the
 * timer and the cached running version.
 */
#include "app/update/VKUpdate.h"

#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace VKUpdate {

namespace fs = std::filesystem;

namespace {

// Set in checkNow() before the task is queued and cleared when runCheck() returns, so it also
// covers time spent waiting in the queue.
bool checkInFlight = false; // guarded by stateLock()

std::mutex &scheduleMutex() {
    static std::mutex mutex;
    return mutex;
}

platform::Timer &tickTimer() {
    static platform::Timer timer;
    return timer;
}

std::optional<VersionBuild> &runningVersionCache() {
    static std::optional<VersionBuild> cached;
    return cached;
}

double scheduleNow() {
    return platform::secondsSince1970(platform::Dispatch::clock().wallNow());
}

// A decimal build number with an optional sign; none for anything else.
std::optional<int> scheduleBuildNumber(const std::string &text) {
    if (text.empty())
        return std::nullopt;
    size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    // The length limit leaves at most nine digits after the sign, so std::stoi stays within a
    // 32-bit int: 999999999 fits, while a lone + or a ten-digit number gives none.
    if (i == text.size() || text.size() - i > 9)
        return std::nullopt;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9')
            return std::nullopt;
    return std::stoi(text);
}

// The running flag picks the fallback for a missing key: the running copy asks the platform
// bundle, another root reads as version 0 and, through the empty build text, build 0.
VersionBuild readVersionOf(const fs::path &root, bool running) {
    auto info = platform::Bundle::readInfo(root);
    if (!info) {
        std::string shown = root.empty() ? "?" : root.string();
        platform::SystemLog::write("[VKUpdate] target bundle unreadable at " + shown);
        return {"0", 0};
    }
    VersionBuild found;
    auto version = info->find("version");
    if (version != info->end())
        found.version = version->second;
    else
        found.version = running ? platform::Bundle::shortVersion() : "0";
    auto build = info->find("build");
    std::string raw =
        build != info->end() ? build->second : (running ? platform::Bundle::buildNumber() : "");
    if (auto number = scheduleBuildNumber(raw)) {
        found.build = *number;
    } else {
        found.build = 0;
        trace("warning: build is '" + raw + "' (not an integer); comparing as build 0");
    }
    return found;
}

void tickIfDue() {
    double last = defaults().doubleValue(kLastCheck, 0);
    if (checkDue(last, scheduleNow(), checkInterval) && autoEnabled && autoEnabled())
        checkNow(false);
}

fs::path resolvedFolder(const fs::path &folder) {
    std::error_code ec;
    // canonical() fails for a folder that does not exist; the empty path then tells
    // installsInPlace() that this folder cannot match.
    fs::path resolved = fs::canonical(folder, ec);
    return ec ? fs::path() : resolved;
}

} // namespace

fs::path bundlePath() {
    if (targetBundlePath)
        return *targetBundlePath;
    return platform::Bundle::root();
}

// Only a direct child of /opt or ~/.local/opt qualifies: /opt/app has parent /opt and passes that
// test, /opt/app/sub has parent /opt/app and fails. The last two parameters replace the home and
// /opt folders when they are not empty.
bool installsInPlace(const std::string &root, const std::string &home,
                     const std::string &optFolder) {
    std::string standardized = platform::Paths::standardizePath(root);
    if (standardized.empty() || standardized.front() != '/' || standardized == "/")
        return false;
    fs::path parent = resolvedFolder(fs::path(standardized).parent_path());
    if (parent.empty())
        return false;
    fs::path homeFolder = resolvedFolder(home.empty() ? platform::Paths::home() : fs::path(home));
    // Resolved like the parent, so an /opt that is itself a link still counts.
    fs::path opt = resolvedFolder(optFolder.empty() ? fs::path("/opt") : fs::path(optFolder));
    bool placed = (!opt.empty() && parent == opt) ||
                  (!homeFolder.empty() && parent == homeFolder / ".local/opt");
    // The swap renames folders beside the root, so write access is needed on the parent and not
    // just on the bundle itself.
    if (!placed || ::access(parent.c_str(), W_OK) != 0)
        return false;
    // A copy inside another copy would be replaced from under that one.
    for (fs::path folder = parent;; folder = folder.parent_path()) {
        std::error_code ec;
        if (fs::exists(folder / "share/quillmar/bundle.info", ec))
            return false;
        // The parent of / is / again, so the walk has to stop here by itself.
        if (folder == folder.root_path() || folder.empty())
            break;
    }
    return true;
}

std::optional<std::pair<std::string, int>> runningVersionForTesting;

// The test value wins over the target bundle, and the target bundle over the running copy. Only
// the running copy's version is cached; a target bundle is read again on each call, so a swap on
// disk shows up there.
VersionBuild currentVersion() {
    if (runningVersionForTesting)
        return {runningVersionForTesting->first, runningVersionForTesting->second};
    if (targetBundlePath)
        return readVersionOf(*targetBundlePath, false);
    std::lock_guard lock(scheduleMutex());
    // The version this process was launched with, not what is on disk now.
    if (!runningVersionCache())
        runningVersionCache() = readVersionOf(platform::Bundle::root(), true);
    return *runningVersionCache();
}

std::string currentVersionString() {
    VersionBuild current = currentVersion();
    return "v" + current.version + " (" + std::to_string(current.build) + ")";
}

// With an interval of 3600 and a last check at 1000, 4599 is not due and 4600 is. A stamp later
// than now means the wall clock went back; it counts as due, since otherwise checks would stop
// until the clock caught up.
bool checkDue(double lastCheck, double now, double interval) {
    if (std::isnan(lastCheck) || lastCheck <= 0)
        return true;
    if (now < lastCheck)
        return true;
    return now - lastCheck >= interval;
}

std::string backgroundCheckNotification() {
    return "vkupdate." + appKey + ".checkForUpdates";
}

void checkRequestedByNotification() {
    trace("background check requested by notification");
    if (autoEnabled && autoEnabled())
        checkNow(false);
}

void finishJustUpdated() {
    std::string target = defaults().stringValue(kJustUpdatedTo);
    auto stored = defaults().get(kJustUpdatedTo);
    if (!stored || !stored->is_string())
        return;
    double startedAt = defaults().doubleValue(kJustUpdatedAt, 0);
    // The markers go before the outcome is judged, so one swap is counted once, however many
    // launches follow.
    defaults().remove(kJustUpdatedTo);
    defaults().remove(kJustUpdatedAt);
    const std::string running = currentVersion().version;
    if (target == running) {
        defaults().remove(kSwapFailVersion);
        defaults().remove(kSwapFailCount);
        std::string took = "(swap start not recorded)";
        if (startedAt > 0) {
            char buffer[96];
            std::snprintf(buffer, sizeof buffer, "%.1f s (swap start to this launch)",
                          scheduleNow() - startedAt);
            took = buffer;
        }
        trace("running v" + running + " after a swap; update took " + took);
        platform::Dispatch::main()->async([running] {
            if (onJustUpdated)
                onJustUpdated(running);
        });
        return;
    }
    // Failures are counted per target version: two stored failures for 2.0 make this attempt 3 and
    // raise the status, while a first failure for 2.1 starts again at 1 and overwrites both keys.
    long long attempt = 1;
    if (defaults().stringValue(kSwapFailVersion) == target)
        attempt = defaults().intValue(kSwapFailCount, 0) + 1;
    defaults().set(kSwapFailVersion, target);
    defaults().set(kSwapFailCount, attempt);
    trace("swap to v" + target + " did not take (attempt " + std::to_string(attempt) +
          " of 3); still running v" + running);
    if (attempt >= 3)
        status("v" + target + " could not be installed after " + std::to_string(attempt) +
               " attempts. Automatic retries are paused");
}

void start() {
    if (appKey.empty()) {
        platform::SystemLog::write("[VKUpdate] appKey not set; updater disabled");
        return;
    }
    if (feedBase.empty())
        feedBase = feedBaseFromDeployment(platform::Bundle::resourcesDir());
    if (feedBase.empty()) {
        platform::SystemLog::write("[VKUpdate] update_feed not set; updater disabled");
        return;
    }
    if (const char *off = std::getenv("VK_UPDATE_OFF"); off && std::string(off) == "1") {
        platform::SystemLog::write("[VKUpdate] VK_UPDATE_OFF=1: updater off for this process");
        return;
    }
    const std::string root = bundlePath().string();
    if (!installsInPlace(root)) {
        trace("running from " + root +
              ", which is not an installable location (outside /opt and ~/.local/opt, not "
              "writable by this user, or inside another copy): updater off, so the feed cannot "
              "replace this copy");
        return;
    }
    // This runs only past the gates above, so a launch with the updater off leaves the swap
    // markers for a later one.
    finishJustUpdated();
    // The first check ignores the last-check time; the ticks after it go through checkDue().
    platform::Dispatch::asyncAfter(platform::Dispatch::main(), platform::seconds(20), [] {
        if (autoEnabled && autoEnabled())
            checkNow(false);
    });
    // A tick that is not due only compares times, so it may come more often than checkInterval;
    // taking the smaller value keeps the tick from being slower than the interval itself.
    double period = std::min(checkInterval, dueEvery);
    platform::Timer timer = platform::Dispatch::repeating(platform::Dispatch::main(),
                                                          platform::seconds(period), tickIfDue);
    std::lock_guard lock(scheduleMutex());
    tickTimer() = std::move(timer);
}

// The first matching reason wins, and nullopt means none applies. The deployment feed is looked up
// without storing it, so asking does not change feedBase.
std::optional<std::string> offReason() {
    if (!installsInPlace(bundlePath().string()))
        return std::string("this copy can\u2019t update itself");
    if (appKey.empty() ||
        (feedBase.empty() && feedBaseFromDeployment(platform::Bundle::resourcesDir()).empty()))
        return std::string("this build has no update feed");
    if (const char *off = std::getenv("VK_UPDATE_OFF"); off && std::string(off) == "1")
        return std::string("turned off for this session");
    return std::nullopt;
}

void checkNow(bool interactive) {
    const std::string flag = interactive ? "true" : "false";
    if (appKey.empty()) {
        trace("check requested but appKey is empty; updater disabled");
        return;
    }
    if (feedBase.empty()) {
        trace("check requested but the update feed is not set; updater disabled");
        // A person who asked is told why nothing happens.
        if (interactive)
            alert("Updates are off for this copy",
                  "This copy has no update feed set up, so it cannot check for updates. "
                  "Install a released copy into /opt or ~/.local/opt to get updates.");
        return;
    }
    const std::string root = bundlePath().string();
    if (!installsInPlace(root)) {
        trace("check refused: " + root + " is not an installable location");
        if (interactive)
            alert("Updates install into /opt or ~/.local/opt",
                  "This copy runs from " + root +
                      ". Updates install only into a copy in /opt or ~/.local/opt that you can "
                      "write to, so open that copy to update.");
        return;
    }
    // Both refusals and the setting of the flag happen under one hold of the lock, so two callers
    // cannot both start a check. Each branch unlocks before it logs or alerts, so those calls run
    // without the lock.
    std::unique_lock lock(stateLock());
    if (swapScheduledWhileLocked()) {
        lock.unlock();
        trace("check requested (interactive=" + flag +
              ") after a swap was already scheduled; not started");
        status("an update is already installing");
        return;
    }
    if (checkInFlight) {
        lock.unlock();
        trace("check requested (interactive=" + flag +
              ") while a check is already in flight; not started");
        if (interactive)
            alert("Already checking for updates",
                  "A check started a moment ago is still running. If it finds a newer build, it "
                  "will offer to install it.");
        return;
    }
    checkInFlight = true;
    lock.unlock();
    trace("check started (interactive=" + flag + ", feed " + feedBase + "/" + appKey + ")");
    q()->async([interactive] {
        runCheck(interactive);
        std::lock_guard done(stateLock());
        checkInFlight = false;
    });
}

void checkIfStale(double olderThan) {
    if (!autoEnabled || !autoEnabled())
        return;
    double last = defaults().doubleValue(kLastCheck, 0);
    if (scheduleNow() - last >= olderThan)
        checkNow(false);
}

bool isChecking() {
    std::lock_guard lock(stateLock());
    return checkInFlight;
}

// Dropping the cache makes the next currentVersion() for the running copy read the bundle again.
void stopForTesting() {
    std::lock_guard lock(scheduleMutex());
    tickTimer().cancel();
    runningVersionCache().reset();
}

} // namespace VKUpdate
