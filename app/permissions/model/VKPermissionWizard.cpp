/*
 * Holds the process-wide permission catalogue and the argument list, both kept in function-local
 * statics. setCatalogue fills the catalogue, wrapping each probe on the way in, and the accessors
 * return references into it, so a later setCatalogue or reset changes what a held reference shows.
 * The arguments come from setArguments or, if none were set, from /proc on first use.
 */
#include "app/permissions/model/VKPermissionWizard.h"

#include "app/permissions/repair/VKForcedWindowSwitch.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "platform/FileIO.h"

namespace {

struct WizardCatalogue {
    VKWizardProduct product;
    std::optional<VKWizardBrand> brand;
    std::vector<VKPermission> permissions;
};

WizardCatalogue &wizardCatalogue() {
    static WizardCatalogue catalogue;
    return catalogue;
}

std::vector<std::string> commandLineOfThisProcess() {
    std::vector<std::string> arguments;
    auto bytes = platform::FileIO::read("/proc/self/cmdline");
    if (!bytes)
        return arguments;
    // Arguments are split at NUL bytes: "app\0--x\0" gives "app" (0 to 3) and "--x" (4 to 7), then
    // start is 8 and the loop ends. Empty arguments are kept, and a tail without a NUL still
    // counts.
    std::size_t start = 0;
    while (start < bytes->size()) {
        std::size_t end = bytes->find('\0', start);
        if (end == std::string::npos)
            end = bytes->size();
        arguments.push_back(bytes->substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// Unset differs from an empty list: an empty list passed to setArguments stays and is not replaced
// by the real command line.
std::optional<std::vector<std::string>> &wizardArguments() {
    static std::optional<std::vector<std::string>> arguments;
    return arguments;
}

} // namespace

const VKWizardProduct &VKPermissionWizard::product() {
    return wizardCatalogue().product;
}

const std::optional<VKWizardBrand> &VKPermissionWizard::brand() {
    return wizardCatalogue().brand;
}

const std::vector<VKPermission> &VKPermissionWizard::configuredPermissions() {
    return wizardCatalogue().permissions;
}

void VKPermissionWizard::setCatalogue(VKWizardProduct product, std::optional<VKWizardBrand> brand,
                                      std::vector<VKPermission> permissions) {
    WizardCatalogue &catalogue = wizardCatalogue();
    catalogue.product = std::move(product);
    catalogue.brand = std::move(brand);
    catalogue.permissions.clear();
    for (const VKPermission &permission : permissions) {
        // Every reading passes the forced-window switch, which off a test
        // machine hands the real reading back unchanged.
        catalogue.permissions.push_back(
            permission.replacingProbe([real = permission.probe, id = permission.id] {
                // A permission without a probe reads as not held. Probe and id are captured by
                // copy, since the parameter list ends with this call.
                return VKForcedWindowSwitch::reading(real ? real() : false, id);
            }));
    }
}

// The argument list survives this reset.
void VKPermissionWizard::resetForTesting() {
    wizardCatalogue() = WizardCatalogue{};
    freshProcessGrants = {};
    restartThisProcess = {};
    onDecision = {};
    priorRecordReason.clear();
    setChecklistSteps({});
}

std::optional<std::string> VKPermissionWizard::permissionID(const std::string &pane) {
    // The link must match exactly; when two permissions share one, the earlier wins.
    for (const VKPermission &permission : configuredPermissions()) {
        if (permission.settingsURL == pane)
            return permission.id;
    }
    return std::nullopt;
}

void VKPermissionWizard::setArguments(std::vector<std::string> arguments) {
    wizardArguments() = std::move(arguments);
}

const std::vector<std::string> &VKPermissionWizard::arguments() {
    auto &arguments = wizardArguments();
    // A failed read is kept as an empty list, so /proc is not tried again.
    if (!arguments)
        arguments = commandLineOfThisProcess();
    return *arguments;
}
