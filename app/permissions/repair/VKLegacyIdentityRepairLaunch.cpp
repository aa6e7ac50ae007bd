// The repair at launch, the repair's command line, and the way their lines
// reach the log.
#include "app/permissions/repair/VKLegacyIdentityRepairLaunch.h"

#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKLegacyIdentityRepair.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"

#include <filesystem>
#include <iostream>
#include <memory>

namespace VKLegacyIdentityRepair {

// The background task reads this without a lock, through discoverCopies, so a test must set it
// before the repair starts and leave it alone until the repair has ended.
std::function<std::vector<Copy>(const std::vector<std::string> &, const std::vector<std::string> &,
                                const std::string &, const std::string &,
                                const std::optional<std::string> &)>
    discoverForTesting;

namespace {

// Handed out by reference so that runIfNeeded can set the one process-wide flag and
// resetForTesting can clear it. It is a plain bool, and the background task does not touch it.
bool &launchRanFlag() {
    static bool ran = false;
    return ran;
}

const char *kScreenService = "ScreenCapture";

// Goes by the service derived from the settings URL, not by the permission's id. A URL that yields
// no service counts as not screen.
bool launchIsScreen(const VKPermission &permission) {
    auto service = tccService(permission.settingsURL);
    return service && *service == kScreenService;
}

// A permission without a probe reads as not held, so runIfNeeded counts it among those that are
// off and it never stops a recheck.
bool launchReadsHeld(const VKPermission &permission) {
    return permission.probe && permission.probe();
}

std::string launchCopyCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " old copy" : " old copies");
}

// The glue goes in only once there is text before it: "a" and "b" with ", " give "a, b", while an
// empty first part adds no leading glue.
std::string launchJoin(const std::vector<std::string> &parts, const std::string &glue) {
    std::string out;
    for (const std::string &part : parts)
        out += (out.empty() ? "" : glue) + part;
    return out;
}

// The display names a copy of this product may wear, in a stable order.
std::vector<std::string> launchDisplayNames(const VKWizardProduct &product) {
    std::vector<std::string> names{product.bundleDisplayName()};
    // The second name is added only when it differs, so the list holds one or two names and no
    // duplicate.
    if (product.name != names.front())
        names.push_back(product.name);
    return names;
}

// An owned folder's path with "~" expanded and links resolved.
std::string launchResolvedFolder(const std::string &path) {
    // The tilde has to go first, because the filesystem library takes "~" for an ordinary folder
    // name. weakly_canonical also accepts a path whose last parts do not exist; on an error the
    // path is only tidied as text.
    const std::string expanded = platform::Paths::expandTilde(path);
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(expanded, ec);
    return (ec ? std::filesystem::path(expanded).lexically_normal() : resolved).string();
}

const char *launchDispositionText(VKOwnedBundleFolder::Disposition disposition) {
    return disposition == VKOwnedBundleFolder::Disposition::rename ? "rename" : "remove";
}

// What the background task of the launch repair carries.
struct LaunchRepairWork {
    // The fields are the task's own copies, since it may still run after the arguments of
    // runIfNeeded are gone.
    VKWizardProduct product;
    std::string ownID;
    std::string ownPath;
    // Ids of the screen permissions that read off at launch; screenPermissions holds the held ones
    // too, because the recheck probes them all.
    std::vector<std::string> screenIDs;
    std::vector<VKPermission> screenPermissions;
    std::vector<std::string> services;
    std::function<VKPermissionWizard::FreshAnswer()> reader;
    std::vector<std::string> displayNames;
};

