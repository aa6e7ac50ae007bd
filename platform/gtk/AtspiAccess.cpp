/*
 * Provides the process-wide lock and the one-time start of the accessibility library; callers take
 * the lock first and keep it while they use the library.
 */
#include "platform/gtk/AtspiAccess.h"

#include <atspi/atspi.h>

#include <cstdlib>

namespace platform::gtk {

std::unique_lock<std::mutex> lockAtspi() {
    static std::mutex lock;
    return std::unique_lock<std::mutex>(lock);
}

bool startAtspi(const std::string &busAddress) {
    // Guarded by the caller's lock. Set only after success, so a failed start is tried again.
    static bool started = false;
    if (started)
        return true;
    // The library looks for the accessibility bus itself unless told.
    if (!getenv("AT_SPI_BUS_ADDRESS") && !busAddress.empty())
        setenv("AT_SPI_BUS_ADDRESS", busAddress.c_str(), 0);
    const int status = atspi_init();
    // atspi_init gives 1 when the library was already initialised, which serves as well as 0.
    if (status != 0 && status != 1)
        return false;
    atspi_set_timeout(kAtspiCallTimeoutMs, kAtspiCallTimeoutMs);
    started = true;
    return true;
}

} // namespace platform::gtk
