#pragma once
// The ink of the update card's and the updated toast's secondary text: white
// at 68 % on a dark appearance, black at 66 % on a light one.
#include "menukit/VKColor.h"

namespace VKUpdateInk {

constexpr VKColor secondary(bool dark) {
    return dark ? VKColor{1, 1, 1, 0.68} : VKColor{0, 0, 0, 0.66};
}

} // namespace VKUpdateInk