// Takes its readings, plans, reports the plan even when it is empty, then applies it and publishes
// what was cleared. It must stay off the main queue, because the recheck waits for that queue.
void launchRepairInBackground(const LaunchRepairWork &work) {
    const auto &legacy = work.product.legacyBundleIdentifiers;
    const std::optional<std::string> dump = dumpText();
    const std::vector<Copy> copies =
        discoverCopies(legacy, work.displayNames, work.ownID, work.ownPath, dump);
    const std::vector<OwnedAction> owned = discoverOwned(
        work.product.ownedBundleFolders, legacy, work.displayNames, work.ownID, work.ownPath);
    const std::optional<bool> ownOff = freshScreenOff(work.screenIDs, work.reader);
    const Plan thePlan =
        plan(legacy, copies, work.services, ownOff, stubDone(work.product.slug), owned);
    report("legacy repair: " + launchCopyCount(copies.size()) + " found; plan: " +
           (thePlan.isEmpty() ? std::string("nothing to do")
                              : launchJoin(thePlan.lines(work.ownID), " | ")));
    if (thePlan.isEmpty())
        return;
    // Asks again at the time of applying, since a grant may have changed after the plan was made.
    // The probes run on the main queue, and the synchronous call is what lets the block write to
    // the local allOff.
    auto recheck = [&work] {
        bool allOff = true;
        platform::Dispatch::main()->sync([&] {
            for (const VKPermission &permission : work.screenPermissions)
                if (launchReadsHeld(permission))
                    allOff = false;
        });
        // A held probe skips the fresh reading altogether. Comparing with true makes a missing
        // answer count as "not off", so doubt never passes for a yes.
        return allOff && freshScreenOff(work.screenIDs, work.reader) == std::optional<bool>(true);
    };
    const std::set<std::string> cleared =
        apply(thePlan, work.ownID, work.product.slug, recheck, report);
    // The set is captured by copy because this function may return before the block runs. Status
    // is changed on the main queue only here.
    platform::Dispatch::main()->async([cleared] {
        Status &status = Status::shared();
        // Comparing sizes tells whether anything new came in: adding A to a set that already holds
        // A leaves the size at 1, and onChange stays silent.
        const std::size_t before = status.clearedServices.size();
        status.clearedServices.insert(cleared.begin(), cleared.end());
        if (status.clearedServices.size() != before && status.onChange)
            status.onChange();
    });
}

} // namespace

bool ranThisLaunch() {
    return launchRanFlag();
}

std::vector<Copy> discoverCopies(const std::vector<std::string> &legacyIDs,
                                 const std::vector<std::string> &displayNames,
                                 const std::string &ownID, const std::string &ownPath,
                                 const std::optional<std::string> &dumpText) {
    if (discoverForTesting)
        return discoverForTesting(legacyIDs, displayNames, ownID, ownPath, dumpText);
    return discover(legacyIDs, displayNames, ownID, ownPath, dumpText);
}

std::optional<bool> freshScreenOff(const std::vector<std::string> &ids,
                                   const std::function<VKPermissionWizard::FreshAnswer()> &reader) {
    // Tested before the reader, so an empty list gives false even when there is no reader to ask.
    if (ids.empty())
        return false;
    if (!reader)
        return std::nullopt;
    const VKPermissionWizard::FreshAnswer answer = reader();
    if (!answer)
        return std::nullopt;
    for (const std::string &id : ids) {
        auto it = answer->find(id);
        // With ids a and b and an answer that only says a is off, the loop passes a and returns
        // false at b.
        if (it == answer->end() || it->second)
            return false;
    }
    return true;
}

void report(const std::string &line) {
    platform::SystemLog::write("VKPermissionWizard: " + line);
    // The line is copied into the block, and the handler is looked up when the block runs, so one
    // set in the meantime still gets the line.
    platform::Dispatch::main()->async([line] {
        if (VKPermissionWizard::onDecision)
            VKPermissionWizard::onDecision(line);
    });
}

void runIfNeeded(const VKWizardProduct &product, const std::vector<VKPermission> &permissions) {
    if (product.legacyBundleIdentifiers.empty() || launchRanFlag() ||
        VKPermissionWizard::isCLIQuestion() || platform::Bundle::identifier().empty())
        return;
    // Pointers into the caller's list, good only during this call; the task gets copies instead.
    std::vector<const VKPermission *> off;
    for (const VKPermission &permission : permissions)
        if (!launchReadsHeld(permission))
            off.push_back(&permission);
    // Everything reads held: a later presentation may still find one off.
    if (off.empty())
        return;
    // Set before the task is queued, so a second call returns at the first guard while the repair
    // is still waiting or running.
    launchRanFlag() = true;

    auto work = std::make_shared<LaunchRepairWork>();
    work->product = product;
    work->ownID = platform::Bundle::identifier();
    work->ownPath = platform::Bundle::root().string();
    for (const VKPermission *permission : off)
        if (launchIsScreen(*permission))
            work->screenIDs.push_back(permission->id);
    for (const VKPermission &permission : permissions)
        if (launchIsScreen(permission))
            work->screenPermissions.push_back(permission);
    // Built from all permissions, not just those that read off.
    work->services = services(permissions);
    work->reader = VKPermissionWizard::freshProcessGrants;
    work->displayNames = launchDisplayNames(product);
    platform::Dispatch::global(platform::QoS::Utility)->async([work] {
        launchRepairInBackground(*work);
    });
}

