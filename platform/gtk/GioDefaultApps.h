#pragma once
// The desktop's default applications through GIO: the handler registered
// for the address's scheme (x-scheme-handler/https and the like) or the
// file's type, as the freedesktop MIME defaults and desktop entries say.
// GIO starts the application from its desktop entry's command with the
// address as one argument, never through a shell.
#include "platform/DefaultApps.h"

#include <memory>

namespace platform::gtk {

std::shared_ptr<platform::DefaultApps> makeGioDefaultApps();

} // namespace platform::gtk
