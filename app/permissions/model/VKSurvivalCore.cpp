/*
 * Turns paths, arguments, stored text and times handed in by the caller into decisions about
 * permission records. One group classifies the running copy, and only an installed one may write
 * the record. Another reads back what a record says was held and merges new readings into that
 * set. The last reads a marker that can force a reading off on a virtual machine. Malformed JSON
 * leads to a fallback result instead of an exception, and no changing state is kept between calls.
 */
#include "app/permissions/model/VKSurvivalCore.h"

#include "app/permissions/model/VKPermissionProbes.h"
#include "platform/Bundle.h"
#include "platform/privacy/PrivacySystem.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace VKSurvivalCore {

namespace {

using nlohmann::json;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string withoutTrailingSlashes(std::string path) {
    // A lone slash is kept, so the root directory does not turn into an empty path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The executable inside an install root.
std::string survivalExecutableIn(const std::string &root) {
    return withoutTrailingSlashes(root) + "/bin/quillmar";
}

std::string joinedSorted(const IDSet &ids) {
    std::string out;
    for (const auto &id : ids) { // a std::set is already in ascending order
        if (!out.empty())
            out += ",";
        out += id;
    }
    return out;
}

// One UTF-8 sequence at `at`: its length when valid, else 0.
std::size_t survivalUtf8Length(const unsigned char *bytes, std::size_t size, std::size_t at) {
    const unsigned char lead = bytes[at];
    if (lead < 0x80)
        return 1;
    std::size_t length;
    // These limits apply to the second byte only. E0 and F0 raise the lower one to refuse overlong
    // forms, ED lowers the upper one to refuse surrogates, and F4 lowers it to stop at U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // Checked before any following byte is read, so a sequence cut off by the end of the field
    // counts as invalid.
    if (at + length > size)
        return 0;
    if (bytes[at + 1] < low || bytes[at + 1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (bytes[at + i] < 0x80 || bytes[at + i] > 0xBF)
            return 0;
    return length;
}

} // namespace

std::string rawText(WriterKind kind) {
    switch (kind) {
    case WriterKind::installed:
        return "installed";
    case WriterKind::buildCopy:
        return "build-copy";
    case WriterKind::toolRun:
        return "tool-run";
    case WriterKind::other:
        return "other";
    }
    return "other";
}

// Compares against rawText, so the two directions cannot drift apart. A new kind must also be
// added to this list, or its text will not be recognised.
std::optional<WriterKind> writerKindFromRaw(std::string_view raw) {
    for (WriterKind kind :
         {WriterKind::installed, WriterKind::buildCopy, WriterKind::toolRun, WriterKind::other})
        if (raw == rawText(kind))
            return kind;
    return std::nullopt;
}

// The tests run from most to least disqualifying. An argument starting with two dashes makes it a
// tool run wherever the copy lies. After that, one build-like path is enough for a build copy, and
// installed requires every path given to be an installed root.
WriterKind writerKind(const std::string &bundlePath, const std::optional<std::string> &resolvedPath,
                      const std::vector<std::string> &arguments, const std::string &homeDir) {
    // Starts at 1 because the first argument is conventionally the program itself.
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (startsWith(arguments[i], "--"))
            return WriterKind::toolRun;

    std::vector<std::string> roots{bundlePath};
    if (resolvedPath)
        roots.push_back(*resolvedPath);
    for (const auto &root : roots)
        if (isBuildCopy(survivalExecutableIn(root)))
            return WriterKind::buildCopy;

    for (const auto &root : roots)
        if (!platform::Bundle::isInstalledRoot(root, homeDir))
            return WriterKind::other;
    return WriterKind::installed;
}

bool mayWriteRecord(const std::string &bundlePath, const std::optional<std::string> &resolvedPath,
                    const std::vector<std::string> &arguments, const std::string &homeDir) {
    return writerKind(bundlePath, resolvedPath, arguments, homeDir) == WriterKind::installed;
}

// Empty pieces are skipped, so "/a//b/" gives a and b.
std::vector<std::string> pathComponents(const std::string &path) {
    std::vector<std::string> components;
    std::size_t at = 0;
    while (at <= path.size()) {
        auto slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > at)
            components.push_back(path.substr(at, slash - at));
        // After the last piece this passes the end of the path, which is what stops the loop.
        at = slash + 1;
    }
    return components;
}

// Only the directories are tested, not the last component, so callers must pass the path of an
// executable and not of its folder. An empty path counts as a build copy, which keeps it from
// writing a record.
bool isBuildCopy(const std::string &path) {
    const std::vector<std::string> components = pathComponents(path);
    if (components.empty())
        return true;
    for (std::size_t i = 0; i + 1 < components.size(); ++i)
        if (isBuildCopyComponent(components[i]) || endsWith(components[i], ".app"))
            return true;
    return false;
}

bool isBuildCopyComponent(const std::string &component) {
    static const char *const names[] = {"dist", "DerivedData", ".build",
                                        "wt",   "worktrees",   "Developer",
                                        "tmp",  "T",           "brel-offload"};
    // These are prefix and suffix matches, so "build-arm" and "builder" both count. The names in
    // the table must match whole and in case: "tmp" counts, "tmp2" does not.
    if (startsWith(component, "build") || endsWith(component, ".noindex") ||
        endsWith(component, "-wt") || endsWith(component, ".xcarchive"))
        return true;
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char *name) { return component == name; });
}

