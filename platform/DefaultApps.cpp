/*
 * Matches a desktop id against the bundle identifier plus a dot, so an id that merely continues it
 * differs.
 */
#include "platform/DefaultApps.h"

#include "platform/Bundle.h"

namespace platform {

bool isThisApplication(const std::string &desktopId) {
    const std::string &own = Bundle::identifier();
    if (own.empty() || desktopId.size() <= own.size()) return false;
    return desktopId.compare(0, own.size(), own) == 0 && desktopId[own.size()] == '.';
}

} // namespace platform
