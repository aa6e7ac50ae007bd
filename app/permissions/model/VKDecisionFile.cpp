/*
 * Turns a permission decision into one JSON line and adds it to a log of bounded length. append
 * first turns away the processes that must not log, then builds the line on the calling thread, so
 * that it records the readings and wizard state of that moment. The file work goes to a serial
 * queue, which writes the lines in the order they were queued. storeLine rewrites the whole file
 * rather than extending it, under a lock file shared with the permission record. The same code
 * also keeps the moment this build was first seen, which each line measures its age from.
 */
#include "app/permissions/model/VKDecisionFile.h"

#include "app/permissions/repair/VKForcedWindowSwitch.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/model/VKSurvivalCore.h"
#include "app/support/CaptureDefaults.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/text/Utf8.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

platform::Defaults &vkStore() {
    return captureAwareDefaults();
}

namespace VKDecisionFile {

namespace {

double decisionNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Keeps a missing version or build number visible in the log line and in the defaults key, where
// an empty string would leave a gap.
std::string orQuestionMark(const std::string &text) {
    return text.empty() ? "?" : text;
}

// Length of the UTF-8 sequence that starts with `lead`, 0 when it cannot start one.
std::size_t decisionSequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    // What remains is 0x80 to 0xC1, which are continuation bytes or leads of overlong forms, and
    // 0xF5 and above, which would lie past U+10FFFF.
    return 0;
}

// The moment this process started, from the kernel's start time and boot
// time; none when either cannot be read.
std::optional<double> processStart() {
    // Worked out once per process. A failed reading is kept as well, so the files are not tried
    // again.
    static const std::optional<double> start = []() -> std::optional<double> {
        auto stat = platform::FileIO::read("/proc/self/stat");
        auto system = platform::FileIO::read("/proc/stat");
        if (!stat || !system)
            return std::nullopt;
        // Fields after the command name, which ends at the last ')'.
        auto close = stat->rfind(')');
        if (close == std::string::npos)
            return std::nullopt;
        // Skips the ')' and the space after it. Searching from the end matters because the command
        // name may itself hold spaces and parentheses.
        std::string rest = stat->substr(close + 2);
        // rest begins at field 3 (state); starttime is field 22.
        std::size_t at = 0;
        // Each round moves to the start of the next field: the round with field 3 ends at field 4,
        // and the one with field 21 ends at field 22, where the loop stops.
        for (int field = 3; field < 22 && at != std::string::npos; ++field) {
            at = rest.find(' ', at);
            if (at != std::string::npos)
                ++at;
        }
        if (at == std::string::npos)
            return std::nullopt;
        unsigned long long ticks = std::strtoull(rest.c_str() + at, nullptr, 10);
        // The leading line end ties the match to the start of a line; the 7 added below is the
        // length of this search text.
        auto btime = system->find("\nbtime ");
        if (btime == std::string::npos)
            return std::nullopt;
        unsigned long long boot = std::strtoull(system->c_str() + btime + 7, nullptr, 10);
        long hertz = ::sysconf(_SC_CLK_TCK);
        if (boot == 0 || hertz <= 0)
            return std::nullopt;
        // Ticks count from boot, so a boot time of 1000, 250 ticks and 100 ticks a second give
        // 1002.5.
        return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(hertz);
    }();
    return start;
}

// Cuts toward zero, so a difference slightly below zero comes out as 0. That can happen on a
// build's first decision, when buildFirstSeen reads the clock just after `now` was taken.
long long wholeSeconds(double seconds) {
    return static_cast<long long>(std::trunc(seconds));
}

} // namespace

platform::QueueRef queue() {
    static platform::QueueRef serial = platform::Dispatch::serial("VKDecisionFile");
    return serial;
}

// Derived from the record's own path, so the log moves with the record's folder.
fs::path url() {
    return VKPermissionState::fileURL().parent_path() / "permission-decisions.jsonl";
}

bool thisCopyMayStore() {
    return VKPermissionState::processWriterKind(true) == VKSurvivalCore::WriterKind::installed;
}

double buildFirstSeen() {
    // The first call fixes the value for the whole process, so the product must be configured by
    // then: its slug is part of the key. The build number is in the key too, which gives each
    // build number its own moment.
    static const double firstSeen = [] {
        std::string key = "VKPermissionWizard.buildFirstSeen." +
                          VKPermissionWizard::product().slug + "." +
                          orQuestionMark(platform::Bundle::buildNumber());
        double stored = vkStore().doubleValue(key, 0);
        // 0 is the default passed above and means nothing is stored yet.
        if (stored > 0)
            return stored;
        double now = decisionNow();
        // A copy that may not store still gets a usable moment, but it lasts for this process
        // alone and the next launch starts again.
        if (thisCopyMayStore())
            vkStore().set(key, now);
        return now;
    }();
    return firstSeen;
}

