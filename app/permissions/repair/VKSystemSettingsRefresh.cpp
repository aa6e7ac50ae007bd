// The identity epoch, the settings processes with their start times, and the
// way the wizard opens a pane's panel; the identity repair's idle form.
#include "app/permissions/repair/VKSystemSettingsRefresh.h"

#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/screens/VKSettingsProcess.h"
#include "app/support/QmrTiming.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/SystemLog.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace VKSystemSettingsRefresh {

// Decides whether the settings program must be quit before a pane link is opened, and carries that
// out. An identity change is stored as a time per product slug; the listing functions pair
// settings processes with their start times, and shouldQuit compares the two. From the main
// thread, open hands the blocking quit to a background queue, then returns to the main queue to
// log, update Status and open the link after a short gap. lastOpenedPane and Status have no lock,
// so they must stay on the main thread.
std::function<std::vector<Instance>(const std::string &)> instancesForTesting;
std::function<bool(const std::string &)> openLinkHook;

namespace {

constexpr const char *kEpochKeyPrefix = "VKSystemSettingsRefresh.identityEpoch.";
// The quit before a relaunch gives each step this long.
constexpr double kRelaunchQuitGrace = 1.5;
// The gap between the quit and the opening, so the old window is gone.
constexpr double kRelaunchOpenDelay = 0.4;

double refreshNow() {
    return platform::secondsSince1970(platform::Dispatch::clock().wallNow());
}

// This user's processes whose environment carries VK_BUNDLE_ID=`id` (what
// our launcher sets for the program it starts), by start time.
std::vector<std::int32_t> refreshProcessesWithID(const std::string &id) {
    const std::string wanted = "VK_BUNDLE_ID=" + id;
    std::vector<std::pair<double, std::int32_t>> found;
    DIR *dir = ::opendir("/proc");
    if (!dir)
        return {};
    const uid_t me = ::getuid();
    while (dirent *entry = ::readdir(dir)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Names such as "self" parse to 0 and "12abc" leaves a rest, so just the purely numeric
        // process folders pass.
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string base = "/proc/" + std::string(entry->d_name);
        struct stat info {};
        // A process can end between the listing and this call; a failed stat then skips it, as
        // does another user's process.
        if (::stat(base.c_str(), &info) != 0 || info.st_uid != me)
            continue;
        auto environ = platform::FileIO::read(base + "/environ");
        if (!environ)
            continue;
        bool matches = false;
        // Entries are separated by NUL bytes. In "A=1\0VK_BUNDLE_ID=x" the first pass compares
        // bytes 0 to 2 and goes on at 4; the last entry may lack its NUL. Whole entries are
        // compared, so an id that merely begins with `id` does not match.
        for (size_t at = 0; at < environ->size() && !matches;) {
            size_t stop = environ->find('\0', at);
            if (stop == std::string::npos)
                stop = environ->size();
            matches = std::string_view(*environ).substr(at, stop - at) == wanted;
            at = stop + 1;
        }
        if (!matches)
            continue;
        // The start time is the sort key, so a process without one is left out of this list.
        if (auto start = processStartTime(static_cast<std::int32_t>(pid)))
            found.emplace_back(*start, static_cast<std::int32_t>(pid));
    }
    ::closedir(dir);
    // Pairs sort by start time first; equal starts fall back to the lower pid.
    std::sort(found.begin(), found.end());
    std::vector<std::int32_t> pids;
    for (const auto &item : found)
        pids.push_back(item.second);
    return pids;
}

// The query of a link, or the whole link when it has none.
std::string refreshLinkQuery(const std::string &link) {
    const auto mark = link.find('?');
    // A link ending in a bare "?" counts as having no query. Otherwise "a:b?Privacy#top" gives
    // "Privacy".
    if (mark == std::string::npos || mark + 1 >= link.size())
        return link;
    auto query = link.substr(mark + 1);
    const auto fragment = query.find('#');
    return fragment == std::string::npos ? query : query.substr(0, fragment);
}

void refreshOpenLink(const std::string &link) {
    if (openLinkHook)
        openLinkHook(link);
    else
        VKPermissionProbes::openPane(link);
}

} // namespace

const std::string &bundleID() {
    static const std::string name = VKSettingsProcess::kProgram;
    return name;
}

void recordIdentityChange(const std::string &slug, double at) {
    auto stored = epoch(slug);
    // The epoch never moves backwards: with 1000 stored, 900 and 1000 change nothing and 1100
    // replaces it. A stored value that epoch() rejects counts as missing and is overwritten.
    if (stored && *stored >= at)
        return;
    vkStore().set(kEpochKeyPrefix + slug, at);
}

std::optional<double> epoch(const std::string &slug) {
    auto value = vkStore().get(kEpochKeyPrefix + slug);
    if (!value || !value->is_number())
        return std::nullopt;
    const double seconds = value->get<double>();
    // Written as a negation so that NaN is refused along with zero and negative numbers.
    if (!(seconds > 0))
        return std::nullopt;
    return seconds;
}

