/*
 * Replaces the installed build by handing the work to a separate /bin/sh process that waits for
 * this one to exit. swapIntoPlace checks the paths, claims the process-wide swap flag and starts
 * the shim through spawnDetached; relaunchIntoInstalledBuild starts a simpler waiting script when
 * the newer build is already on disk. For a relaunch, the started pid is kept in a mutex-guarded
 * QuitWaiter before the quit is queued on the main queue. A quit that goes ahead drops that
 * record; a refused one uses it in undoRefusedQuit to stop the process and call the swap off.
 */
#include "app/update/VKUpdateSwap.h"

#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

extern char **environ;

namespace fs = std::filesystem;

namespace VKUpdate {

std::optional<std::string> headlessRestartLabel;
std::vector<std::string> relaunchArgumentsForTesting;
std::function<bool()> requestQuit;

namespace {

// Gives an empty string both when the root's info cannot be read and when the key is absent, so
// callers test for empty only.
std::string swapInfoValue(const fs::path &root, const std::string &key) {
    auto info = platform::Bundle::readInfo(root);
    if (!info)
        return {};
    auto it = info->find(key);
    return it == info->end() ? std::string() : it->second;
}

// The pointers borrow the strings' own storage: argv must outlive the result and stay unchanged
// until posix_spawn has returned. The closing null is the end mark posix_spawn requires.
std::vector<char *> swapArgv(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    return args;
}

// The open command of a relaunching shim: the new build's executable in a
// session of its own, with the launch kind in its environment.
std::string swapOpenCommand(bool foreground) {
    // `$target` and `binfo` are left for the shim's shell to expand at launch, so the executable
    // name is read from the root as it stands after the swap, not from the build running now.
    std::string command = std::string("  setsid -f env ") +
                          (foreground ? "VK_FOREGROUND_LAUNCH=1" : "VK_BACKGROUND_LAUNCH=1") +
                          " \"$target/bin/$(binfo \"$target\" executable)\"";
    for (const std::string &arg : relaunchArgumentsForTesting)
        command += " " + shellQuote(arg);
    // Descriptor 9 is closed for the launched build, which would otherwise inherit whatever the
    // shim holds open there for as long as it runs.
    command += " </dev/null >/dev/null 2>&1 9>&-";
    return command;
}

std::mutex &swapStartMutex() {
    static std::mutex mutex;
    return mutex;
}

// What a refused quit has to undo: the process that waits for this one to
// exit and, for a swap, the build it was going to install.
struct QuitWaiter {
    int pid = -1;
    // Empty for a relaunch into a build already on disk, which has no staged build to give back.
    std::optional<fs::path> staged;
    // Empty when swapIntoPlace was given no version to mark.
    std::string version;
};

std::mutex &quitWaiterMutex() {
    static std::mutex mutex;
    return mutex;
}

// Read or write the result only while holding quitWaiterMutex; rememberQuitWaiter and
// takeQuitWaiter do the locking for their callers.
std::optional<QuitWaiter> &quitWaiter() {
    static std::optional<QuitWaiter> waiter;
    return waiter;
}

void rememberQuitWaiter(QuitWaiter waiter) {
    std::lock_guard lock(quitWaiterMutex());
    quitWaiter() = std::move(waiter);
}

std::optional<QuitWaiter> takeQuitWaiter() {
    std::lock_guard lock(quitWaiterMutex());
    std::optional<QuitWaiter> waiter = std::move(quitWaiter());
    // A moved-from optional still holds a value, and the pid in it survives the move. Without the
    // reset a second take would return the same pid and could signal it again.
    quitWaiter().reset();
    return waiter;
}

// A shim leads a session of its own, so its children (the sleep of its wait
// loop) go with it; a plain child is stopped alone. It is this process's
// child, so a thread reaps it rather than leave a zombie.
void stopQuitWaiter(int pid) {
    // These values mean something else to kill: 0 would signal this process's own group, and the
    // default -1 would end in kill(-1), which addresses every process the user may signal.
    if (pid <= 0)
        return;
    if (::kill(-pid, SIGTERM) != 0)
        ::kill(pid, SIGTERM);
    // Waiting in a detached thread keeps the caller, which runs on the main queue, from blocking
    // until the child is gone. The loop repeats only when a signal interrupted the wait.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// The quit was refused, most likely over unsaved work: the app stays, so
// nothing may replace it from under the person. The update waits for the
// next check, the ready card or the next quit.
void undoRefusedQuit() {
    // The marker goes first, and even when no waiter is recorded, because terminateForUpdate
    // writes it before every quit request.
    if (const fs::path marker = relaunchMarkerPath(); !marker.empty()) {
        std::error_code ec;
        fs::remove(marker, ec);
    }
    std::optional<QuitWaiter> waiter = takeQuitWaiter();
    if (!waiter) {
        trace("quit for the update was refused; nothing was waiting for it");
        return;
    }
    stopQuitWaiter(waiter->pid);
    // Both ways into a relaunch may set these keys before the quit is asked for; left in place
    // they would record an update that did not happen.
    defaults().remove(kJustUpdatedTo);
    defaults().remove(kJustUpdatedAt);
    const std::string stopped = " (stopped pid " + std::to_string(waiter->pid) + ")";
    if (!waiter->staged) {
        trace("quit for the update was refused; staying on this build" + stopped);
        return;
    }
    // Cleared only after the old shim has been signalled, since a cleared flag lets swapIntoPlace
    // start another one. A relaunch into an installed build never set it and has returned above.
    setSwapScheduled(false);
    // A claimed build's record still describes it; one the check installed
    // at once was never recorded, so it is recorded under its version now.
    if (waiter->version.empty() || pendingUpdateVersion() == waiter->version) {
        returnPending(*waiter->staged);
    } else if (!hasPendingUpdate()) {
        // Reached only when no update is recorded, so hold cannot overwrite the record of another
        // version.
        Appcast cast;
        cast.version = waiter->version;
        hold(*waiter->staged, cast);
    }
    trace("quit for the update was refused; the swap is called off" + stopped +
          " and the update stays pending");
    status((waiter->version.empty() ? std::string("update") : "v" + waiter->version) +
           " ready to install");
}

} // namespace

// Tries a spawn with a new session and clean signal state first, and falls back to a plain child
// if the setup or that spawn fails. The returned pid is this process's child in both cases, which
// is what lets stopQuitWaiter reap it.
std::variant<int, Error> spawnDetached(const std::vector<std::string> &argv) {
    if (argv.empty())
        return err("nothing to start");
    std::vector<char *> args = swapArgv(argv);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    // The two results are kept apart because only an object whose init succeeded may be destroyed
    // further down.
    bool attrReady = posix_spawnattr_init(&attr) == 0;
    bool actionsReady = posix_spawn_file_actions_init(&actions) == 0;
    bool prepared = attrReady && actionsReady;
    if (prepared) {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // Blocked and ignored signals pass through exec, so the mask is emptied and the
        // dispositions are reset; otherwise the shim could start deaf to the SIGTERM that
        // stopQuitWaiter sends. The new session makes the pid a group id as well. The first step
        // to fail leaves prepared false.
        prepared = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                       POSIX_SPAWN_SETSIGDEF) == 0 &&
                   posix_spawnattr_setsigmask(&attr, &none) == 0 &&
                   posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
                   posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                   posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                   posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
                   posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    }
    // Stays -1 when the setup failed and no spawn was tried, so the trace below tells the two
    // cases apart.
    int rc = -1;
    pid_t pid = -1;
    if (prepared)
        rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    if (attrReady)
        posix_spawnattr_destroy(&attr);
    if (actionsReady)
        posix_spawn_file_actions_destroy(&actions);
    if (prepared && rc == 0) {
        trace("swap shim started in its own session (pid " + std::to_string(pid) + ")");
        return static_cast<int>(pid);
    }