// The first set returned is what to treat as held, the second only what a record or the settings
// copy bears out, and the text gives the reason. Identity is checked before any list is read, so
// another identity's permissions are not taken over.
Prior prior(const std::optional<std::string> &recordData,
            const std::optional<std::string> &ownBundleID,
            const std::optional<std::string> &ownTeamID, bool launchedBefore,
            const IDSet &declaredIDs, const std::optional<std::vector<std::string>> &mirror) {
    // Used whenever the record gives no usable answer. The settings copy comes first, even when it
    // is empty. Then an earlier launch makes every declared id count as held, with the second set
    // left empty. Failing both, it is a first run.
    auto unknown = [&](const std::string &prefix) -> Prior {
        if (mirror) {
            IDSet ids(mirror->begin(), mirror->end());
            return {ids, ids, prefix + ": held once from the settings copy, " + joinedSorted(ids)};
        }
        if (launchedBefore)
            return {declaredIDs,
                    {},
                    prefix + " on an app that has launched before: unknown, treated as held"};
        return {{}, {}, prefix + " and no earlier launch: first run"};
    };

    if (!recordData)
        return unknown("record missing");
    // The last argument turns exceptions off, so bad text comes back as a discarded value that the
    // next check catches.
    const json record = json::parse(*recordData, nullptr, false);
    if (record.is_discarded() || !record.is_object())
        return unknown("record unreadable");

    // A mismatch needs both sides: if the record has no textual bundle id, or the caller's own is
    // unknown, the check is passed over.
    const auto bundle = record.find("bundle_id");
    if (bundle != record.end() && bundle->is_string() && ownBundleID &&
        bundle->get<std::string>() != *ownBundleID)
        return {{},
                {},
                "record written by " + bundle->get<std::string>() +
                    ", another identity: first run for this one"};

    // An empty team in the record counts as not known and does not make it another identity.
    const auto team = record.find("team_id");
    if (team != record.end() && team->is_string() && !team->get<std::string>().empty() &&
        ownTeamID && team->get<std::string>() != *ownTeamID)
        return {{},
                {},
                "record written under team " + team->get<std::string>() +
                    ", another identity: first run for this one"};

    const auto held = record.find(heldOnceKey);
    if (held != record.end()) {
        // One bad entry rejects the whole list instead of leaving a shortened one that would look
        // complete. An empty array is valid and means that nothing was held.
        if (!held->is_array())
            return unknown("held_once malformed");
        IDSet ids;
        for (const auto &item : *held) {
            if (!item.is_string())
                return unknown("held_once malformed");
            ids.insert(item.get<std::string>());
        }
        return {ids, ids, "held once: " + joinedSorted(ids)};
    }

    // Without a held-once list, the per-permission readings stand in. An entry counts only if its
    // probe is exactly true and its id is text; other entries are passed over, but an element that
    // is not an object rejects the array.
    const auto permissions = record.find("permissions");
    if (permissions != record.end() && permissions->is_array() &&
        std::all_of(permissions->begin(), permissions->end(),
                    [](const json &e) { return e.is_object(); })) {
        IDSet ids;
        for (const auto &entry : *permissions) {
            const auto probe = entry.find("capability_probe");
            const auto id = entry.find("id");
            if (probe != entry.end() && probe->is_boolean() && probe->get<bool>() &&
                id != entry.end() && id->is_string())
                ids.insert(id->get<std::string>());
        }
        return {ids, ids, "record from before held_once: last readings " + joinedSorted(ids)};
    }
    return unknown("record in another writer's format");
}

