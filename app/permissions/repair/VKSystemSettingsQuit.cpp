// Quitting the settings program before a pane link opens, the rule that says
// when that is needed, and the small steps the identity repair leans on.
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"
#include "app/permissions/screens/VKSettingsProcess.h"
#include "platform/Dispatch.h"

#include <csignal>
#include <cstdint>
#include <vector>

namespace VKSystemSettingsRefresh {

std::optional<std::string> lastOpenedPane;

namespace {
constexpr double kQuitPollSeconds = 0.1;
} // namespace

std::string rawValue(QuitResult result) {
    switch (result) {
    case QuitResult::notRunning:
        return "notRunning";
    case QuitResult::quit:
        return "quit";
    case QuitResult::forced:
        return "forced";
    case QuitResult::failed:
        return "failed";
    }
    return "failed";
}

std::optional<QuitResult> quitResult(const std::string &raw) {
    for (QuitResult result :
         {QuitResult::notRunning, QuitResult::quit, QuitResult::forced, QuitResult::failed})
        if (rawValue(result) == raw)
            return result;
    return std::nullopt;
}

QuitResult quit(const std::string &bundleID, std::optional<double> launchedBefore, double grace) {
    // An instance whose start time cannot be read counts as started in the
    // distant past, so a given date keeps it.
    std::vector<std::int32_t> kept;
    for (const Instance &instance : runningInstances(bundleID))
        if (!launchedBefore || !instance.launchedAt || *instance.launchedAt < *launchedBefore)
            kept.push_back(instance.pid);
    // A settings window the person opened is not ours to close: it stays, and
    // opening the link simply switches its panel. With only such windows
    // running there is nothing this program may quit.
    const std::vector<std::int32_t> ours = VKSettingsProcess::startedAmong(kept);
    if (ours.empty())
        return QuitResult::notRunning;

    VKSettingsProcess::signalStarted(ours, SIGTERM);
    if (VKSettingsProcess::waitGone(ours, grace, kQuitPollSeconds))
        return QuitResult::quit;
    VKSettingsProcess::signalStarted(ours, SIGKILL);
    if (VKSettingsProcess::waitGone(ours, grace, kQuitPollSeconds))
        return QuitResult::forced;
    return QuitResult::failed;
}

bool shouldRelaunchForPane(bool settingsRunning, const std::optional<std::string> &lastOpened,
                           const std::string &target) {
    if (!settingsRunning)
        return false;
    // Never opened a pane in this process: what the window shows is unknown.
    if (!lastOpened)
        return true;
    return *lastOpened != target;
}

} // namespace VKSystemSettingsRefresh
