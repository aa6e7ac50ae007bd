// The serving file-manager helper check, its live self-test, and the
// survival self-test over the rules of VKSurvivalCore.
#include "app/permissions/model/VKSurvivalCore.h"

#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/ProcessTable.h"
#include "platform/crypto/Digest.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

// Decides which running process is this install's own helper, first by the path of its program and
// otherwise by the SHA-256 of the code it runs, so that a helper whose files were moved or deleted
// is still recognised. Process ids, paths and hashes reach the scan as arguments or callbacks, so
// the same decision runs on live /proc data and on made-up processes. One self-test copies a real
// executable, starts it, deletes it and scans again. The other feeds fixed inputs to the rules and
// starts no process. Both collect their failures and print them together at the end.
extern char **environ;

namespace fs = std::filesystem;

namespace VKSurvivalCore {

namespace {

// The program a person starts; every other program in a root's bin/ folder
// is one of its helpers.
constexpr const char *kServingAppProgram = "quillmar";
// The largest program the hash reads (the helper is a small fraction of it).
constexpr std::uint64_t kServingMaxProgramBytes = std::uint64_t(512) << 20;

// The program name of a path of the shape <root>/bin/<name>, root not
// empty; none for any other shape.
std::optional<std::string> servingProgramName(const std::string &path) {
    // "/opt/quillmar.old/bin/quillmar-finder" splits into opt, quillmar.old, bin, quillmar-finder
    // and gives the last one. "/tmp/quillmar-finder" has two components and gives none, as does
    // "/bin/x", which has no root in front of bin.
    const auto components = pathComponents(platform::Paths::standardizePath(path));
    if (components.size() < 3 || components[components.size() - 2] != "bin")
        return std::nullopt;
    return components.back();
}

// Spares the scan from reading and hashing whole programs. It must answer true wherever
// extensionServes could return code, because a false here leaves that function without a hash.
bool servingCouldServeByCode(const std::optional<std::string> &path, const std::string &bundlePath,
                             const OwnHashes &ownHashes) {
    // Without a path there is no name to rule the process out, so its hash has to be read.
    if (!path)
        return true;
    // Such a process already counts by path, and a hash would not change that.
    if (isOwnExtensionPath(*path, bundlePath))
        return false;
    auto name = servingProgramName(*path);
    return name && ownHashes.count(*name) > 0;
}

// Makes a hash that is sure to differ from the given one, as another build's would: "010203"
// becomes "fe0203". Input shorter than two characters comes back unchanged.
std::string servingFlipFirstByte(const std::string &hash) {
    if (hash.size() < 2)
        return hash;
    const unsigned value =
        static_cast<unsigned>(std::strtoul(hash.substr(0, 2).c_str(), nullptr, 16));
    // Two hexadecimal digits and the closing NUL. The 0xFF mask keeps the inverted value within
    // two digits.
    char text[3];
    std::snprintf(text, sizeof text, "%02x", (~value) & 0xFFu);
    return std::string(text) + hash.substr(2);
}

// Owns one spawned process and ends it on every way out of the scope, early returns included.
struct ServingChild {
    pid_t pid = -1;
    ~ServingChild() { stop(); }
    void stop() {
        // The guard matters because kill with pid -1 would signal every process this user may
        // signal.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so the wait ends soon; it also collects the exit status,
            // so no zombie stays behind.
            int status = 0;
            ::waitpid(pid, &status, 0);
            // Makes a second call harmless: the self-test stops the child itself and the
            // destructor then finds nothing to do.
            pid = -1;
        }
    }
};

} // namespace

std::string rawText(Serves serves) {
    return serves == Serves::path ? "path" : "code";
}

// Compares text after both paths are standardized and does not check that the file exists. That
// lets a caller ask about a root that has since been deleted.
bool isOwnExtensionPath(const std::string &path, const std::string &bundlePath) {
    const std::string standard = platform::Paths::standardizePath(path);
    std::string prefix = platform::Paths::standardizePath(bundlePath);
    if (prefix.empty())
        return false;
    // The closing slash makes the match end at a folder boundary, so "/opt/quillmar2/bin/x" does
    // not match root "/opt/quillmar". For root "/" the prefix is "/bin/", not "//bin/".
    prefix += prefix == "/" ? "bin/" : "/bin/";
    if (standard.compare(0, prefix.size(), prefix) != 0)
        return false;
    // Exactly one component may follow bin/, which rules out the folder itself and anything nested
    // deeper. The main program lives in the same folder but is not a helper.
    const auto rest = pathComponents(standard.substr(prefix.size()));
    return rest.size() == 1 && rest.front() != kServingAppProgram;
}

