/*
 * Holds what the updater's parts share: settings, the hooks the application assigns, queues, the
 * log and small helpers for text and processes. A settings write is followed by a policy notice on
 * the main queue; status and alert texts hop there too, while log lines are appended on a serial
 * queue of their own. The live-work hook and its flags share one mutex, and the log path has
 * another. The install decisions are pure functions of the switches passed to them.
 */
#include "app/update/VKUpdate.h"

#include "app/support/CaptureDefaults.h"

#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SystemLog.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace VKUpdate {

namespace fs = std::filesystem;

// An unreadable file, broken JSON, a missing or non-text entry and an address that is not https
// all give the same empty string.
std::string feedBaseFromDeployment(const fs::path &resourcesDir) {
    auto text = platform::FileIO::read(resourcesDir / "deployment.json", 64 * 1024);
    if (!text)
        return {};
    // The last argument turns exceptions off: broken text yields a discarded value, which is no
    // object and so fails the next test.
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("update_feed") || !json["update_feed"].is_string())
        return {};
    std::string base = json["update_feed"].get<std::string>();
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    if (base.rfind("https://", 0) != 0 || base.size() <= std::string("https://").size())
        return {};
    return base;
}

std::string feedBase;
std::string appKey;
std::string teamID;
double checkInterval = 21600;
double dueEvery = 900;
double feedTimeout = 20;
double confirmWait = 300;
std::optional<fs::path> targetBundlePath;
std::optional<int> targetPID;
fs::path osReleasePath = "/etc/os-release";

platform::Defaults &defaults() {
    return captureAwareDefaults();
}

