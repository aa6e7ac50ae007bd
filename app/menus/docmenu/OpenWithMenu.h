#pragma once
// The open-with commands: the reader's pop-up of applications ("openmenu"),
// starting one application with one document, and showing a document in the
// file manager. The File menu's and the tab menu's "Open With" submenus use
// the same list (QmrOpenWith).
#include "app/menus/docmenu/DocMenuItem.h"

#include <functional>
#include <string>
#include <vector>

namespace platform {
class DefaultApps;
class Workspace;
} // namespace platform

namespace OpenWithMenu {

// The pop-up for a document: "Open in <label>" for each application (the
// default marked "  (default)", two blanks), a separator and "Show in File
// Manager". Its commands are "openapp:<desktop file>" and "reveal".
std::vector<DocMenuItem> openAppsMenu(platform::DefaultApps& desktop, const std::string& path);

// The "Open With" submenu's items: each application by its label, the
// default marked " (default)" (one blank); "No App Can Open This", disabled,
// when there is none.
std::vector<DocMenuItem> openWithSubmenu(platform::DefaultApps& desktop, const std::string& path);

// Opens the one document with the application of a desktop file. The payload
// is exactly [document path, desktop file]; anything else does nothing and
// answers false. `failed` hears why the desktop could not start it.
bool openInApp(platform::DefaultApps& desktop, const std::vector<std::string>& payload,
               std::function<void(const std::string& why)> failed);

// Shows the file selected in the file manager (its folder opened where the
// file manager cannot select).
void revealPath(platform::Workspace& workspace, const std::string& path);

} // namespace OpenWithMenu
