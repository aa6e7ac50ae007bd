// A stand-in for a fresh copy of the application answering the
// permission-check question: one permission "findersync" that reads on, or
// none with "--empty".
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"

#include <string>
#include <vector>

int main(int argc, char **argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    VKPermissionWizard::setArguments(arguments);
    bool empty = false;
    for (const std::string &argument : arguments)
        empty = empty || argument == "--empty";
    std::vector<VKPermission> permissions;
    if (!empty) {
        VKPermission extension;
        extension.id = "findersync";
        extension.title = "File manager extension";
        extension.settingsURL = VKPermissionProbes::Pane::loginItems();
        extension.probe = [] { return true; };
        permissions.push_back(extension);
    }
    VKPermissionWizard::setCatalogue(VKWizardProduct::make("Quillmar", "quillmar"), std::nullopt,
                                     std::move(permissions));
    return VKPermissionWizard::runPermissionCheckCLI();
}
