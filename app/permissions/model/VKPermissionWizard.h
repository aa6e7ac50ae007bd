#pragma once
// The permission kit's controller: static members only, no instances. This
// header holds the configured catalogue, the command-line question and
// permission-check mode, the skip marks and decision line, the text helpers
// and the fresh-process second opinion.
#include "app/permissions/model/VKChecklistStep.h"
#include "app/permissions/model/VKPermission.h"
#include "app/permissions/model/VKSurvivalCore.h"
#include "app/permissions/screens/VKDragCompanion.h"
#include "menukit/VKGeometry.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class VKWizardWindow;
class VKWizardWindowHost;
struct VKDragPicture;

class VKPermissionWizard {
public:
    VKPermissionWizard() = delete;

    // The configured catalogue.
    static const VKWizardProduct &product();
    static const std::optional<VKWizardBrand> &brand();
    static const std::vector<VKPermission> &configuredPermissions();
    // Stores product, brand and permissions (each probe passed through the
    // forced-window switch). The launch decision's configure builds on it.
    static void setCatalogue(VKWizardProduct product, std::optional<VKWizardBrand> brand,
                             std::vector<VKPermission> permissions);
    // Tests: back to the initial catalogue and hooks.
    static void resetForTesting();

    static std::optional<std::string> permissionID(const std::string &pane);

    // Command-line questions and tool runs.
    static inline const std::string permissionCheckFlag = "--permission-check";
    static std::vector<std::string> toolRunBuildFolders;
    static bool isCLIQuestion();
    static bool isCLIQuestion(const std::vector<std::string> &arguments);
    // The bundle path here is the executable's path.
    static bool isToolRun(const std::vector<std::string> &arguments, const std::string &bundlePath);
    static bool isToolRun();
    // The process's arguments as the launch saw them (set by the entry;
    // tests set their own).
    static void setArguments(std::vector<std::string> arguments);
    static const std::vector<std::string> &arguments();
    // Prints the one JSON line; 0, or 2 with nothing configured.
    static int runPermissionCheckCLI();
    // "--permission-lint" ["--selftest"].
    static int runLintCLI(const std::vector<std::string> &arguments);

    // Skip marks ("VKPermissionWizard.skipped.<slug>" in vkStore).
    static std::set<std::string> skippedIDs();
    static void markSkipped(const std::string &id);
    static void clearSkipped(const std::string &id);
    static void skipOutstanding(const std::map<std::string, bool> &granted);
    // Done at the end of the guide: an optional permission still off was seen
    // and left off, so it is marked skipped (a later grant clears the mark)
    // and the launch does not bring the guide back for it; a required one
    // stays outstanding.
    static void finishOutstanding(const std::map<std::string, bool> &granted);
    // The skips that still stand: a permission granted since it was skipped
    // loses its skip, so a later loss asks again.
    static std::set<std::string> skipsSurvivingGrants(const std::set<std::string> &skipped,
                                                      const std::set<std::string> &granted);
    static void recordStateChanged();

    // Every decision of the kit: the system log, onDecision, the decision log.
    static std::function<void(const std::string &)> onDecision;
    // The reason line of the prior-record reading, for the decision log (set
    // by configure).
    static std::string priorRecordReason;
    static void emitDecision(const std::string &line);
    static std::map<std::string, bool> readings();

    static std::vector<std::string> permissionTitles(const std::set<std::string> &ids);
    // The path a person follows in the file chooser to find the program
    // (`bundlePath` is the executable's path).
    static std::string pickerPath(const std::string &bundlePath, const std::string &home);
    static std::optional<std::string> plusLine(const VKPermission &permission, const std::string &bundlePath);

    // A fresh copy's second opinion.
    using FreshAnswer = std::optional<std::map<std::string, bool>>;
    static std::function<FreshAnswer()> freshProcessGrants;
    static std::function<bool()> restartThisProcess;
    // Runs `executable` (this program when empty) with "--permission-check".
    // Blocks up to the time-out: never on the main thread.
    static FreshAnswer askFreshChild(double timeout = 4, const std::filesystem::path &executable = {});
    // The verdict of the child's output: its last line that begins with "{".
    static FreshAnswer parseFreshOutput(const std::string &output);
    static bool canAskFresh(const std::string &pane);
    static std::optional<std::string> accessibilityID();
    static bool canAskFreshForAccessibility();
    // The completion runs once, later, on the main queue.
    static void askFresh(const std::string &pane, std::function<void(std::optional<bool>)> completion);
    static void askFreshAboutAccessibility(std::function<void(std::optional<bool>)> completion);

