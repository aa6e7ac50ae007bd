// Checklist symbol keys as symbolic icon names.
#include "app/permissions/screens/ui/ChecklistSymbolIcons.h"

#include <map>

namespace ChecklistSymbolIcons {

// Matches the whole key, case included, so "gearshape.2" gives "emblem-system-symbolic" while a
// bare "gearshape" or an empty string gets the shield fallback. The caller receives its own copy
// of the name, never a reference into the table.
std::string iconName(const std::string &symbol) {
    // Built once, on the first call, then only read. Keys must stay unique: a repeated key still
    // compiles, but just one of its entries is kept.
    static const std::map<std::string, std::string> icons = {
        {"accessibility", "preferences-desktop-accessibility-symbolic"},
        {"camera.viewfinder", "video-display-symbolic"},
        {"keyboard", "input-keyboard-symbolic"},
        {"internaldrive", "drive-harddisk-symbolic"},
        {"mic", "audio-input-microphone-symbolic"},
        {"video", "camera-web-symbolic"},
        {"gearshape.2", "emblem-system-symbolic"},
        {"power", "system-shutdown-symbolic"},
        {"bell.badge", "preferences-system-notifications-symbolic"},
        {"location", "find-location-symbolic"},
        {"dot.radiowaves.left.and.right", "bluetooth-active-symbolic"},
        {"calendar", "x-office-calendar-symbolic"},
        {"person.crop.circle", "avatar-default-symbolic"},
        {"photo", "image-x-generic-symbolic"},
        {"puzzlepiece.extension", "application-x-addon-symbolic"},
        {"folder", "folder-symbolic"},
        {"lock.shield", "security-high-symbolic"},
        // The wizard's screens: states, badges and buttons.
        {"checkmark.circle.fill", "emblem-ok-symbolic"},
        {"circle", "radio-symbolic"},
        {"hand.raised.fill", "preferences-system-privacy-symbolic"},
        {"arrow.triangle.2.circlepath", "view-refresh-symbolic"},
        {"gearshape.arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic"},
        {"square.and.arrow.down.on.square", "system-software-install-symbolic"},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
        {"checkmark", "object-select-symbolic"},
        {"arrow.right", "go-next-symbolic"},
    };
    // A const map has no operator[], and find reports a miss without throwing.
    const auto found = icons.find(symbol);
    // The fallback is itself a table entry, so "lock.shield" must stay in the map: without it,
    // at() would throw std::out_of_range for every unknown symbol.
    return found != icons.end() ? found->second : icons.at("lock.shield");
}

} // namespace ChecklistSymbolIcons
