/*
 * Runs the toast as a two-state machine: begin stores takeDown and arms the timer, hover cancels
 * or rearms it, and the timer's end goes through the same dismiss as a close.
 */
#include "app/update/VKUpdateToast.h"

#include <utility>

std::string VKUpdateToast::text(const std::string &appName, const std::string &version) {
    return appName + " updated to " + version;
}

VKUpdateToast &VKUpdateToast::shared() {
    static VKUpdateToast toast;
    return toast;
}

bool VKUpdateToast::begin(std::function<void()> takeDown) {
    if (showing_)
        return false;
    showing_ = true;
    takeDown_ = std::move(takeDown);
    scheduleDismiss();
    return true;
}

void VKUpdateToast::hover(bool inside) {
    if (!showing_)
        return;
    if (inside)
        timer_.cancel();
    else
        scheduleDismiss();
}

void VKUpdateToast::dismiss() {
    if (!showing_)
        return;
    timer_.cancel();
    showing_ = false;
    // The state is cleared and takeDown_ emptied before the call, so a takeDown that calls back
    // into dismiss does nothing.
    if (auto takeDown = std::exchange(takeDown_, nullptr))
        takeDown();
}

void VKUpdateToast::scheduleDismiss() {
    timer_ = platform::Dispatch::oneShot(platform::Dispatch::main(), platform::seconds(kLifetime),
                                         [this] { dismiss(); });
}

void VKUpdateToast::resetForTesting() {
    timer_.cancel();
    showing_ = false;
    takeDown_ = nullptr;
}
