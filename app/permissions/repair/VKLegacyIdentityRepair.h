#pragma once
// Grants the desktop still keeps for older copies of a product (under the
// legacy identities it declares) are reset, so that the copy at hand is the
// one the person switches on. This application declares no legacy
// identities, so its launch repair finds nothing to do.
#include "app/permissions/model/VKPermission.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A copy of a product is an install root: a folder holding
// "share/quillmar/bundle.info" (key=value lines: identifier, name, version,
// build, executable). The registry is the desktop entries of the XDG data
// folders; a copy is registered under an identifier when an entry
// "<identifier>.desktop" runs a program inside its root.
namespace VKLegacyIdentityRepair {

// ---- copies and what is done with them -------------------------------------

// A registered copy found under a legacy identifier or wearing one of the
// product's names.
struct Copy {
    std::string path;     // the install root, standardized (links kept)
    std::string bundleID; // the identifier it is registered under
    bool declared = false; // the identifier is one of the product's legacy ones
    // "<path>  [<id>, legacy id]" or "<path>  [<id>, same name, other id]".
    std::string description() const;
    bool operator==(const Copy &) const = default;
};

// A legacy copy lying in a folder the product owns.
struct OwnedAction {
    std::string path;     // the copy's root, links resolved
    std::string bundleID; // the identifier its bundle.info declares
    VKOwnedBundleFolder::Disposition disposition = VKOwnedBundleFolder::Disposition::remove;
    // "remove <path>  [<id>, in a folder this app owns]" ("rename ..." likewise).
    std::string description() const;
    // <path>.<id>.disabled: no longer a copy anything looks for.
    std::string renamedPath() const;
    bool operator==(const OwnedAction &) const = default;
};

// One record of the registry dump.
struct DumpRecord {
    std::string path;
    std::string id;
    std::vector<std::string> names; // every "name" and "displayName", in order
    bool operator==(const DumpRecord &) const = default;
};

// ---- system tools ------------------------------------------------------------

struct ToolResult {
    std::int32_t status = -1; // exit status; -1 when it could not start
    std::string out;          // standard output and standard error together
};
// Runs a tool with a time-out in seconds; a tool still running then is ended.
// A tool that cannot start gives -1 and why as its output.
ToolResult run(const std::string &tool, const std::vector<std::string> &arguments,
               double timeout);
// The desktop-database refresher ("update-desktop-database") that register and
// unregister run after changing an entry; none when it is not installed.
// Decided once per process.
const std::optional<std::string> &registryToolPath();

// A root's bundle.info as key=value pairs; none when the root has none (or it
// cannot be read).
std::optional<std::map<std::string, std::string>> bundleInfo(const std::string &root);
// The roots registered under an identifier: for each entry "<id>.desktop" of
// the data folders (in the desktop's search order), the root its Exec program
// lies in; entries whose program lies in no root are left out. No repeats.
std::vector<std::string> registeredRoots(const std::string &bundleID);

// Every entry of the data folders in the dump's record form (records framed by
// lines of dashes; "path:", "identifier:", "name:", "displayName:"); entries
// outside a root, and helper entries of a root (another id than the root's),
// carry their entry file as path, which parseDump drops. None when no data
// folder holds an entry.
std::optional<std::string> dumpText();
// Writes the root's own desktop entry to $XDG_DATA_HOME/applications (its
// program made absolute in the root), then refreshes the desktop database.
bool registerCopy(const std::string &root);
// Removes the user's entries that run a program in the root, then refreshes
// the database; false when none was there, or only a system one.
bool unregister(const std::string &root);
// Deletes the identifier's grants of a service from the desktop's permission
// store ("ScreenCapture" -> table "screenshot", id "screenshot"; "Microphone"
// and "Camera" -> table "devices", ids "microphone" and "camera"), over the
// session bus. A service the store has no table for keeps nothing here: true,
// nothing sent. An identifier the table does not hold counts as reset.
bool tccReset(const std::string &service, const std::string &bundleID);

// ---- discovery ---------------------------------------------------------------

// Records with a path, an identifier and a path that is not an entry file.
std::vector<DumpRecord> parseDump(const std::string &text);
// Copies registered under a legacy identifier (registeredRoots), then those in
// the dump under a legacy identifier or wearing one of the names; never the
// running copy, never one under the own identifier. Sorted by path.
std::vector<Copy> discover(const std::vector<std::string> &legacyIDs,
                           const std::vector<std::string> &displayNames,
                           const std::string &ownID, const std::string &ownPath,
                           const std::optional<std::string> &dumpText);
// Legacy copies in the owned folders: entries that are roots (names ending
// ".disabled" never are), links resolved and kept inside the folder. A folder
// that resolves to "/" is never read.
std::vector<OwnedAction> discoverOwned(const std::vector<VKOwnedBundleFolder> &folders,
                                       const std::vector<std::string> &legacyIDs,
                                       const std::vector<std::string> &displayNames,
                                       const std::string &ownID, const std::string &ownPath);
// `path` lies below `folder` (text comparison; a trailing "/" is not doubled).
bool isInside(const std::string &path, const std::string &folder);
// The services of the permissions' panes, first occurrences in order.
std::vector<std::string> services(const std::vector<VKPermission> &permissions);

// ---- the reset ---------------------------------------------------------------

struct LegacyReset {
    std::string bundleID;
    std::vector<std::string> services;
    bool viaStub = false; // no copy registered: a stub carries the reset
    bool operator==(const LegacyReset &) const = default;
};

struct Plan {
    std::vector<Copy> copies;
    std::vector<LegacyReset> legacyResets;
    std::vector<OwnedAction> ownedActions;
    std::vector<std::string> ownResets;
    std::vector<std::string> notes;
    // Nothing to do (notes do not count).
    bool isEmpty() const;
    // The plan as text lines, for the log and the command line.
    std::vector<std::string> lines(const std::string &ownID) const;
};

// ownScreenOff: true when this copy's Screen Recording reads off here and in
// a fresh process, false when either reads on, none when not known yet.
Plan plan(const std::vector<std::string> &legacyIDs, const std::vector<Copy> &copies,
          const std::vector<std::string> &services, std::optional<bool> ownScreenOff,
          const std::set<std::string> &stubDone, const std::vector<OwnedAction> &ownedActions);

// A stub copy that wears an identifier: a root with bin/stub (0755, the
// script), share/quillmar/bundle.info (identifier, name, version, build,
// executable, then `extraInfo` laid over them) and its desktop entry
// share/applications/<id>.desktop. Without a folder it lies under
// $XDG_CACHE_HOME/<slug>/tcc-stub, named after the identifier ("/" -> "-");
// with one, it is <folder>/<name>. Its root; none on failure.
std::optional<std::string> makeStub(const std::string &bundleID, const std::string &slug,
                                    const std::string &name = "TCC Reset Stub",
                                    const std::optional<std::string> &folder = std::nullopt,
                                    const std::map<std::string, std::string> &extraInfo = {},
                                    const std::string &script = "#!/bin/sh\nexit 0\n");
// Unregisters the stub and deletes it.
void removeStub(const std::string &root);
// Legacy identifiers whose stub reset succeeded for the product
// ("VKLegacyIdentityRepair.stubReset.<slug>" in vkStore).
std::set<std::string> stubDone(const std::string &slug);
void markStubDone(const std::string &bundleID, const std::string &slug);

using LineSink = std::function<void(const std::string &)>;
// Carries out the plan, one finished line at a time into `log`; the services
// whose grants were cleared (in place, or this app's own).
std::set<std::string> apply(const Plan &plan, const std::string &ownID, const std::string &slug,
                            const std::function<bool()> &recheckOwnScreenOff,
                            const LineSink &log);
// Removes or renames the owned copies that still carry their identifier; the
// number done.
int applyOwned(const std::vector<OwnedAction> &actions, const LineSink &log);

// Nothing to repair for a product without legacy identities (this program
// declares none), a second time in one launch, or in a command-line question;
// otherwise it runs its work off the main thread.
void runIfNeeded(const VKWizardProduct &product, const std::vector<VKPermission> &permissions);
// Tests: forget that it ran in this launch.
void resetForTesting();

// The privacy service a pane link stands for ("ScreenCapture",
// "Accessibility", "ListenEvent", "SystemPolicyAllFiles", "Microphone",
// "Camera", "AppleEvents"); none for any other link.
std::optional<std::string> tccService(const std::string &link);

// The services whose grants the repair reset for old copies.
struct Status {
    std::set<std::string> clearedServices;
    std::function<void()> onChange;
    static Status &shared();
};

// True when none of the configured permissions' probes reads held (true for
// none configured); main thread (VKSystemSettingsQuit.cpp).
bool recheckOwnScreenOff();

} // namespace VKLegacyIdentityRepair
