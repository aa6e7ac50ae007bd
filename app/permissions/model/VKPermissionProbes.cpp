/*
 * Answers questions about the desktop's privacy state by asking platform::privacy::system() anew
 * on each call, and works out how long screen capture still has to settle. The settle functions
 * come in pairs: the overload with arguments does the arithmetic, and the one without feeds it the
 * live clocks. openPane() turns a pane link into a panel name through Pane::settingsPanel() and
 * hands that to the system.
 */
#include "app/permissions/model/VKPermissionProbes.h"

#include "platform/privacy/PrivacySystem.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace VKPermissionProbes {

namespace {

// This application's id in the desktop portal's permission store.
constexpr const char *kProbesAppId = "com.lumevaro.quillmar";

std::string makePaneLink(const char *name) {
    return std::string(kPaneScheme) + ":" + name;
}

} // namespace

namespace Pane {

// Built on first use, so the reference stays valid and static initialisers elsewhere can call this
// in whatever order they run.
const std::string &accessibility() {
    static const std::string link = makePaneLink("accessibility");
    return link;
}
const std::string &screenRecording() {
    static const std::string link = makePaneLink("screen-recording");
    return link;
}
const std::string &inputMonitoring() {
    static const std::string link = makePaneLink("input-monitoring");
    return link;
}
const std::string &fullDisk() {
    static const std::string link = makePaneLink("full-disk-access");
    return link;
}
const std::string &microphone() {
    static const std::string link = makePaneLink("microphone");
    return link;
}
const std::string &camera() {
    static const std::string link = makePaneLink("camera");
    return link;
}
const std::string &automation() {
    static const std::string link = makePaneLink("automation");
    return link;
}
const std::string &loginItems() {
    static const std::string link = makePaneLink("login-items");
    return link;
}

std::optional<std::string> settingsPanel(const std::string &link) {
    // Accessibility lives on the desktop's accessibility panel; screen capture
    // grants show per application; the devices have panels of their own.
    // Input devices, files, automation and start-up items have no panel.
    static const std::pair<const std::string *, const char *> panels[] = {
        {&accessibility(), "universal-access"},
        {&screenRecording(), "applications"},
        {&microphone(), "microphone"},
        {&camera(), "camera"},
    };
    // The table points at the link strings but compares their text, so an equal copy of a link
    // matches too.
    for (const auto &[pane, panel] : panels)
        if (*pane == link)
            return std::string(panel);
    return std::nullopt;
}

} // namespace Pane

double screenCaptureSettleSeconds = 180;

const std::string &accessibilityPaneName() {
    // This system keeps the older name.
    static const std::string name = accessibilityPaneName(26);
    return name;
}

std::string accessibilityPaneName(int majorVersion) {
    return majorVersion >= 27 ? "Device Control and Data Access" : "Accessibility";
}

bool accessibility() {
    return platform::privacy::system().accessibilityEnabled();
}

bool screenRecording() {
    return platform::privacy::system().screenCaptureAllowed(kProbesAppId);
}

// Not the opposite of listenEventDenied(): an access state that is neither granted nor denied
// would make both return false.
bool canCreateListenOnlyEventTap() {
    return platform::privacy::system().inputAccess() == platform::privacy::InputAccess::granted;
}

bool canReadOtherWindows() {
    return platform::privacy::system().canReadOtherWindows();
}

bool fullDiskAccess() {
    // Files are not fenced off per application here.
    return true;
}

bool listenEventDenied() {
    return platform::privacy::system().inputAccess() == platform::privacy::InputAccess::denied;
}

// Redirects only when all three conditions hold. With Accessibility still off, its own link is
// kept even if input devices are denied.
std::string paneFor(const std::string &link, bool listenDenied, bool accessibilityOn) {
    if (link == Pane::accessibility() && listenDenied && accessibilityOn)
        return Pane::inputMonitoring();
    return link;
}

std::optional<double> secondsSinceLogin(double now) {
    const auto login = platform::privacy::system().loginTime();
    if (!login)
        return std::nullopt;
    // A clock set back to before the login would give a negative age: now 1000 and login 1010
    // yield 0, not -10.
    return std::max(0.0, now - double(*login));
}

std::optional<double> secondsSinceLogin() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return secondsSinceLogin(std::chrono::duration<double>(now).count());
}

double uptimeSeconds() {
    return platform::privacy::system().uptimeSeconds();
}

double screenCaptureSettleRemaining(double uptime, std::optional<double> sinceLogin) {
    // The more recent of boot and login counts. With uptime 4000, login 60 seconds ago and a span
    // of 180, elapsed is 60 and 120 seconds remain. An unknown login leaves uptime alone.
    const double elapsed = sinceLogin ? std::min(uptime, *sinceLogin) : uptime;
    return std::max(0.0, screenCaptureSettleSeconds - elapsed);
}

bool screenCaptureSettled(double uptime, std::optional<double> sinceLogin) {
    // Comparing with 0 is exact here, because std::max returns the literal 0.0 once the span has
    // passed.
    return screenCaptureSettleRemaining(uptime, sinceLogin) == 0;
}

bool screenCaptureSettled() {
    return screenCaptureSettled(uptimeSeconds(), secondsSinceLogin());
}

double screenCaptureSettleRemaining() {
    return screenCaptureSettleRemaining(uptimeSeconds(), secondsSinceLogin());
}

bool openPane(const std::string &link) {
    const auto panel = Pane::settingsPanel(link);
    return panel && platform::privacy::system().openSettingsPanel(*panel);
}

} // namespace VKPermissionProbes
