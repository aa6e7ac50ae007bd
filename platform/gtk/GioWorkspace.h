#pragma once
// The desktop's file manager over D-Bus: org.freedesktop.FileManager1's
// ShowItems on the session bus, which opens the items' folders with the
// items selected. Where no file manager answers (none installed, no session
// bus), the items' folders are opened with the desktop's default application
// for folders instead. Asynchronous: reveal() returns at once.
//
// The properties window is the same interface's ShowItemProperties, given
// the file's URI; the call is answered on the bus's own thread and its end
// reported on the main thread, so the main thread never waits for it.
#include "platform/DefaultApps.h"
#include "platform/Workspace.h"

#include <memory>

namespace platform::gtk {

// `folders` opens a folder when the file manager cannot select (default: GIO's
// default applications).
std::shared_ptr<platform::Workspace>
makeGioWorkspace(std::shared_ptr<platform::DefaultApps> folders = nullptr);

} // namespace platform::gtk