// Losses are erased after the new readings go in, so a confirmed loss wins over a reading that is
// on: stored {a}, on {b, c} and lost {c} give {a, b}.
IDSet mergeHeldOnce(const IDSet &stored, const IDSet &readsOnNow, const IDSet &confirmedLost) {
    IDSet merged = stored;
    merged.insert(readsOnNow.begin(), readsOnNow.end());
    for (const auto &id : confirmedLost)
        merged.erase(id);
    return merged;
}

// Keeps the newest lines: "a" and "b" with "c" appended and keep 2 give "b" and "c", each ending
// in a newline. Blank lines are dropped and do not count, and the appended text counts as one line
// whatever it contains. A keep of 0 gives an empty result.
std::string trimmed(const std::string &existing, const std::string &appending, std::size_t keep) {
    // The views point into `existing` and `appending`, which both outlive them, so no line is
    // copied until the output is built.
    std::vector<std::string_view> lines;
    std::string_view rest = existing;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const auto line = rest.substr(0, newline);
        if (!line.empty())
            lines.push_back(line);
        if (newline == std::string_view::npos)
            break;
        rest.remove_prefix(newline + 1);
    }
    lines.push_back(appending);
    const std::size_t drop = lines.size() > keep ? lines.size() - keep : 0;
    std::string out;
    for (std::size_t i = drop; i < lines.size(); ++i) {
        out.append(lines[i]);
        out += '\n';
    }
    return out;
}

std::string hardwareModel() {
    return platform::privacy::hardwareModel();
}

std::optional<double> secondsSinceLogin(double now) {
    return VKPermissionProbes::secondsSinceLogin(now);
}

// Picks the longer of the two waits while either the login or the boot is recent. With login 500
// seconds ago, uptime 30 and a login window of 120, the smaller value 30 is inside, so waits of 5
// and 20 give 20.
double settleWindow(std::optional<double> sinceLogin, double uptime, double update, double login,
                    double loginWindow) {
    // An unknown login time counts as just now, which leans towards the longer wait.
    const double t = sinceLogin.value_or(0);
    if (std::min(t, uptime) < loginWindow)
        return std::max(update, login);
    return update;
}

// Reads a fixed-width field that has no terminator when it is full, so the search for one stops at
// `width`. The result is always valid UTF-8.
std::string fixedString(const char *field, std::size_t width) {
    if (!field)
        return {};
    const void *nul = std::memchr(field, '\0', width);
    const std::size_t size =
        nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - field) : width;
    const auto *bytes = reinterpret_cast<const unsigned char *>(field);
    std::string out;
    out.reserve(size);
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = survivalUtf8Length(bytes, size, at);
        if (length == 0) {
            // A bad byte becomes the replacement character and only that byte is skipped, so a
            // valid sequence right after it is still read. One byte turns into three here, so the
            // output can outgrow the reserved size.
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out.append(field + at, length);
            at += length;
        }
    }
    return out;
}

