#pragma once
// What the desktop says about the access this process holds, read without
// showing anything. The desktop implementation (platform/gtk) asks the
// accessibility bus, the desktop portal's permission store, logind and the
// input device nodes; the application installs it at start. Until then, and
// in programs that never install one, a plain system answers: nothing held
// that needs the desktop, the input nodes and login records read directly.
// Tests put a fake or one pointed at private buses in its place.
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform::privacy {

// Read access to the input device nodes (keyboards and the like).
enum class InputAccess {
    granted,      // a node opens for reading
    denied,       // nodes exist and none opens
    undetermined, // no nodes at all
};

class PrivacySystem {
public:
    virtual ~PrivacySystem() = default;

    // The accessibility bus's org.a11y.Status IsEnabled.
    virtual bool accessibilityEnabled() = 0;
    // The portal permission store's "screenshot" table grants `appId` "yes".
    virtual bool screenCaptureAllowed(const std::string &appId) = 0;
    virtual InputAccess inputAccess() = 0;
    // Accessibility is on and another application's window tells its extents.
    virtual bool canReadOtherWindows() = 0;
    // When this user's current session began (logind over the system bus,
    // else the user's latest login record); none when unknown.
    virtual std::optional<std::time_t> loginTime() = 0;
    // Seconds since boot, suspend included (CLOCK_BOOTTIME).
    virtual double uptimeSeconds() = 0;
    // Shows the desktop's settings on a panel ("universal-access",
    // "applications", "microphone", "camera"); false when it could not start.
    virtual bool openSettingsPanel(const std::string &panel) = 0;
};

// The process's system: a test's, else the installed desktop one, else the
// plain one.
PrivacySystem &system();
// The application's start-up: the desktop's system for the rest of the run.
void installDesktopSystem(std::shared_ptr<PrivacySystem> system);
// Tests: replace the system for the process; nullptr drops the replacement.
void setSystemForTesting(std::shared_ptr<PrivacySystem> system);

// The plain system's answers, which the desktop one also falls back on.
std::shared_ptr<PrivacySystem> makePlainSystem();
// Seconds since boot, suspend included.
double bootClockSeconds();

// The machine's model name: DMI product_name, else the device-tree model;
// empty when neither reads.
std::string hardwareModel();
// The same from given files (tests); trailing NULs and white space are cut.
std::string hardwareModelFrom(const std::filesystem::path &dmiProductName,
                              const std::filesystem::path &deviceTreeModel);

} // namespace platform::privacy
