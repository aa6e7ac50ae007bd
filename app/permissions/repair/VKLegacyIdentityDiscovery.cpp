// Finding older copies: registered under a legacy identifier, listed under
// one of the product's names, or lying in a folder the product owns. Nothing
// here changes the disk or the registry.
#include "app/permissions/repair/VKLegacyIdentityRepair.h"

#include "platform/AsciiCase.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <algorithm>
#include <regex>
#include <system_error>

namespace fs = std::filesystem;

namespace VKLegacyIdentityRepair {

namespace {

// Gathers candidate copies from three sources and hands them on as plain values for planning.
// discover asks the registry for each legacy identifier and then goes through the parsed dump,
// with one set of taken paths keeping a root from being listed twice. discoverOwned reads the disk
// instead, so it also finds copies that were never registered. Names are compared in ASCII lower
// case through a set built here, and empty names are dropped so that a nameless record cannot
// match. Both searches leave out the running copy and whatever carries its identifier.
std::set<std::string> legacyDiscoveryNameSet(const std::vector<std::string> &names) {
    std::set<std::string> out;
    for (const std::string &name : names)
        if (!name.empty())
            out.insert(platform::asciiLower(name));
    return out;
}

// Exact and case-sensitive, unlike the comparison of names.
bool legacyDiscoveryContains(const std::vector<std::string> &list, const std::string &value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool legacyDiscoveryEndsWith(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The path with its links resolved; the standardized text when it does not
// exist.
std::string legacyDiscoveryResolved(const std::string &path) {
    // Standardizing first gives a usable answer even when canonical fails, which it does for a
    // path that does not exist.
    const std::string standardized = platform::Paths::standardizePath(path);
    std::error_code ec;
    const fs::path resolved = fs::canonical(standardized, ec);
    return ec ? standardized : resolved.string();
}

const char *legacyDiscoveryDispositionName(VKOwnedBundleFolder::Disposition disposition) {
    return disposition == VKOwnedBundleFolder::Disposition::rename ? "rename" : "remove";
}

} // namespace

std::string Copy::description() const {
    return path + "  [" + bundleID + (declared ? ", legacy id" : ", same name, other id") + "]";
}

std::string OwnedAction::description() const {
    return std::string(legacyDiscoveryDispositionName(disposition)) + " " + path + "  [" +
           bundleID + ", in a folder this app owns]";
}

// For "/apps/Old" with identifier "org.example.old" this gives
// "/apps/Old.org.example.old.disabled". The suffix is the one discoverOwned skips, so a renamed
// copy is not picked up again.
std::string OwnedAction::renamedPath() const {
    return path + "." + bundleID + ".disabled";
}

// Collects fields until a line of dashes or the end of the text closes the record. A record
// lacking a path or an identifier is dropped, and its names do not carry over to the next one.
std::vector<DumpRecord> parseDump(const std::string &text) {
    // Matches a trailing object number: "/opt/old (0x1f)" becomes "/opt/old". It is anchored at
    // the end, so the same pattern in the middle of a path stays.
    static const std::regex objectNumber(R"( \(0x[0-9a-fA-F]+\)$)");
    std::vector<DumpRecord> records;
    std::optional<std::string> path, id;
    std::vector<std::string> names;
    auto close = [&] {
        if (path && id && !legacyDiscoveryEndsWith(*path, ".desktop"))
            records.push_back({*path, *id, names});
        path.reset();
        id.reset();
        names.clear();
    };
    std::size_t at = 0;
    // The bound includes the end of the text, so a last line without a line break is still read.
    // The loop ends because at then moves one past the size.
    while (at <= text.size()) {
        auto newline = text.find('\n', at);
        if (newline == std::string::npos)
            newline = text.size();
        const std::string line = text.substr(at, newline - at);
        at = newline + 1;
        if (line.rfind("-----", 0) == 0) {
            close();
            continue;
        }
        // Nested entries are indented.
        if (line.empty() || line.front() == ' ')
            continue;
        // Splits at the first colon only, so a value may hold colons itself: "path: /opt/a:b"
        // gives "/opt/a:b".
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t");
        value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        if (key == "path") {
            value = std::regex_replace(value, objectNumber, "",
                                       std::regex_constants::format_first_only);
            // The first path in a record wins, and so does the first identifier; only names
            // accumulate.
            if (!path)
                path = value;
        } else if (key == "identifier") {
            if (!id)
                id = value;
        } else if (key == "name" || key == "displayName") {
            if (!value.empty())
                names.push_back(value);
        }
    }
    // The last record has no line of dashes after it, so it is closed here. After a closing line
    // this finds empty fields and adds nothing.
    close();
    return records;
}

std::vector<Copy> discover(const std::vector<std::string> &legacyIDs,
                           const std::vector<std::string> &displayNames, const std::string &ownID,
                           const std::string &ownPath, const std::optional<std::string> &dumpText) {
    const std::set<std::string> nameSet = legacyDiscoveryNameSet(displayNames);
    const std::string own = platform::Paths::standardizePath(ownPath);
    std::set<std::string> taken;
    std::vector<Copy> copies;

    for (const std::string &legacy : legacyIDs) {
        // A legacy list that names the running app's own identifier must not turn its current
        // registrations into copies to be removed.
        if (legacy == ownID)
            continue;
        for (const std::string &root : registeredRoots(legacy)) {
            const std::string path = platform::Paths::standardizePath(root);
            // The insert both tests and marks the path. A root registered under two legacy
            // identifiers is listed once, under the one that comes first in legacyIDs.
            if (path == own || !taken.insert(path).second)
                continue;
            copies.push_back({path, legacy, true});
        }
    }

    if (dumpText) {
        for (const DumpRecord &record : parseDump(*dumpText)) {
            // A record qualifies by its identifier or by one of its names. When only the name
            // matches, declared stays false and the description says "same name, other id".
            const bool declared = legacyDiscoveryContains(legacyIDs, record.id);
            const bool named =
                std::any_of(record.names.begin(), record.names.end(), [&](const std::string &n) {
                    return nameSet.count(platform::asciiLower(n)) > 0;
                });
            if (!declared && !named)
                continue;
            const std::string path = platform::Paths::standardizePath(record.path);
            // Roots already found through the registry keep that first record, and another copy
            // under the running app's identifier is passed over even when its name matches.
            if (record.id == ownID || path == own || taken.count(path))
                continue;
            taken.insert(path);
            copies.push_back({path, record.id, declared});
        }
    }

    // Paths are unique here, so the order depends on the paths alone and not on which source found
    // them.
    std::stable_sort(copies.begin(), copies.end(),
                     [](const Copy &a, const Copy &b) { return a.path < b.path; });
    return copies;
}

std::vector<OwnedAction> discoverOwned(const std::vector<VKOwnedBundleFolder> &folders,
                                       const std::vector<std::string> &legacyIDs,
                                       const std::vector<std::string> &displayNames,
                                       const std::string &ownID, const std::string &ownPath) {
    const std::set<std::string> nameSet = legacyDiscoveryNameSet(displayNames);
    // Resolved like the candidates below, so that the running copy is recognized even when it was
    // started through a link.
    const std::string own = legacyDiscoveryResolved(ownPath);
    std::vector<OwnedAction> actions;
    for (const VKOwnedBundleFolder &folder : folders) {
        const std::string resolved =
            legacyDiscoveryResolved(platform::Paths::expandTilde(folder.path));
        if (resolved.empty() || resolved == "/")
            continue;
        // sortedEntries gives nothing for a folder that cannot be read.
        for (const auto &item : platform::FileIO::sortedEntries(resolved)) {
            const std::string name = item.path().filename().string();
            if (legacyDiscoveryEndsWith(name, ".disabled"))
                continue;
            std::error_code ec;
            // An entry may be a link, so it is resolved before it is judged. One that leads out of
            // the owned folder fails the isInside test below, and a dangling one fails right here.
            const fs::path candidatePath = fs::canonical(fs::path(resolved) / name, ec);
            if (ec)
                continue;
            const std::string candidate = candidatePath.string();
            if (!isInside(candidate, resolved) || candidate == own)
                continue;
            const auto info = bundleInfo(candidate);
            if (!info)
                continue;
            const auto id = info->find("identifier");
            // Another copy under the running app's identifier is not a legacy one, whatever its
            // name, and is left where it is.
            if (id == info->end() || id->second.empty() || id->second == ownID)
                continue;
            bool legacy = legacyDiscoveryContains(legacyIDs, id->second);
            // The names are consulted only when the identifier is not a legacy one, and either key
            // may match.
            for (const char *key : {"displayName", "name"}) {
                const auto value = info->find(key);
                if (!legacy && value != info->end())
                    legacy = nameSet.count(platform::asciiLower(value->second)) > 0;
            }
            if (legacy)
                actions.push_back({candidate, id->second, folder.disposition});
        }
    }
    return actions;
}

// The added slash keeps siblings apart: "/a/bc" is not inside "/a/b", while "/a/b/c" is. The
// folder itself does not count as inside. Dots and links are not resolved, so callers pass paths
// already cleaned.
bool isInside(const std::string &path, const std::string &folder) {
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> services(const std::vector<VKPermission> &permissions) {
    std::vector<std::string> out;
    for (const VKPermission &permission : permissions) {
        // Links without a service are skipped, so the result can be empty; plan then falls back to
        // its default services.
        const auto service = tccService(permission.settingsURL);
        if (service && !legacyDiscoveryContains(out, *service))
            out.push_back(*service);
    }
    return out;
}

} // namespace VKLegacyIdentityRepair
