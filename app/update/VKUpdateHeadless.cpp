/*
 * Carries out one update from a command line and reports it line by line. Arguments are parsed
 * first, then a chain of checks runs, each able to end the run with its own exit code before a
 * download starts. A verified build is recorded as pending and claimed, after which it is either
 * handed to the swap or given back for a later run. Questions about other processes go through one
 * shared, replaceable set of functions. The swap happens only once this process has exited, so the
 * ending flushes the log and output and then leaves at once.
 */
#include "app/update/VKUpdateHeadless.h"

#include "app/update/VKUpdate.h"
#include "app/update/VKUpdateHolds.h"
#include "app/update/VKUpdateSwap.h"

#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/ProcessTable.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace VKUpdate {

namespace fs = std::filesystem;

namespace {

// The quit wait: 50 probes 0.2 s apart.
constexpr int kQuitPolls = 50;
// 50 times 0.2 s makes the 10 seconds that the report text names; change the three together.
constexpr double kQuitPollSeconds = 0.2;

// Strips spaces and tabs at both ends, so the indent of a report line does not reach the log. A
// blank line gives an empty string.
std::string headlessTrimmed(const std::string &line) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = line.find_last_not_of(" \t");
    return line.substr(first, last - first + 1);
}

void emit(const std::string &line) {
    HeadlessDesktop &desktop = headlessDesktop();
    // Without a print function the line still goes to the log.
    if (desktop.print)
        desktop.print(line);
    trace("headless: " + headlessTrimmed(line));
}

// An unreadable bundle.info and a missing key both give an empty string, so callers need only one
// test.
std::string headlessInfoValue(const fs::path &root, const std::string &key) {
    auto info = platform::Bundle::readInfo(root);
    if (!info)
        return {};
    auto it = info->find(key);
    return it == info->end() ? std::string() : it->second;
}

std::string versionAndBuild(const std::string &version, int build) {
    return version + " (" + std::to_string(build) + ")";
}

// Whether the feed's build is no newer than (version, build).
bool feedNotNewerThan(const Appcast &cast, const std::string &version, int build) {
    // With 2.0 (12) installed, a feed offering 1.9 or 2.0 (12) is not newer, while 2.0 (13) is:
    // the build number decides only when the versions are the same.
    const Order order = compareVersions(cast.version, version);
    return order == Order::Ascending || (order == Order::Same && build >= cast.build);
}

bool probeProcess(int pid) {
    // To kill, 0 and negative numbers mean process groups or many processes, so the answer would
    // not be about one process.
    if (pid <= 0)
        return false;
    // EPERM: it exists, it is just not ours to signal.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The failure ending shared by the download and the swap: the log gets the
// error itself, the report only the plain sentence.
int headlessFailed(const std::string &version, const Error &error) {
    trace("headless update to v" + version + " failed: " + error.message);
    emit("  FAILED: " + plainFailure(error));
    emit("  nothing was replaced; the installed build is unchanged");
    return 1;
}

} // namespace

HeadlessDesktop defaultHeadlessDesktop() {
    HeadlessDesktop desktop;
    desktop.runningCopies = runningCopiesOf;
    desktop.frontmostPid = [] { return std::optional<int>(); };
    // A false answer does not end the run: it still waits for the copy to quit by itself and
    // returns 4 if it stays.
    desktop.askToQuit = [](int, const std::string &) { return false; };
    desktop.processExists = probeProcess;
    desktop.sleep = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    desktop.print = [](const std::string &line) {
        std::fputs((line + "\n").c_str(), stdout);
        // Flushed line by line, so a script reading through a pipe sees progress during a long
        // download.
        std::fflush(stdout);
    };
    desktop.processID = [] { return static_cast<int>(::getpid()); };
    return desktop;
}

HeadlessDesktop &headlessDesktop() {
    // Built on first use and returned by reference, so members replaced before a run take effect
    // in it.
    static HeadlessDesktop desktop = defaultHeadlessDesktop();
    return desktop;
}

std::optional<int> headlessTarget(const std::vector<int> &running, int me) {
    // This command may run from the same executable as the application and then appears in the
    // list; without the test it would ask itself to quit.
    for (int pid : running)
        if (pid != me)
            return pid;
    return std::nullopt;
}

