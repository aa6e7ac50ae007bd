#pragma once
// The single application delegate: the launch sequence with its delayed
// steps, reopen, activation, termination, and the holder of the shell's state.
// Every step calls a service (ShellServices) in a fixed order; the delegate
// records each step it runs, with the time since launch, so the order and the
// delays can be checked.
//
// Main thread only, except the version-store sweep and the pairing-beacon
// step, which run on the global utility queue and hold the delegate weakly.
#include "app/menus/AppServices.h"
#include "app/menus/menubar/MainMenu.h"
#include "app/menus/menubar/MenuValidation.h"
#include "app/review/tools/LinkPageCalls.h"
#include "app/settings/defaults/DefaultAppClaims.h"
#include "app/support/RecentItems.h"
#include "app/shell/PermissionLossMark.h"
#include "app/shell/ShellServices.h"
#include "app/shell/VKWindowCommands.h"
#include "app/settings/QmrNight.h"
#include "app/settings/panel/PanelOpener.h"
#include "app/shell/ShellPanels.h"
#include "app/support/ConfigDocument.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/DefaultApps.h"
#include "platform/Dispatch.h"
#include "platform/FrontApps.h"
#include "platform/pdfdoc/PdfDocument.h"

#include <functional>
#include <map>
#include <utility>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class ReviewWC;
namespace platform {
class RecentDocuments;
class TabWindow;
}
class PanelWC;
namespace platform {
class WebView;
}

