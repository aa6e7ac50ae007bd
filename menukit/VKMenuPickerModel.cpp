/*
 * Toggles the picker's open flag on clicks and clears it on popup closes, where an ownField close
 * also arms swallowTap_ to absorb one click.
 */
#include "menukit/VKMenuPickerModel.h"

std::optional<bool> VKMenuPickerState::buttonAction() {
    if (swallowTap_) {
        swallowTap_ = false;
        return std::nullopt;
    }
    open_ = !open_;
    return open_;
}

bool VKMenuPickerState::closed(VKPopupClose reason) {
    open_ = false;
    switch (reason) {
    case VKPopupClose::ownField:
        swallowTap_ = true;
        // Without the timer, a close that no click follows would leave the flag set and swallow a
        // much later click.
        swallowTimer_ = platform::Dispatch::oneShot(platform::Dispatch::main(), kSwallow,
                                                    [this] { swallowTap_ = false; });
        return false;
    case VKPopupClose::dismissed: return true;
    case VKPopupClose::outside:
    case VKPopupClose::replaced:
    case VKPopupClose::parentClosed: return false;
    }
    return false;
}