std::optional<double> processStartTime(std::int32_t pid) {
    // Unknown when /proc cannot tell, or when the start it reports lies ahead
    // of the boot clock (some sandboxes' kernels).
    const double start = QmrTiming::processStartTime(pid);
    if (start < 0)
        return std::nullopt;
    return start;
}

std::vector<Instance> runningInstances(const std::string &name) {
    if (instancesForTesting)
        return instancesForTesting(name);
    // The settings program's pids come from VKSettingsProcess, which tracks what this program
    // started; other names need the scan of /proc.
    const std::vector<std::int32_t> pids =
        name == bundleID() ? VKSettingsProcess::running() : refreshProcessesWithID(name);
    std::vector<Instance> out;
    for (std::int32_t pid : pids)
        out.push_back({pid, processStartTime(pid)});
    return out;
}

std::vector<Instance> runningInstances() {
    return runningInstances(bundleID());
}

bool shouldQuit(bool legacyDeclared, std::optional<double> epoch, bool settingsRunning,
                std::optional<double> settingsLaunchedAt) {
    if (!legacyDeclared || !epoch || !settingsRunning)
        return false;
    // A start that cannot be read counts as the distant past; one exactly at
    // the epoch is left alone.
    return !settingsLaunchedAt || *settingsLaunchedAt < *epoch;
}

// Reduces all instances to one start time for shouldQuit. With the epoch at 1000, starts of 900
// and 1100 give 900 and so true; one unreadable start outweighs the known ones and also gives
// true.
bool wouldQuitNow(const VKWizardProduct &product) {
    const std::vector<Instance> instances = runningInstances();
    std::optional<double> earliest;
    bool unknownStart = false;
    for (const Instance &instance : instances) {
        if (!instance.launchedAt)
            unknownStart = true;
        else if (!earliest || *instance.launchedAt < *earliest)
            earliest = instance.launchedAt;
    }
    return shouldQuit(!product.legacyBundleIdentifiers.empty(), epoch(product.slug),
                      !instances.empty(), unknownStart ? std::nullopt : earliest);
}

bool settingsRunning() {
    return !runningInstances().empty();
}

void open(const std::string &link, const VKWizardProduct &product, std::function<void()> then) {
    // Besides the time limit for the quit, changedAt records the reason: when empty, a relaunch is
    // due to the pane alone, which changes the log text and leaves Status untouched.
    const std::optional<double> changedAt =
        wouldQuitNow(product) ? epoch(product.slug) : std::nullopt;
    const bool running = settingsRunning();
    // The comparison needs the previous link, so it must come before lastOpenedPane is
    // overwritten.
    const bool relaunch = shouldRelaunchForPane(running, lastOpenedPane, link);
    lastOpenedPane = link;
    if (!changedAt && !relaunch) {
        refreshOpenLink(link);
        if (then)
            then();
        return;
    }
    // Compared with real process starts, so the system's clock, not the
    // dispatcher's (which tests may hold still).
    const double before = changedAt.value_or(
        platform::secondsSince1970(std::chrono::system_clock::now()) + 1);
    // quit can block for twice the 1.5 s grace plus a poll step, which would freeze the window on
    // the main thread. The lambdas are mutable so that `then` can be moved onwards.
    platform::Dispatch::global(platform::QoS::UserInitiated)
        ->async([link, changedAt, before, then = std::move(then)]() mutable {
            const QuitResult result = quit(bundleID(), before, kRelaunchQuitGrace);
            platform::Dispatch::main()->async(
                [link, changedAt, result, then = std::move(then)]() mutable {
                    const std::string line =
                        "wizard: Settings quit in the background before opening " +
                        refreshLinkQuery(link) + ", because " +
                        (changedAt ? "it started before this app's identity changed"
                                   : "it was open on another pane, and a link into an open pane "
                                     "does not move it") +
                        ": " + rawValue(result);
                    platform::SystemLog::write("VKPermissionWizard: " + line);
                    if (VKPermissionWizard::onDecision)
                        VKPermissionWizard::onDecision(line);
                    // Records a restart just for an identity change, and not when nothing ran or
                    // the quit failed.
                    if (changedAt && (result == QuitResult::quit || result == QuitResult::forced)) {
                        Status &status = Status::shared();
                        status.restartedAt = refreshNow();
                        if (status.onChange)
                            status.onChange();
                    }
                    // Reached whatever the quit returned, so the link is opened and `then` runs
                    // even after a failed quit.
                    platform::Dispatch::asyncAfter(platform::Dispatch::main(),
                                                   platform::seconds(kRelaunchOpenDelay),
                                                   [link, then = std::move(then)] {
                                                       refreshOpenLink(link);
                                                       if (then)
                                                           then();
                                                   });
                });
        });
}

Status &Status::shared() {
    static Status status;
    return status;
}

} // namespace VKSystemSettingsRefresh
