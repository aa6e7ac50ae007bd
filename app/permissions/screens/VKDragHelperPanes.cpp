// The drag helper's vocabulary: panes, modes, styles, skins, and opening a
// pane in the desktop's settings application.
#include "app/permissions/screens/VKPermissionDragHelper.h"

#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/screens/VKDragHelperHost.h"
#include "app/permissions/screens/VKSettingsProcess.h"

#include <csignal>
#include <utility>

namespace {

const std::string &linkOfPane(VKPermissionDragHelper::Pane pane) {
    using P = VKPermissionDragHelper::Pane;
    // There is no default label, so a compiler can warn when a new pane is not handled. Full Disk
    // Access leaves the switch for the return below, which gives every path a value.
    switch (pane) {
    case P::accessibility:
        return VKPermissionProbes::Pane::accessibility();
    case P::screenRecording:
        return VKPermissionProbes::Pane::screenRecording();
    case P::inputMonitoring:
        return VKPermissionProbes::Pane::inputMonitoring();
    case P::fullDiskAccess:
        break;
    }
    return VKPermissionProbes::Pane::fullDisk();
}

// Starts Settings at the panel and remembers the process as ours.
void startSettingsAt(const std::string &panel) {
    // With no pid nothing was started, so nothing is noted as ours and openPane() will not later
    // signal a process on that account.
    if (auto pid = VKPermissionDragHelper::host().startSettings(panel))
        VKSettingsProcess::noteStarted(*pid);
}

} // namespace

// None until the first openPane(). It records the pane last asked for, even if Settings had no
// panel for it or did not start.
std::optional<VKPermissionDragHelper::Pane> VKPermissionDragHelper::lastOpenedPane;

std::string VKPermissionDragHelper::rawValue(Pane pane) {
    switch (pane) {
    case Pane::accessibility:
        return "accessibility";
    case Pane::screenRecording:
        return "screenRecording";
    case Pane::inputMonitoring:
        return "inputMonitoring";
    case Pane::fullDiskAccess:
        break;
    }
    return "fullDiskAccess";
}

std::string VKPermissionDragHelper::settingsURL(Pane pane) {
    return linkOfPane(pane);
}

std::string VKPermissionDragHelper::title(Pane pane, int osMajor) {
    switch (pane) {
    case Pane::accessibility:
        return VKPermissionProbes::accessibilityPaneName(osMajor);
    case Pane::screenRecording:
        return "Screen Recording";
    case Pane::inputMonitoring:
        return "Input Monitoring";
    case Pane::fullDiskAccess:
        break;
    }
    return "Full Disk Access";
}

std::string VKPermissionDragHelper::title(Pane pane) {
    // The running system's name of the Accessibility pane decides.
    if (pane == Pane::accessibility)
        return VKPermissionProbes::accessibilityPaneName();
    // The 0 is filler: the version matters only for Accessibility, which is handled above.
    return title(pane, 0);
}

std::optional<VKPermissionDragHelper::Pane>
VKPermissionDragHelper::paneFromSettingsURL(const std::string &link) {
    // Links must match exactly; one that differs in any character belongs to no pane.
    for (Pane pane : allPanes)
        if (settingsURL(pane) == link)
            return pane;
    return std::nullopt;
}

std::string VKPermissionDragHelper::rawValue(Mode mode) {
    return mode == Mode::add ? "add" : "notInList";
}

std::string VKPermissionDragHelper::rawValue(Style style) {
    return style == Style::card ? "card" : "glass";
}

VKPermissionDragHelper::Style
VKPermissionDragHelper::resolvedStyle(std::optional<Style> explicitStyle,
                                      const std::optional<std::string> &setting) {
    // An explicit style wins over the setting. Of the setting's values only the exact text "card"
    // has an effect; anything else, "Card" included, gives the default.
    if (explicitStyle)
        return *explicitStyle;
    if (setting && *setting == rawValue(Style::card))
        return Style::card;
    return drovixStyle;
}

VKPermissionDragHelper::Skin VKPermissionDragHelper::Skin::standard() {
    return Skin{};
}

VKPermissionDragHelper::Skin VKPermissionDragHelper::Skin::brismo() {
    return Skin{0.7, true, 0x15171Fu};
}

VKPermissionDragHelper::Skin
VKPermissionDragHelper::forBundle(const std::optional<std::string> &bundleIdentifier) {
    // Identifiers are compared whole, and a missing one gets the standard skin.
    if (bundleIdentifier && (*bundleIdentifier == "com.lumevaro.brismodesktop" ||
                             *bundleIdentifier == "com.tavenhold.brismoassist"))
        return Skin::brismo();
    return Skin::standard();
}

bool VKPermissionDragHelper::shouldRelaunch(bool settingsRunning, std::optional<Pane> lastOpened,
                                            Pane target) {
    // With Settings running and Accessibility opened last, a request for Screen Recording gives
    // true and one for Accessibility false. If no pane has been recorded yet, a running Settings
    // also gives true.
    return settingsRunning && (!lastOpened || *lastOpened != target);
}

void VKPermissionDragHelper::openPane(Pane pane, std::function<void()> then) {
    const auto running = host().settingsPIDs();
    // Read before the next assignment overwrites it; otherwise shouldRelaunch() would compare the
    // pane with itself and never ask for a relaunch.
    const auto previous = lastOpenedPane;
    // Set before anything else: a second request during a relaunch already
    // sees the new pane.
    lastOpenedPane = pane;
    const auto panel = VKPermissionProbes::Pane::settingsPanel(settingsURL(pane));
    if (!panel) {
        // Settings has no panel for this list: nothing to start.
        if (then)
            then();
        return;
    }
    // Only a Settings this process started is quit; one the person opened is
    // left running, and started again at the panel it switches by itself.
    const auto ours = VKSettingsProcess::startedAmong(running);
    // Three cases start Settings directly: it is not running, this pane was the last one asked
    // for, or none of the running processes is ours.
    if (!shouldRelaunch(!running.empty(), previous, pane) || ours.empty()) {
        startSettingsAt(*panel);
        if (then)
            then();
        return;
    }
    log("relaunching Settings for " + rawValue(pane));
    // waitGone() holds up its thread until the processes end or it gives up, so the quitting is
    // done off the main thread.
    platform::Dispatch::global(platform::QoS::UserInitiated)
        ->async([ours, panel = *panel, then = std::move(then)]() mutable {
            VKSettingsProcess::signalStarted(ours, SIGTERM);
            // SIGTERM lets Settings close by itself. SIGKILL, which a process cannot catch,
            // follows only if some are still there after the wait, and the second wait gives them
            // time to go before the new start.
            if (!VKSettingsProcess::waitGone(ours)) {
                VKSettingsProcess::signalStarted(ours, SIGKILL);
                VKSettingsProcess::waitGone(ours);
            }
            // Back on the main thread for the start, the noted pid and the callback. The outer
            // lambda is mutable so that `then` can really be moved on; from a const capture the
            // move would be a copy.
            platform::Dispatch::main()->async([panel, then = std::move(then)] {
                startSettingsAt(panel);
                // Runs once the start has been requested, which does not mean that the Settings
                // window is up.
                if (then)
                    then();
            });
        });
}
