// The rows the kit builds from the permission wizard's permissions, and the
// symbol drawn for a settings pane.
#include "app/reconnect/VKReconnectItem.h"

#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"

namespace {

struct ReconnectSymbolRow {
    std::string key;
    std::string symbol;
};

// First match wins. Each pane is known by its system key and, where the kit
// has one, by the kit's own pane link.
const std::vector<ReconnectSymbolRow> &reconnectSymbolTable() {
    namespace Pane = VKPermissionProbes::Pane;
    // Keys are sought anywhere inside the address, so a key contained in another would have to
    // come after the longer one.
    static const std::vector<ReconnectSymbolRow> table = {
        {"Privacy_Accessibility", "accessibility"},
        {Pane::accessibility(), "accessibility"},
        {"Privacy_ScreenCapture", "rectangle.dashed.badge.record"},
        {Pane::screenRecording(), "rectangle.dashed.badge.record"},
        {"Privacy_AllFiles", "externaldrive"},
        {Pane::fullDisk(), "externaldrive"},
        {"Privacy_ListenEvent", "keyboard"},
        {Pane::inputMonitoring(), "keyboard"},
        {"Privacy_Camera", "camera"},
        {Pane::camera(), "camera"},
        {"Privacy_Microphone", "mic"},
        {Pane::microphone(), "mic"},
        {"Privacy_Automation", "gearshape.2"},
        {Pane::automation(), "gearshape.2"},
        {"Privacy_LocationServices", "location"},
        {"Privacy_Contacts", "person.2"},
        {"Privacy_Calendars", "calendar"},
        {"Privacy_Reminders", "checklist"},
        {"Privacy_Photos", "photo"},
        {"Privacy_LocalNetwork", "network"},
        {"LoginItems", "power"},
        {Pane::loginItems(), "power"},
        {"Notifications", "bell.badge"},
    };
    return table;
}

void reconnectOpenPane(const std::string &link) {
    // A hook that is set replaces the real opening of the pane entirely.
    if (VKSystemSettingsRefresh::openLinkHook)
        VKSystemSettingsRefresh::openLinkHook(link);
    else
        VKPermissionProbes::openPane(link);
}

} // namespace

std::string VKReconnectItem::symbol(const std::string &settingsURL) {
    for (const auto &row : reconnectSymbolTable()) {
        // find("") matches at position 0, so a pane link that came back empty would otherwise
        // claim each address that got this far.
        if (!row.key.empty() && settingsURL.find(row.key) != std::string::npos)
            return row.symbol;
    }
    return "lock.shield";
}

VKReconnectItem VKReconnectItem::permission(const VKPermission &p) {
    VKReconnectItem item;
    item.id = "permission-" + p.id;
    item.title = p.title;
    item.systemImage = symbol(p.settingsURL);
    item.actionLabel = "Allow";
    item.isOptional = p.isOptional;
    // The probe is captured by copy, so the row does not depend on p staying alive. It runs anew
    // on each check, and a permission without a probe reads as not allowed.
    item.check = [probe = p.probe](StatusDone done) {
        const bool allowed = probe && probe();
        done(allowed ? VKReconnectStatus::connected("Allowed") : VKReconnectStatus::needsAction());
    };
    item.action = [request = p.request, link = p.settingsURL](Done done) {
        // A permission's own request wins; the settings pane is opened only when there is none.
        if (request)
            request();
        else
            reconnectOpenPane(link);
        // Called as soon as the request or the opening returns, which need not mean the permission
        // was granted; a later check finds that out. An empty continuation is allowed here.
        if (done)
            done();
    };
    return item;
}

// Leaves group unset, whereas QmrReconnect::items() builds the same rows itself in order to put
// them under "Permissions".
std::vector<VKReconnectItem> VKReconnectItem::permissionsFromWizard() {
    std::vector<VKReconnectItem> rows;
    for (const VKPermission &p : VKPermissionWizard::configuredPermissions())
        rows.push_back(permission(p));
    return rows;
}