class AppDelegate : public platform::ApplicationDelegate,
                    public AppServices,
                    public std::enable_shared_from_this<AppDelegate> {
public:
    struct Step {
        std::string name;
        double at = 0; // seconds since applicationWillFinishLaunching
        friend bool operator==(const Step&, const Step&) = default;
    };

    AppDelegate(platform::Application& app, std::shared_ptr<ShellServices> services);
    ~AppDelegate() {
        if (services_ && services_->shellDelegate == this) services_->shellDelegate = nullptr;
    }

    void applicationWillFinishLaunching() override;
    void applicationDidFinishLaunching() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    void applicationDidBecomeActive() override;
    void applicationOpenPaths(const std::vector<std::string>& paths) override;
    bool applicationShouldTerminate() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }
    void applicationWillTerminate() override;

    // Writes a fresh welcome page into the working folder and answers its
    // path: the page globals (brand, pins, recents, the note, the demo
    // profile) before the engine's welcome script. Write failures are logged
    // and the path is answered all the same.
    std::string writeWelcomeFile(const std::optional<std::string>& note = std::nullopt,
                                 const std::optional<std::string>& demo = std::nullopt);

    // Becomes the application delegate of the review windows' life: they
    // leave `windows` through it, ask it for open-tab snapshots and push their
    // rows onto the closed-tab stack when they close.
    void attachReviewWindows();
    // One open-tab snapshot 0.4 s from the first request; any number of
    // requests in between make that one write.
    void scheduleOpenTabsWrite();
    // Pushes the closing window's row, when it has one, keeping the newest
    // 20, and saves the stack.
    void recordClosedTab(const ReviewWC& window);
    // Stores one changed setting and carries its effect to the running
    // application: the value converted by key, the document saved and the
    // menu rebuilt for every key, then the key's own effect (status item,
    // tab stores, appearance, night schedule, settings and reader pages, the
    // read-aloud voice). `at` (milliseconds since 1970) comes only with the
    // changed-document choice. Main thread; reports nothing.
    void applyConfig(const std::string &key, const std::string &value,
                     std::optional<std::int64_t> at);
    void applyConfig(const std::string &key, const std::string &value) override {
        applyConfig(key, value, std::nullopt);
    }
    // Flips the application between light and dark from what shows now (an
    // "auto" appearance becomes the opposite of the desktop's), as an
    // explicit choice (setAppearancePref): during a schedule it holds until
    // the next flip.
    void toggleTheme();

    // ---- Appearance (AppDelegateAppearance.cpp). Main thread.
    // An explicit choice, "light", "dark" or "auto": stored (with
    // "night_base_released" false), stamped as a manual choice while a
    // schedule is on, applied, pushed to every open page with the pages' own
    // theme memory cleared, and checked in the menu.
    void setAppearancePref(const std::string& pref);
    // Records the present moment as a manual choice so that the schedule
    // yields until its next flip, and re-arms the flip timer; nothing in
    // mode "off".
    void stampManualAppearanceChoice();
    // The desktop's light or dark flipped: open pages follow it 0.15 s later
    // while "appearance" is "auto"; the readers are audited either way.
    void systemAppearanceChanged();
    // While "appearance" is "auto" (asked again then), every open page and
    // the icon follow the desktop 0.15 s from now; nothing otherwise.
    void syncWebSurfacesToSystemSoon();
    // One audit of the open readers 1 s after the last request, with the
    // reason of that request; callable from any thread.
    void auditReadersSoon(const std::string& reason);
    static constexpr platform::Duration auditDebounce = platform::seconds(1.0);
    // The pending audit; at most one.
    platform::Timer readerAuditWork;

    // ---- The night schedule (AppDelegateNight.cpp). Main thread.
    // The configuration's night settings (NightSettings::nightCfg).
    QmrNight::Config nightCfg();
    // "off", "auto" or "on": ends a manual hold; "auto" over a Dark
    // appearance moves it to "auto" so mornings can come back; then applied
    // and the timer re-armed.
    void setNightMode(const std::string& mode);
    // Applies what the schedule says now to the native look and every open
    // page (theme, and the readers' night pages), the icon and the menu, and
    // tells the open windows when a schedule handed the look over.
    void applyNightNow();
    // Arms the one flip timer at the schedule's next flip: only in mode
    // "auto", or "on" while a manual choice holds; a flip that is not later
    // than now fires 60 s from now instead.
    void scheduleNightFlip();
    static constexpr platform::Duration nightFlipRetry = platform::seconds(60.0);
    // How long from `now` until the flip at `next`: nightFlipRetry when it is
    // not later than now.
    static platform::Duration nightFlipDelay(QmrNight::Moment next, QmrNight::Moment now);
    void nightFlipFired();
    // After the computer wakes: the schedule re-applied and re-armed (or,
    // without one, the desktop's look followed), then an audit.
    void nightWakeCheck();
    // One toast in every open window when the scheme changed under a
    // schedule since the last one announced (the look at launch counts as
    // announced once the flip timer is first armed).
    void announceNightHandover(bool dark);
    // Ends a manual hold now.
    void resumeNightSchedule();
    // "night_pages" flipped (a missing value counts as on).
    void toggleNightPages();
    // How the schedule and the Appearance setting combine, when it matters.
    std::optional<std::string> nightBaseNote();
    platform::Timer nightTimer;
    std::optional<std::string> lastNightAnnouncedScheme;

    // ---- Review runs, the compare intake and new tabs (AppDelegateReviewRuns.cpp).
    // Whether a path may become a recent item: not in a test launch
    // ("QMR_TEST" set), not under /tmp/, /var/tmp/ or our temporary folder,
    // and not the working folder or anything inside it.
    static bool isRecordableRecent(const std::string& path);
    // Moves each recordable path that exists to the front of the recent items
    // (the paths of one call 1 ms apart, the last newest), records the open in
    // the history store and the desktop's recent documents, stores the items
    // and rebuilds the menu.
    void recordRecent(const std::vector<std::string>& paths);

    // ---- Sign runs (AppDelegateSignRuns.cpp). Main thread.
    // Documents signed one after another in one review window. Only reader
    // documents that are not folders enter the run; none does nothing, one
    // opens as an ordinary document. Two or more are recorded as recent and
    // shown from the first, in the key review window while it shows nothing
    // yet, else in a new one (tabbed when documents open in tabs), so a run
    // window is never taken over by another run.
    void openSignRun(const std::vector<std::string>& paths);
    // Moves the window's run by `step`; a step past either end, or a window
    // that is not in a run, changes nothing (no wrap-around).
    void stepSignRun(ReviewWC& window, long long step);
    // Shows the window's current run document in its reader with the run's
    // place and the same-form count. A missing file is logged and skipped
    // towards the end of the run; when nothing follows, the window keeps what
    // it showed. Other documents than PDFs are converted first.
    void loadSignRunDoc(ReviewWC& window);
    // "Name.pdf · signing 2 of 5".
    static std::string signRunTitle(const std::string& path, long long index, size_t total);

    // ---- Recent items and pinned folders (AppDelegateRecents.cpp). Main thread.
    // The desktop's recently used documents; none leaves them alone (tests).
    std::shared_ptr<platform::RecentDocuments> systemRecents;
    // Opens a recent item by its kind, without checking that it still exists.
    void openRecentItem(const std::string& path);
    void clearRecent();
    static bool isPinned(const std::string& path);
    // Each changes the pins only when needed, then rebuilds the menu and
    // pushes the pins to every visible window.
    void pinFolder(const std::string& path);
    void unpinFolder(const std::string& path);
    // Every visible review window hears the pins; a welcome tab is reloaded
    // with a fresh welcome page, which carries them.
    void refreshPinnedEverywhere();
    // Opens the pinned folder, or tells the person it has gone (and keeps it).
    void openPinnedItem(const std::string& path);
    // The front document window: the key tab's, else the last visible one.
    std::shared_ptr<ReviewWC> frontReview() const;
    // The folder of the front document window: its folder under review, or
    // the folder of its document; none for a welcome tab or no window.
    std::optional<std::string> currentLibraryRoot() const;
    void pinCurrentFolder();
    void unpinCurrentFolder();
    // Installs the handlers of the history, library and pin page commands.
    void attachHistoryVerbs();
    // Installs the handlers of the default-application offer's page commands
    // (AppDelegateDefaults.cpp).
    void attachDefaultVerbs();
    // The default-application claims' view of the delegate: the desktop's
    // defaults, the pages that hear a claim's progress, the panel refresh.
    DefaultAppClaims::Host defaultClaimsHost();

    // Offers the file over `page` in the share popover (AppDelegateShare.cpp):
    // email, copy, show in the file manager. A path with nothing at it only
    // beeps. Main thread.
    // `tab`, when given, is the reader the popover belongs to: it then also
    // offers "Share Online…" and "My Online Shares…".
    void shareFile(const std::string& path, platform::WebView& page, ReviewWC* tab = nullptr);
    // Shares the reader tab's document online through its page, signing in
    // in the browser first when no one is signed in; `from` names where the
    // person asked (counted). Does nothing for a tab that is not a reader.
    void shareOnline(ReviewWC& tab, const std::string& from = "menu", bool settingsFirst = false);
    // The page's list of the person's online shares, in `tab` (any review
    // window); signs in first when needed.
    void myOnlineShares(ReviewWC& tab);

    // ---- Word-processing documents in the desktop's word processor
    // (AppDelegateWord.cpp; the choice of application is WordApp's). Main thread.
    // The extensions of Word documents: "docx", "doc", "rtf", "odt", "dotx", "dot".
    static const std::set<std::string, std::less<>>& wordDocExts();
    // The application a document goes to: its type's default, this
    // program's own entries passed over; none when nothing else takes it.
    static std::optional<platform::DefaultApps::App> wordAppURL(const std::string& path);
    // That application's icon as a PNG data URI, when it has one.
    static std::optional<std::string> wordIconDataURI(const std::string& path);
    // Opens the document there (the tab menu's command): a failed start is
    // told in the front tab's toast, or as a notice without a tab.
    void openInWord(const std::string& path);
    // Lets the review windows record the documents they hand on as opened.
    void attachWordCommands();

    // ---- The history window (AppDelegateHistory.cpp). Main thread.
    // Writes a fresh history page ("recents" or "open") and shows it in the
    // front welcome tab, else in a new tab; a notice and no window when the
    // page template is missing.
    void openHistory(const std::string& mode);
    // Open…: the desktop's file chooser, several files at once; each chosen
    // file opens through the opening routes in a tab of its own. Nothing
    // when cancelled or without file panels. Folders go through pick (Open
    // Folder…, the welcome page's Review a folder…).
    void openConsolidated();
    // Library: hides the visible library window when it is in front, raises
    // it when it is not, and opens one when none is visible.
    void toggleLibrary();

    // ---- The draft timeline (AppDelegateTimeline.cpp). Main thread.
    // The chooser of drafts ("Compare Drafts"): two or more usable drafts
    // open a timeline, one opens as a review run.
    void openDraftTimelinePicker();
    // A timeline tab over the paths that are reader documents; with fewer
    // than two, a review run of the one usable path (or of the first given).
    // The page loads once the engine has answered, with drafts "[]" when it
    // failed or ran out of time.
    void openDraftTimeline(const std::vector<std::string>& paths);
    // QMR_TEST=1 with QMR_TEST_TIMELINE_PATHS ("a:b:..."): opens a timeline
    // of those paths after 1 s and logs how many timeline windows exist 5 s in.
    void startTimelineHarnessIfAsked();

    // ---- The sign-apply harness and the signing commands (AppDelegateSignApply.cpp).
    // Main thread.
    // QMR_TEST=1 with QMR_TEST_SIGNAPPLY ("a.pdf:b.pdf", empty pieces dropped,
    // at least two): opens a sign run over the paths after 1 s, then, after
    // QMR_TEST_SIGNAPPLY_WAIT seconds more (6 when unset or not a number),
    // runs the harness step. Fewer paths only log why.
    void startSignApplyHarnessIfAsked();
    // Fires the key review window's save of every same-form copy from a
    // script and logs the script's answer; logs that there is no run window
    // when there is none.
    void signApplyHarnessStep();
    // The step's script: answers 'no-seam', 'no-placement', 'no-burn-button',
    // 'fired' or 'error: ' with what was thrown.
    static const std::string& signApplyHarnessScript();
    // The Full Disk Access panel's arguments: "--fda", "1" or "0" for whether
    // access is granted, "--icon" and appMarkPNG(); grantFullDiskAccess hands
    // them to the panel opener (kind "fda", no tab).
    std::vector<std::string> fullDiskAccessArgs();
    void grantFullDiskAccess();
    // The application's mark, "quillmar.png" of the resources.
    static std::string appMarkPNG();
    // The signing service's campaigns page in the default browser; nothing
    // when the service is not set up on this computer.
    void openSignatureCampaigns();

    // ---- The signing service's connection and entries (AppDelegateVellrose.cpp).
    // Main thread. Each uses a fresh client with the live environment; its
    // calls run on the user-initiated queue and come back to the main queue,
    // where a delegate that is gone shows nothing. Outcomes are "vellrose"
    // cards; every refusal ends before a request.
    // Asks for a connection code, then a name for this computer, and claims
    // the pairing; a blank code or a cancelled question sends nothing. The
    // Settings panel is reloaded whatever the answer.
    void vellroseConnect();
    // Forgets the pairing here (nothing is sent), reloads Settings, closes
    // the first visible agreements panel and drops every panel that is no
    // longer visible from `panels`.
    void vellroseDisconnect();
    // Downloads one library file into the download folder and opens it in a
    // reader.
    void openAgreementFile(const std::string& id);
    // Archives the front PDF (currentDocPath) into the library under a title
    // the person confirms; not connected offers Settings instead.
    void archiveToVellrose();
    // Opens the send-for-signature window for the front PDF when the
    // connection may send, counting the "vellrose_send" steps on the way.
    void sendForSignature();
    // The name this computer offers as its device name: the pretty host
    // name, else the host name, else "This computer".
    static std::string vellroseDeviceName();

    // ---- Restoring a previous version (AppDelegateRestore.cpp). Main thread.
    // Offers the earlier copies of the window's document to its page's menu,
    // or tells the person there are none.
    void restorePreviousVersion(ReviewWC& window);
    // After the person confirms: banks the document, puts `snap` in its place
    // and reloads every reader showing it, each keeping its view. A failure
    // changes nothing and says so.
    void restoreVersionPick(const std::string& doc, const std::string& snap);
    // A new hidden ".cmpintake-<UUID>.html" page in the working folder, slot
    // "a" filled when a path is given, shown in the key empty tab or a new one
    // titled "Compare Documents".
    void openCompareIntake(const std::optional<std::string>& prefillA);
    // The welcome page in a new tab, tabbed above `host` when one is given.
    void showWelcome(platform::TabWindow* host);
    // "Read a Document": one file, opened as the opening routes open files.
    void pickReaderDoc();
    // The folder chooser of a review run in `mode` (prompt "Review").
    void pick(const std::optional<std::string>& mode) override;
    // "Add" folders (several): they join the key window's folder review and
    // it reloads over all its folders; without a folder review they open as
    // a review of their own. A cancelled chooser changes nothing.
    void addFoldersToReview();
    // The Ask window on a document or folder: a hidden ".ask-<UUID>.html" page
    // of the working folder, filled for the path (askFill) with `question`
    // asked at once when not empty, in the key empty tab or a new one.
    void openAsk(const std::string& path, const std::string& question);
    // "Ask a Document or Folder…": the key reader page turns to its Ask
    // panel; otherwise a chosen document opens in the reader's ask mode, and
    // a folder, table or spreadsheet in the Ask window.
    void pickAskDoc();
    // Gives the review windows these services (from attachReviewWindows).
    void attachReviewRuns();

    // ---- Open-tab record, relaunch restore and closed tabs (AppDelegateOpenTabs.cpp).
    // Main thread. The record is "open-tabs.json" in the support folder (or
    // QMR_OPEN_TABS_PATH when set and not empty); the stack "closed-tabs.json".
    static std::string openTabsPath();
    static std::string closedTabsPath();
    // The build number of this executable, "0" when it has none.
    static std::string currentBuild();
    // "remember_closed_tabs", on unless set to false; read on every use.
    static bool rememberClosedTabs();
    // The keep-windows choice: "NSQuitAlwaysKeepsWindows" in our defaults,
    // off unless set (the desktop has no such setting of its own).
    static bool keepWindows();
    // Sets it; the welcome page offers it (README: "Tabs come back").
    static void setKeepWindows(bool on);
    // The row that reopens a window: none for a window without content, a
    // tool tab, or one whose files are all gone.
    static std::optional<ClosedTab> restorableTab(const ReviewWC& window);
    // The rows of the open review windows: groups front to back, minimised
    // windows last, each group's tabs in bar order with "group" and "selected".
    nlohmann::json openTabRows() const;
    // Writes the record when it changed (always at a clean quit); deletes it
    // when remember_closed_tabs is off. A failed write is logged and the next
    // trigger tries again.
    void writeOpenTabs(bool cleanQuit, bool discard);
    // (Re)starts the 15 s snapshot: each reader's view is captured, then written.
    void startOpenTabsSnapshots();
    // "update", "relaunch" or none. `quitAge` in seconds, none when unknown.
    static std::optional<std::string> openTabsRestoreReason(const std::string& savedBuild,
                                                            const std::string& build, bool cleanQuit,
                                                            std::optional<double> quitAge,
                                                            bool discard, bool keepWindows);
    // The nine fixed cases of the rule, one line each through `print`;
    // true when all pass.
    static bool selftestTabRestore(const std::function<void(const std::string&)>& print);
    // The launch step: restores the recorded windows when the rule says so,
    // after stamping the record so a crash during the restore never repeats it.
    void restoreOpenTabsIfRelaunch();
    void loadClosedTabs();
    void saveClosedTabs();
    // Reopens the newest closed tab whose files all exist; stale entries on
    // the way are dropped. An empty stack beeps.
    void reopenClosedTab();

    // ---- The background-launch hand-back (AppDelegateHandback.cpp). Main thread.
    // Arms once per process, at a launch with VK_BACKGROUND_LAUNCH=1 that
    // found the application inactive: notes what was in front.
    void armBackgroundLaunchHandback();
    // At each activation while armed: keeps the focus here (and disarms) when
    // a person chose us, too long has passed, three hand-backs were done or
    // there is nothing to hand back to; else hands the focus back.
    void backgroundLaunchHandback();
    // Other applications on the display; without it nothing is handed back.
    std::shared_ptr<platform::FrontApps> frontApps;
    std::optional<platform::FrontApp> restoreFrontApp;

    // ---- The update and feedback kits' set-up (AppDelegateKitHooks.cpp).
    // In a test launch updates stay off (a log line says so); otherwise the
    // updater gets its feed key, status line, live-work hook, dialogs, the
    // desktop's in-use readers and the update experience, and starts.
    void setupAutoUpdate();
    // "Check for Updates…" (application and Help menus): a check the person
    // asked for.
    void checkForUpdatesMenu();
    // Help ▸ "Send Feedback…": the feedback window on the idea card.
    void sendFeedbackMI();
    // The application menu's "Software Update" submenu, switches as they read
    // now (built afresh for every menu build).
    std::shared_ptr<const VKMenuItem> updateSubmenuItem() const;
    // The updater's way to quit for an install: an ordinary quit, which the
    // person may refuse; true when the app is quitting.
    bool quitForUpdate();
    // The permission wizard's quit for a background restart: refused (false)
    // while VKPermissionWizard::liveWorkHolds answers true, else the ordinary
    // quit, true only when the application is really ending, so that a quit
    // the person refused leaves the wizard's restart marks cleared.
    void wirePermissionRestartQuit();
    // The update experience with the brand's name and the light palette's
    // accent; no menu of its own (the main menu carries the update items).
    static void adoptUpdateExperience();
    // The feedback kit's product key, the account-token provider (only a
    // token with more than 60 s left), success tracking on; records stay off
    // in a test launch and without the deployment's ingest key.
    void setupFeedback();
    // The update feed key of a bundle identifier: the family table's value,
    // else the text after the last ".".
    static std::string updateFeedKeyFor(const std::string& bundleIdentifier);
    // The feedback product key: the family table's value, else "".
    static std::string feedbackProductKey(const std::string& bundleIdentifier);
    // "feedback_ingest_key" of the resources' deployment.json when it is 40
    // lowercase hexadecimal digits; none otherwise.
    static std::optional<std::string> feedbackIngestKey();
    std::string updateFeedKey;
    std::optional<std::string> ingestKey;
    // Lives as long as this delegate: the updater's status handler holds it
    // weakly and drops what arrives after the delegate is gone.
    std::shared_ptr<AppDelegate*> updateHooksOwner_;
    std::shared_ptr<AppDelegate*> restartQuitOwner_;
    bool terminating_ = false;

    // The steps run so far, in order.
    std::vector<Step> steps() const;


    // The menus' Compress PDF…: the Compress window for the key review
    // window's document when it is a reader showing a PDF; nothing otherwise.
    void shrinkCurrentDoc();

    // ---- Cross-document links (AppDelegateLinks.cpp). Main thread. Reader
    // windows are the reader tabs of `windows` that have a window; a reader's
    // document is its first source path.
    // The first end while link mode is on; none at launch and after a link
    // is finished or cancelled. Not tied to a window.
    std::optional<nlohmann::json> pendingLinkEndpoint;
    // The link end to show once its document asks for its links; at most one.
    std::optional<LinkFocus> pendingLinkFocus;
    // Link mode on with `endpoint` as the first end, in every reader window.
    void beginLink(const nlohmann::json& endpoint);
    // Finishes the pending link at `endpoint` (begins one when none is
    // pending). A links.json that cannot be written keeps link mode and the
    // readers hear that the link was not saved.
    void finishLink(const nlohmann::json& endpoint);
    void cancelLink();
    // Follows the link `web` exposes in "__qmrLinkJump": a visible reader of
    // its document comes to the front and shows the end; otherwise the
    // document opens at the end's page and shows it once it asks for links.
    void handleLinkJump(platform::WebView& web);
    // Shows both ends of the link with the "id" item of `url`, "a" then "b",
    // each as handleLinkJump does. Only the last opened end keeps its focus.
    void handleLinkOpenPair(const std::string& url);
    // The pending focus when it is for `path` (compared as text), which it
    // then stops being; none otherwise.
    std::optional<LinkFocus> takeLinkFocus(const std::string& path);
    // Installs the handlers of the link page commands.
    void attachLinkVerbs();

    // ---- The application's panels (AppDelegatePanels.cpp). Main thread.
    // Fronts a visible panel of `kind` (its page shows `tab` when the tab is
    // letters only) or writes a fresh page with the panel script and opens it
    // once the script is done. Nothing opens when the script fails.
    void openPanel(const std::string& kind, const std::vector<std::string>& extraArgs,
                   const std::optional<std::string>& tab);
    // Settings…: closes a visible Settings panel, else opens one.
    void showSettings();
    // Night Schedule…: Settings at its appearance tab.
    void showNightSettings();
    void showHelp();
    void showAbout();
    // The agreements panel, always rebuilt; with the signing service's action
    // items (fetched off the main thread) when it is connected.
    void openAgreements();
    // Closes a visible Settings panel and opens a fresh one; else nothing.
    void reloadSettingsPanelIfOpen();
    void evaluateInPanels(const std::string& kind, const std::string& script);
    // "fdaopen": this computer has no such grant to wait for, so the watch's
    // first tick reports it to the panel.
    void watchForFDA(PanelWC& panel);
    // Edit Configuration File…: the desktop's default application for JSON
    // (else plain text) when it is not this one, else the file manager shows
    // the file. A missing file is written with the defaults first.
    void editConfig();
    // The fifteen flag and value pairs of the Settings page, in order.
    std::vector<std::string> settingsPanelArguments();
    // The Settings page's status documents (compact JSON; "{}" or "[]").
    static std::string mcpStatusJSON();
    static std::string vellroseStatusJSON();
    static std::string feedbackRewardsJSON();
    static std::string ttsVoiceOptionsJSON();
    // The library sync status with the pair code blanked: the code never goes
    // on a command line or into a page.
    static std::string syncStatusForPanel();
    PanelOpener& panelOpener();

    // ---- The menus' view of the delegate, as AppServices (AppDelegateMenus.cpp).
    // Main thread. The application's side of the menus' own commands goes
    // to the services.
    const std::vector<std::shared_ptr<ReviewWC>> &reviewWindows() const override { return windows; }
    void rebuildMenu() override;
    void showNotice(const std::string &title, const std::string &body,
                    const std::string &id) override;
    void openReviewDirect(const std::vector<std::string> &paths,
                          const std::optional<std::string> &mode) override;
    // What a build of the menus reads: the configuration, the brand, the
    // recent items, the pins, the library root, the open review windows.
    menubar::MenuInputs menuInputs() const override;
    // What validation reads about the key review window, the closed tabs,
    // the account (as of the last refreshMenuAccount) and the pins.
    menubar::MenuState menuState() const override;
    // Reads the account's state for the menus (the secret store: not on
    // every key press, so only at launch and when the account changes).
    void refreshMenuAccount();
    // The account item and the Settings panel's account row: with a valid
    // token signs out (and forgets the account's library link), else signs
    // in in the browser; either way says how it went in the key review
    // window, and shows nothing without one (AppDelegateAccountActions.cpp).
    void signOutAccount();
    // The Settings panel's library rows. Each asks before it changes
    // anything, reports in the key review window or on the "account-library"
    // card, and reloads a visible Settings panel. Main thread; the network
    // answers come back on the main queue and find the delegate gone safely.
    // Adopts the code another device published in the pairing beacon (kept
    // in the secret store) and reconciles at once; nothing without a
    // published code or when it is already this computer's.
    void joinAccountLibrary();
    // Makes this computer's code the beacon's (over another device's) and
    // the account's library; nothing without a code of this computer.
    void publishThisLibrary();
    void removeLibraryFromAccount();
    // Without a valid token fails at once, with no request.
    void addLibraryToAccount();
    // The settings panel's shortcut change: a non-empty combination stored
    // under the id in "shortcuts", an empty one removes it; then the menu is
    // rebuilt. Nothing is validated.
    void setShortcut(const std::string& id, const std::string& combination);
    // Runs a delegate command of the menus, with the item's payload; false
    // for a command the delegate does not run.
    bool runMenuCommand(const std::string &action,
                        const std::optional<std::string> &payload) override;
    // The applications that open `path`, the desktop's default first.
    std::vector<menubar::OpenWithChoice> openWithChoices(const std::string &path) const override;
    // The key review window: the key tab's, else the main tab's; none.
    std::shared_ptr<ReviewWC> keyReviewWC() const override;
    // The status item's Dock part: the key review window, else the last
    // visible one, and its document when it is an existing file.
    std::shared_ptr<ReviewWC> frontReviewWC() const override;
    std::optional<std::string> frontDocPath() const override;
    // The first source path of the key review window when it is an existing
    // file (not a folder).
    std::optional<std::string> currentDocPath() const;
    // The pages of the review windows, in window order (what the account's
    // pushes reach).
    std::vector<std::shared_ptr<platform::WebView>> reviewWebViews() const;

    // Shell state (main thread).
    std::vector<std::shared_ptr<ReviewWC>> windows;
    std::vector<std::shared_ptr<PanelWC>> panels;
    std::vector<ClosedTab> closedTabs; // oldest first
    bool didOpen = false;        // only ever goes from false to true
    bool agentIsOpening = false; // opens by the agent bridge are not counted
    bool quitDiscardsWindows = false;
    std::optional<platform::WallTime> choseUsAt;
    std::string lastOpenTabsJSON;
    bool restoringOpenTabs = false;
    bool openTabsWritePending = false;
    bool openTabsLaunchRead = false;
    std::optional<platform::WallTime> backgroundRestoreAt;
    std::string backgroundFrontSeen;
    std::optional<platform::WallTime> backgroundLaunchAt;
    long long focusHandbacks = 0;
    bool backgroundRestoreRan = false;
    bool tookTheMove = false; // the reconnect window took this launch over
    platform::Timer openTabsTimer;

    // ---- The permission kit's side (AppDelegatePermissions.cpp). Main thread.
    // The kit's loss-mark callback: the status item's dot and tooltip for
    // `lost` (the ids lost now, possibly none).
    void showPermissionLossMark(const std::set<std::string>& lost);
    // Starts, or restarts, the 3 s timer of the kit's stale recheck.
    void startPermissionRecheck();
    // On the first launch only: sets "didFirstLaunch", then offers the
    // full-disk-access panel 1.2 s later when that access is missing (never
    // on this desktop, which has no such grant).
    void maybeFirstRunFDA();
    PermissionLossMark permissionLossMark;
    platform::Timer permissionRecheck;
    static constexpr const char* didFirstLaunchKey = "didFirstLaunch";

    ShellServices& services() { return *services_; }
    // The account as the menus last read it.
    menubar::MenuState menuAccount;

    // The defaults key of the privacy-notice version shown once per user.
    static constexpr const char* privacyNoteKey = "qmrPrivacyNote20261009";

private:
    void record(const std::string& name);
    void openWelcomeWindow();
    void permissionWizardStep();
    void welcomeStep();
    void scheduleAfter(double seconds, std::function<void(AppDelegate&)> step);
    void atNextActivation(std::function<void(AppDelegate&)> step);
    void privacyNoticeStep();
    void pairingBeaconStep();

    platform::Application& app_;
    std::shared_ptr<ShellServices> services_;
    std::shared_ptr<ShellPanelCommands> panelCommands_;
    std::unique_ptr<PanelOpener> panelOpener_;
    platform::MonoTime launchedAt_{};
    mutable std::mutex stepsMutex_;
    std::vector<Step> steps_;
};
