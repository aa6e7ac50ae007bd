#pragma once
// Why a popup closed, and the generation counter that keeps a close request
// from an earlier popup's owner from closing a later popup.
#include <optional>

enum class VKPopupClose {
    dismissed,    // its owner closed it (or its anchor had no window)
    outside,      // it lost key status with the pointer away from its anchor
    ownField,     // it lost key status with the pointer on its anchor
    replaced,     // another popup opened through the same presenter
    parentClosed, // its parent window is about to close
};

namespace VKPopupCloses {
// Only a dismissal makes the parent key again; the others leave key status
// where the user put it.
constexpr bool returnsFocus(VKPopupClose c) { return c == VKPopupClose::dismissed; }
// Whether a value staged in the popup (chosen, not yet confirmed) is kept
// when it closes this way; a dismissal by Escape keeps nothing.
constexpr bool commitsStagedDay(VKPopupClose c, bool escaped) {
    switch (c) {
    case VKPopupClose::outside:
    case VKPopupClose::ownField:
    case VKPopupClose::replaced: return true;
    case VKPopupClose::dismissed: return !escaped;
    case VKPopupClose::parentClosed: return false;
    }
    return false;
}
const char* name(VKPopupClose c);
} // namespace VKPopupCloses

struct VKPopupLedger {
    int current = 0;
    // The next token: the first is 1, and tokens are never reused.
    int open() { return ++current; }
    // True for no token; otherwise whether the token is the current one.
    bool owns(std::optional<int> token) const { return !token || *token == current; }
};
