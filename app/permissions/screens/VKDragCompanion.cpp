/*
 * Turns a wizard permission into a request for the floating drag helper and remembers which
 * permission the request was for. The settings link alone decides which helper pane serves a
 * permission, both in the capability test and when the helper is started. show() stores the id
 * before presenting, and confirm() compares with it, so a grant that arrives for another
 * permission leaves the panel as it is. Whether the panel is up is asked of the helper, never
 * derived from the stored id.
 */
#include "app/permissions/screens/VKDragCompanion.h"

#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/screens/ChecklistScreen.h"
#include "app/permissions/screens/VKChecklist.h"

#include <cstdio>
#include <vector>

VKDragCompanion &VKDragCompanion::shared() {
    static VKDragCompanion companion;
    return companion;
}

const std::set<std::string> &VKDragCompanion::dragCapablePanes() {
    // Built once, on the first call, from the helper's own pane list, so a pane added there
    // becomes drag-capable here without a change. Lookups compare whole links.
    static const std::set<std::string> panes = [] {
        std::set<std::string> links;
        for (auto pane : VKPermissionDragHelper::allPanes)
            links.insert(VKPermissionDragHelper::settingsURL(pane));
        return links;
    }();
    return panes;
}

bool VKDragCompanion::isDragCapable(const VKPermission &permission) {
    return dragCapablePanes().count(permission.openURL()) > 0;
}

void VKDragCompanion::show(const VKWizardProduct &product, const VKWizardBrand &brand,
                           const VKPermission &permission, Mode mode,
                           VKPermissionDragHelper::Arrival arrival) {
    auto pane = VKPermissionDragHelper::paneFromSettingsURL(permission.openURL());
    // Leaves before either id is touched: after a call for an unserved pane, permissionID still
    // names the permission shown earlier.
    if (!pane)
        return;
    permissionID = permission.id;
    lastShownID = permission.id;
    VKPermissionDragHelper::Request request;
    request.appName = product.name;
    request.pane = *pane;
    request.mode = mode == Mode::manualAdd ? VKPermissionDragHelper::Mode::add
                                           : VKPermissionDragHelper::Mode::notInList;
    // The brand is captured by value because the colour is resolved later, when the caller's
    // reference may be gone.
    request.accent = [brand](bool dark) { return VKResolvedBrand(brand, dark).accentText; };
    request.openSettings = false; // the wizard has opened the pane already
    // Back to the application, the wizard window in front with the focus.
    request.onBack = [] { VKPermissionDragHelper::returnToApp(); };
    request.arrival = std::move(arrival);
    VKPermissionDragHelper::shared().present(std::move(request));
}

bool VKDragCompanion::isShowing() const {
    return VKPermissionDragHelper::shared().isShowing();
}

void VKDragCompanion::hide() {
    // lastShownID stays, so the permission served last can still be told after the panel is
    // hidden.
    permissionID.reset();
    VKPermissionDragHelper::shared().hide();
}

void VKDragCompanion::confirm(const std::string &ifFor) {
    // With the helper started for "a", confirm("b") does nothing. A second confirm("a") does
    // nothing either, since the first one cleared the id.
    if (!permissionID || *permissionID != ifFor)
        return;
    permissionID.reset();
    VKPermissionDragHelper::shared().confirmGranted(std::nullopt);
}

void VKDragCompanion::resetForTesting() {
    permissionID.reset();
    lastShownID.reset();
}

bool VKDragCompanion::selftest() {
    // Run first and kept in a local, so the adapter's checks still run and print their line when
    // the helper's own test fails.
    const bool helperPassed = VKPermissionDragHelper::selftest();
    std::vector<std::string> failed;
    // Only the link differs between samples; id and title are filler.
    auto sample = [](const std::string &pane) {
        VKPermission permission;
        permission.id = "x";
        permission.title = "X";
        permission.settingsURL = pane;
        return permission;
    };
    // The drag pane of an Accessibility permission may move to Input
    // Monitoring; either way it stays drag-capable.
    if (!isDragCapable(sample(VKPermissionProbes::Pane::accessibility())))
        failed.push_back("Accessibility drag-capable");
    if (!isDragCapable(sample(VKPermissionProbes::Pane::fullDisk())))
        failed.push_back("Full Disk Access drag-capable");
    if (isDragCapable(sample(VKPermissionProbes::Pane::microphone())))
        failed.push_back("Microphone decoy");
    if (isDragCapable(sample(VKPermissionProbes::Pane::loginItems())))
        failed.push_back("Login Items decoy");

    const VKWizardProduct plain = VKWizardProduct::make("App", "app");
    if (plain.setupHeading() != "Set up App" || plain.leadLine())
        failed.push_back("no headline keeps Set up (decoy)");
    const VKWizardProduct headed = VKWizardProduct::make("App", "app", std::nullopt, std::nullopt,
                                                         std::string("Type as easy as you speak."));
    if (headed.setupHeading() != "Type as easy as you speak.")
        failed.push_back("headline heads the screen");
    {
        const std::string lead = "Set up App.";
        const std::string subtitle = ChecklistScreen::subtitleText(headed, 2, 0, false);
        // rfind with position 0 can match only at the start, so this is a prefix test: the
        // subtitle must begin "Set up App. It ".
        if (headed.leadLine() != lead || subtitle.rfind(lead + " It ", 0) != 0)
            failed.push_back("headline subtitle opens with Set up");
    }
    const VKWizardProduct led =
        VKWizardProduct::make("App", "app", std::nullopt, std::string("App does X."),
                              std::string("Type as easy as you speak."));
    // Compared as an optional, so a missing lead line fails the check as well as a wrong one.
    if (led.leadLine() != std::string("App does X."))
        failed.push_back("summaryLead wins over the Set up line");
    const VKWizardProduct blank =
        VKWizardProduct::make("App", "app", std::nullopt, std::nullopt, std::string("   "));
    if (blank.setupHeading() != "Set up App" || blank.leadLine())
        failed.push_back("blank headline is none");

    if (failed.empty()) {
        // The counts are fixed text: four pane checks and five headline checks above. Adding or
        // removing a check means changing them by hand.
        std::printf("drag-companion adapter selftest OK (2 capable, 2 decoys; headline 5)\n");
    } else {
        std::string names;
        // The separator goes in front of every name but the first, giving "a; b".
        for (const auto &name : failed)
            names += (names.empty() ? "" : "; ") + name;
        std::printf("drag-companion adapter selftest FAILED: %s\n", names.c_str());
    }
    std::fflush(stdout);
    return helperPassed && failed.empty();
}