// Does not wait for a queued repair, which could still add cleared services afterwards, and leaves
// discoverForTesting as it is.
void resetForTesting() {
    launchRanFlag() = false;
    Status::shared().clearedServices.clear();
}

int runCLI(const std::vector<std::string> &arguments) {
    auto has = [&arguments](const char *flag) {
        for (const std::string &argument : arguments)
            if (argument == flag)
                return true;
        return false;
    };
    // Comes first, so the self-test needs neither a bundle id nor configured permissions, and it
    // wins over the other two flags.
    if (has("--selftest"))
        return selftest() ? 0 : 1;
    const std::string ownID = platform::Bundle::identifier();
    if (ownID.empty()) {
        std::cout << "legacy repair: NOT MEASURED (this executable has no bundle id)" << std::endl;
        return 2;
    }
    const std::vector<VKPermission> &permissions = VKPermissionWizard::configuredPermissions();
    if (permissions.empty()) {
        std::cout << "legacy repair: NOT MEASURED (configure() has not run)" << std::endl;
        return 2;
    }
    const bool dryRun = has("--dry-run");
    const bool applying = has("--apply");
    // Equal values mean that neither flag or both were given; exactly one is accepted.
    if (dryRun == applying) {
        std::cout << "usage: " << cliFlag << " --dry-run | --apply | --selftest" << std::endl;
        return 2;
    }

    const VKWizardProduct &product = VKPermissionWizard::product();
    const std::string ownPath = platform::Bundle::root().string();
    const std::vector<std::string> names = launchDisplayNames(product);
    const std::optional<std::string> dump = dumpText();
    const std::vector<Copy> copies =
        discoverCopies(product.legacyBundleIdentifiers, names, ownID, ownPath, dump);
    const std::vector<OwnedAction> owned = discoverOwned(
        product.ownedBundleFolders, product.legacyBundleIdentifiers, names, ownID, ownPath);

    std::vector<VKPermission> screens;
    for (const VKPermission &permission : permissions)
        if (launchIsScreen(permission))
            screens.push_back(permission);
    // Probes directly on the calling thread and asks no fresh process, unlike the recheck of the
    // launch repair.
    auto screensAllOff = [&screens] {
        for (const VKPermission &permission : screens)
            if (launchReadsHeld(permission))
                return false;
        return true;
    };
    std::optional<bool> ownOff;
    // The check for an empty list is needed because screensAllOff returns true when there is
    // nothing to probe. A dry run leaves the reading unset.
    if (applying)
        ownOff = !screens.empty() && screensAllOff();
    const Plan thePlan = plan(product.legacyBundleIdentifiers, copies, services(permissions),
                              ownOff, stubDone(product.slug), owned);

    std::vector<std::string> folders;
    for (const VKOwnedBundleFolder &folder : product.ownedBundleFolders)
        folders.push_back(launchResolvedFolder(folder.path) + " (" +
                          launchDispositionText(folder.disposition) + ")");
    std::cout << "legacy repair (" << (dryRun ? "dry run, nothing changed" : "apply")
              << "): own id " << ownID << "; legacy ids: "
              << (product.legacyBundleIdentifiers.empty()
                      ? std::string("none declared")
                      : launchJoin(product.legacyBundleIdentifiers, ", "))
              << "; LaunchServices dump: " << (dump ? "read" : "NOT READ") << "; owned folders: "
              << (folders.empty() ? std::string("none declared") : launchJoin(folders, ", "))
              << "\n";
    const std::vector<std::string> lines = thePlan.lines(ownID);
    for (const std::string &line : lines)
        std::cout << "  " << line << "\n";
    if (lines.empty())
        std::cout << "  nothing to do\n";
    std::cout << "  " << copies.size() << (copies.size() == 1 ? " copy" : " copies") << " found"
              << std::endl;
    if (!applying)
        return 0;

    // A line that says FAILED is a failure, whatever else went through.
    bool failed = false;
    // Success is judged by the text of the reported lines, so the exact capitals "FAILED" in them
    // decide the exit code. The returned set of cleared services is not used here.
    apply(thePlan, ownID, product.slug, screensAllOff, [&failed](const std::string &line) {
        if (line.find("FAILED") != std::string::npos)
            failed = true;
        std::cout << "  " << line << std::endl;
    });
    return failed ? 1 : 0;
}

} // namespace VKLegacyIdentityRepair