// An empty or unknown model is not a virtual machine, which leaves forcedReading with the real
// value.
bool isVirtualMachine(const std::string &hwModel) {
    return startsWith(hwModel, "VirtualMac");
}

// The window name and a non-empty list of textual ids are required, and any fault there discards
// the whole marker.
std::optional<ForcedWindow> parseForcedWindow(const std::optional<std::string> &bytes) {
    if (!bytes)
        return std::nullopt;
    const json marker = json::parse(*bytes, nullptr, false);
    if (marker.is_discarded() || !marker.is_object())
        return std::nullopt;
    const auto window = marker.find("window");
    if (window == marker.end() || !window->is_string())
        return std::nullopt;
    const std::string name = window->get<std::string>();
    if (name != "a" && name != "b" && name != "c" && name != "d")
        return std::nullopt;
    const auto ids = marker.find("ids");
    if (ids == marker.end() || !ids->is_array() || ids->empty())
        return std::nullopt;
    ForcedWindow forced;
    forced.window = name;
    for (const auto &id : *ids) {
        if (!id.is_string())
            return std::nullopt;
        forced.ids.insert(id.get<std::string>());
    }
    const auto until = marker.find("until");
    // A missing `until`, or one that is not a number, leaves the field unset, and forcedReading
    // then applies no expiry.
    if (until != marker.end() && until->is_number())
        forced.until = until->get<double>();
    return forced;
}

// Can only turn a reading off: every path returns either `real` or false. The marker has to name
// this id, and the machine has to be virtual.
bool forcedReading(bool real, const std::string &id, bool isFreshCopy, int pid,
                   std::optional<int> claimedPID, double now,
                   const std::optional<ForcedWindow> &marker, const std::string &hwModel,
                   const std::string &markerPath, const std::string &bundlePath) {
    if (!marker || !isVirtualMachine(hwModel) || !marker->ids.count(id))
        return real;
    // A marker stored inside the bundle is ignored. The added slash keeps "/A/Bc" from passing as
    // something inside "/A/B".
    if (startsWith(markerPath, bundlePath + "/"))
        return real;
    // The end time itself already counts as expired.
    if (marker->until && *marker->until <= now)
        return real;
    // Windows a and b leave a fresh copy with its real reading, and likewise any process other
    // than the claimed one. With no claim, every process that is not a fresh copy reads off.
    if (marker->window == "a" || marker->window == "b") {
        if (isFreshCopy)
            return real;
        if (claimedPID && *claimedPID != pid)
            return real;
        return false;
    }
    // Windows c and d read off for fresh copies as well, whatever process is claimed.
    if (marker->window == "c" || marker->window == "d")
        return false;
    return real;
}

// Target ids are compared whole against this set, so a longer id that merely starts with one of
// these is refused.
const std::set<std::string> actFixtureBundleIDs = {"com.lumevaro.upgrade-state-fixture",
                                                   "com.lumevaro.permission-fixture"};

// Every condition must hold, and a missing expiry or nonce refuses. The expiry must lie ahead by
// no more than 600: at now 1000, 1600 passes while 1000 and 1601 fail.
bool actHookAllowed(const std::string &hwModel, const std::string &targetBundleID,
                    const std::optional<std::string> &nonce, const std::string &markerPath,
                    const std::string &bundlePath, std::optional<double> expires, double now) {
    return expires && now < *expires && *expires - now <= 600 && isVirtualMachine(hwModel) &&
           actFixtureBundleIDs.count(targetBundleID) > 0 && nonce && !nonce->empty() &&
           !startsWith(markerPath, bundlePath + "/");
}

} // namespace VKSurvivalCore
