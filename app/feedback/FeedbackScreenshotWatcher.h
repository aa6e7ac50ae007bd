#pragma once
// Notices that the person has just taken a still screenshot while the owner
// (this application, or another process in the external host mode) was in
// front, and then calls onScreenshot once.
//
// Screenshots are files that land in "Screenshots" of the pictures folder,
// where the desktop saves them; the folder is watched once it exists. Only
// regular files directly in it count (never a link or a folder), only stills
// (an image by its first bytes, so a screen recording never counts) and only
// files created between 2 s ahead of and 15 s before the moment they land.
//
// Pressing the screenshot keys takes the focus away from the owner, so the
// owner's activity is judged as it was when the screenshot helper appeared,
// until 3 s after the helper has gone. The helper is a screenshot program
// whose process started while the watch ran; one that already ran at start()
// or has run for more than 30 s is a resident one (a tray daemon) and tells
// nothing about a capture: its own capture window takes the focus like the
// shell's interface does. The desktop shell's own screenshot interface has no
// process and is seen as this application's loss of activation: it "appears"
// when the application stops being active and is "gone" when it becomes
// active again, or at the latest 30 s after it appeared. A capture that lands
// while the focus is still away counts only when the focus comes back to the
// owner within 3 s (the interface closing); focus that went to another
// application never comes back, and that application's screenshots are not
// ours. Helper and activity are looked at once a second and again when a file
// lands; the process table is read on a global queue, never on the main
// thread.
//
// Offers are at most one every 4 s; Feedback::screenshotOffersPaused, when it
// gives a reason, holds one back (logged). Main thread only; start() once, the
// watch lasts until the watcher is destroyed.
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/FileWatcher.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class FeedbackScreenshotWatcher {
public:
    static constexpr double freshFileSeconds = 15;
    // Offers closer together than this are one offer.
    static constexpr double debounceSeconds = 4;
    // How long after the helper has gone its verdict still holds.
    static constexpr double helperGraceSeconds = 3;
    static constexpr platform::Duration pollInterval = platform::seconds(1);
    // How long a loss of activation stands for the shell's screenshot interface.
    static constexpr double shellInterfaceSeconds = 30;

    // What the watcher asks of the desktop. Unset probes answer false / none;
    // the defaults of helperProcesses and folder are the real ones.
    struct Probes {
        // Whether this application is active.
        std::function<bool()> appIsActive;
        // The process of the frontmost application; none when unknown (Wayland).
        std::function<std::optional<long>()> frontmostPid;
        // The ids of the running screenshot programs; called off the main thread.
        std::function<std::vector<long>()> helperProcesses =
            &FeedbackScreenshotWatcher::runningHelpers;
        std::function<std::filesystem::path()> folder =
            &FeedbackScreenshotWatcher::screenshotFolder;
    };

    // The real helper and folder probes; no activity until setProbes().
    FeedbackScreenshotWatcher();
    explicit FeedbackScreenshotWatcher(Probes probes);
    ~FeedbackScreenshotWatcher();
    FeedbackScreenshotWatcher(const FeedbackScreenshotWatcher &) = delete;
    FeedbackScreenshotWatcher &operator=(const FeedbackScreenshotWatcher &) = delete;

    // Called for a qualifying screenshot.
    std::function<void()> onScreenshot;
    // None: the owner is this process. Set before start() by the host mode.
    std::optional<long> ownerPID;
    // With an ownerPID: called when another application comes to the front.
    std::function<void()> onOwnerResigned;

    // Replaces the probes; before start().
    void setProbes(Probes probes) { probes_ = std::move(probes); }
    // Begins watching; repeated calls do nothing.
    void start();
    bool started() const { return started_; }
    // With no ownerPID, whether this application is active; with one, whether
    // the frontmost application is that process (false when unknown).
    bool ownerIsActive() const;
    // Takes a look at the helpers and at the owner's activity: the process
    // table is read on a global queue and the verdict is updated on the
    // main queue when it answers. The watch's own poll calls it; the
    // application may call it on activation changes.
    void look();
    // A file the folder watch named; decided after a fresh look. Public so the
    // decision can be driven without the watch.
    void fileLanded(const std::string &path);

    // The processes of the screenshot programs we know (gnome-screenshot,
    // spectacle, flameshot, xfce4-screenshooter), from /proc. Any thread.
    static std::vector<long> runningHelpers();
    // "Screenshots" in the XDG pictures folder.
    static std::filesystem::path screenshotFolder();
    // False when path or created is missing or the path's parent differs
    // from folder; else whether now − created lies in −2…15 s.
    static bool isFreshScreenshot(const std::optional<std::string> &path,
                                  std::optional<platform::WallTime> created,
                                  const std::filesystem::path &folder, platform::WallTime now);
    // Whether the file starts like a still image (PNG, JPEG, GIF, WebP, BMP,
    // TIFF, AVIF, HEIF). Never follows a link.
    static bool isStillImage(const std::string &path);
    // Birth time from statx, else the modification time; none when the file
    // cannot be looked at. Never follows a link.
    static std::optional<platform::WallTime> creationTime(const std::string &path);

private:
    void lookThen(std::function<void()> then);
    void apply(const std::vector<long> &helpers);
    void decide(const std::string &path, std::optional<platform::WallTime> created);
    bool capturedWhileActive() const;
    void ensureWatching();
    void fire();

    Probes probes_;
    bool started_ = false;
    // Gone with the watcher, so an answer from a scan finds nobody.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    int scansOut_ = 0;
    unsigned long long scansAsked_ = 0;
    unsigned long long scansApplied_ = 0;
    // Helper processes running when the watch first looked: residents.
    std::optional<std::set<long>> standing_;
    // Helper processes seen to start, and when.
    std::map<long, platform::MonoTime> helpers_;
    bool processHelper_ = false;
    bool helperRunning_ = false;
    // When a capture landed while the focus was away with the shell's
    // interface: it counts if the focus comes back soon.
    std::optional<platform::MonoTime> pendingShot_;
    // Since when the shell's own screenshot interface, seen as our loss of
    // activation, counts as open.
    std::optional<platform::MonoTime> shellSince_;
    bool wasActive_ = false;
    std::optional<long> lastFront_;
    std::optional<platform::MonoTime> helperGoneAt_;
    bool activeWhenHelperAppeared_ = false;
    std::optional<platform::MonoTime> lastFired_;
    std::filesystem::path watchedFolder_;
    platform::Timer poll_;
    // Last member: stopped first, so no file call outlives the rest.
    std::unique_ptr<platform::FileWatcher> watch_;
};
