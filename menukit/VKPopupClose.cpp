/*
 * Gives each close reason its enumerator's spelling as static text that the caller must not free.
 */
#include "menukit/VKPopupClose.h"

namespace VKPopupCloses {

const char* name(VKPopupClose c) {
    switch (c) {
    case VKPopupClose::dismissed: return "dismissed";
    case VKPopupClose::outside: return "outside";
    case VKPopupClose::ownField: return "ownField";
    case VKPopupClose::replaced: return "replaced";
    case VKPopupClose::parentClosed: return "parentClosed";
    }
    // Reached only by a value that matches no enumerator.
    return "";
}

} // namespace VKPopupCloses
