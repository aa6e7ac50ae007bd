#pragma once
// Side-effect-free rules that keep the permission state honest across
// updates, moves, restarts and development builds: which copy may write the
// record, how the last launch's record reads, the held-once merge, the log's
// keep-the-newest-lines rule, the login clock and settle rule, and the
// test-machine forced windows. Every input is an argument; callers supply the
// live values.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace VKSurvivalCore {

enum class WriterKind { installed, buildCopy, toolRun, other };
std::string rawText(WriterKind kind);  // "installed", "build-copy", "tool-run", "other"
std::optional<WriterKind> writerKindFromRaw(std::string_view raw);

// `bundlePath` is the install root (the folder above bin/); `resolvedPath`
// the same with links resolved. Installed roots: /usr, /usr/local,
// /opt/quillmar, ~/.local and ~/.local/opt/quillmar.
WriterKind writerKind(const std::string &bundlePath, const std::optional<std::string> &resolvedPath,
                      const std::vector<std::string> &arguments, const std::string &homeDir);
bool mayWriteRecord(const std::string &bundlePath, const std::optional<std::string> &resolvedPath,
                    const std::vector<std::string> &arguments, const std::string &homeDir);
// The non-empty components of a path, in order ("/a//b/" gives a, b).
std::vector<std::string> pathComponents(const std::string &path);
bool isBuildCopy(const std::string &path);
bool isBuildCopyComponent(const std::string &component);

using IDSet = std::set<std::string>;

struct Prior {
    IDSet decision;
    IDSet stored;
    std::string reason;
    bool operator==(const Prior &) const = default;
};

inline constexpr const char *heldOnceKey = "held_once";
inline constexpr std::size_t decisionFileKeepLines = 400;

Prior prior(const std::optional<std::string> &recordData, const std::optional<std::string> &ownBundleID,
            const std::optional<std::string> &ownTeamID, bool launchedBefore, const IDSet &declaredIDs,
            const std::optional<std::vector<std::string>> &mirror);
IDSet mergeHeldOnce(const IDSet &stored, const IDSet &readsOnNow, const IDSet &confirmedLost);
std::string trimmed(const std::string &existing, const std::string &appending, std::size_t keep);
// The machine's model (platform::privacy::hardwareModel()).
std::string hardwareModel();

// Login clock and settle rule.
inline constexpr double updateSettleSeconds = 60;
inline constexpr double loginSettleSeconds = 180;
inline constexpr double loginWindowSeconds = 600;
// Seconds since this user's login, never negative; none when unknown.
std::optional<double> secondsSinceLogin(double now);
double settleWindow(std::optional<double> sinceLogin, double uptime, double update = updateSettleSeconds,
                    double login = loginSettleSeconds, double loginWindow = loginWindowSeconds);
// The text of a fixed-width field: up to the first NUL, invalid UTF-8 replaced.
std::string fixedString(const char *field, std::size_t width);

// Test machines only: a marker forces chosen permissions to read off.
struct ForcedWindow {
    std::string window;  // "a" ... "d"
    IDSet ids;           // never empty
    std::optional<double> until;  // seconds since 1970; none: no end
    bool operator==(const ForcedWindow &) const = default;
};

bool isVirtualMachine(const std::string &hwModel);
std::optional<ForcedWindow> parseForcedWindow(const std::optional<std::string> &bytes);
bool forcedReading(bool real, const std::string &id, bool isFreshCopy, int pid, std::optional<int> claimedPID,
                   double now, const std::optional<ForcedWindow> &marker, const std::string &hwModel,
                   const std::string &markerPath, const std::string &bundlePath);

extern const std::set<std::string> actFixtureBundleIDs;
bool actHookAllowed(const std::string &hwModel, const std::string &targetBundleID,
                    const std::optional<std::string> &nonce, const std::string &markerPath,
                    const std::string &bundlePath, std::optional<double> expires, double now);

// The serving file-manager helper: which running quillmar-finder is this
// build's own. A process serves by "path" when its program is this root's
// bin/quillmar-finder, and by "code" when the SHA-256 of its running program
// (readable through /proc even after the file was deleted) equals this
// build's program of the same name in some root's bin/ folder.
// Own hashes: program name -> SHA-256 (lower-case hexadecimal).
using OwnHashes = std::map<std::string, std::string>;
enum class Serves { path, code };
std::string rawText(Serves serves);  // "path", "code"
struct ServingProcess {
    int pid = 0;
    Serves serves = Serves::path;
    bool operator==(const ServingProcess &) const = default;
};

// `bundlePath` is the install root.
bool isOwnExtensionPath(const std::string &path, const std::string &bundlePath);
std::optional<Serves> extensionServes(const std::optional<std::string> &path, const std::string &bundlePath,
                                      const std::optional<std::string> &runningHash,
                                      const OwnHashes &ownHashes);
// This root's helper programs and their hashes (empty when unreadable).
OwnHashes ownExtensionHashes(const std::string &bundlePath);
// Running process ids; none when /proc cannot be listed.
std::optional<std::vector<int>> livePIDs();
// The program a process runs; none when unreadable or deleted.
std::optional<std::string> livePath(int pid);
// SHA-256 of the program a process runs, deleted or not; none when unreadable.
std::optional<std::string> kernelCodeHash(int pid);
using PathOf = std::function<std::optional<std::string>(int)>;
using HashOf = std::function<std::optional<std::string>(int)>;
// The first process serving by path, else the last serving by code. A hash
// is read only for a process that could serve by code.
std::optional<ServingProcess> findServingExtension(const std::string &bundlePath, const OwnHashes &ownHashes,
                                                   const std::vector<int> &pids, const PathOf &pathOf = livePath,
                                                   const HashOf &hashOf = kernelCodeHash);
// Live check: `executable` keeps running when started with "hold". Prints its
// line; true when it passed.
bool liveExtensionSelftest(const std::string &executable);
// The survival self-test over the rules of this header; prints its line.
bool selftest();

} // namespace VKSurvivalCore
