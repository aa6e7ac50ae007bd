/*
 * Keeps the person's skips, writes the decision log and words the hints that name this program in
 * a file picker. Skips live in the store under a key per product, and every change to them also
 * rewrites the permission record, so the two stay in step. Each decision goes to the system log,
 * then to the optional hook, then to the decision file together with fresh readings of all probes.
 */
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/screens/VKDragCompanion.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"

#include <nlohmann/json.hpp>

std::function<void(const std::string &)> VKPermissionWizard::onDecision;
// Set by configure(); the quiet launch check searches this text for "another identity".
std::string VKPermissionWizard::priorRecordReason;

namespace {

// The launch code builds the same key for itself in launchSkipKey, so the two have to change
// together.
std::string skipKey() {
    return "VKPermissionWizard.skipped." + VKPermissionWizard::product().slug;
}

// The store is set first, then the record is written from the same ids, sorted and free of
// duplicates because they come from a set.
void storeSkips(const std::set<std::string> &ids) {
    vkStore().set(skipKey(), nlohmann::json(std::vector<std::string>(ids.begin(), ids.end())));
    VKPermissionState::write(VKPermissionWizard::configuredPermissions(), ids);
}

// The folder path standardised: "." and ".." worked out, no trailing "/".
std::string standardisedFolder(const std::filesystem::path &folder) {
    std::string text = folder.lexically_normal().string();
    // Normalising keeps a trailing slash, so it is cut here; the size test leaves the root "/"
    // alone.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

// A missing or non-array value reads as no skips, and entries that are not strings are dropped.
std::set<std::string> VKPermissionWizard::skippedIDs() {
    std::set<std::string> ids;
    auto stored = vkStore().get(skipKey());
    if (!stored || !stored->is_array())
        return ids;
    for (const auto &entry : *stored) {
        if (entry.is_string())
            ids.insert(entry.get<std::string>());
    }
    return ids;
}

void VKPermissionWizard::markSkipped(const std::string &id) {
    auto ids = skippedIDs();
    ids.insert(id);
    storeSkips(ids);
}

void VKPermissionWizard::clearSkipped(const std::string &id) {
    auto ids = skippedIDs();
    ids.erase(id);
    storeSkips(ids);
}

void VKPermissionWizard::skipOutstanding(const std::map<std::string, bool> &granted) {
    // The catalogue is copied: marking writes the record, which reads probes.
    const std::vector<VKPermission> permissions = configuredPermissions();
    for (const VKPermission &permission : permissions) {
        // The caller's reading wins over the probe; only an id missing from the map is probed.
        auto known = granted.find(permission.id);
        bool held =
            known != granted.end() ? known->second : (permission.probe && permission.probe());
        if (!held)
            markSkipped(permission.id);
    }
}

// Required permissions are passed on as held, so only optional ones can be marked skipped. With A
// required, B optional and both off, B alone is skipped.
void VKPermissionWizard::finishOutstanding(const std::map<std::string, bool> &granted) {
    std::map<std::string, bool> leftAsIs = granted;
    for (const VKPermission &permission : configuredPermissions())
        if (!permission.isOptional)
            leftAsIs[permission.id] = true;
    skipOutstanding(leftAsIs);
}

void VKPermissionWizard::recordStateChanged() {
    VKPermissionState::write(configuredPermissions(), skippedIDs());
}

std::map<std::string, bool> VKPermissionWizard::readings() {
    std::map<std::string, bool> map;
    for (const VKPermission &permission : configuredPermissions()) {
        map[permission.id] = permission.probe ? permission.probe() : false;
    }
    return map;
}

// Runs every probe through readings(), so a probe must not emit a decision itself, or the two
// would call each other without end.
void VKPermissionWizard::emitDecision(const std::string &line) {
    platform::SystemLog::write("VKPermissionWizard: " + line);
    if (onDecision)
        onDecision(line);
    VKDecisionFile::append(line, readings());
}

std::vector<std::string> VKPermissionWizard::permissionTitles(const std::set<std::string> &ids) {
    std::vector<std::string> titles;
    for (const VKPermission &permission : configuredPermissions()) {
        if (ids.count(permission.id))
            titles.push_back(permission.title);
    }
    return titles;
}

// "/Applications/Foo.app" gives "Applications > Foo"; "/opt/tools/Foo.app" gives "tools > Foo".
std::string VKPermissionWizard::pickerPath(const std::string &bundlePath, const std::string &home) {
    std::filesystem::path path(bundlePath);
    // A trailing slash leaves the path without a file name, so "/opt/Foo.app/" steps up to
    // "/opt/Foo.app" before the name is taken.
    while (!path.empty() && !path.has_filename() && path != path.root_path())
        path = path.parent_path();
    const std::string name = path.stem().string();
    const std::filesystem::path parent = path.parent_path();
    const std::string folder = standardisedFolder(parent);
    if (folder == "/Applications")
        return "Applications > " + name;
    if (folder == standardisedFolder(std::filesystem::path(home) / "Applications")) {
        return "Applications in your home folder > " + name;
    }
    return std::filesystem::path(folder).filename().string() + " > " + name;
}

std::optional<std::string> VKPermissionWizard::plusLine(const VKPermission &permission,
                                                        const std::string &bundlePath) {
    if (!VKDragCompanion::isDragCapable(permission))
        return std::nullopt;
    return "Not in the list? Click + under it and choose " +
           pickerPath(bundlePath, platform::Paths::home().string()) + ".";
}