namespace {

// Absent reads true; anything stored goes through the store's Bool reading.
bool updateSwitchOn(const char *key) {
    if (!defaults().get(key))
        return true;
    return defaults().boolValue(key, false);
}

void onPolicyChange() {
    // The hook is looked up when the step runs, not when it is queued, so a handler assigned in
    // between is the one called.
    platform::Dispatch::main()->async([] {
        if (onPolicyChanged)
            onPolicyChanged();
    });
}

void writeUpdateSwitch(const char *key, bool on) {
    // Stored before the notice is queued, so a handler that reads the switch finds the new value.
    defaults().set(key, on);
    onPolicyChange();
}

std::mutex &liveWorkHookMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out the hook itself without locking; callers hold liveWorkHookMutex() while they touch it.
// Until one is assigned, the answer is false and nothing holds an install back.
std::function<bool()> &mustNotInstallNowHook() {
    static std::function<bool()> hook = [] { return false; };
    return hook;
}

// Both flags are guarded by liveWorkHookMutex(). The second tells an application that answered
// false from one that never answered.
bool liveWorkHoldsNone = false;
bool liveWorkWasDeclared = false;

// Empty means no override. Guarded by logPathMutex().
fs::path &logPathOverride() {
    static fs::path path;
    return path;
}

std::mutex &logPathMutex() {
    static std::mutex mutex;
    return mutex;
}

// The file is opened for each line and created when absent, so it may be moved away between lines.
// A failure is dropped silently: logging must not stop an update.
void appendLogLine(const fs::path &path, const std::string &line) {
    platform::Paths::makePrivateFolder(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                    platform::Paths::kPrivateFileMode);
    if (fd < 0)
        return;
    const char *data = line.data();
    size_t left = line.size();
    // A write may take less than asked: if 50 of 80 bytes go out, the next turn sends the other
    // 30. An interrupted call is repeated; another error gives up the rest of the line.
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

std::string updateLocalTime(const char *format) {
    std::time_t now = std::chrono::system_clock::to_time_t(platform::Dispatch::clock().wallNow());
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[64];
    // strftime answers 0 when the text does not fit the buffer, which gives an empty string.
    size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

// The lead byte tells how many continuation bytes must follow. For E2 80 A6, E2 asks for two, both
// carry the top bits 10, and the index moves on by three; a text that ends after E2 80 fails, as
// does a continuation byte in lead position. Empty text passes.
bool updateValidUtf8(const std::string &text) {
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        if (c >= 0x80) {
            if ((c >> 5) == 0x6)
                extra = 1;
            else if ((c >> 4) == 0xE)
                extra = 2;
            else if ((c >> 3) == 0x1E)
                extra = 3;
            else
                return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            // The length test comes first, so a sequence cut off at the end is never read past.
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

} // namespace

bool autoCheck() {
    return updateSwitchOn(kAutoCheck);
}
void setAutoCheck(bool on) {
    writeUpdateSwitch(kAutoCheck, on);
}
bool autoDownload() {
    return updateSwitchOn(kAutoDownload);
}
void setAutoDownload(bool on) {
    writeUpdateSwitch(kAutoDownload, on);
}
bool autoInstall() {
    return updateSwitchOn(kAutoInstall);
}
void setAutoInstall(bool on) {
    writeUpdateSwitch(kAutoInstall, on);
}
bool silentWhenActive() {
    // Absent reads false here, unlike the three switches above: silent installs have to be turned
    // on.
    return defaults().boolValue(kSilentWhenActive, false);
}
void setSilentWhenActive(bool on) {
    writeUpdateSwitch(kSilentWhenActive, on);
}

bool fullyAutomatic() {
    return autoCheck() && autoDownload() && autoInstall();
}

void setFullyAutomatic(bool on) {
    // Three writes queue three policy notices. When called on the main thread, all three values
    // are stored before the first notice runs.
    writeUpdateSwitch(kAutoCheck, on);
    writeUpdateSwitch(kAutoDownload, on);
    writeUpdateSwitch(kAutoInstall, on);
}

bool installsWithoutAsking() {
    return silentWhenActive() && autoInstall();
}

std::optional<double> lastCheckDate() {
    // Zero stands for no check so far, so an absent entry and a stored 0 both give none.
    double last = defaults().doubleValue(kLastCheck, 0);
    if (last > 0)
        return last;
    return std::nullopt;
}

bool asksBeforeInstall(bool interactive, bool silent, bool autoInstall) {
    // Silent alone does not skip the question: interactive and silent with autoInstall off still
    // asks.
    return interactive && !(silent && autoInstall);
}

bool relaunchesInFront(bool interactive, bool silent, bool autoInstall) {
    return asksBeforeInstall(interactive, silent, autoInstall);
}

bool announcesHeldUpdate(bool silent, bool autoInstall) {
    return !(silent && autoInstall);
}

bool liveWorkGateApplies(bool interactive, bool silent, bool autoInstall) {
    // The exact negation of asksBeforeInstall: the gate applies whenever no question is asked.
    // Change the two together.
    return !interactive || (silent && autoInstall);
}

std::function<bool()> autoEnabled = [] { return autoCheck(); };
std::function<void(const std::string &)> onStatus = [](const std::string &) {};
std::function<void(const std::string &)> onPendingUpdate = [](const std::string &) {};
std::function<void()> onPolicyChanged = [] {};
std::function<void(const std::string &)> onJustUpdated = [](const std::string &) {};
std::function<void(const std::string &)> onNewerBuildInstalled = [](const std::string &) {};
// Empty by default; alert() then writes to the system log instead.
std::function<void(const std::string &, const std::string &)> presentNotice;
std::function<bool(const std::string &, const std::string &, const std::string &,
                   const std::string &)>
    presentConfirm;
std::function<bool()> shouldDeferInstall = [] { return false; };

void setMustNotInstallNow(std::function<bool()> hook) {
    std::lock_guard lock(liveWorkHookMutex());
    mustNotInstallNowHook() = std::move(hook);
    liveWorkWasDeclared = true;
}

bool mustNotInstallNow() {
    std::function<bool()> hook;
    {
        // Copied under the lock but called after it is released: the hook may take locks of its
        // own, and one that assigned a new hook would deadlock on this mutex.
        std::lock_guard lock(liveWorkHookMutex());
        hook = mustNotInstallNowHook();
    }
    return hook ? hook() : false;
}

// Passing false counts as a declaration too.
void setHoldsNoLiveWork(bool holdsNone) {
    std::lock_guard lock(liveWorkHookMutex());
    liveWorkHoldsNone = holdsNone;
    liveWorkWasDeclared = true;
}

bool holdsNoLiveWork() {
    std::lock_guard lock(liveWorkHookMutex());
    return liveWorkHoldsNone;
}

bool liveWorkDeclared() {
    std::lock_guard lock(liveWorkHookMutex());
    return liveWorkWasDeclared;
}

namespace {

// One serial queue per dispatcher: the application installs its dispatcher
// once; a test that installs a fresh one gets fresh queues with it.
platform::QueueRef updateQueueFor(const char *label, platform::QueueRef &queue,
                                  platform::Dispatcher *&owner) {
    // One mutex serves both queues; the callers' statics are touched only through the references
    // here, under this lock.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    platform::Dispatcher *current = &platform::Dispatch::current();
    if (!queue || owner != current) {
        queue = platform::Dispatch::serial(label);
        owner = current;
    }
    return queue;
}

} // namespace

platform::QueueRef q() {
    static platform::QueueRef queue;
    static platform::Dispatcher *owner = nullptr;
    return updateQueueFor("vk.update", queue, owner);
}

platform::QueueRef logQ() {
    static platform::QueueRef queue;
    static platform::Dispatcher *owner = nullptr;
    return updateQueueFor("vk.update.log", queue, owner);
}

std::mutex &stateLock() {
    static std::mutex mutex;
    return mutex;
}

fs::path logPath() {
    std::lock_guard lock(logPathMutex());
    if (!logPathOverride().empty())
        return logPathOverride();
    return platform::Paths::logsDir() / "updater.log";
}

void setLogPath(fs::path path) {
    std::lock_guard lock(logPathMutex());
    logPathOverride() = std::move(path);
}

void trace(const std::string &text) {
    platform::SystemLog::write("[VKUpdate] " + text);
    // Time and path are taken when the step runs, so setLogPath also affects lines still waiting.
    // The serial queue keeps lines in the order they were queued.
    logQ()->async([text] {
        appendLogLine(logPath(), updateLocalTime("%Y-%m-%d %H:%M:%S") + " app: " + text + "\n");
    });
}

void status(const std::string &text) {
    trace(text);
    platform::Dispatch::main()->async([text] {
        if (onStatus)
            onStatus(text);
    });
}

std::string timeStamp() {
    std::time_t now = std::chrono::system_clock::to_time_t(platform::Dispatch::clock().wallNow());
    std::tm local{};
    ::localtime_r(&now, &local);
    // Built by hand: the locale's own AM/PM marker may be empty or translated.
    int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char stamp[16];
    // 00:05 gives "12:05am", 12:00 gives "12:00pm" and 15:07 gives "3:07pm".
    std::snprintf(stamp, sizeof stamp, "%d:%02d%s", hour, local.tm_min,
                  local.tm_hour < 12 ? "am" : "pm");
    return stamp;
}

void alert(const std::string &title, const std::string &message) {
    platform::Dispatch::main()->async([title, message] {
        if (presentNotice)
            presentNotice(title, message);
        else
            platform::SystemLog::write("[VKUpdate] alert: " + title + ": " + message);
    });
}

// The text is all of standard output followed by all of standard error, not interleaved as
// written. A program that did not start gives false and no text.
std::pair<bool, std::string> run(const std::string &path, const std::vector<std::string> &args) {
    platform::ProcessSpec spec;
    spec.argv.push_back(path);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    std::string errText;
    // Refers to a local, so it must not be called once this function has returned.
    spec.onStderr = [&errText](std::string_view chunk) { errText.append(chunk); };
    platform::ProcessResult result = platform::Process::run(spec);
    if (!result.started)
        return {false, ""};
    std::string out = result.out + errText;
    // Checked on the joined text, since a chunk may end inside a character. Invalid output is
    // dropped whole, yet the exit code still decides success.
    if (!updateValidUtf8(out))
        out.clear();
    return {result.exitedNormally() && result.exitCode == 0, out};
}

Error err(const std::string &message) {
    return Error{"VKUpdate", 1, message};
}

// The error's own message appears in neither sentence; only its domain picks between them.
std::string plainFailure(const Error &error) {
    if (error.domain == kNetworkDomain)
        return "Could not reach the update server. Check your connection and try again.";
    return "The update could not be installed. Try again in a moment; " + appDisplayName() +
           " keeps working as it is.";
}

std::string appDisplayName() {
    // Read anew on each call; missing info, no "name" entry or an empty one falls through to the
    // fixed name.
    if (auto info = platform::Bundle::readInfo(bundlePath())) {
        auto it = info->find("name");
        if (it != info->end() && !it->second.empty())
            return it->second;
    }
    return "Quillmar";
}

} // namespace VKUpdate
