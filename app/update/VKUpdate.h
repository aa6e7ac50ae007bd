#pragma once
// The self-updater: a namespace of settings, state and functions with no
// instances. The application configures it once at launch and then reaches
// it only through `checkNow`, its switches and its hooks; the updater answers
// only through those hooks (posted to the main queue) and its alerts.
//
// This header holds the configuration, the persisted switches and the policy
// rules derived from them, the hooks, the serial update queue and the state
// lock, the updater log, the pending update record, the appcast and the check,
// and the scheduling of checks. The later stages are seams that tests may
// replace: `downloadAndVerify` (VKUpdateDownload), `swapAndRelaunch`
// (VKUpdateSwap), `courtesyHolds`, `armLiveWorkRetry` and `confirmInstall`
// (VKUpdateHolds) start as the real ones.
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/Semaphore.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace VKUpdate {

// ---- Configuration (set on the main thread before `start`) ----

// The https root of the update feed, without a trailing slash. When it is
// still empty, `start` takes the deployment's "update_feed" (see
// feedBaseFromDeployment); while it stays empty the updater does not start
// and refuses every check.
extern std::string feedBase;
// The product's folder on the feed; empty keeps the updater off.
extern std::string appKey;
// The id of the release key every downloaded build must be signed by.
extern std::string teamID;
// Minimum age in seconds of the last check before an automatic one is due.
extern double checkInterval;
// Upper bound of the background tick's period in seconds.
extern double dueEvery;
// The feed request's time-out in seconds; the wait for it ends 2 s later.
extern double feedTimeout;
// The longest wait in seconds for a person's answer to the install question.
extern double confirmWait;
// The install root being updated; none: the running copy's root.
extern std::optional<std::filesystem::path> targetBundlePath;
// The process to wait for in headless mode; none: this process.
extern std::optional<int> targetPID;
// The running build when it is not the one the copy's bundle.info names
// (tests standing in for a process launched before its copy was replaced).
extern std::optional<std::pair<std::string, int>> runningVersionForTesting;
// The system's release file, read for the minimum system version.
extern std::filesystem::path osReleasePath;

// The deployment's "update_feed" in <resources>/deployment.json, trailing
// slashes dropped; empty when the file, the key or an https value is missing.
std::string feedBaseFromDeployment(const std::filesystem::path &resourcesDir);

// ---- Persisted switches and records ----

inline constexpr const char *kAutoCheck = "VKUpdateAutoCheck";
inline constexpr const char *kAutoDownload = "VKUpdateAutoDownload";
inline constexpr const char *kAutoInstall = "VKUpdateAutoInstall";
inline constexpr const char *kSilentWhenActive = "VKUpdateSilentWhenActive";
inline constexpr const char *kLastCheck = "VKUpdateLastCheck";
inline constexpr const char *kJustUpdatedTo = "VKUpdateJustUpdatedTo";
inline constexpr const char *kJustUpdatedAt = "VKUpdateJustUpdatedAt";
inline constexpr const char *kSwapFailVersion = "VKUpdateSwapFailVersion";
inline constexpr const char *kSwapFailCount = "VKUpdateSwapFailCount";

// The store of the switches and records, chosen once: the suite named by a
// non-empty DROVIX_CAPTURE_DEFAULTS_SUITE when it opens, else the standard
// store.
platform::Defaults &defaults();

// Switches: an absent key reads true (silentWhenActive: false). Every write
// announces a policy change, even when the value did not change.
bool autoCheck();
void setAutoCheck(bool on);
bool autoDownload();
void setAutoDownload(bool on);
bool autoInstall();
void setAutoInstall(bool on);
bool silentWhenActive();
void setSilentWhenActive(bool on);
// All three of check, download and install; the setter writes the three keys
// in that order with an announcement after each.
bool fullyAutomatic();
void setFullyAutomatic(bool on);
bool installsWithoutAsking();
// Seconds since 1970 of the last check, none when never checked.
std::optional<double> lastCheckDate();

// ---- Policy rules ----

bool asksBeforeInstall(bool interactive, bool silent, bool autoInstall);
bool relaunchesInFront(bool interactive, bool silent, bool autoInstall);
bool announcesHeldUpdate(bool silent, bool autoInstall);
bool liveWorkGateApplies(bool interactive, bool silent, bool autoInstall);

// ---- Hooks (assigned on the main thread at launch; "on…" run on the main queue) ----

extern std::function<bool()> autoEnabled;
extern std::function<void(const std::string &)> onStatus;
extern std::function<void(const std::string &version)> onPendingUpdate;
extern std::function<void()> onPolicyChanged;
extern std::function<void(const std::string &version)> onJustUpdated;
extern std::function<void(const std::string &versionAndBuild)> onNewerBuildInstalled;
// The updater's alert; unset: the alert goes to the system log only.
extern std::function<void(const std::string &title, const std::string &message)> presentNotice;
// The install question; unset: the answer is "Later".
extern std::function<bool(const std::string &title, const std::string &message,
                          const std::string &confirm, const std::string &cancel)>
    presentConfirm;
extern std::function<bool()> shouldDeferInstall;

// The live-work hold. Assigning either marks live work as declared.
void setMustNotInstallNow(std::function<bool()> hook);
bool mustNotInstallNow();
void setHoldsNoLiveWork(bool holdsNone);
bool holdsNoLiveWork();
bool liveWorkDeclared();

// ---- Queues, lock, log ----

// The serial update queue ("vk.update"); every check runs on it.
platform::QueueRef q();
// The serial queue that appends to the updater log ("vk.update.log").
platform::QueueRef logQ();
// Guards the check-in-flight and swap-scheduled flags, the pending update
// record, the held retry's armed flag and the test presence; never held across
// a network call, a child process or a callback.
std::mutex &stateLock();

// The updater log: Paths::logsDir()/"updater.log" unless set. The file is
// made 0600 in a 0700 folder.
std::filesystem::path logPath();
void setLogPath(std::filesystem::path path);

// One log entry: "[VKUpdate] " + text to the system log, then (on logQ) the
// local time "yyyy-MM-dd HH:mm:ss" + " app: " + text + "\n" to updater.log.
void trace(const std::string &text);
// trace, then onStatus(text) posted to the main queue.
void status(const std::string &text);
// The local time as "3:04pm".
std::string timeStamp();
// Posts an alert to the main queue: presentNotice, else a system-log line.
void alert(const std::string &title, const std::string &message);

// Runs a program with standard output and standard error in one text;
// (false, "") when it cannot be started; ok is exit status 0.
std::pair<bool, std::string> run(const std::string &path, const std::vector<std::string> &args);

// An error the updater makes: domain "VKUpdate", code 1.
struct Error {
    std::string domain = "VKUpdate";
    int code = 1;
    std::string message;
};
inline constexpr const char *kNetworkDomain = "network";
Error err(const std::string &message);
// The sentence a person sees for an error: one for a network error (domain
// kNetworkDomain), another for everything else.
std::string plainFailure(const Error &error);
// The product's display name: the root's bundle.info "name", else "Quillmar".
std::string appDisplayName();

// ---- The appcast ----

struct Appcast {
    std::string version;
    int build = 0;
    std::string url;
    std::string sha256; // lower case, 64 characters
    std::optional<std::string> minMacOS;
    std::optional<std::string> notes;
    std::optional<std::string> notesURL;
    bool critical = false;
    std::optional<double> published; // seconds since 1970
};

// Reads an appcast document; none when it is not a JSON object, lacks a
// required key, has one of the wrong type, a url that is not https or a
// sha256 that is not 64 characters.
std::optional<Appcast> parseAppcast(const std::string &body);
// Reads an internet date-time to the second ("2026-12-16T18:04:05Z",
// "...+02:00"); none for anything else, fractional seconds included.
std::optional<double> parseInternetDate(const std::string &text);

struct FetchRequest {
    std::string url;
    double timeout = 20;
    std::uint64_t maxBytes = 1024 * 1024;
};
// Fetches on a thread of its own and waits max(timeout, 1) + 2 seconds; the
// body of a 200 answer, else none. A wait that ends first is logged as given
// up and the late answer ignored. Never call it on the main queue.
std::optional<std::string> syncFetch(const FetchRequest &request);
// Transfers syncFetch gave up on that have not ended yet.
int fetchesStillRunning();
// The appcast at feedBase + "/" + appKey + "/appcast.json"; none when it
// cannot be fetched or read.
std::optional<Appcast> fetchAppcast();

enum class Order { Ascending, Same, Descending };
// Dotted versions, piece by piece: "1.2" == "1.2.0", "1.10" > "1.9", a piece
// that is not an integer counts as 0.
Order compareVersions(const std::string &a, const std::string &b);
// True when the system's VERSION_ID is at least `version` (empty: always).
bool osAtLeast(const std::string &version);

// ---- Seams of the later stages ----

// The answer cell of the install question: false until answered yes.
struct ConfirmAnswer {
    // Stores the answer and wakes the waiting check (once).
    void answer(bool yes);
    bool value();
    // True when an answer came within `seconds`.
    bool wait(double seconds);

private:
    std::mutex mutex_;
    bool value_ = false;
    bool answered_ = false;
    platform::Semaphore signal_;
};

// Fetches and verifies the build; the staged root or an error.
extern std::function<std::variant<std::filesystem::path, Error>(const Appcast &)> downloadAndVerify;
// True while the courtesy hold keeps a background install back; the real
// one is courtesyRuleHolds (VKUpdateHolds.h).
extern std::function<bool()> courtesyHolds;
// Arms the retry of a held install; the real one is armHeldRetry.
extern std::function<void()> armLiveWorkRetry;
// Asks the person on the main queue and answers through the cell; the real
// one is askToInstall (presentConfirm, else "Later").
extern std::function<void(const std::string &version, int build, std::shared_ptr<ConfirmAnswer>)>
    confirmInstall;
// Starts the swap; none when it started, else the error.
extern std::function<std::optional<Error>(const std::filesystem::path &staged, bool relaunch,
                                          bool foreground, const std::string &markVersion)>
    swapAndRelaunch;

// ---- The pending update record ----

void hold(const std::filesystem::path &staged, const Appcast &appcast);
bool hasPendingUpdate();
struct PendingUpdate {
    std::string version;
    std::optional<int> build;
};
std::optional<PendingUpdate> pendingUpdate();
std::optional<std::string> pendingUpdateVersion();
std::optional<int> pendingUpdateBuild();
std::optional<std::string> pendingUpdateNotes();
std::optional<std::string> pendingUpdateNotesURL();
bool pendingUpdateIsCritical();
struct ClaimedUpdate {
    std::filesystem::path staged;
    std::optional<std::string> version;
};
// Takes the staged build for one install attempt; none when nothing is staged.
std::optional<ClaimedUpdate> claimPending();
// Gives a claimed build back; dropped when a newer one was staged meanwhile.
void returnPending(const std::filesystem::path &staged);
bool swapScheduled();
void setSwapScheduled(bool scheduled);
// swapScheduled for a caller that already holds stateLock().
bool swapScheduledWhileLocked();
// Forgets the record and the scheduled swap (tests).
void resetPendingForTesting();

// ---- The check ----

// One check, on the update queue; ends in exactly one status line.
void runCheck(bool interactive);
// The root's bundle.info version and build read from disk now.
struct VersionBuild {
    std::string version;
    int build = 0;
};
std::optional<VersionBuild> diskVersion();

// ---- Scheduling ----

// Once at launch on the main thread: refuses an unconfigured product,
// VK_UPDATE_OFF=1 and a copy that cannot be replaced; else finishes the
// just-updated bookkeeping, checks 20 s later and arms the tick.
void start();
// Why this copy never checks for updates, in a few words for the menus'
// status line ("this copy can't update itself", "this build has no update
// feed", "turned off for this session"); nothing when it updates itself.
// The same rules as start's refusals; reads the deployment file, changes
// nothing.
std::optional<std::string> offReason();
// Requests a check; returns at once, the check runs later on q().
void checkNow(bool interactive);
void checkIfStale(double olderThan = 600);
bool isChecking();
// The name of a check request from another process.
std::string backgroundCheckNotification();
// What a check request from another process does (the bus listener calls it
// on the main queue).
void checkRequestedByNotification();
// The just-updated bookkeeping of `start` on its own.
void finishJustUpdated();
// The root being updated: targetBundlePath, else the running copy's root.
std::filesystem::path bundlePath();
// A root the updater may replace: its parent, links resolved, is /opt or
// ~/.local/opt, writable by this user, and lies inside no other root.
// `home` and `optFolder` stand in for the home folder and /opt (empty: the
// real ones), as the location self-test does.
bool installsInPlace(const std::string &root, const std::string &home = {},
                     const std::string &optFolder = {});
// The version and build of the copy being updated (the running copy: as it
// was launched); ("0", 0) when its bundle.info cannot be read.
VersionBuild currentVersion();
std::string currentVersionString();
bool checkDue(double lastCheck, double now, double interval);
// Cancels the tick and forgets the cached running version (tests).
void stopForTesting();

} // namespace VKUpdate
