/*
 * Supplies the permission wizard with this application's name, colours and its single permission,
 * the file manager extension. configure() is the entry point: it gathers product(), brand() and
 * permissions() and hands them to VKPermissionWizard. The permission's state and its button action
 * are passed as callbacks into QmrFinderExtension, so nothing about the grant is stored here.
 */
#include "app/permissions/model/QmrPermissions.h"

#include "app/permissions/model/QmrFinderExtension.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/support/ProcessValues.h"

#include <cstdint>

namespace QmrPermissions {

namespace {

// Takes 0xRRGGBB and returns it fully opaque: 0xCEB06B becomes 206, 176, 107 with alpha 1.
constexpr VKColor qmrPermHex(std::uint32_t rgb) {
    return VKColor::rgba((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 1);
}

// The dark colour comes first; swapping the arguments still compiles but inverts the themes. Both
// values are captured by copy, so the returned function stays usable after this call ends.
VKColorFn qmrPermPair(std::uint32_t dark, std::uint32_t light) {
    return [dark, light](bool isDark) { return qmrPermHex(isDark ? dark : light); };
}

std::string qmrPermName() {
    return kBrand.name;
}

} // namespace

VKWizardProduct product() {
    return VKWizardProduct::make(qmrPermName(), "quillmar");
}

VKWizardBrand brand() {
    return VKWizardBrand::make(qmrPermPair(0xCEB06B, 0xC8A872), // accent
                               qmrPermPair(0xF0EBE1, 0x1B1A17), // ink
                               qmrPermPair(0x9A9690, 0x6B6455), // inkMuted
                               qmrPermPair(0x191A1C, 0xFBF8F1), // ground
                               qmrPermPair(0x191A1C, 0x23262A), // onAccent
                               qmrPermPair(0xD8BC8C, 0x8A6414), // accentText
                               VKWizardBrand::appIconMark(26));
}

std::vector<VKPermission> permissions() {
    const std::string name = qmrPermName();
    // The arguments are matched by position, and several neighbours share a type, so keep their
    // order when editing. The settings URL is read once, while the list is built, whereas the
    // state callback asks QmrFinderExtension again each time it is called.
    return {VKPermission::make(
        "findersync", "File Manager Extension",
        "So " + name + " sits in the file manager's right-click menu itself, not two levels down.",
        {"Right-click any PDF and choose Share with " + name,
         "Right-click any file or folder and open it straight in " + name,
         "Works in every file manager window, on external and network disks too"},
        "Works only with the items you right-click, at the moment you right-click them.",
        QmrFinderExtension::settingsURL(), [] { return QmrFinderExtension::isEnabled(); }, {},
        [] { QmrFinderExtension::openExtensionSettings(); }, /*isOptional=*/true,
        "Open in " + name + " and Share with " + name +
            " still work. They stay in the application's own menus instead of the right-click "
            "menu.",
        {name}, std::nullopt, /*rowsAreAllRequired=*/true, std::nullopt, {},
        /*requiresManualDrag=*/false, /*restartsOnStaleGrant=*/true)};
}

// `writeState` is passed through unchanged to the wizard's own configure().
void configure(bool writeState) {
    VKPermissionWizard::contentHeight = 820;
    VKPermissionWizard::configure(product(), brand(), permissions(), writeState);
    VKPermissionWizard::enableFreshProcessCheck();
}

void refreshRecordedState() {
    VKPermissionWizard::recordStateChanged();
}

} // namespace QmrPermissions