std::vector<int> runningCopiesOf(const fs::path &root) {
    const std::string executable = headlessInfoValue(root, "executable");
    // The name must be a plain file name, since a slash could lead out of the root's bin
    // directory.
    if (headlessInfoValue(root, "identifier").empty() || executable.empty() ||
        executable.find('/') != std::string::npos)
        return {};
    std::error_code ec;
    // The kernel reports the program path with links resolved, so the wanted path must be resolved
    // too or a root reached through a link would match nothing.
    const fs::path program = fs::weakly_canonical(root / "bin" / executable, ec);
    if (ec)
        return {};
    const std::string wanted = program.string();
    const unsigned me = static_cast<unsigned>(::getuid());
    std::vector<int> found;
    // An unreadable process table counts as no copies.
    for (int pid : platform::ProcessTable::pids().value_or(std::vector<int>{})) {
        // There is no link to read when the process has just ended or belongs to someone else; it
        // is passed over.
        auto link = platform::ProcessTable::executableLink(pid);
        if (!link)
            continue;
        // A copy started before a swap replaced its program still runs from
        // this root; the kernel then marks the old path as deleted.
        if (*link != wanted && *link != wanted + " (deleted)")
            continue;
        if (platform::ProcessTable::owner(pid) == me)
            found.push_back(pid);
    }
    return found;
}

// The order matters: local reasons to stop come before the feed request, and the version, system
// and live work checks before the download. Nothing is claimed until the build is verified, so the
// early returns have nothing to give back.
int runHeadlessUpdate(bool launchIfNotRunning) {
    HeadlessDesktop &desktop = headlessDesktop();
    const fs::path target = bundlePath();
    const std::string name = appDisplayName();
    const VersionBuild current = currentVersion();
    emit(name + " " + versionAndBuild(current.version, current.build));

    // A build without a feed base has no feed to ask either.
    if (appKey.empty() || feedBase.empty()) {
        emit("  no update feed configured for this build");
        return 2;
    }
    if (const char *off = std::getenv("VK_UPDATE_OFF"); off && std::string(off) == "1") {
        emit("  VK_UPDATE_OFF=1: updates are off for this process. NOT CHECKED.");
        return 2;
    }
    if (!installsInPlace(target.string())) {
        emit("  this copy runs from " + target.string() +
             ", which is not in /opt or ~/.local/opt, so updates cannot replace it. NOT CHECKED.");
        return 2;
    }

    const std::optional<Appcast> cast = fetchAppcast();
    if (!cast) {
        emit("  could not reach the update feed at " + feedBase);
        emit("  NOT CHECKED. This says nothing about whether an update exists.");
        return 2;
    }
    const std::string offered = versionAndBuild(cast->version, cast->build);
    emit("  feed offers " + offered);

    if (feedNotNewerThan(*cast, current.version, current.build)) {
        emit("  already up to date");
        return 0;
    }
    // The installed files can be newer than this process. Running 2.0 with 2.1 on disk and 2.1 in
    // the feed, there is nothing to install, only a relaunch to do.
    if (auto disk = diskVersion(); disk && feedNotNewerThan(*cast, disk->version, disk->build)) {
        emit("  a newer build is already installed (v" + disk->version + "); relaunch " + name +
             " to use it. Nothing installed.");
        return 0;
    }
    // A feed entry without a minimum passes.
    if (cast->minMacOS && !osAtLeast(*cast->minMacOS)) {
        emit("  " + cast->version + " needs system version " + *cast->minMacOS +
             "; this computer's system is older. Nothing installed.");
        return 3;
    }
    if (mustNotInstallNow()) {
        emit("  live work is in progress in " + name + "; not installing " + cast->version +
             " now. Run this again when it ends.");
        return 4;
    }

    emit("  downloading and verifying\u2026");
    // An unset downloader becomes an ordinary error and ends in the same failure report with code
    // 1.
    auto verified = downloadAndVerify ? downloadAndVerify(*cast)
                                      : std::variant<fs::path, Error>(err("no downloader"));
    if (auto *error = std::get_if<Error>(&verified))
        return headlessFailed(cast->version, *error);
    emit("  signature and checksum verified");
    hold(std::get<fs::path>(verified), *cast);
    // The claim decides between installers: whoever gets it may swap. When a swap is already
    // scheduled the claim is not attempted, so the pending record is left alone. After a
    // successful claim, a run that decides not to install must call returnPending.
    std::optional<ClaimedUpdate> claimed = swapScheduled() ? std::nullopt : claimPending();
    if (!claimed) {
        emit("  another installer already took this update; nothing more to do");
        return 1;
    }

    std::string identifier = headlessInfoValue(target, "identifier");
    if (identifier.empty())
        identifier = platform::Bundle::identifier();
    std::vector<int> running;
    if (!identifier.empty() && desktop.runningCopies)
        running = desktop.runningCopies(target);
    const int me = desktop.processID ? desktop.processID() : static_cast<int>(::getpid());
    // A targetPID set beforehand wins over the search; otherwise the first copy other than this
    // process is taken.
    const std::optional<int> copy = targetPID ? targetPID : headlessTarget(running, me);

    if (!copy) {
        // Nothing has to quit here, so the application starts after the swap only if the caller
        // asked for it.
        if (auto error = swapAndRelaunch(claimed->staged, launchIfNotRunning, false, cast->version))
            return headlessFailed(cast->version, *error);
        if (launchIfNotRunning)
            emit("  " + offered +
                 " is handed to the installer; it swaps when this command exits and launches " +
                 name + " in the background");
        else
            emit("  " + offered + " is handed to the installer; it swaps when this command exits. " +
                 name + " was not running, so it stays closed");
    } else {
        const int pid = *copy;
        // With no way to ask, or nothing in front, the run goes on to the quit request.
        const std::optional<int> front = desktop.frontmostPid ? desktop.frontmostPid() : std::nullopt;
        if (front && *front == pid) {
            // Gives the claimed build back, so a later run or another installer can take it.
            returnPending(claimed->staged);
            emit("  " + name + " is in front on this computer, so someone may be using it; " +
                 "not installing " + cast->version + " now. Run this again later.");
            return 4;
        }
        emit("  asking the running copy (pid " + std::to_string(pid) +
             ") to quit so the new build can take its place");
        // Written before the quit request, so it is in place however quickly the copy ends.
        writeRelaunchMarker();
        const bool asked = desktop.askToQuit && desktop.askToQuit(pid, identifier);
        if (!asked)
            trace("headless: the quit request could not be delivered to pid " +
                  std::to_string(pid) + " (no session bus, or " + identifier +
                  " is not registered by that process); waiting anyway");
        bool gone = false;
        // Sleeps before it probes and stops at the first probe that finds the process gone. A copy
        // that quits after 0.5 s is noticed by the third probe, at about 0.6 s.
        for (int poll = 0; poll < kQuitPolls && !gone; ++poll) {
            desktop.sleep(kQuitPollSeconds);
            gone = !desktop.processExists(pid);
        }
        if (!gone) {
            returnPending(claimed->staged);
            emit("  the running copy did not quit within 10 seconds; nothing was replaced. Run "
                 "this again later.");
            return 4;
        }
        // Relaunches whatever launchIfNotRunning says, because this copy was open and was closed
        // only for the update.
        if (auto error = swapAndRelaunch(claimed->staged, true, false, cast->version))
            return headlessFailed(cast->version, *error);
        emit("  " + offered +
             " is handed to the installer; it replaces the copy when this command exits and "
             "relaunches " +
             name + " in the background");
    }
    emit("  log: " + logPath().string());
    return 0;
}