    trace(std::string("swap shim NOT in its own session: posix_spawn ") +
          (prepared ? "refused" : "setup failed") + " rc=" + std::to_string(rc) +
          "; started as a plain child instead");
    posix_spawn_file_actions_t plain;
    if (posix_spawn_file_actions_init(&plain) != 0)
        return err("the swap shim could not be started");
    posix_spawn_file_actions_addopen(&plain, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&plain, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&plain, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns the error number itself rather than setting errno, so plainRc is what
    // goes into the Error.
    int plainRc = posix_spawn(&pid, args[0], &plain, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&plain);
    if (plainRc != 0)
        return Error{"posix", plainRc, std::strerror(plainRc)};
    return static_cast<int>(pid);
}

ShimValues shimValuesFor(const fs::path &root, const fs::path &staged, int pid, bool relaunch,
                         bool foreground) {
    ShimValues values;
    values.pid = pid;
    values.dp = root;
    // A renamed root would orphan the desktop entries that name it, so the
    // final path is always the installed one.
    values.fp = root;
    values.log = logPath();
    values.lockFolder = platform::Paths::cacheHome() / "VKUpdate";
    // The whole path goes into the lock name, so each process of this user that updates one root
    // arrives at the same file: /opt/App gives _opt_App.swaplock.
    std::string lockName = root.string();
    for (char &ch : lockName)
        if (ch == '/')
            ch = '_';
    values.lockFile = values.lockFolder / (lockName + ".swaplock");
    values.staged = staged;
    values.stagingFolder = staged.parent_path();
    // A hidden sibling of the root, /opt/.App.incoming for /opt/App, and so normally on the same
    // file system, where a rename needs no copying.
    values.incoming = root.parent_path() / ("." + root.filename().string() + ".incoming");
    values.identifier = swapInfoValue(root, "identifier");
    values.relaunch = relaunch;
    // At most one of the two commands is filled in, and a relaunch wins over a service restart.
    // The restart ends in `|| true` so that its failure does not become a failing status in the
    // shim.
    if (relaunch)
        values.openCommand = swapOpenCommand(foreground);
    else if (headlessRestartLabel && !headlessRestartLabel->empty())
        values.restartCommand = "  systemctl --user restart " + shellQuote(*headlessRestartLabel) +
                                " 2>/dev/null 9>&- || true";
    return values;
}

// Success means that a shim is waiting, not that the build is installed: the replacement happens
// after the target process exits. Each check that can refuse comes before the flag is claimed, so
// a refusal leaves no state to undo.
std::optional<Error> swapIntoPlace(const fs::path &staged, bool relaunch, bool foreground,
                                   const std::string &markVersion) {
    const fs::path root = bundlePath();
    if (!platform::Bundle::readInfo(root))
        return err("not running from an install root");
    if (!installsInPlace(root.string())) {
        trace("refused to install: " + root.string() +
              " is not an installable location, so an update would swap over a copy that is not "
              "the installed app");
        return err("this copy is not in /opt or ~/.local/opt, so updates install only into a "
                   "copy that is");
    }
    if (staged == fs::path("/dev/null"))
        return err("a preview update cannot be installed");
    // The shim is given the parent as its staging folder, so it must be a real folder below the
    // file system root: /tmp/u1/App passes with /tmp/u1, while /App is refused because its parent
    // is /.
    const fs::path stagingFolder = staged.parent_path();
    if (!staged.is_absolute() || stagingFolder.empty() ||
        stagingFolder == stagingFolder.root_path())
        return err("the staged build is not in a working folder of its own");

    // Only swaps set the flag, so testing and setting it under this lock is
    // one step for every caller in the process.
    std::unique_lock startLock(swapStartMutex());
    // The first shim and its staged build stay in charge; of this call's arguments only relaunch
    // still counts, to ask for the quit again.
    if (swapScheduled()) {
        startLock.unlock();
        trace("a swap is already staged for this process; re-asking to quit rather than "
              "spawning a second swapper");
        if (relaunch)
            platform::Dispatch::main()->async([] { terminateForUpdate(); });
        return std::nullopt;
    }
    // Set before the lock is released and before the slow spawn, so a concurrent caller takes the
    // branch above. A failed spawn must clear it again, or no later swap could start in this
    // process.
    setSwapScheduled(true);
    startLock.unlock();

    const int pid = targetPID ? *targetPID : static_cast<int>(::getpid());
    ShimValues values = shimValuesFor(root, staged, pid, relaunch, foreground);
    std::string line = "swap shell spawned: waits for pid " + std::to_string(pid) + ", then " +
                       values.dp.string() + " <- " + staged.string();
    if (values.fp != values.dp)
        line += " (renamed to " + values.fp.string() + ")";
    line += !relaunch    ? ", no relaunch"
            : foreground ? ", relaunch in front"
                         : ", relaunch in background";
    trace(line);

    auto started = spawnDetached({"/bin/sh", "-c", shimText(values)});
    if (auto *error = std::get_if<Error>(&started)) {
        setSwapScheduled(false);
        return *error;
    }
    // Only a relaunching swap asks for a quit that may be refused.
    if (relaunch)
        rememberQuitWaiter({std::get<int>(started), staged, markVersion});
    else
        takeQuitWaiter();
    // Written only once the shim has started, so a failed start leaves no just-updated keys
    // behind.
    if (!markVersion.empty())
        markJustUpdated(markVersion);
    // Queued last, so that if the quit is refused, undoRefusedQuit finds the waiter and the keys
    // already in place.
    if (relaunch)
        platform::Dispatch::main()->async([] { terminateForUpdate(); });
    return std::nullopt;
}

void markJustUpdated(const std::string &version) {
    defaults().set(kJustUpdatedTo, version);
    defaults().set(kJustUpdatedAt,
                   platform::secondsSince1970(platform::Dispatch::clock().wallNow()));
}

// The request is queued even when the caller is on the main queue, so requestQuit runs in a later
// turn, after the caller has returned.
void terminateForUpdate() {
    trace("quit requested so the staged update can install");
    platform::Dispatch::main()->async([] {
        // Written before asking, because the process may be on its way out once the quit is
        // accepted; a refusal removes it again.
        writeRelaunchMarker();
        // A refused quit stands: the person keeps the app and their work.
        const bool quits = requestQuit && requestQuit();
        if (quits)
            takeQuitWaiter(); // nothing left to undo
        else
            undoRefusedQuit();
    });
}

// The identifier becomes a file name, so one with a slash or a leading dot, such as ../x, gives an
// empty path instead of a file outside LaunchRecord. The empty test must come first, since front()
// needs a character.
fs::path relaunchMarkerPath() {
    const std::string identifier = swapInfoValue(bundlePath(), "identifier");
    if (identifier.empty() || identifier.find('/') != std::string::npos ||
        identifier.front() == '.')
        return {};
    return platform::Paths::stateHome() / "LaunchRecord" / (identifier + ".relaunch");
}

// Best effort: each failure returns quietly and the quit is still requested, only without a
// marker.
void writeRelaunchMarker() {
    const fs::path path = relaunchMarkerPath();
    if (path.empty())
        return;
    if (!platform::Paths::makePrivateFolder(path.parent_path()))
        return;
    nlohmann::json marker = {
        {"quit_epoch", platform::secondsSince1970(platform::Dispatch::clock().wallNow())},
        {"by", "updater"},
        {"from_version", swapInfoValue(bundlePath(), "version")},
        {"pid", static_cast<long long>(::getpid())},
    };
    std::string text;
    // dump throws on text that is not valid UTF-8, which the version string read from the bundle
    // could contain.
    try {
        text = marker.dump();
    } catch (const nlohmann::json::exception &) {
        return;
    }
    platform::FileIO::writeAtomic(path, text + "\n", platform::Paths::kPrivateFileMode);
}

void relaunchIntoInstalledBuild(bool foreground) {
    const fs::path root = bundlePath();
    if (!installsInPlace(root.string()))
        return;
    auto disk = diskVersion();
    if (!disk)
        return;
    const std::string executable = swapInfoValue(root, "executable");
    // With an empty name the path built below would be the bin folder itself.
    if (executable.empty())
        return;
    // kill -0 sends nothing and only tests whether this process still exists. The loop makes at
    // most 100 checks 0.2 s apart, about 20 s, and then the launch goes ahead either way.
    std::string script = "n=0; while kill -0 " + std::to_string(::getpid()) +
                         " 2>/dev/null && [ $n -lt 100 ]; do n=$((n + 1)); sleep 0.2; done; "
                         "exec setsid -f env " +
                         (foreground ? "VK_FOREGROUND_LAUNCH=1" : "VK_BACKGROUND_LAUNCH=1") + " " +
                         shellQuote((root / "bin" / executable).string());
    for (const std::string &arg : relaunchArgumentsForTesting)
        script += " " + shellQuote(arg);
    script += " </dev/null >/dev/null 2>&1";

    std::vector<std::string> argv = {"/bin/sh", "-c", script};
    std::vector<char *> args = swapArgv(argv);
    posix_spawn_file_actions_t actions;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc == 0) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        pid_t pid = -1;
        rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // Without a staged path, undoRefusedQuit only stops this script and leaves the swap flag
        // and the pending update alone.
        if (rc == 0)
            rememberQuitWaiter({static_cast<int>(pid), std::nullopt, {}});
    }
    // Holds the error number of either the init or the spawn, as both return it directly.
    if (rc != 0) {
        trace(std::string("relaunch into the installed build did not start: ") + std::strerror(rc));
        return;
    }
    trace("relaunching into the installed v" + disk->version + " (" + std::to_string(disk->build) +
          "), " + (foreground ? "in front" : "in the background"));
    // Set before the quit is queued, so that a refusal removes them afterwards and not the other
    // way round.
    defaults().set(kJustUpdatedTo, disk->version);
    defaults().set(kJustUpdatedAt,
                   platform::secondsSince1970(platform::Dispatch::clock().wallNow()));
    platform::Dispatch::main()->async([] { terminateForUpdate(); });
}

} // namespace VKUpdate
