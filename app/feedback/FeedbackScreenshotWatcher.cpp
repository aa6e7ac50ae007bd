/*
 * Watches for new screenshot files and works out whether the owner was in front when each was
 * taken. The one-second poll and each landed still image both go through lookThen(), which reads
 * the process table on a global queue and hands the answer to apply() on the main queue. apply()
 * turns it into the helper and focus state, and decide() judges the file by that state straight
 * afterwards. fire() is the single way out, reached from decide() or, for a capture waiting for
 * the focus, from a later apply().
 */
#include "app/feedback/FeedbackScreenshotWatcher.h"

#include "app/feedback/FeedbackConfig.h"
#include "platform/Paths.h"
#include "platform/ProcessTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string_view>

namespace fs = std::filesystem;
using platform::WallTime;

namespace {

// Compared whole with the executable's file name, so an entry must be that exact name, without a
// path.
constexpr std::array<std::string_view, 4> kScreenshotPrograms = {
    "gnome-screenshot", "spectacle", "flameshot", "xfce4-screenshooter"};

bool hasMagic(std::string_view bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && bytes.substr(0, magic.size()) == magic;
}

} // namespace

FeedbackScreenshotWatcher::FeedbackScreenshotWatcher() = default;

// Replaces the default helper and folder probes too, unless the caller's Probes keeps them.
FeedbackScreenshotWatcher::FeedbackScreenshotWatcher(Probes probes) : probes_(std::move(probes)) {}

// The watch and the timer both call back into this object, so they stop before its members go. A
// scan still out is handled by life_ instead.
FeedbackScreenshotWatcher::~FeedbackScreenshotWatcher() {
    watch_.reset();
    poll_.cancel();
}

void FeedbackScreenshotWatcher::start() {
    if (started_)
        return;
    started_ = true;
    // These baselines come before the first scan, so its apply() can notice a loss of focus since
    // start() and does not report an application that was already in front.
    wasActive_ = ownerIsActive();
    if (probes_.frontmostPid)
        lastFront_ = probes_.frontmostPid();
    ensureWatching();
    look();
    poll_ =
        platform::Dispatch::repeating(platform::Dispatch::main(), pollInterval, [this] { look(); });
}

bool FeedbackScreenshotWatcher::ownerIsActive() const {
    if (!ownerPID)
        return probes_.appIsActive && probes_.appIsActive();
    auto front = probes_.frontmostPid ? probes_.frontmostPid() : std::nullopt;
    return front && *front == *ownerPID;
}

void FeedbackScreenshotWatcher::look() {
    // A poll while a scan is still out waits for the next one.
    if (scansOut_ == 0)
        lookThen(nullptr);
}

// Every scan passes through here. The probe is copied because the worker must not touch members
// that belong to the main thread.
void FeedbackScreenshotWatcher::lookThen(std::function<void()> then) {
    ++scansOut_;
    const unsigned long long number = ++scansAsked_;
    std::weak_ptr<int> life = life_;
    auto probe = probes_.helperProcesses;
    // A global queue of the dispatcher of the moment; two scans may overlap,
    // so an answer older than one already applied only releases its caller.
    platform::Dispatch::global(platform::QoS::Utility)
        ->async([this, life, probe, number, then = std::move(then)]() mutable {
            std::vector<long> helpers = probe ? probe() : std::vector<long>{};
            platform::Dispatch::main()->async(
                [this, life, number, helpers = std::move(helpers), then = std::move(then)] {
                    // Checked before any member is used: once the watcher is destroyed, `this`
                    // dangles and the answer is dropped along with its `then`.
                    if (!life.lock())
                        return;
                    --scansOut_;
                    // If scan 2 answers before scan 1, scansApplied_ is already 2 and scan 1's
                    // older list is skipped. Its `then` still runs, on the newer state.
                    if (number > scansApplied_) {
                        scansApplied_ = number;
                        apply(helpers);
                    }
                    if (then)
                        then();
                });
        });
}