// Path is tried first and needs no hash, so a helper in place is accepted even when no hash could
// be read. With a readable path elsewhere, both the program name and its hash must match.
std::optional<Serves> extensionServes(const std::optional<std::string> &path,
                                      const std::string &bundlePath,
                                      const std::optional<std::string> &runningHash,
                                      const OwnHashes &ownHashes) {
    if (path && isOwnExtensionPath(*path, bundlePath))
        return Serves::path;
    // An empty hash counts as unknown; otherwise it could equal an empty entry in the table.
    if (!runningHash || runningHash->empty())
        return std::nullopt;
    // The name is lost along with the path, so a match with the hash of any own helper is enough.
    if (!path) {
        for (const auto &[name, hash] : ownHashes)
            if (hash == *runningHash)
                return Serves::code;
        return std::nullopt;
    }
    auto name = servingProgramName(*path);
    if (!name)
        return std::nullopt;
    // The hash is compared with the entry of the same name, so a helper's code running under
    // another program's name does not count.
    auto own = ownHashes.find(*name);
    if (own != ownHashes.end() && own->second == *runningHash)
        return Serves::code;
    return std::nullopt;
}

// A missing or unreadable bin folder ends the loop before its first step and gives an empty map.
// Matching by path still works then; matching by code finds nothing.
OwnHashes ownExtensionHashes(const std::string &bundlePath) {
    OwnHashes hashes;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(bundlePath) / "bin", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // An error from the file type check makes it return false, so that entry is skipped. The
        // following increment sets ec anew, so one bad entry does not end the listing.
        if (name == kServingAppProgram || !it->is_regular_file(ec))
            continue;
        if (auto bytes = platform::FileIO::read(it->path(), kServingMaxProgramBytes))
            hashes[name] = platform::crypto::sha256Hex(*bytes);
    }
    return hashes;
}

std::optional<std::vector<int>> livePIDs() { return platform::ProcessTable::pids(); }

std::optional<std::string> livePath(int pid) { return platform::ProcessTable::executable(pid); }

std::optional<std::string> kernelCodeHash(int pid) {
    if (pid <= 0)
        return std::nullopt;
    // Opening this /proc entry reaches the file the process was started from, even if its name is
    // gone or now belongs to a newer build.
    auto bytes =
        platform::FileIO::read("/proc/" + std::to_string(pid) + "/exe", kServingMaxProgramBytes);
    // Without this, a read that yields no bytes would produce the valid-looking hash of empty
    // data.
    if (!bytes || bytes->empty())
        return std::nullopt;
    return platform::crypto::sha256Hex(*bytes);
}

// A match by path ends the scan at once, while a match by code is only remembered, since a later
// pid may still match by path. Later code matches replace earlier ones.
std::optional<ServingProcess> findServingExtension(const std::string &bundlePath,
                                                   const OwnHashes &ownHashes,
                                                   const std::vector<int> &pids,
                                                   const PathOf &pathOf, const HashOf &hashOf) {
    std::optional<ServingProcess> byCode;
    for (int pid : pids) {
        // Calling an empty std::function throws, so a missing callback is treated as an unknown
        // path, and below as an unknown hash.
        const auto path = pathOf ? pathOf(pid) : std::nullopt;
        std::optional<std::string> hash;
        if (hashOf && servingCouldServeByCode(path, bundlePath, ownHashes))
            hash = hashOf(pid);
        auto serves = extensionServes(path, bundlePath, hash, ownHashes);
        if (serves == Serves::path)
            return ServingProcess{pid, Serves::path};
        if (serves == Serves::code)
            byCode = ServingProcess{pid, Serves::code};
    }
    return byCode;
}

