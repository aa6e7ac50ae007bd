// The background-launch hand-back: when an update relaunches the application
// behind the person's work, the focus goes back to what was in front, unless
// a person chose this application meanwhile.
#include "app/shell/AppDelegate.h"

#include "app/support/ProcessValues.h"
#include "app/support/ReaderLog.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace Dispatch = platform::Dispatch;

namespace {
constexpr double kClickChoosesUs = 0.4; // seconds
constexpr double kHandbackWindow = 10;  // seconds from the armed time
constexpr long long kMaxHandbacks = 3;

std::string nameOf(const platform::FrontApp& app) { return app.name.empty() ? "unnamed" : app.name; }

double secondsBetween(platform::WallTime from, platform::WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}
} // namespace

// Both forwards do nothing while no delegate is set.
void ShellServices::armBackgroundLaunchHandback() {
    if (shellDelegate) shellDelegate->armBackgroundLaunchHandback();
}
void ShellServices::backgroundLaunchHandback() {
    if (shellDelegate) shellDelegate->backgroundLaunchHandback();
}

// Arms only when VK_BACKGROUND_LAUNCH is exactly "1" and the application is not active yet.
// backgroundFrontSeen is filled here and tested above, so while it keeps its text a later call
// does nothing, even after the hand-back has cleared backgroundRestoreAt.
void AppDelegate::armBackgroundLaunchHandback() {
    const char* background = std::getenv("VK_BACKGROUND_LAUNCH");
    if (backgroundRestoreAt || !backgroundFrontSeen.empty() || app_.isActive() || !background ||
        std::string(background) != "1")
        return;
    auto now = Dispatch::clock().wallNow();
    backgroundRestoreAt = now;
    backgroundLaunchAt = now;
    std::optional<platform::FrontApp> front = frontApps ? frontApps->frontmost() : std::nullopt;
    bool isUs = front && front->pid == static_cast<long>(::getpid());
    // This application is no target for its own hand-back. With it in front, or with no front app
    // reported, the window order below gets a chance to name another.
    restoreFrontApp = isUs ? std::nullopt : front;
    std::string name = !front ? "none reported" : isUs ? kBrand.name + " itself" : nameOf(*front);
    backgroundFrontSeen = "; front app before: " + name;
    if (!restoreFrontApp && frontApps) {
        if (auto byOrder = frontApps->frontByWindowOrder()) {
            restoreFrontApp = byOrder;
            backgroundFrontSeen += ", by window order: " + nameOf(*byOrder);
        }
    }
}

// Looks for a reason to keep the focus; the first that matches is logged and disarms the
// hand-back. With no reason, focus returns to the remembered app and the state stays armed, so a
// further activation within the window can be handed back too.
void AppDelegate::backgroundLaunchHandback() {
    if (!backgroundRestoreAt) return;
    auto now = Dispatch::clock().wallNow();
    double elapsed = secondsBetween(*backgroundRestoreAt, now);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", elapsed);
    std::string message = std::string("open tabs: app became active ") + seconds + " s after a background " +
                          (backgroundRestoreRan ? "restore" : "launch") + " began";

    std::optional<double> clickAge = frontApps ? frontApps->secondsSinceClick() : std::nullopt;
    // Choices made before this moment do not count, as they cannot be an answer to this launch.
    auto since = backgroundLaunchAt ? *backgroundLaunchAt : *backgroundRestoreAt;
    const char* handBack = std::getenv("QMR_NO_FOCUS_HANDBACK");
    std::string keep;
    // The tests run from the person's own choice to practical obstacles. A click 0.2 s ago keeps
    // the focus, one 0.4 s ago no longer does by itself, and an activation exactly 10 s after
    // arming is already too late.
    if (choseUsAt && *choseUsAt >= since)
        keep = "a status item click or document open chose " + kBrand.name;
    else if (clickAge && *clickAge < kClickChoosesUs)
        keep = "a click just now chose " + kBrand.name;
    else if (elapsed >= kHandbackWindow)
        keep = "too long after the launch to be its doing";
    else if (focusHandbacks >= kMaxHandbacks)
        keep = "already handed back three times";
    else if (!restoreFrontApp || !frontApps || !frontApps->isRunning(*restoreFrontApp))
        keep = "no app to hand back to";
    else if (frontApps->isHidden(*restoreFrontApp))
        keep = "the previous app is hidden";
    else if (handBack && std::string(handBack) == "1")
        keep = "hand-back off";

    if (!keep.empty()) {
        backgroundRestoreAt.reset();
        restoreFrontApp.reset();
        qmrReaderLog(message + "; kept (" + keep + ")");
        return;
    }
    ++focusHandbacks;
    // Both pointers are known to be set here, because the chain above gives a reason to keep the
    // focus when either is missing.
    frontApps->activate(*restoreFrontApp);
    qmrReaderLog(message + "; handed back to " +
                 (restoreFrontApp->name.empty() ? "the previous app" : restoreFrontApp->name));
}