    // The checklist. The part of a pane link that names the page whose
    // permissions are switched on there, not dragged into a list: "login-items",
    // the page name of VKPermissionProbes::Pane::loginItems() (the link minus
    // its "vk-settings:" scheme).
    static const std::string &switchOnlyPaneID();
    // The host's extra steps, in the order registered; none at start.
    // Main thread only, like the rest of the wizard.
    static const std::vector<VKChecklistStep> &checklistSteps();
    static void setChecklistSteps(std::vector<VKChecklistStep> steps);
    // Whether the checklist row of a permission with this pane link opens a
    // screen of its own instead of staying on the checklist: never for a
    // permission added by hand, never for a pane the drag helper serves,
    // otherwise exactly when the link names the switch-only page.
    static bool checklistNeedsOwnScreen(const std::string &openURL, bool requiresManualDrag);
    // The checklist's self-test: prints "checklist selftest OK (…)" or
    // "checklist selftest FAILED: " and the failed cases; true when all pass.
    static bool checklistSelftest();

    // ==== launch decision, configure, shared ask (helper F edits only here) ====
    // Configuration: stores the catalogue (probes through the forced-window
    // switch), prints the lint findings, reads the previous launch's record,
    // and unless writeState is false or this is a command-line question,
    // records an identity change and writes this launch's record; then starts
    // the act hook.
    static void configure(VKWizardProduct product, std::optional<VKWizardBrand> brand,
                          std::vector<VKPermission> permissions, bool writeState);

    // Height of the wizard window's content.
    static inline double contentHeight = 700;
    static inline double regrantSettleSeconds = 60;
    static inline double loginSettleSeconds = 180;
    static inline double loginUptimeSeconds = 600;
    // True while the latest decision came from checkQuietly.
    static inline bool quietMode = false;
    // Ids the previous record counts as granted.
    static inline std::set<std::string> priorGranted;
    // Who wrote the stored record when it was another identity.
    static inline std::optional<std::string> priorRecordWriter;

    enum class LaunchPresentation { now, whenBroughtForward };
    enum class Presentation { activate, frontWithoutFocus };
    enum class StaleVerdict { restart, present };
    enum class AccessibilityAsk { nothing, askFresh, restart, prompt };

    // The launch decision. checkQuietly never opens the window (a lost grant
    // posts the loss notice); presentIfNeeded opens it when anything is
    // outstanding. Both wait `settle` seconds first. Main thread.
    static void checkQuietly(double settle = 1.5);
    static void presentIfNeeded(double settle = 1.5);
    static void decide(double settle, bool quiet);

    // Started as an app: "VK_WIZARD_ANY_LAUNCH" is "1", or the parent is
    // pid 1 or the user's service manager ("systemd"), or the desktop's
    // launcher says it started this pid ("GIO_LAUNCHED_DESKTOP_FILE_PID").
    static bool launchedAsApp(int parentPID, const std::string &parentCommand, int ownPID,
                              const std::map<std::string, std::string> &environment);
    // The same, and the copy is no development copy: one run from a build
    // folder asks for nothing, however it was started ("VK_WIZARD_ANY_LAUNCH"
    // still overrides).
    static bool launchedAsApp(int parentPID, const std::string &parentCommand, int ownPID,
                              const std::map<std::string, std::string> &environment,
                              VKSurvivalCore::WriterKind copy);
    static bool launchedAsApp();

    static double settleWindow(std::optional<double> sinceLogin, double uptime);
    static double settleWindow(double uptime);
    // 0.5 s while fewer than 15 s have passed, then 5 s.
    static double settleRecheckDelay(double elapsed);
    static bool shouldSettleBeforePresenting(const std::vector<std::string> &outstandingIDs,
                                             const std::set<std::string> &previouslyGranted);
    static void presentUnlessStale(const std::vector<std::string> &outstanding);
    static void presentOrSurface(const std::vector<std::string> &ids);
    static StaleVerdict staleVerdict(const std::vector<std::string> &outstandingIDs, const FreshAnswer &fresh,
                                     int recentRestarts, int limit);
    static Presentation presentation(bool activate);
    static LaunchPresentation launchPresentation(bool isActive, bool midSetupRelaunch);
    // Every configured permission reads held or is optional.
    static bool allGranted();

    // Installs freshProcessGrants (a "--permission-check" child) and
    // restartThisProcess (the background restart) together.
    static void enableFreshProcessCheck();

