#pragma once
// The kit's knowledge of the desktop's privacy state that does not depend on a
// product: the probes (read without showing anything), the pane links, the
// name of the Accessibility pane, and the clocks the settle rules use.
#include <optional>
#include <string>

namespace VKPermissionProbes {

// The kit's own pane links, compared by exact equality everywhere. Code uses
// these constants, never the texts.
namespace Pane {
const std::string &accessibility();
const std::string &screenRecording();
const std::string &inputMonitoring();
const std::string &fullDisk();
const std::string &microphone();
const std::string &camera();
const std::string &automation();
const std::string &loginItems();
// The desktop settings panel that shows a pane ("universal-access",
// "applications", "microphone", "camera"); none for the rest.
std::optional<std::string> settingsPanel(const std::string &link);
} // namespace Pane

// The scheme of every pane link.
inline constexpr const char *kPaneScheme = "vk-settings";

// Settable; 180 s at start.
extern double screenCaptureSettleSeconds;

// "Accessibility": this system counts as below the version that renamed it.
const std::string &accessibilityPaneName();
// The pane name for a given major version (27 and later: the new name).
std::string accessibilityPaneName(int majorVersion);

bool accessibility();
bool screenRecording();
bool canCreateListenOnlyEventTap();
bool canReadOtherWindows();
bool fullDiskAccess();  // always held here
bool listenEventDenied();

std::string paneFor(const std::string &link, bool listenDenied, bool accessibilityOn);

// Seconds from this user's login to `now` (seconds since 1970), never
// negative; none when the login is unknown.
std::optional<double> secondsSinceLogin(double now);
std::optional<double> secondsSinceLogin();
double uptimeSeconds();

bool screenCaptureSettled(double uptime, std::optional<double> sinceLogin);
double screenCaptureSettleRemaining(double uptime, std::optional<double> sinceLogin);
bool screenCaptureSettled();
double screenCaptureSettleRemaining();

// Opens the desktop's settings on the pane's panel; false when the pane has
// none or nothing started.
bool openPane(const std::string &link);

} // namespace VKPermissionProbes
