// Turning what discovery found into a plan and carrying it out: grants of
// legacy identities reset (through a stub copy when no copy of them is
// registered), old copies unregistered, owned copies removed or renamed, and
// this copy's own Screen Recording reset when it reads off everywhere.
#include "app/permissions/repair/VKLegacyIdentityRepair.h"

#include "app/permissions/model/QmrFinderExtension.h"
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace VKLegacyIdentityRepair {

namespace {

// Splits the repair into a decision and its execution: plan only builds a Plan value from what
// discovery passed in, while apply touches the registry, the permission store and the disk. For a
// legacy identifier without a registered copy, apply builds a stub, registers it, waits, resets
// the grants and takes the stub away again. Success is remembered in vkStore per slug, and the set
// read back by stubDone lets a later plan skip that identifier. Within apply the order matters:
// legacy grants go first, then registrations, then owned folders, and this copy's own reset comes
// last.
constexpr const char *kGrantResetDoneKey = "VKLegacyIdentityRepair.stubReset.";
const std::vector<std::string> kGrantResetDefaultServices = {"ScreenCapture", "Accessibility",
                                                             "AppleEvents"};
// A freshly registered stub is given this long before its grants are reset.
constexpr auto kGrantResetStubSettle = std::chrono::seconds(2);

// Joins with commas and no spaces, for log text only: ScreenCapture and Camera become
// "ScreenCapture,Camera", and an empty list gives an empty string.
std::string grantResetJoin(const std::vector<std::string> &parts) {
    std::string out;
    for (const std::string &part : parts)
        out += (out.empty() ? "" : ",") + part;
    return out;
}

// An identifier that may become part of a file name: [A-Za-z0-9._-]+ and
// never "..".
bool grantResetSafeIdentifier(const std::string &id) {
    if (id.empty() || id.find("..") != std::string::npos)
        return false;
    // The ranges are spelled out so that the answer does not depend on the locale. A slash, a
    // space or a non-ASCII byte fails the whole identifier.
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

// lstat: a real folder, not a link to one.
bool grantResetIsPlainFolder(const fs::path &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Also true for a link whose target is gone, which a check that follows links would report as
// absent.
bool grantResetExistsNoFollow(const fs::path &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The identifier an owned copy still declares, read without following any
// link on the way to its bundle.info; none when it cannot be read that way.
std::optional<std::string> grantResetOwnedIdentifier(const std::string &root) {
    const fs::path base(root);
    // Each level is checked on its own because lstat refuses to follow only the last component.
    // Testing just the full path would let a linked "share" folder lead to another copy's
    // bundle.info.
    if (!grantResetIsPlainFolder(base) || !grantResetIsPlainFolder(base / "share") ||
        !grantResetIsPlainFolder(base / "share/quillmar"))
        return std::nullopt;
    struct stat st {};
    if (::lstat((base / "share/quillmar/bundle.info").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const auto info = bundleInfo(root);
    if (!info)
        return std::nullopt;
    const auto id = info->find("identifier");
    if (id == info->end() || id->second.empty())
        return std::nullopt;
    return id->second;
}

// Wall-clock seconds since the epoch with a fraction, the form handed to recordIdentityChange.
double grantResetNowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool Plan::isEmpty() const {
    return copies.empty() && legacyResets.empty() && ownedActions.empty() && ownResets.empty();
}

// The lines come in the order in which apply works: legacy resets, copies, owned copies, own
// resets. Notes close the list, as they stand for no action.
std::vector<std::string> Plan::lines(const std::string &ownID) const {
    std::vector<std::string> out;
    for (const LegacyReset &reset : legacyResets)
        out.push_back("reset " + grantResetJoin(reset.services) + " for legacy id " +
                      reset.bundleID +
                      (reset.viaStub ? " (no copy registered: via a stub bundle)" : ""));
    for (const Copy &copy : copies)
        out.push_back("unregister " + copy.description());
    for (const OwnedAction &action : ownedActions)
        out.push_back(action.description());
    for (const std::string &service : ownResets)
        out.push_back("reset " + service + " for this app (" + ownID + ") so its prompt re-arms");
    for (const std::string &note : notes)
        out.push_back("note: " + note);
    return out;
}

// Works from its arguments alone, so the same input gives the same plan and a preview can be
// printed without side effects. Without legacy identifiers it returns early, with copies and owned
// actions passed through but no resets and no notes.
Plan plan(const std::vector<std::string> &legacyIDs, const std::vector<Copy> &copies,
          const std::vector<std::string> &services, std::optional<bool> ownScreenOff,
          const std::set<std::string> &stubDone, const std::vector<OwnedAction> &ownedActions) {
    Plan result;
    result.copies = copies;
    result.ownedActions = ownedActions;
    if (legacyIDs.empty())
        return result;
    const std::vector<std::string> &toReset =
        services.empty() ? kGrantResetDefaultServices : services;
    for (const std::string &id : legacyIDs) {
        // A registered copy lets the grants be reset directly. Only the given legacy identifiers
        // are walked, so a copy found merely by its name is unregistered later but gets no grant
        // reset under its own identifier.
        const bool registered = std::any_of(copies.begin(), copies.end(),
                                            [&](const Copy &copy) { return copy.bundleID == id; });
        if (registered)
            result.legacyResets.push_back({id, toReset, false});
        else if (stubDone.count(id))
            result.notes.push_back(
                id + ": no copy registered and its grants were already reset on an earlier launch");
        else
            result.legacyResets.push_back({id, toReset, true});
    }
    // This looks at the caller's list, not at toReset. With an empty list the legacy identifiers
    // still get the three default services, ScreenCapture among them, yet this app's own grant is
    // not considered.
    if (std::find(services.begin(), services.end(), "ScreenCapture") != services.end()) {
        if (!ownScreenOff)
            result.notes.push_back("own Screen Recording reset decided at run time: only when it "
                                   "reads off here and in a fresh process");
        else if (*ownScreenOff)
            result.ownResets = {"ScreenCapture"};
        else
            result.notes.push_back(
                "own Screen Recording reads on (here or in a fresh process): not reset");
    }
    return result;
}

// Builds the stub on disk without registering it; the caller does that with the returned root. Any
// refused name or failed write gives none, and a later call for the same root starts by emptying
// it.
std::optional<std::string> makeStub(const std::string &bundleID, const std::string &slug,
                                    const std::string &name,
                                    const std::optional<std::string> &folder,
                                    const std::map<std::string, std::string> &extraInfo,
                                    const std::string &script) {
    // Both names become folder names below a folder that is emptied first.
    if (!grantResetSafeIdentifier(bundleID))
        return std::nullopt;
    fs::path root;
    if (folder) {
        // The name becomes the last path component here, so anything that could move the root to
        // the folder itself, its parent or a deeper level is refused before the delete below.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return std::nullopt;
        root = fs::path(*folder) / name;
    } else {
        if (slug.empty() || slug == "." || slug == ".." || slug.find('/') != std::string::npos)
            return std::nullopt;
        const fs::path caches = platform::Paths::cacheHome();
        if (caches.empty())
            return std::nullopt;
        // With slug "demo" and identifier "org.example.old" the root is
        // demo/tcc-stub/org.example.old under the cache folder, so each identifier has a stub of
        // its own.
        root = caches / slug / "tcc-stub" / bundleID;
    }

    std::error_code ec;
    // Clears what an earlier stub left behind. An error here does not end the call; the code is
    // cleared so that the checks below see only their own failures.
    fs::remove_all(root, ec);
    ec.clear();
    fs::create_directories(root / "bin", ec);
    if (ec)
        return std::nullopt;
    fs::create_directories(root / "share/quillmar", ec);
    if (ec)
        return std::nullopt;
    fs::create_directories(root / "share/applications", ec);
    if (ec)
        return std::nullopt;

    std::vector<std::pair<std::string, std::string>> info = {
        {"identifier", bundleID}, {"executable", "stub"}, {"name", name},
        {"version", "1"},         {"build", "1"},
    };
    // An extra key that is already present replaces the value in place, so no key is written
    // twice: passing version 7 turns "version=1" into "version=7". Other keys are appended in the
    // map's sorted order.
    for (const auto &[key, value] : extraInfo) {
        auto same = std::find_if(info.begin(), info.end(),
                                 [&key](const auto &pair) { return pair.first == key; });
        if (same != info.end())
            same->second = value;
        else
            info.emplace_back(key, value);
    }
    std::string infoText;
    for (const auto &[key, value] : info) {
        // One pair must stay one line. A line break in either part would start a further pair, and
        // an equals sign in the key would move the split; in a value the equals sign is allowed.
        if (key.find_first_of("=\n") != std::string::npos || value.find('\n') != std::string::npos)
            return std::nullopt;
        infoText += key + "=" + value + "\n";
    }
    if (!platform::FileIO::writeAtomic(root / "share/quillmar/bundle.info", infoText).ok)
        return std::nullopt;

    const fs::path program = root / "bin" / "stub";
    if (!platform::FileIO::writeAtomic(program, script, 0755).ok)
        return std::nullopt;
    // Sets the mode outright, so the program ends up executable whatever mode the write left it
    // with.
    fs::permissions(program, fs::perms(0755), fs::perm_options::replace, ec);
    if (ec)
        return std::nullopt;

    // A line break in the name would end the Name line and start another entry key. It can get
    // this far only when extraInfo has replaced "name", since the check above refuses it
    // otherwise.
    std::string entryName = name;
    std::replace(entryName.begin(), entryName.end(), '\n', ' ');
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + entryName +
                              "\nExec=" + QmrFinderExtension::execArgument(program.string()) +
                              "\nNoDisplay=true\n";
    // The file is named after the identifier because the registry matches an identifier to an
    // entry by that file name.
    if (!platform::FileIO::writeAtomic(root / "share/applications" / (bundleID + ".desktop"), entry)
             .ok)
        return std::nullopt;
    return root.string();
}

void removeStub(const std::string &root) {
    if (root.empty())
        return;
    // Unregistering comes before the delete, so that no entry is left pointing at a program that
    // is already gone. Its result is not used, and the folder is deleted either way.
    unregister(root);
    std::error_code ec;
    fs::remove_all(root, ec);
}

std::set<std::string> stubDone(const std::string &slug) {
    std::set<std::string> done;
    const auto value = vkStore().get(kGrantResetDoneKey + slug);
    // A missing value or one that is not an array counts as nothing done yet, and items that are
    // not strings are skipped. The worst outcome is that a stub reset is run again.
    if (!value || !value->is_array())
        return done;
    for (const auto &item : *value)
        if (item.is_string())
            done.insert(item.get<std::string>());
    return done;
}

void markStubDone(const std::string &bundleID, const std::string &slug) {
    // Reads the stored set, adds to it and writes the whole list back, so earlier identifiers are
    // kept and marking one twice changes nothing.
    std::set<std::string> done = stubDone(slug);
    done.insert(bundleID);
    vkStore().set(kGrantResetDoneKey + slug,
                  nlohmann::json(std::vector<std::string>(done.begin(), done.end())));
}

// Failures are logged and do not stop the remaining steps. The returned set holds services reset
// for a registered legacy copy or for this app; resets through a stub are not included.
std::set<std::string> apply(const Plan &plan, const std::string &ownID, const std::string &slug,
                            const std::function<bool()> &recheckOwnScreenOff, const LineSink &log) {
    std::set<std::string> cleared;
    auto say = [&log](const std::string &line) {
        if (log)
            log(line);
    };
    auto resetAll = [](const std::vector<std::string> &services, const std::string &id) {
        bool all = true;
        // The call stands left of the "&&" so that it is made even after a failure. With the
        // operands swapped, the first failed service would keep the rest from being reset.
        for (const std::string &service : services)
            all = tccReset(service, id) && all; // every one runs
        return all;
    };

    for (const LegacyReset &reset : plan.legacyResets) {
        const std::string joined = grantResetJoin(reset.services);
        if (reset.viaStub) {
            const auto stub = makeStub(reset.bundleID, slug);
            if (!stub) {
                say("legacy repair: could not build a stub for " + reset.bundleID +
                    "; its grants were not reset");
                continue;
            }
            if (!registerCopy(*stub)) {
                say("legacy repair: stub for " + reset.bundleID +
                    " did not register; its grants were not reset");
                removeStub(*stub);
                continue;
            }
            // Blocks the calling thread for each stubbed identifier: three of them add at least
            // six seconds, which is why this should not run on the main thread.
            std::this_thread::sleep_for(kGrantResetStubSettle);
            const bool ok = resetAll(reset.services, reset.bundleID);
            removeStub(*stub);
            // Marked only when every service was reset. After a partial failure the identifier
            // stays unmarked, and the next plan chooses the stub again if still no copy is
            // registered.
            if (ok)
                markStubDone(reset.bundleID, slug);
            say("legacy repair: reset " + joined + " for " + reset.bundleID +
                " via a stub: " + (ok ? "ok" : "FAILED"));
        } else {
            // Runs before the loop below unregisters the copies, because plan took this direct way
            // on the ground that a copy is registered.
            const bool ok = resetAll(reset.services, reset.bundleID);
            if (ok)
                cleared.insert(reset.services.begin(), reset.services.end());
            say("legacy repair: reset " + joined + " for " + reset.bundleID + ": " +
                (ok ? "ok" : "FAILED"));
        }
    }

    for (const Copy &copy : plan.copies) {
        const bool ok = unregister(copy.path);
        // A copy that also has an owned action is dealt with on disk by applyOwned, so the hint to
        // remove the file by hand is left out for it.
        const bool owned =
            std::any_of(plan.ownedActions.begin(), plan.ownedActions.end(),
                        [&copy](const OwnedAction &action) { return action.path == copy.path; });
        say("legacy repair: unregistered " + copy.description() + " " + (ok ? "ok" : "FAILED") +
            (owned ? ""
                   : "; the file is still there, remove it so the desktop cannot register it "
                     "again"));
    }

    applyOwned(plan.ownedActions, log);

    // Recorded when such work was planned, whether or not each step succeeded. A plan holding only
    // this app's own reset does not count as an identity change.
    if (!plan.legacyResets.empty() || !plan.copies.empty() || !plan.ownedActions.empty())
        VKSystemSettingsRefresh::recordIdentityChange(slug, grantResetNowSeconds());

    for (const std::string &service : plan.ownResets) {
        // Asked again right before the reset, as the grant may have been switched on since the
        // plan was made. Without a callback nothing of this app's own is reset.
        if (recheckOwnScreenOff && recheckOwnScreenOff()) {
            const bool ok = tccReset(service, ownID);
            if (ok)
                cleared.insert(service);
            say("legacy repair: reset own " + service + " (" + ownID +
                ") so its prompt re-arms: " + (ok ? "ok" : "FAILED"));
        } else {
            say("legacy repair: own " + service + " now reads on; not reset");
        }
    }
    return cleared;
}

// Handles each copy by itself: a refusal or an error is logged and the next one is tried. Only
// copies actually removed or renamed are counted.
int applyOwned(const std::vector<OwnedAction> &actions, const LineSink &log) {
    auto say = [&log](const std::string &line) {
        if (log)
            log(line);
    };
    int done = 0;
    for (const OwnedAction &action : actions) {
        const bool rename = action.disposition == VKOwnedBundleFolder::Disposition::rename;
        // The identifier is read again from disk because the folder may have been replaced or
        // removed since discovery. A path listed twice is also caught here, as after the first
        // action nothing is left to match.
        const auto carried = grantResetOwnedIdentifier(action.path);
        if (!carried || *carried != action.bundleID) {
            say("legacy repair: " + action.path + " no longer carries " + action.bundleID +
                "; left alone");
            continue;
        }
        const fs::path path(action.path);
        const std::string target = action.renamedPath();
        // The identifier comes from a file on disk and becomes part of the target name, so it is
        // checked first, and the target must stay in the copy's own parent folder. Removal builds
        // no name and skips this.
        if (rename && (!grantResetSafeIdentifier(action.bundleID) ||
                       !isInside(target, path.parent_path().string()))) {
            say("legacy repair: could not rename " + action.path + ": its identifier " +
                action.bundleID + " cannot be part of a file name");
            continue;
        }

        // Done while the copy is still at its registered path. The result is ignored, since a copy
        // found in an owned folder need not be registered at all.
        unregister(action.path);

        std::error_code ec;
        // A renamed copy left by an earlier run may occupy the target, and a folder cannot be
        // renamed onto one that is not empty, so that one is deleted first.
        if (rename) {
            // remove_all takes a link itself away, never what it points to.
            if (grantResetExistsNoFollow(target))
                fs::remove_all(target, ec);
            // If clearing the target failed, the rename is skipped and that error is the one
            // reported below.
            if (!ec)
                fs::rename(path, target, ec);
        } else {
            fs::remove_all(path, ec);
        }
        if (ec) {
            say("legacy repair: could not " + std::string(rename ? "rename" : "remove") + " " +
                action.path + ": " + ec.message());
            continue;
        }
        ++done;
        say("legacy repair: " + (rename ? "renamed to " + target : std::string("removed")) + " " +
            action.path + " [" + action.bundleID +
            "], a copy in a folder this app owns, so the desktop cannot register it again");
    }
    return done;
}

} // namespace VKLegacyIdentityRepair