// Compares this look with the previous one, so wasActive_ and lastFront_ may be overwritten only
// after their last use here.
void FeedbackScreenshotWatcher::apply(const std::vector<long> &helpers) {
    const bool activeNow = ownerIsActive();
    if (ownerPID && probes_.frontmostPid) {
        auto front = probes_.frontmostPid();
        // The comparison with lastFront_ keeps an application that stays in front from being
        // reported again at each poll.
        if (front && front != lastFront_ && *front != *ownerPID && onOwnerResigned)
            onOwnerResigned();
        lastFront_ = front;
    }
    const auto now = platform::Dispatch::clock().now();
    const auto shellLimit = platform::seconds(shellInterfaceSeconds);
    if (!ownerPID) {
        // The interface opens only on the change from active to inactive. Once the 30 s have reset
        // shellSince_, it stays empty until the application has been active and loses the focus
        // again.
        if (wasActive_ && !activeNow)
            shellSince_ = now;
        else if (activeNow || (shellSince_ && now - *shellSince_ > shellLimit))
            shellSince_.reset();
    }

    const std::set<long> seen(helpers.begin(), helpers.end());
    if (!standing_) {
        standing_ = seen;
    } else {
        // Ids that have vanished are forgotten, so a resident program that quits and is started
        // again counts as a new helper.
        std::erase_if(*standing_, [&](long pid) { return !seen.contains(pid); });
        std::erase_if(helpers_, [&](const auto &entry) { return !seen.contains(entry.first); });
        // try_emplace keeps the time of the first sighting. Renewing it at each look would stop a
        // helper from ever passing the 30 s limit.
        for (long pid : seen)
            if (!standing_->contains(pid))
                helpers_.try_emplace(pid, now);
    }
    // A helper that stays past the limit is resident; its start was no capture.
    processHelper_ = std::any_of(helpers_.begin(), helpers_.end(), [&](const auto &entry) {
        return now - entry.second <= shellLimit;
    });

    const bool running = shellSince_.has_value() || processHelper_;
    // Only changes matter here: the verdict is fixed when a helper appears and kept while it runs,
    // whatever the focus does meanwhile.
    if (running != helperRunning_) {
        helperRunning_ = running;
        // Seen up to a poll late: the owner counts as in front when it was at
        // the previous look (the helper usually takes the focus at once).
        if (running)
            activeWhenHelperAppeared_ = activeNow || wasActive_;
        else
            helperGoneAt_ = now;
    }
    wasActive_ = activeNow;

    // The age is tested first, so a focus that returns after 2 s fires the waiting capture, while
    // one that returns after 4 s drops it.
    if (pendingShot_) {
        if (now - *pendingShot_ > platform::seconds(helperGraceSeconds))
            pendingShot_.reset();
        else if (activeNow) {
            pendingShot_.reset();
            fire();
        }
    }
    // The folder may not exist at start(), so each look tries again until a watch is made. Without
    // start(), no watch is set up.
    if (started_)
        ensureWatching();
}

// Uses the stored verdict while a helper runs and for 3 s afterwards; otherwise the present focus
// decides.
bool FeedbackScreenshotWatcher::capturedWhileActive() const {
    if (helperRunning_)
        return activeWhenHelperAppeared_;
    if (helperGoneAt_ &&
        platform::Dispatch::clock().now() - *helperGoneAt_ < platform::seconds(helperGraceSeconds))
        return activeWhenHelperAppeared_;
    return ownerIsActive();
}

void FeedbackScreenshotWatcher::ensureWatching() {
    if (watch_ || !probes_.folder)
        return;
    const fs::path folder = probes_.folder();
    watch_ = platform::FileWatcher::watchFiles(
        folder.string(), [this](const std::string &path) { fileLanded(path); });
    if (watch_) {
        // On an error canonical() returns an empty path, and decide() then resolves the folder
        // itself.
        std::error_code error;
        watchedFolder_ = fs::canonical(folder, error);
    }
}

void FeedbackScreenshotWatcher::fileLanded(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if (!isStillImage(path))
        return;
    // Read before the scan is queued; its age is measured later, in decide(), when the scan has
    // answered.
    const auto created = creationTime(path);
    lookThen([this, path, created] { decide(path, created); });
}