bool mayLogDecision(const std::string &bundlePath, const std::optional<std::string> &resolvedPath,
                    const std::vector<std::string> &arguments, const std::string &homeDir) {
    auto kind = VKSurvivalCore::writerKind(bundlePath, resolvedPath, arguments, homeDir);
    return kind != VKSurvivalCore::WriterKind::buildCopy &&
           kind != VKSurvivalCore::WriterKind::toolRun;
}

std::string cutDecision(const std::string &decision, std::size_t limit) {
    std::size_t at = 0;
    for (std::size_t characters = 0; at < decision.size(); ++characters) {
        // Tested before the next character is stepped over, so a text of exactly `limit`
        // characters leaves the loop and is returned whole. With "aéb" and a limit of 2, `at` goes
        // 0, 1, 3 and the first three bytes, "aé", are returned.
        if (characters == limit)
            return decision.substr(0, at);
        std::size_t length = decisionSequenceLength(static_cast<unsigned char>(decision[at]));
        // A byte that cannot start a sequence counts as one character, which keeps the loop
        // moving. A sequence broken off at the end may carry `at` past the size; the loop then
        // ends and the text is returned uncut.
        at += length == 0 ? 1 : length;
    }
    return decision;
}

std::optional<std::string> encode(const std::string &decision,
                                  const std::map<std::string, bool> &readings, double now) {
    const std::string root = platform::Bundle::root().string();
    const auto &arguments = VKPermissionWizard::arguments();
    const std::string home = platform::Paths::home().string();

    json object = {
        {"at", platform::isoStampUTC(now)},
        {"build", orQuestionMark(platform::Bundle::shortVersion()) + " (" +
                      orQuestionMark(platform::Bundle::buildNumber()) + ")"},
        {"path", root},
        {"writer_kind",
         VKSurvivalCore::rawText(VKSurvivalCore::writerKind(root, std::nullopt, arguments, home))},
        {"pid", static_cast<long long>(::getpid())},
        {"readings", json(readings)},
        {"held_once", std::vector<std::string>(VKPermissionState::storedHeldOnce.begin(),
                                               VKPermissionState::storedHeldOnce.end())},
        {"prior", VKPermissionWizard::priorRecordReason},
        {"decision", cutDecision(decision)},
        {"s_since_build_first_seen", wholeSeconds(now - buildFirstSeen())},
        {"s_uptime", wholeSeconds(VKPermissionProbes::uptimeSeconds())},
    };
    // An unknown clock leaves its key out, so a reader can tell it from a measured 0.
    if (auto start = processStart())
        object["s_since_start"] = wholeSeconds(now - *start);
    if (auto sinceLogin = VKSurvivalCore::secondsSinceLogin(now))
        object["s_since_login"] = wholeSeconds(*sinceLogin);
    if (VKForcedWindowSwitch::isVM())
        object["test_mac"] = true;

    std::string compact;
    try {
        // dump throws when a string is not valid UTF-8, for instance a path with stray bytes; the
        // decision is then dropped.
        compact = object.dump();
    } catch (const json::exception &) {
        return std::nullopt;
    }
    // Compact JSON has no '/' outside its strings, so this escapes exactly
    // the slashes inside them.
    std::string line;
    line.reserve(compact.size() + 16);
    for (char c : compact) {
        if (c == '/')
            line += "\\/";
        else
            line += c;
    }
    return line;
}

void storeLine(const fs::path &file, const std::string &line, const fs::path &lockFile) {
    VKPermissionState::makeFolder(file.parent_path());
    // Held until the function returns, so that reading, trimming and replacing count as one step.
    // Without it, two processes could read the same old log and the later write would lose the
    // other's line.
    VKPermissionState::RecordLock lock(lockFile);
    // A log that does not exist yet starts out as empty text.
    std::string existing = platform::FileIO::read(file).value_or(std::string());
    if (!platform::text::isValidUtf8(existing))
        existing.clear();
    std::string text =
        VKSurvivalCore::trimmed(existing, line, VKSurvivalCore::decisionFileKeepLines);
    // An older, wider file is narrowed first: the replacement keeps its mode.
    ::chmod(file.c_str(), 0600);
    platform::FileIO::writeAtomic(file, text, 0600);
    ::chmod(file.c_str(), 0600);
}

void append(const std::string &decision, const std::map<std::string, bool> &readings) {
    if (VKPermissionWizard::isCLIQuestion())
        return;
    if (VKPermissionState::fileURLOverride)
        return;
    auto kind = VKPermissionState::processWriterKind(true);
    if (kind == VKSurvivalCore::WriterKind::buildCopy ||
        kind == VKSurvivalCore::WriterKind::toolRun)
        return;
    auto line = encode(decision, readings, decisionNow());
    if (!line)
        return;
    // Both paths are worked out here and copied into the block, so a later change of the record's
    // location does not redirect a line already queued.
    queue()->async([line = *line, file = url(), lockFile = VKPermissionState::lockURL()] {
        storeLine(file, line, lockFile);
    });
}

void flushForTesting() {
    // The queue is serial, so this empty block gets its turn after the appends queued before it,
    // and sync waits for it.
    queue()->sync([] {});
}

} // namespace VKDecisionFile
