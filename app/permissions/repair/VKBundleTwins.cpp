// Other copies of the running application registered under its identifier,
// and the names each is listed by.
#include "app/permissions/repair/VKBundleTwins.h"

#include "app/permissions/repair/VKLegacyIdentityRepair.h"
#include "platform/AsciiCase.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace VKBundleTwins {

namespace {

// canonical() needs the whole path to exist; when it fails, the standardized text stands in, so a
// root that is gone can still be compared.
std::string twinsResolved(const std::string &path) {
    const std::string standardized = platform::Paths::standardizePath(path);
    std::error_code ec;
    const fs::path resolved = fs::canonical(standardized, ec);
    return ec ? standardized : resolved.string();
}

// A missing map and a missing key both come back as the empty string, so callers test only for
// emptiness.
std::string twinsInfoValue(const std::optional<std::map<std::string, std::string>> &info,
                           const char *key) {
    if (!info)
        return {};
    const auto found = info->find(key);
    return found == info->end() ? std::string() : found->second;
}

// The copy's program file name (bundle.info "executable"): what process
// lists and file pickers show.
std::string twinsFileName(const std::optional<std::map<std::string, std::string>> &info) {
    const std::string executable = twinsInfoValue(info, "executable");
    return executable.empty() ? std::string() : platform::Paths::lastPathComponent(executable);
}

} // namespace

std::vector<std::string> listedNames(const std::string &root) {
    const auto info = VKLegacyIdentityRepair::bundleInfo(root);
    std::vector<std::string> out;
    // A folder without bundle information is no copy (a build tree, say).
    if (!info)
        return out;
    // Holds lowercased names, so the first spelling wins: displayName "Studio", name "studio" and
    // program file "studio-app" give "Studio" and "studio-app".
    std::set<std::string> seen;
    for (const std::string &candidate :
         {twinsInfoValue(info, "displayName"), twinsInfoValue(info, "name"), twinsFileName(info)})
        if (!candidate.empty() && seen.insert(platform::asciiLower(candidate)).second)
            out.push_back(candidate);
    return out;
}

std::vector<std::string> scan(const std::optional<std::string> &bundleID,
                              const std::string &selfRoot) {
    std::vector<std::string> out;
    if (!bundleID)
        return out;
    // Both sides of the comparison below are resolved, so the running copy is recognised even when
    // the registry reaches it through a link.
    const std::string self = twinsResolved(selfRoot);
    for (const std::string &root : VKLegacyIdentityRepair::registeredRoots(*bundleID)) {
        const std::string other = twinsResolved(root);
        std::error_code ec;
        // A root that is gone, or whose state cannot be read, is skipped like the running copy
        // itself.
        if (other == self || !fs::exists(other, ec))
            continue;
        // Compared exactly here: "Studio" from one copy and "studio" from another both stay, and
        // names() folds them later.
        for (const std::string &name : listedNames(other))
            if (std::find(out.begin(), out.end(), name) == out.end())
                out.push_back(name);
    }
    return out;
}

// call_once makes concurrent first callers wait for a single scan. The vector is not changed after
// that, so the reference stays good, but a copy registered later is missed until the next process.
const std::vector<std::string> &all() {
    static std::vector<std::string> names;
    static std::once_flag once;
    std::call_once(once, [] {
        names = scan(platform::Bundle::identifier(), platform::Bundle::root().string());
    });
    return names;
}

std::vector<std::string> names(const std::string &differingFrom) {
    // The running copy goes first, so its spelling is kept when a twin's name differs only in
    // case.
    std::vector<std::string> candidates = listedNames(platform::Bundle::root().string());
    const auto &twins = all();
    candidates.insert(candidates.end(), twins.begin(), twins.end());
    const std::string excluded = platform::asciiLower(differingFrom);
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string &candidate : candidates) {
        const std::string lower = platform::asciiLower(candidate);
        if (lower != excluded && seen.insert(lower).second)
            out.push_back(candidate);
    }
    return out;
}

// Without bundle information both lookups come back empty and the folder name is used; a last
// component of "/" gives an empty result.
std::string displayName(const std::string &root) {
    const auto info = VKLegacyIdentityRepair::bundleInfo(root);
    for (const char *key : {"displayName", "name"}) {
        const std::string value = twinsInfoValue(info, key);
        if (!value.empty())
            return value;
    }
    const std::string last = platform::Paths::lastPathComponent(root);
    return last == "/" ? std::string() : last;
}

} // namespace VKBundleTwins
