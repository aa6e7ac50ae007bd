// The checklist's part of the wizard: the host's extra steps and the rule that
// sends a row to a screen of its own.
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/screens/VKDragCompanion.h"

#include <utility>

namespace {

// Built on the first call, so code that runs during static initialisation can use the list
// whatever the order of the files.
std::vector<VKChecklistStep> &checklistStepStore() {
    static std::vector<VKChecklistStep> steps;
    return steps;
}

} // namespace

// The login items link without its scheme, worked out once: for scheme "s:" a link "s:abc" gives
// "abc", and a link without that prefix is kept whole.
const std::string &VKPermissionWizard::switchOnlyPaneID() {
    static const std::string id = [] {
        const std::string &link = VKPermissionProbes::Pane::loginItems();
        const std::string scheme = std::string(VKPermissionProbes::kPaneScheme) + ":";
        return link.rfind(scheme, 0) == 0 ? link.substr(scheme.size()) : link;
    }();
    return id;
}

const std::vector<VKChecklistStep> &VKPermissionWizard::checklistSteps() {
    return checklistStepStore();
}

// Replaces the whole list, so references to earlier steps no longer hold.
void VKPermissionWizard::setChecklistSteps(std::vector<VKChecklistStep> steps) {
    checklistStepStore() = std::move(steps);
}

bool VKPermissionWizard::checklistNeedsOwnScreen(const std::string &openURL,
                                                 bool requiresManualDrag) {
    if (requiresManualDrag)
        return false;
    if (VKDragCompanion::dragCapablePanes().count(openURL) > 0)
        return false;
    // A substring test, so the id is found with or without the scheme in front.
    return openURL.find(switchOnlyPaneID()) != std::string::npos;
}