void runHeadlessUpdateAndExit(bool launchIfNotRunning) {
    // This process ends right after the hand-over, so the quit a relaunching
    // swap asks of it is never refused.
    requestQuit = [] { return true; };
    const int code = runHeadlessUpdate(launchIfNotRunning);
    // The log lines are appended on the log queue; they must land first.
    logQ()->sync([] {});
    // The wait for background work is bounded at two seconds, so a stuck task cannot keep the
    // process, and with it the swap, waiting.
    platform::Dispatch::stopBackgroundWork(std::chrono::seconds(2));
    // _Exit does not flush the standard streams, so buffered output would be lost without this.
    std::fflush(nullptr);
    std::_Exit(code);
}

bool isSystemdUnitName(const std::string &name) {
    if (name.empty() || name.size() > 255)
        return false;
    for (char c : name) {
        const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '_' ||
                          c == '.' || c == '\\' || c == '@';
        if (!fine)
            return false;
    }
    // The last dot needs text on both sides: "quillmar.service" passes, ".service" and "quillmar."
    // do not. An option given by mistake in place of the name, such as "--launch", has no dot and
    // is refused too.
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && dot + 1 < name.size();
}

void runHeadlessCommand(const std::vector<std::string> &args) {
    bool launch = false;
    // Starts at 1, so the first element is not examined. Arguments that match neither option are
    // passed over silently.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--launch") {
            launch = true;
        } else if (args[i] == "--restart-unit") {
            // As the last argument the option has no value; the empty string then fails the name
            // test and leads to the usage line, before any update work has begun.
            const std::string unit = i + 1 < args.size() ? args[i + 1] : std::string();
            if (!isSystemdUnitName(unit)) {
                std::fputs("usage: quillmar --headless-update [--launch] [--restart-unit "
                           "UNIT.service]\n",
                           stderr);
                std::fflush(nullptr);
                std::_Exit(2);
            }
            headlessRestartLabel = unit;
            // Steps over the unit name so that it is not read as an option.
            ++i;
        }
    }
    // A feed base that is already set is kept. This must come before the run, which ends with code
    // 2 when the base is empty.
    if (feedBase.empty())
        feedBase = feedBaseFromDeployment(platform::Bundle::resourcesDir());
    runHeadlessUpdateAndExit(launch);
}

} // namespace VKUpdate
