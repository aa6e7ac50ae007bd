#pragma once
// Keep-awake over the GTK application's inhibitors (idle and suspend), which
// the desktop's session manager honours.
#include "platform/KeepAwake.h"

#include <memory>

namespace platform::gtk {

std::shared_ptr<platform::KeepAwake> makeGtkKeepAwake();

} // namespace platform::gtk
