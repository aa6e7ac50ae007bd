// Reading the desktop for the drag helper (through the installed host) and
// the pure rules over what was read: Settings' main window, the conversion
// to screen coordinates and whether the helper must yield.
#include "app/permissions/screens/VKPermissionDragHelper.h"

#include "app/permissions/screens/VKDragHelperHost.h"

#include <algorithm>

namespace {

// A main window of Settings is bigger than this either way; its unlock and
// sheet windows are not.
constexpr double kMainWindowMinSide = 300;
// Windows smaller than this neither cover nor interrupt.
constexpr double kCoverMinWidth = 120;
constexpr double kCoverMinHeight = 80;

bool isMainWindowCandidate(const VKPermissionDragHelper::WindowInfo &window,
                           std::int32_t settingsPid) {
    return window.pid == settingsPid && window.layer == 0 &&
           window.frame.width > kMainWindowMinSide && window.frame.height > kMainWindowMinSide;
}

// Index of Settings' main window: the largest candidate, the nearer the
// front among equals.
std::optional<size_t>
mainWindowIndex(const std::vector<VKPermissionDragHelper::WindowInfo> &windows,
                std::int32_t settingsPid) {
    std::optional<size_t> best;
    double bestArea = 0;
    for (size_t i = 0; i < windows.size(); ++i) {
        if (!isMainWindowCandidate(windows[i], settingsPid))
            continue;
        const double area = windows[i].frame.width * windows[i].frame.height;
        if (!best || area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

bool isBigEnoughToCover(const VKRect &frame) {
    return frame.width >= kCoverMinWidth && frame.height >= kCoverMinHeight;
}

bool framesMeet(const VKRect &a, const VKRect &b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

} // namespace

const std::set<std::string> &VKPermissionDragHelper::authOwnerNames() {
    static const std::set<std::string> names = {
        // The other desktop's prompts, kept for the shared fixtures.
        "SecurityAgent",
        "coreautha",
        "LocalAuthenticationRemoteService",
        "LocalAuthenticationUIService",
        "universalAccessAuthWarn",
        "UserNotificationCenter",
        "Privacy & Security",
        // This desktop's prompts by their window class: the polkit agents, the
        // keyring's and GnuPG's passphrase prompts, the SSH askpass helpers.
        "Polkit-gnome-authentication-agent-1",
        "polkit-gnome-authentication-agent-1",
        "Polkit-kde-authentication-agent-1",
        "polkit-kde-authentication-agent-1",
        "Lxpolkit",
        "lxpolkit",
        "Mate-polkit",
        "mate-polkit",
        "Gcr-prompter",
        "gcr-prompter",
        "Pinentry",
        "pinentry",
        "Pinentry-gtk-2",
        "pinentry-gtk-2",
        "Pinentry-gnome3",
        "pinentry-gnome3",
        "Pinentry-qt",
        "pinentry-qt",
        "Ssh-askpass",
        "ssh-askpass",
        "Gnome-ssh-askpass",
        "gnome-ssh-askpass",
        "Ksshaskpass",
        "ksshaskpass",
    };
    return names;
}

std::vector<VKPermissionDragHelper::WindowInfo> VKPermissionDragHelper::onScreenWindows() {
    return host().onScreenWindows();
}

std::optional<std::int32_t> VKPermissionDragHelper::settingsPID() {
    const auto pids = host().settingsPIDs();
    if (pids.empty())
        return std::nullopt;
    return pids.front();
}

std::optional<std::int32_t> VKPermissionDragHelper::secureInputPID() {
    return host().secureInputPID();
}

std::optional<VKRect>
VKPermissionDragHelper::settingsWindowFrame(const std::optional<std::vector<WindowInfo>> &windows) {
    const auto pid = settingsPID();
    if (!pid)
        return std::nullopt;
    if (windows)
        return settingsWindowFrame(*windows, pid);
    return settingsWindowFrame(onScreenWindows(), pid);
}

std::optional<VKRect>
VKPermissionDragHelper::settingsWindowFrame(const std::vector<WindowInfo> &windows,
                                            std::optional<std::int32_t> settingsPid) {
    if (!settingsPid)
        return std::nullopt;
    const auto index = mainWindowIndex(windows, *settingsPid);
    if (!index)
        return std::nullopt;
    return windows[*index].frame;
}

VKRect VKPermissionDragHelper::appKitRect(const VKRect &windowServerRect) {
    const auto screens = host().screens();
    return appKitRect(windowServerRect, screens.empty() ? 0.0 : screens.front().frame.height);
}

VKRect VKPermissionDragHelper::appKitRect(const VKRect &windowServerRect, double primaryHeight) {
    return VKRect{windowServerRect.x, primaryHeight - windowServerRect.maxY(),
                  windowServerRect.width, windowServerRect.height};
}

std::optional<std::string>
VKPermissionDragHelper::yieldReason(const std::vector<WindowInfo> &windows,
                                    std::optional<std::int32_t> settingsPid, std::int32_t ownPid,
                                    std::optional<std::int32_t> secureInputPid) {
    if (secureInputPid && *secureInputPid != ownPid)
        return "secure input held by pid " + std::to_string(*secureInputPid);

    const auto &authOwners = authOwnerNames();
    for (const auto &window : windows) {
        if (window.pid == ownPid)
            continue;
        if (authOwners.count(window.owner) && isBigEnoughToCover(window.frame))
            return "authorization window (" + window.owner + ")";
    }

    if (!settingsPid)
        return std::nullopt;
    const auto mainIndex = mainWindowIndex(windows, *settingsPid);
    if (!mainIndex || *mainIndex == 0)
        return std::nullopt;
    const VKRect &main = windows[*mainIndex].frame;
    // Only what lies in front of the main window counts; floating bars of
    // other applications stay above it for good and never hide the panel.
    for (size_t i = 0; i < *mainIndex; ++i) {
        const auto &window = windows[i];
        if (window.pid == ownPid || window.layer != 0)
            continue;
        if (!isBigEnoughToCover(window.frame) || !framesMeet(window.frame, main))
            continue;
        std::string who;
        if (window.pid == *settingsPid)
            who = "its own";
        else if (!window.owner.empty())
            who = window.owner;
        else
            who = "pid " + std::to_string(window.pid);
        return "dialog over Settings (" + who + ")";
    }
    return std::nullopt;
}
