/*
 * Swaps a permission probe's real answer for a forced one on a virtual machine, as a marker file
 * asks, and hands the real answer straight back on other hardware. The entry point settles the
 * machine model once, rereads the marker when its cached copy has aged, finds out which process
 * holds the claim, and leaves the decision to VKSurvivalCore::forcedReading. The model and the
 * marker cache are process-wide statics with no lock around them, and replacing the model for a
 * test empties both.
 */
#include "app/permissions/repair/VKForcedWindowSwitch.h"

#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/model/VKSurvivalCore.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>

namespace fs = std::filesystem;

namespace {

constexpr const char *kSwitchMarkerName = "permission-test-window.json";
constexpr const char *kSwitchClaimName = "permission-test-window.claim";
constexpr double kSwitchMarkerCacheSeconds = 2;
// Markers, claims and requests are a few dozen bytes; anything bigger is not one.
constexpr std::uint64_t kSwitchMaxFileBytes = 64 * 1024;

// `model` and `isVM` mean nothing until `known` is set; `testModel`, when present, stands in for
// the hardware's answer.
struct SwitchMachine {
    bool known = false;
    std::string model;
    bool isVM = false;
    std::optional<std::string> testModel;
};

SwitchMachine &switchMachine() {
    static SwitchMachine machine;
    return machine;
}

// `filled` with an empty `marker` records that a read found no marker, so absence is cached as
// well.
struct SwitchMarkerCache {
    bool filled = false;
    platform::MonoTime readAt{};
    std::optional<VKSurvivalCore::ForcedWindow> marker;
};

SwitchMarkerCache &switchMarkerCache() {
    static SwitchMarkerCache cache;
    return cache;
}

// `known` is the only guard against recomputing, so whoever changes `testModel` must clear it.
void ensureSwitchMachine() {
    SwitchMachine &machine = switchMachine();
    if (machine.known)
        return;
    machine.model = machine.testModel ? *machine.testModel : VKSurvivalCore::hardwareModel();
    machine.isVM = VKSurvivalCore::isVirtualMachine(machine.model);
    machine.known = true;
}

std::optional<std::string> switchReadTrusted(const fs::path &file) {
    if (!VKForcedWindowSwitch::trusted(file))
        return std::nullopt;
    return platform::FileIO::read(file, kSwitchMaxFileBytes);
}

// For " 412\n" the first kept index is 1 and the last is 3, so the length is 3 - 1 + 1 and the
// result is "412"; text of nothing but white space gives "".
std::string switchTrimmed(const std::string &text) {
    const char *space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The process id in the claim file, when it holds one.
std::optional<int> switchReadClaim(const fs::path &file) {
    const auto bytes = platform::FileIO::read(file, kSwitchMaxFileBytes);
    if (!bytes)
        return std::nullopt;
    const std::string text = switchTrimmed(*bytes);
    int pid = 0;
    // from_chars skips no leading space, hence the trim before it, and stops quietly at the first
    // non-digit, hence the check on `end`: "412x" is rejected, and so is a number too big for int.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return pid;
}

bool switchIsFreshCheckRun() {
    const auto &arguments = VKPermissionWizard::arguments();
    return std::find(arguments.begin(), arguments.end(), VKPermissionWizard::permissionCheckFlag) !=
           arguments.end();
}

// Wall time, unlike the monotonic time that ages the cache; both come from the dispatcher's clock,
// so a replaced clock governs both.
double switchWallSeconds() {
    return platform::secondsSince1970(platform::Dispatch::clock().wallNow());
}

} // namespace

namespace VKForcedWindowSwitch {

std::string slugBeforeConfigure;

bool isVM() {
    ensureSwitchMachine();
    return switchMachine().isVM;
}

const std::string &hwModel() {
    ensureSwitchMachine();
    return switchMachine().model;
}

// The cached marker goes too, so the next reading under a new model starts from the file.
void setHardwareModelForTesting(const std::string &model) {
    SwitchMachine &machine = switchMachine();
    machine.testModel = model.empty() ? std::nullopt : std::optional<std::string>(model);
    machine.known = false;
    switchMarkerCache() = SwitchMarkerCache{};
}

// The slug "app" is taken to mean that no product has been configured yet.
fs::path dir() {
    if (VKPermissionWizard::product().slug == "app" && !slugBeforeConfigure.empty())
        return platform::Paths::home() / ("." + slugBeforeConfigure);
    return VKPermissionState::fileURL().parent_path();
}

fs::path markerURL() {
    return dir() / kSwitchMarkerName;
}

fs::path claimURL() {
    return dir() / kSwitchClaimName;
}

std::optional<Cache> cache() {
    const SwitchMarkerCache &held = switchMarkerCache();
    if (!held.filled)
        return std::nullopt;
    return Cache{held.marker, held.readAt};
}

// lstat describes a link itself rather than its target, so a link fails the regular-file test.
bool trusted(const fs::path &file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && info.st_uid == ::getuid();
}

bool reading(bool real, const std::string &id) {
    if (!isVM())
        return real;

    const fs::path markerPath = markerURL();
    SwitchMarkerCache &cache = switchMarkerCache();
    const platform::MonoTime now = platform::Dispatch::clock().now();
    // A copy exactly 2 s old is still used; it is reread only once older.
    if (!cache.filled || now - cache.readAt > platform::seconds(kSwitchMarkerCacheSeconds)) {
        cache.marker = VKSurvivalCore::parseForcedWindow(switchReadTrusted(markerPath));
        cache.readAt = now;
        cache.filled = true;
    }
    if (!cache.marker)
        return real;

    const bool fresh = switchIsFreshCheckRun();
    const int pid = static_cast<int>(::getpid());
    const fs::path claimPath = claimURL();
    std::optional<int> claim = switchReadClaim(claimPath);
    // An unreadable or malformed claim also counts as none and is overwritten; a permission-check
    // run never takes ownership.
    if (!claim && !fresh && (cache.marker->window == "a" || cache.marker->window == "b")) {
        // The first ordinary process to see the window owns it; a failed
        // write still leaves this process the owner for this reading.
        (void)platform::FileIO::writeAtomic(claimPath, std::to_string(pid),
                                            platform::Paths::kPrivateFileMode);
        claim = pid;
    }
    return VKSurvivalCore::forcedReading(real, id, fresh, pid, claim, switchWallSeconds(),
                                         cache.marker, hwModel(), markerPath.string(),
                                         platform::Bundle::root().string());
}

} // namespace VKForcedWindowSwitch