void FeedbackScreenshotWatcher::decide(const std::string &path,
                                       std::optional<platform::WallTime> created) {
    if (!capturedWhileActive())
        return;
    fs::path folder = watchedFolder_;
    if (folder.empty() && probes_.folder) {
        std::error_code error;
        folder = fs::weakly_canonical(probes_.folder(), error);
    }
    if (!isFreshScreenshot(path, created, folder, platform::Dispatch::clock().wallNow()))
        return;
    // Only the shell's interface stands for the helper and the focus is still
    // away: ours if the focus comes back as the interface closes. (When it
    // came back just now, the capture was that interface's.)
    const auto now = platform::Dispatch::clock().now();
    const bool justBack =
        helperGoneAt_ && now - *helperGoneAt_ < platform::seconds(helperGraceSeconds);
    // With a known helper process running, or with an external owner, for which shellSince_ is
    // never set, the capture is reported without waiting.
    if (shellSince_ && !processHelper_ && !justBack && !ownerIsActive()) {
        pendingShot_ = now;
        return;
    }
    fire();
}

void FeedbackScreenshotWatcher::fire() {
    const auto now = platform::Dispatch::clock().now();
    if (lastFired_ && now - *lastFired_ <= platform::seconds(debounceSeconds))
        return;
    // Set before the pause check, so an offer held back also starts the 4 s and a burst of files
    // logs one line.
    lastFired_ = now;
    if (auto paused = Feedback::screenshotOffersPaused.get()) {
        if (auto reason = paused()) {
            Feedback::log("screenshot detected (file), offer paused: " + *reason);
            return;
        }
    }
    Feedback::log("screenshot detected (file)");
    if (onScreenshot)
        onScreenshot();
}

std::vector<long> FeedbackScreenshotWatcher::runningHelpers() {
    std::vector<long> found;
    auto pids = platform::ProcessTable::pids();
    if (!pids)
        return found;
    for (int pid : *pids) {
        auto program = platform::ProcessTable::executable(pid);
        if (!program)
            continue;
        const std::string name = fs::path(*program).filename().string();
        for (auto helper : kScreenshotPrograms)
            if (name == helper)
                found.push_back(pid);
    }
    return found;
}

fs::path FeedbackScreenshotWatcher::screenshotFolder() {
    return (platform::Paths::picturesDir() / "Screenshots").lexically_normal();
}

// The parent is compared by its spelling alone, without resolving links, and files in subfolders
// fail. A file dated 1 s ahead or 14 s ago passes; one 16 s old does not.
bool FeedbackScreenshotWatcher::isFreshScreenshot(const std::optional<std::string> &path,
                                                  std::optional<WallTime> created,
                                                  const fs::path &folder, WallTime now) {
    if (!path || !created)
        return false;
    if (fs::path(*path).lexically_normal().parent_path() != folder.lexically_normal())
        return false;
    const auto age = now - *created;
    return age >= std::chrono::seconds(-2) &&
           age <= std::chrono::seconds(static_cast<int>(freshFileSeconds));
}

bool FeedbackScreenshotWatcher::isStillImage(const std::string &path) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from hanging on a pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char head[16] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n <= 0)
        return false;
    // The view covers only the bytes read, so a short file fails the size checks instead of
    // matching on the zero filling.
    const std::string_view bytes(head, static_cast<size_t>(n));
    using namespace std::string_view_literals;
    // The sv suffix matters for the TIFF marks: it keeps their embedded zero byte, where a plain C
    // string would end.
    if (hasMagic(bytes, "\x89PNG\r\n\x1a\n"sv) || hasMagic(bytes, "\xff\xd8\xff"sv) ||
        hasMagic(bytes, "GIF87a"sv) || hasMagic(bytes, "GIF89a"sv) || hasMagic(bytes, "BM"sv) ||
        hasMagic(bytes, "II*\0"sv) || hasMagic(bytes, "MM\0*"sv))
        return true;
    // RIFF also holds sound and video, so the form name at byte 8 has to be checked.
    if (bytes.size() >= 12 && hasMagic(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv)
        return true;
    // ISO media: stills only by their brand (videos share the box layout).
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp"sv) {
        const auto brand = bytes.substr(8, 4);
        return brand == "avif"sv || brand == "heic"sv || brand == "heix"sv || brand == "mif1"sv;
    }
    return false;
}

std::optional<WallTime> FeedbackScreenshotWatcher::creationTime(const std::string &path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0)
        return std::nullopt;
    // stx_mask tells which fields were filled in; not every filesystem records a birth time.
    const auto &t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}
