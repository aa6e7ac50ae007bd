#pragma once
// Waking from sleep as the login manager announces it on the system bus:
// PrepareForSleep(false) from "org.freedesktop.login1". Without a system bus
// one line goes to the system log and nothing is ever noticed. The signal
// arrives through the main context of the thread that asked (the main loop).
#include "platform/SleepWatch.h"

#include <memory>

namespace platform::gtk {

std::unique_ptr<platform::SleepWatch> makeLogindSleepWatch();

} // namespace platform::gtk
