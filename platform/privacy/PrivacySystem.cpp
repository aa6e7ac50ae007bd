/*
 * Chooses which PrivacySystem answers for the process, and supplies the plain one together with
 * the boot clock and the machine's model name. A single registry holds three slots behind one
 * mutex. system() tries them in the order testing, desktop, plain, and builds the plain one on the
 * first call that finds the other two empty. The two setters each overwrite their own slot, so
 * clearing the test slot brings back whatever was there before.
 */
#include "platform/privacy/PrivacySystem.h"

#include "platform/privacy/InputNodes.h"
#include "platform/privacy/LoginRecords.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <time.h>

namespace platform::privacy {

namespace {

// Reads nothing that needs the desktop: the input nodes and the login records
// are the only answers it can give on its own.
class PlainPrivacySystem final : public PrivacySystem {
public:
    bool accessibilityEnabled() override { return false; }
    bool screenCaptureAllowed(const std::string &) override { return false; }
    InputAccess inputAccess() override { return inputNodesAccess(); }
    bool canReadOtherWindows() override { return false; }
    std::optional<std::time_t> loginTime() override {
        return LoginRecords::latestLogin(LoginRecords::currentUserName());
    }
    double uptimeSeconds() override { return bootClockSeconds(); }
    bool openSettingsPanel(const std::string &) override { return false; }
};

struct PrivacyRegistry {
    std::mutex lock;
    std::shared_ptr<PrivacySystem> testing;
    std::shared_ptr<PrivacySystem> desktop;
    std::shared_ptr<PrivacySystem> plain;
};

PrivacyRegistry &privacyRegistry() {
    static PrivacyRegistry registry;
    return registry;
}

std::string readModelFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // Cut at the first NUL before trimming, so that white space in front of the NUL goes too:
    // "Board \n\0" becomes "Board \n" here and "Board" after the loop.
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The device tree ends its strings with a NUL; DMI ends them with a newline.
    if (auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' ||
                             text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

// The lock covers the choice, not the use: the reference does not share ownership, so it must not
// be kept across a setter call that may drop the system's last owner.
PrivacySystem &system() {
    auto &registry = privacyRegistry();
    std::lock_guard guard(registry.lock);
    if (registry.testing)
        return *registry.testing;
    if (registry.desktop)
        return *registry.desktop;
    if (!registry.plain)
        registry.plain = makePlainSystem();
    return *registry.plain;
}

void installDesktopSystem(std::shared_ptr<PrivacySystem> system) {
    auto &registry = privacyRegistry();
    std::lock_guard guard(registry.lock);
    registry.desktop = std::move(system);
}

void setSystemForTesting(std::shared_ptr<PrivacySystem> system) {
    auto &registry = privacyRegistry();
    std::lock_guard guard(registry.lock);
    registry.testing = std::move(system);
}

std::shared_ptr<PrivacySystem> makePlainSystem() {
    return std::make_shared<PlainPrivacySystem>();
}

double bootClockSeconds() {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return 0;
    // 12 s and 500,000,000 ns give 12.5.
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::string hardwareModel() {
    return hardwareModelFrom("/sys/class/dmi/id/product_name", "/proc/device-tree/model");
}

std::string hardwareModelFrom(const std::filesystem::path &dmiProductName,
                              const std::filesystem::path &deviceTreeModel) {
    std::string model = readModelFile(dmiProductName);
    // A DMI file holding just "\n" trims to empty and so falls through to the device tree, as a
    // missing one does.
    return model.empty() ? readModelFile(deviceTreeModel) : model;
}

} // namespace platform::privacy