    // The one way the kit asks for a permission: never when it already reads
    // on, never in a tool run, and when a fresh process can be asked, only
    // after it too reads the permission off. `prompt` shows the request.
    static void askOnlyWhenMissing(const std::string &pane, const std::function<bool()> &silent,
                                   const std::function<void()> &prompt, bool toolRun);
    static AccessibilityAsk askDecision(bool silent, std::optional<bool> fresh, bool freshAvailable);
    // ==== end of helper F's section ====

    // ==== restart, survival, budget, stale recheck (helper G edits only here) ====
    // Background restart. A restart is made only when a fresh copy holds
    // every outstanding permission, within the budget, outside any back-off.
    static inline const std::string midSetupRelaunchKey = "VKPermWizard.midSetupRelaunchAt";
    // True when this process is being replaced (the caller does nothing more).
    static bool restartOrPresent(const std::vector<std::string> &outstanding, const FreshAnswer &fresh,
                                 bool presentOtherwise);
    static bool restartEligible(const std::vector<std::string> &outstandingIDs,
                                const std::set<std::string> &optedOut,
                                const std::set<std::string> &didNotHold);
    static std::set<std::string> restartOptedOut();
    static bool restartForUnseen(const std::string &pane);
    static bool restartForUnseenAccessibility();
    // The hook `restartThisProcess`: starts the relauncher in background mode
    // and quits 0.2 s later. False (nothing started) while live work holds.
    static bool restartInBackground();
    // The relauncher: waits for `pid` to end, then starts <bundlePath>/bin/quillmar
    // once (up to five tries, each confirmed through /proc/*/exe).
    static std::string successorScript(int pid, const std::string &bundlePath, bool background);
    static void relaunchApp(bool background);
    static bool relaunchAttempted(const std::string &id);
    static void markRelaunchAttempted(const std::string &id);
    static void clearRelaunchAttempted(const std::string &id);
    static bool shouldAutoRelaunch(bool sawDeny, bool denyNow, bool probeOK, bool alreadyTried);
    static void markMidSetupRelaunch();
    static bool takeMidSetupRelaunchMark(double now);
    // Set by the shell: unsaved edits or a run in progress. No background
    // restart while it answers true.
    static std::function<bool()> liveWorkHolds;
    // Set by the shell: its quit path; false when the quit was refused.
    static std::function<bool()> terminateApp;
    // Starts "/bin/sh -c <script>" detached; false when it could not start.
    // Tests replace it.
    static std::function<bool(const std::string &script)> startRelauncher;
    static bool startRelauncherProcess(const std::string &script);

    // Pause lines and the stale-grant self-test.
    static std::optional<std::string> lastPauseLine;
    static std::optional<std::string> restartPause(const std::vector<std::string> &outstanding,
                                                   const FreshAnswer &fresh, double now);
    // "8:25pm", "9pm", "12am" in the local time zone.
    static std::string pauseClock(double moment);
    static bool staleSelftest();
    // Whether the step screen shows its "Already switched on? Add it once
    // more" hint: waiting 45 s or more, not forced, not ticked-dead, not
    // restarting.
    static bool staleRowHintShows(bool isWaiting, bool forcedDidAsk, bool isTickedDead, bool restarting,
                                  int waitedSeconds);

    // The restart budget: two background restarts in ten minutes, four more
    // while the login settles, each counted in a small JSON log beside the
    // permission record.
    struct StaleRestarts {
        static constexpr double window = 600;
        static constexpr int limit = 2;
        static constexpr double loginSettle = 180;
        static constexpr int earlyLimit = 4;
        static std::optional<std::filesystem::path> fileURLOverride;
        static std::filesystem::path fileURL();
        static std::filesystem::path earlyFileURL();
        static std::vector<double> read(const std::filesystem::path &file, double now);
        static std::vector<double> recent(double now);
        static std::vector<double> recentEarly(double now);
        static void record(double now, bool early);
        static bool duringLoginSettle(double uptime, std::optional<double> sinceLogin);
        static bool duringLoginSettle();
        struct Budget {
            int used = 0;
            int limit = 0;
        };
        static Budget budget(bool early, int recent, int recentEarly);
        static std::optional<double> nextFree(const std::vector<double> &entries);
    };