// Runs the same scan twice on a real child: once with its program in place, once after the
// program's folder is gone. Setup problems also return false, but are reported as not measured
// instead of failed.
bool liveExtensionSelftest(const std::string &executable) {
    auto notMeasured = [](const std::string &why) {
        std::fprintf(stderr, "live extension selftest NOT MEASURED: %s\n", why.c_str());
        return false;
    };
    std::string pattern =
        (platform::Paths::tempDir() / ("vk-ext-live-" + std::to_string(::getpid()) + "-XXXXXX"))
            .string();
    // mkdtemp replaces the trailing X characters inside the string, so the pattern holds the real
    // folder name only after this call.
    if (!::mkdtemp(pattern.data()))
        return notMeasured("cannot make a temporary folder");
    const fs::path folder = pattern;
    // Declared before the child, so it is destroyed after it: the process is killed first, then
    // its folder is removed.
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup{folder};

    // The copy sits at <root>/bin/<name> because that is the shape the path rule requires.
    const fs::path root = folder / "Live";
    const fs::path program = root / "bin" / "LiveExt";
    std::error_code ec;
    fs::create_directories(program.parent_path(), ec);
    // Skipped when the folders could not be made, so ec keeps the first error and one check covers
    // both steps.
    if (!ec)
        fs::copy_file(executable, program, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return notMeasured(ec.message());
    ::chmod(program.c_str(), 0755);

    ServingChild child;
    // posix_spawn takes writable char pointers, so the arguments live in named strings that
    // outlast the call.
    std::string arg0 = program.string(), arg1 = "hold";
    char *argv[] = {arg0.data(), arg1.data(), nullptr};
    if (::posix_spawn(&child.pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        // After a failed spawn the pid's content is unspecified; resetting it keeps the destructor
        // from killing an unrelated process.
        child.pid = -1;
        return notMeasured("cannot start " + program.string());
    }
    // Lets a program that does not hold come to its end. Its /proc entry would then give no
    // program to hash, and the test stops below as not measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));

    const auto hash = kernelCodeHash(child.pid);
    const auto pids = livePIDs();
    if (!hash || !pids)
        return notMeasured("no code hash or process list");

    std::vector<std::string> failed;
    // The expected hash comes from the running child, so the test compares the code with itself
    // before and after the deletion.
    const OwnHashes own{{"LiveExt", *hash}};
    auto found = findServingExtension(root.string(), own, *pids);
    if (!found || found->pid != child.pid || found->serves != Serves::path)
        failed.push_back("live: the helper in its own folder counts by path");

    // The new name stays inside the temporary folder: the rename does not cross file systems, and
    // anything the removal leaves behind goes with the final cleanup.
    const fs::path aside = root.string() + ".old";
    fs::rename(root, aside, ec);
    if (!ec)
        fs::remove_all(aside, ec);
    if (ec)
        failed.push_back("live: could not move aside and delete the copy (" + ec.message() + ")");

    // If the path were still readable, the next check would not exercise the case where only the
    // code identifies the process.
    if (livePath(child.pid))
        failed.push_back("live control: the deleted copy's path really cannot be read");
    // The list is read afresh. If that fails, the empty list finds nothing and the check below
    // reports it.
    found = findServingExtension(root.string(), own, livePIDs().value_or(std::vector<int>{}));
    if (!found || found->pid != child.pid || found->serves != Serves::code)
        failed.push_back("live: the moved-aside, deleted copy still counts by its running code");

    // Same process and same program name with one byte of the expected hash changed, so a match
    // here would mean the hash is not really compared.
    const OwnHashes decoy{{"LiveExt", servingFlipFirstByte(*hash)}};
    if (findServingExtension(root.string(), decoy, livePIDs().value_or(std::vector<int>{})))
        failed.push_back("live decoy: another build's code does not count");
    child.stop();

    if (!failed.empty()) {
        std::string text = "live extension selftest FAILED:\n";
        for (std::size_t i = 0; i < failed.size(); ++i)
            text += "  " + failed[i] + "\n";
        std::fputs(text.c_str(), stderr);
        return false;
    }
    std::printf(
        "live extension selftest: OK (in place by path, deleted copy by code, another build's code "
        "refused)\n");
    std::fflush(stdout);
    return true;
}

// Checks do not stop at the first failure, so one run reports all broken rules by label. Apart
// from the login clock, which is read live, the inputs are fixed.
bool selftest() {
    std::vector<std::string> failed;
    auto check = [&](bool passed, const std::string &label) {
        if (!passed)
            failed.push_back(label);
    };

    // Writer kind: build copies never write the record; installed copies do.
    const std::string home = "/home/tester";
    const std::string exe = "/usr/bin/quillmar";
    const std::vector<std::string> buildDecoys = {
        "/home/tester/src/quillmar/build",
        "/home/tester/src/quillmar/build-release",
        "/home/tester/src/quillmar/build_linux_dist.noindex/stage",
        "/home/tester/wt/feature/stage.noindex",
        "/home/tester/src/quillmar-wt/dist",
        "/home/tester/src/quillmar-wt/build",
        "/tmp/quillmar",
        "/opt/Helper.app/quillmar",
    };
    // The kind and the write permission are checked separately, so a change that lets the two
    // disagree shows up here.
    for (const auto &root : buildDecoys)
        check(writerKind(root, std::nullopt, {exe}, home) == WriterKind::buildCopy &&
                  !mayWriteRecord(root, std::nullopt, {exe}, home),
              "build copy refused: " + root);
    check(writerKind("/usr", std::nullopt, {exe}, home) == WriterKind::installed,
          "installed: /usr");
    // Only the arguments differ from a normal start: "-v" must not turn it into a tool run, while
    // "--permission-check" below must.
    check(writerKind("/home/tester/.local", std::nullopt, {exe, "-v"}, home) ==
              WriterKind::installed,
          "installed: ~/.local with a single-dash argument");
    check(writerKind("/usr", std::nullopt, {exe, "--permission-check"}, home) ==
              WriterKind::toolRun,
          "tool run: a \"--\" flag");
    check(writerKind("/home/tester/Downloads/quillmar", std::nullopt, {exe}, home) ==
              WriterKind::other,
          "other: a downloaded copy");
    // The first path alone would count as installed, so this fails if the resolved path is
    // ignored.
    check(writerKind("/usr/local", "/home/tester/src/quillmar/build", {exe}, home) ==
              WriterKind::buildCopy,
          "build copy: an installed path resolving into a build tree");

    // Prior reading: held once survives the launches that read off.
    const IDSet both{"accessibility", "screen"};
    const std::string good =
        R"({"bundle_id":"a.b","team_id":"T","held_once":["accessibility","screen"],)"
        R"("permissions":[{"id":"accessibility","capability_probe":true},)"
        R"({"id":"screen","capability_probe":true}]})";
    // Differs from the good record only in the probe results. Both must give the same decision,
    // which shows that held_once decides and not the latest probe.
    const std::string readingOff =
        R"({"bundle_id":"a.b","team_id":"T","held_once":["accessibility","screen"],)"
        R"("permissions":[{"id":"accessibility","capability_probe":false},)"
        R"({"id":"screen","capability_probe":false}]})";
    check(prior(good, "a.b", "T", true, both, std::nullopt).decision == both,
          "prior: the good record");
    check(mergeHeldOnce(both, {}, {}) == both,
          "prior: a launch inside the settle window keeps held once");
    check(prior(readingOff, "a.b", "T", true, both, std::nullopt).decision == both,
          "prior: the record after a launch that read off");
    {
        // After an earlier launch with no record, the decision falls back to all declared ids. The
        // stored set must stay empty, so that this assumption is not taken for something the
        // record said.
        const Prior missing = prior(std::nullopt, "a.b", "T", true, both, std::nullopt);
        check(missing.decision == both && missing.stored.empty(),
              "prior decoy: no record is never stored as held");
    }
    check(prior(std::string("{not json"), "a.b", "T", true, both, std::nullopt).decision == both,
          "prior decoy: unreadable bytes");
    // The settings copy names one of the two declared ids, and the decision must follow it instead
    // of falling back to both.
    check(
        prior(std::nullopt, "a.b", "T", true, both, std::vector<std::string>{"screen"}).decision ==
            IDSet{"screen"},
        "prior: the settings copy");
    check(prior(std::string(R"({"bundle_id":"a.b","held_once":"screen"})"), "a.b", "T", true, both,
                std::nullopt)
                  .decision == both,
          "prior decoy: a malformed held_once");
    check(prior(std::nullopt, "a.b", "T", false, both, std::nullopt).decision.empty(),
          "prior: first run");
    // The record is valid but carries bundle id a.b, so a program calling itself c.d gets an empty
    // decision, even though it was launched before.
    check(prior(good, "c.d", "T", true, both, std::nullopt).decision.empty(),
          "prior decoy: another identity's record");
    check(mergeHeldOnce(both, {}, {"screen"}) == IDSet{"accessibility"},
          "prior: a confirmed loss leaves");

    // Keep the newest lines.
    {
        std::string log;
        for (int n = 0; n < 5; ++n)
            log = trimmed(log, "{\"n\":" + std::to_string(n) + "}", 3);
        check(log == "{\"n\":2}\n{\"n\":3}\n{\"n\":4}\n", "keep the newest lines");
    }

    // Login clock.
    check(settleWindow(std::nullopt, 0) == loginSettleSeconds &&
              settleWindow(std::nullopt, 1e6) == loginSettleSeconds,
          "login clock: an unknown login waits the login settle time");
    // 7200 seconds is far past the 600-second login window, so the shorter 60-second settle time
    // applies rather than 180.
    check(settleWindow(7200.0, 7200) == updateSettleSeconds, "login clock: long after login");
    {
        // A current time of 0 lies before any real login, so a plain subtraction would come out
        // negative. No answer is also accepted, as the login may be unknown.
        auto since = secondsSinceLogin(0);
        check(!since || *since >= 0, "login clock: never negative");
    }

    // Forced windows a to d on a test machine.
    const double t0 = 1000000;
    const std::string vm = "VirtualMac2,1";
    const std::string marker = "/home/tester/.quillmar/permission-test-window.json";
    const std::string bundle = "/usr";
    // These windows name just "screen", so other ids must keep their real reading; window d below
    // checks that with "accessibility".
    auto window = [](const std::string &name, std::optional<double> until) {
        return std::optional<ForcedWindow>(ForcedWindow{name, {"screen"}, until});
    };
    // Window a forces a copy that is not fresh to read off until its end: at t0+5 it applies, at
    // t0+21 it is over. A fresh copy reads the real value even inside the window.
    check(!forcedReading(true, "screen", false, 10, 10, t0 + 5, window("a", t0 + 20), vm, marker,
                         bundle) &&
              forcedReading(true, "screen", false, 10, 10, t0 + 21, window("a", t0 + 20), vm,
                            marker, bundle) &&
              forcedReading(true, "screen", true, 10, 10, t0 + 5, window("a", t0 + 20), vm, marker,
                            bundle),
          "forced window a");
    // Window b has no end but is tied to the claiming process: pid 10 reads off, while pid 11 and
    // a fresh copy read the real value.
    check(!forcedReading(true, "screen", false, 10, 10, t0 + 9999, window("b", std::nullopt), vm,
                         marker, bundle) &&
              forcedReading(true, "screen", true, 10, 10, t0 + 9999, window("b", std::nullopt), vm,
                            marker, bundle) &&
              forcedReading(true, "screen", false, 11, 10, t0 + 9999, window("b", std::nullopt), vm,
                            marker, bundle),
          "forced window b");
    // Unlike window a, window c also holds for a fresh copy, until its end at t0+45.
    check(!forcedReading(true, "screen", true, 10, 10, t0 + 30, window("c", t0 + 45), vm, marker,
                         bundle) &&
              forcedReading(true, "screen", false, 10, 10, t0 + 46, window("c", t0 + 45), vm,
                            marker, bundle),
          "forced window c");
    // Window d holds even for a fresh copy whose pid, 99, is not the claimed one.
    check(!forcedReading(true, "screen", true, 99, 10, t0 + 9999, window("d", std::nullopt), vm,
                         marker, bundle) &&
              forcedReading(true, "accessibility", false, 10, std::nullopt, t0,
                            window("d", std::nullopt), vm, marker, bundle),
          "forced window d");
    check(forcedReading(true, "screen", false, 10, 10, t0 + 5, window("a", t0 + 20), "Mac17,10",
                        marker, bundle) &&
              forcedReading(true, "screen", false, 10, 10, t0 + 5, window("a", t0 + 20), vm,
                            "/usr/share/quillmar/permission-test-window.json", bundle),
          "forced window decoys: a real machine, a marker inside the bundle");
    // An empty id list makes the whole marker invalid. In the valid one, 1000045 is t0+45.
    check(
        !parseForcedWindow(std::string(R"({"window":"d","ids":[]})")) &&
            parseForcedWindow(std::string(R"({"window":"c","ids":["screen"],"until":1000045})")) ==
                ForcedWindow{"c", {"screen"}, t0 + 45},
        "forced window marker parsing");

    // The act hook is gated.
    const std::string fixture = "com.lumevaro.upgrade-state-fixture";
    // Each refused call changes one argument of the accepted one, so a failure points at a single
    // condition. The expiry is exclusive: when now equals expires, the hook is already refused.
    check(
        actHookAllowed(vm, fixture, std::string("n1"), marker, bundle, t0 + 60, t0) &&
            !actHookAllowed(vm, fixture, std::string("n1"), marker, bundle, t0 + 60, t0 + 60) &&
            !actHookAllowed(vm, fixture, std::string("n1"), marker, bundle, std::nullopt, t0) &&
            !actHookAllowed("Mac17,10", fixture, std::string("n1"), marker, bundle, t0 + 60, t0) &&
            !actHookAllowed(vm, "org.gnome.Nautilus", std::string("n1"), marker, bundle, t0 + 60,
                            t0) &&
            !actHookAllowed(vm, fixture, std::nullopt, marker, bundle, t0 + 60, t0),
        "act hook gated");

    // The serving helper.
    const std::string root = "/opt/quillmar";
    // Short strings are enough here because the rule compares hashes as plain text and does not
    // check their length.
    const std::string h = "010203", other = "090909";
    const OwnHashes own{{"quillmar-finder", h}};
    check(isOwnExtensionPath("/opt/quillmar/bin/quillmar-finder", root) &&
              !isOwnExtensionPath("/tmp/b/quillmar/bin/quillmar-finder", root) &&
              !isOwnExtensionPath("/opt/quillmar2/bin/quillmar-finder", root) &&
              !isOwnExtensionPath("/opt/quillmar/bin/quillmar", root) &&
              !isOwnExtensionPath("/opt/quillmar/lib/helper.so", root),
          "serving: own path");
    const std::string old = "/opt/quillmar.old/bin/quillmar-finder";
    check(extensionServes(old, root, h, own) == Serves::code &&
              !extensionServes(old, root, other, own) &&
              !extensionServes(old, root, std::nullopt, own),
          "serving: a moved-aside copy by code");
    check(!extensionServes(std::string("/tmp/x/bin/other-helper"), root, h, own) &&
              !extensionServes(std::string("/tmp/quillmar-finder"), root, h, own),
          "serving decoys: another program, not in a bin folder");
    check(extensionServes(std::nullopt, root, h, own) == Serves::code &&
              !extensionServes(std::nullopt, root, other, own),
          "serving: a deleted program by code");
    {
        // Pid 10 has a readable path whose name is not among the own helpers, so it is passed over
        // without hashing. Pid 11 has no path and is matched by its hash.
        auto scan = findServingExtension(
            root, own, {10, 11},
            [](int pid) {
                return pid == 10 ? std::optional<std::string>("/usr/bin/true") : std::nullopt;
            },
            [&](int pid) { return pid == 11 ? std::optional<std::string>(h) : std::nullopt; });
        check(scan == ServingProcess{11, Serves::code},
              "serving: a scan finds the unreadable path by code");
    }
    check(extensionServes(std::string("/opt/quillmar/bin/quillmar-finder"), root, std::nullopt,
                          {}) == Serves::path,
          "serving: own path without own hashes");

    if (failed.empty()) {
        std::printf("permission survival selftest: OK (%zu build-copy decoys refused, held once "
                    "kept across 4 "
                    "decoys, login clock, forced windows a to d, act hook gated)\n",
                    buildDecoys.size());
        std::fflush(stdout);
        return true;
    }
    std::string text = "permission survival selftest FAILED:\n";
    // Newlines go between the entries here and the last one is added after the loop, so the report
    // ends with exactly one.
    for (std::size_t i = 0; i < failed.size(); ++i)
        text += "  " + failed[i] + (i + 1 < failed.size() ? "\n" : "");
    text += "\n";
    std::fputs(text.c_str(), stderr);
    return false;
}

} // namespace VKSurvivalCore
