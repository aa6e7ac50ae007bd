#pragma once
// The application's configuration of the permission kit: its product, its
// brand colours and its one permission, the file-manager extension.
#include "app/permissions/model/VKPermission.h"

#include <vector>

namespace QmrPermissions {

VKWizardProduct product();
VKWizardBrand brand();
// Built anew on every call.
std::vector<VKPermission> permissions();

// Configures the kit for this application: the window's content height, the
// catalogue (writeState false before a command-line mode) and the fresh-copy
// check.
void configure(bool writeState);
// Re-reads the probes and rewrites the permission record.
void refreshRecordedState();

} // namespace QmrPermissions