    // What carries a restart's outcome to the next process: the pending mark
    // and, per id, the failures in a row with their back-off.
    struct RestartSurvival {
        struct Failure {
            int count = 0;
            double at = 0;
            bool operator==(const Failure &) const = default;
        };
        using Record = std::map<std::string, Failure>;
        static constexpr double window = 600;
        static inline const std::vector<double> backoff = {120, 300, 900, 1800, 3600};
        static std::string pendingKey();
        static std::string failuresKey();
        static std::string legacyFailuresKey();
        static double delay(int afterFailures);
        static Record failures();
        static void store(const Record &record);
        static std::set<std::string> blocked(const Record &record, double now);
        static std::set<std::string> didNotHold(double now);
        static std::optional<double> nextRetry(const Record &record, const std::set<std::string> &ids);
        static Record afterFailure(const Record &record, const std::set<std::string> &failed, bool early,
                                   double now);
        static std::set<std::string> remaining(const std::set<std::string> &didNotHold,
                                               const std::vector<std::string> &heldIDs);
        static std::set<std::string> outcome(const std::vector<std::string> &pending,
                                             const std::vector<std::string> &stillOutstanding);
        static void recordPending(const std::vector<std::string> &ids, bool early, double now);
        static void clearPending();
        static void settle(const std::vector<std::string> &stillOutstanding, double now);
        static void forgive(const std::vector<std::string> &heldIDs);
    };

    // The permission timer's step: clears losses while the capability reads
    // fine, otherwise asks a fresh copy at most every 30 s and hands a full
    // "held" to the restart decision.
    struct StaleRecheck {
        static constexpr double interval = 30;
        static std::optional<double> lastAsk;
        static bool asking;
        static void tick(bool capable, double now, std::function<void(const std::string &)> log = {});
        static bool due(bool capable, std::optional<double> lastAsk, double now);
        static void selftest(const std::function<void(const std::string &, bool)> &check);
        // Tests: an empty clock.
        static void resetForTesting();
    };
    // ==== end of helper G's section ====

    // ==== wizard window (helper H edits only here) ====
    // The one wizard window. It and the desktop come through the installed
    // host (VKWizardWindowHost.h); the default host has no display and makes
    // no window. Everything here runs on the main thread.
    static void setWindowHost(std::shared_ptr<VKWizardWindowHost> host);
    static VKWizardWindowHost &windowHost();
    // The open window; null when none is open.
    static VKWizardWindow *window();

    // Shows the wizard with focus (`activate`) or in front without it,
    // making the window when none is open; nothing before a brand is
    // configured. Runs the identity repair first on every call.
    static void present(bool activate);
    // The launch decision runs again (settle 0.3 s) the next time the
    // application becomes active; one pending at most.
    static void presentWhenBroughtForward();
    static bool broughtForwardPending();
    static void show(VKWizardWindow &window, bool activate);
    // Closes the window if one is open, then does the close bookkeeping
    // itself; safe to call twice (the record is written once).
    static void close();
    // The content size of a style: 580 wide with the checklist's own height,
    // or 660 wide and max(560, min(available, contentHeight)) high; the
    // available height is the visible height minus 24 (contentHeight minus
    // 24 without a screen). An open window takes its title bar off the
    // visible height first, so that its whole frame fits the screen.
    static VKSize contentSize(bool checklist, const std::optional<VKRect> &visibleFrame);
    // Resizes the open window to a style's size, keeping its top-left corner
    // unless that would put part of it off its screen's visible area.
    static void fitWindow(bool checklist);
    // A top-left-origin rectangle of the content: in screen coordinates; in
    // the coordinates of a view `height` high (flipped: top-left origin).
    static std::optional<VKRect> screenRect(const VKRect &viewRect);
    static VKRect localRect(const VKRect &rect, double height, bool flipped);
    static std::optional<VKDragPicture> snapshot(const VKRect &viewRect);
    // Moves the window beside the settings window, trying again every 0.1 s
    // (`tries` more times) while that window has not appeared.
    static void stepAsideForSettings(int tries);
    // The frame the wizard takes beside the settings window: left of it,
    // else right of it, tops aligned within the visible frame; none when the
    // two do not overlap or neither side has room.
    static std::optional<VKRect> sideBySide(const VKRect &wizard, const VKRect &settings, const VKRect &visible,
                                            double gap = 16);
    // Starts the drag companion for a permission with the configured product
    // and brand; nothing before a brand is configured.
    static void showDragCompanion(const VKPermission &permission, VKDragCompanion::Mode mode,
                                  VKPermissionDragHelper::Arrival arrival = {});

private:
    static void windowDidClose();
    // ==== end of helper H's section ====
};
