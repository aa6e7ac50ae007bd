/*
 * Tests of the gate that decides whether a screen capture may run on this computer, and of the
 * launch table row that puts the gate ahead of the capture modes. The fixture works in a fresh
 * temporary home and swaps the gate's outside parts (lock file, machine file, netstat, time limit,
 * sandbox flag) through its process-wide seams. The small rules, such as lock text, marker age and
 * netstat listing, are asked directly with tables of inputs. Later tests run shell scripts in
 * place of the real tools, then walk the whole check from one refusal to the next. Most refusals
 * are compared by their exact sentence, so rewording a message in the gate means changing it here
 * too.
 */
#include "app/shell/CaptureGate.h"
#include "app/shell/LaunchModes.h"
#include "app/support/QmrTiming.h"
#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Replaces whatever the file held. The stream is a temporary that closes within its own statement,
// so the text is on disk before the mode changes and before a test runs the file as a script.
void writeFile(const fs::path& file, const std::string& text, bool executable = false) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    if (executable) ::chmod(file.c_str(), 0755);
}

// Calling it again for the same id only swaps the request, which is how a test changes a run's job
// without touching its lock. The default "{}" is enough of a marker for a live run but names no
// job.
fs::path makeRun(const std::string& id, const std::string& request = "{}") {
    fs::path dir = CaptureGate::runDir(id);
    writeFile(dir / "request.json", request);
    return dir;
}

// The value is pasted in as raw JSON, so the caller chooses its type: true is a boolean, 1 a
// number, and "true" with its own quotes a string.
std::string offscreenRequest(const std::string& value) {
    return R"({"job": "notice-shot", "manifest": {"jobs": {"notice-shot": {"offscreen": )" + value + "}}}}";
}

// The seams put back after each test.
class CaptureGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::resetTestHome();
        // Taken before the test changes anything, so that TearDown has the original seams to
        // restore.
        saved_ = CaptureGate::seams();
    }
    void TearDown() override {
        CaptureGate::setSeams(saved_);
        ::unsetenv("DROVIX_CAPTURE_RUN");
    }
    // Edits a copy of the current seams, so successive calls add up: a later call that changes
    // only netstat keeps the sandbox flag and time limit set earlier.
    void seam(const std::function<void(CaptureGate::Seams&)>& change) {
        auto s = CaptureGate::seams();
        change(s);
        CaptureGate::setSeams(s);
    }
    CaptureGate::Seams saved_;
};

// A pid that no longer names a process: a child that has exited and been reaped.
int32_t deadPid() {
    pid_t child = ::fork();
    // _exit leaves without running the parent's exit handlers or flushing its copied output
    // buffers, which would print test output twice.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The pid counts as gone only because of the wait above; an exited child that was not yet
    // reaped would still answer signal 0.
    return child;
}

// The second line, with the column names, is what makes the text count as a listing; without it
// the verdict is "watched", whatever the exit status.
const char* kListingHead = "Active Internet connections (servers and established)\n"
                           "Proto Recv-Q Send-Q Local Address           Foreign Address         State      \n";

} // namespace

TEST_F(CaptureGateTest, ALiveRunHasAValidIdAMarkerNoResultAndItsRunnerHoldingTheLock) {
    fs::path lock = qmtest::testHome() / "gui.lock";
    seam([&](auto& s) {
        s.lock = lock;
        s.sandboxed = false;
    });
    // This test process stands in for the runner, since its own pid is certain to be alive.
    const std::string me = std::to_string(::getpid());
    makeRun("run-1");
    makeRun("finished");
    writeFile(CaptureGate::runDir("finished") / "result.json", "{}");
    // Has its request like a good run, so only the id itself can be the reason for refusing it.
    makeRun("a..b");
    fs::create_directories(CaptureGate::runDir("empty"));

    struct Case {
        std::string run;
        std::string lockText;
        bool live;
    };
    // The pid may follow the id after a space or a newline, and a trailing newline is allowed, but
    // the pid must be a whole number: the real pid with an "x" behind it is refused.
    const Case cases[] = {
        {"run-1", "run-1 " + me, true},
        {"run-1", "run-1\n" + me + "\n", true},
        {"run-1", "run-1 1", false},                                 // pid 1 is never a runner
        {"run-1", "run-1 abc", false},
        {"run-1", "run-1 " + me + "x", false},
        {"run-1", "run-1", false},
        {"run-1", "other " + me, false},
        {"run-1", "run-1 " + std::to_string(deadPid()), false},     // the runner has gone
        {"finished", "finished " + me, false},                      // result.json: the run is over
        {"empty", "empty " + me, false},                            // no request.json
        {"a..b", "a..b " + me, false},
        {"-run", "-run " + me, false},
        {"run/1", "run/1 " + me, false},
        {"", " " + me, false},
    };
    for (const auto& c : cases) {
        writeFile(lock, c.lockText);
        EXPECT_EQ(CaptureGate::liveRun(c.run), c.live) << c.run << " with lock '" << c.lockText << "'";
    }
    fs::remove(lock);
    EXPECT_FALSE(CaptureGate::liveRun("run-1")) << "no lock file";

    // Inside a sandbox the runner cannot be seen: marker and result decide.
    seam([](auto& s) { s.sandboxed = true; });
    // The lock file was removed just above, so this answer shows that the lock plays no part in a
    // sandbox.
    EXPECT_TRUE(CaptureGate::liveRun("run-1"));
    EXPECT_FALSE(CaptureGate::liveRun("finished"));
}

TEST_F(CaptureGateTest, TheLockRuleCountsAnotherUsersRunnerAsAlive) {
    std::vector<int32_t> asked;
    auto eperm = [&](int32_t pid) {
        asked.push_back(pid);
        return true;
    };
    EXPECT_TRUE(CaptureGate::runnerHolds("r", std::string("r 4242"), eperm));
    EXPECT_FALSE(CaptureGate::runnerHolds("r", std::nullopt, eperm));
    EXPECT_FALSE(CaptureGate::runnerHolds("r", std::string("r 0"), eperm));
    // Only the first call reached the probe. Pid 0 has to be refused before it, because signalling
    // pid 0 addresses the caller's own process group and would always find somebody.
    EXPECT_EQ(asked, std::vector<int32_t>{4242});
    // Process 1 belongs to root: signal 0 succeeds as root and fails with
    // EPERM for anyone else; both count as alive.
    EXPECT_TRUE(CaptureGate::pidAlive(1));
    EXPECT_TRUE(CaptureGate::pidAlive(::getpid()));
    EXPECT_FALSE(CaptureGate::pidAlive(deadPid()));
}

TEST_F(CaptureGateTest, OnlyAJsonTrueMarksTheJobOffScreen) {
    struct Case {
        std::optional<std::string> request;
        bool offscreen;
    };
    // The flag has to belong to the job being run: with "welcome-shot" as the job, a true under
    // "notice-shot" does not count. A missing job, a list where the jobs object belongs, broken
    // JSON and no request at all give false rather than an error.
    const Case cases[] = {
        {offscreenRequest("true"), true},
        {offscreenRequest("false"), false},
        {offscreenRequest("1"), false},
        {offscreenRequest("\"true\""), false},
        {R"({"job": "welcome-shot", "manifest": {"jobs": {"notice-shot": {"offscreen": true}}}})", false},
        {R"({"manifest": {"jobs": {"notice-shot": {"offscreen": true}}}})", false},
        {R"({"job": "notice-shot", "manifest": {"jobs": []}})", false},
        {"{not json", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureGate::offscreenRun(c.request), c.offscreen) << c.request.value_or("(none)");
}

TEST_F(CaptureGateTest, ThePresenceCheckIsFreshFromFiveSecondsAheadToTwoMinutesOld) {
    const double now = 1'000'000;
    // std::to_string writes a double with six decimals, such as 1000004.000000, which JSON still
    // reads as a number.
    auto marker = [](double at) { return R"({"preflight_unix": )" + std::to_string(at) + "}"; };
    struct Case {
        std::optional<std::string> marker;
        std::string reason; // empty: fresh
    };
    const std::string none = "the run marker carries no runner presence check, so a manual hold cannot be ruled out";
    // Age is now minus the marker's time, and both ends are included: now + 5 gives -5 and passes,
    // now + 6 gives -6 and is refused; 120 passes, 121 does not. The quoted "999999" would be one
    // second old as a number, but a string counts as no check.
    const Case cases[] = {
        {marker(now), ""},
        {marker(now + 4), ""},
        {marker(now + 5), ""},
        {marker(now - 120), ""},
        {marker(now + 6), "the runner's presence check is -6s old (limit 120s), so a manual hold cannot be ruled out"},
        {marker(now - 121), "the runner's presence check is 121s old (limit 120s), so a manual hold cannot be ruled out"},
        {R"({"preflight_unix": "999999"})", none},
        {"{}", none},
        {"[1]", none},
        {std::nullopt, none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureGate::preflightRefusal(c.marker, now).value_or(""), c.reason) << c.marker.value_or("(none)");
}

TEST_F(CaptureGateTest, SandboxedThePersonMustHaveBeenIdleThirtySecondsAndNobodyWatching) {
    const double now = 5000;
    const std::string fresh = R"({"preflight_unix": 5000})";
    int asked = 0;
    // Makes a watcher probe with a fixed answer that also counts its calls, so the test can tell
    // when the gate got as far as asking.
    auto watched = [&](bool answer) {
        return [&asked, answer] {
            ++asked;
            return answer;
        };
    };
    auto idle29 = CaptureGate::unattendedSandboxed(fresh, now, 29.9, watched(false));
    EXPECT_FALSE(idle29.ok);
    // 29.9 is cut to 29 in the sentence, not rounded, so it never claims 30 seconds while refusing
    // for being under 30.
    EXPECT_EQ(idle29.why, "someone is at this computer (input 29s ago, under 30s; sandboxed idle read)");
    EXPECT_EQ(asked, 0);

    EXPECT_TRUE(CaptureGate::unattendedSandboxed(fresh, now, 30.0, watched(false)).ok);
    auto seen = CaptureGate::unattendedSandboxed(fresh, now, 600, watched(true));
    EXPECT_EQ(seen.why, CaptureGate::watchedWhy);
    // One call from the 30.0 case and one from the 600 case; the 29.9 case was refused before the
    // probe was reached.
    EXPECT_EQ(asked, 2);

    EXPECT_EQ(CaptureGate::unattendedSandboxed(fresh, now, std::nullopt, watched(false)).why,
              "the idle timer could not be read, so presence cannot be read");
    // The marker is 5000 - 4000 = 1000 seconds old, far over the limit of 120.
    EXPECT_FALSE(CaptureGate::unattendedSandboxed(R"({"preflight_unix": 4000})", now, 600, watched(false)).ok)
        << "a stale presence check refuses however long the machine was idle";
    EXPECT_EQ(asked, 2);

    seam([](auto& s) { s.sandboxed = true; });
    EXPECT_EQ(CaptureGate::unattended(std::nullopt).why,
              "a sandboxed gate needs its run to read the runner's presence check");
}

TEST_F(CaptureGateTest, AVncViewerIsAnEstablishedConnectionOnPort5900) {
    struct Case {
        const char* lines;
        bool watched;
    };
    // The port must be exactly 5900 and on the local side: 59000 and 15900 merely contain it, and
    // 5900 in the foreign column is this machine looking at another. The address may be joined to
    // its port by a colon or a dot.
    const Case cases[] = {
        {"tcp        0      0 192.168.1.5:5900        192.168.1.9:51234       ESTABLISHED\n", true},
        {"tcp6       0      0 ::1:5900                ::1:40000               ESTABLISHED\n", true},
        {"tcp4       0      0  10.0.0.2.5900          10.0.0.9.50000         ESTABLISHED\n", true},
        {"tcp        0      0 0.0.0.0:5900            0.0.0.0:*               LISTEN     \n", false},
        {"tcp        0      0 192.168.1.5:59000       192.168.1.9:51234       ESTABLISHED\n", false},
        {"tcp        0      0 192.168.1.5:15900       192.168.1.9:51234       ESTABLISHED\n", false},
        {"tcp        0      0 192.168.1.5:22          192.168.1.9:5900        ESTABLISHED\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureGate::screenSharingVerdict(0, true, std::string(kListingHead) + c.lines), c.watched)
            << c.lines;

    // Only a listener, so with a clean exit this listing would mean nobody is watching. The next
    // two answers therefore come from the way netstat ended, not from its text.
    const std::string quiet = std::string(kListingHead) + "tcp 0 0 0.0.0.0:5900 0.0.0.0:* LISTEN\n";
    EXPECT_TRUE(CaptureGate::screenSharingVerdict(1, true, quiet)) << "a failed netstat";
    EXPECT_TRUE(CaptureGate::screenSharingVerdict(0, false, quiet)) << "a netstat ended by a signal";
    EXPECT_TRUE(CaptureGate::screenSharingVerdict(0, true, "netstat: no support for `AF INET (tcp)'\n"));
    EXPECT_TRUE(CaptureGate::screenSharingVerdict(0, true, "Active Internet connections\n"))
        << "no column header: not a listing";
}

TEST_F(CaptureGateTest, ThePresenceToolAndNetstatRefuseWhenMissingFailingOrHung) {
    fs::path tool = qmtest::testHome() / ".local/bin" / CaptureGate::presenceToolName;
    fs::path netstat = qmtest::makeScratchDir("netstat") / "netstat";
    fs::path hung = qmtest::makeScratchDir("hung") / "hung";
    // exec lets sleep take over the shell's process, so ending that one pid ends the sleep as
    // well.
    writeFile(hung, "#!/bin/sh\nexec sleep 30\n", true);
    // Exits 2 unless its first argument is -ant, which pins the option the gate passes. The
    // heading can serve as the printf format because it holds no percent sign, backslash or quote.
    writeFile(netstat, std::string("#!/bin/sh\n[ \"$1\" = -ant ] || exit 2\nprintf '") + kListingHead + "'\n", true);
    seam([&](auto& s) {
        s.sandboxed = false;
        s.netstat = netstat;
        s.toolLimit = std::chrono::milliseconds(300);
    });

    const std::string notInstalled = std::string(CaptureGate::presenceToolName) +
                                     " is not installed, so presence cannot be read";
    EXPECT_EQ(CaptureGate::unattended(std::string("r")).why, notInstalled);
    writeFile(tool, "#!/bin/sh\nexit 0\n");
    ::chmod(tool.c_str(), 0644);
    EXPECT_EQ(CaptureGate::unattended(std::string("r")).why, notInstalled) << "not executable";

    // The tool is told the grace period and answers 0 only with it.
    writeFile(tool, std::string("#!/bin/sh\n[ \"$") + CaptureGate::presenceGraceVariable + "\" = 30 ] || exit 4\n",
              true);
    // Passing needs both halves: the tool exits 0 and the netstat script lists no viewer. Run "r"
    // has no folder, so outside a sandbox its marker is not needed here.
    auto answer = CaptureGate::unattended(std::string("r"));
    EXPECT_TRUE(answer.ok) << answer.why;

    writeFile(tool, "#!/bin/sh\nexit 3\n", true);
    EXPECT_EQ(CaptureGate::unattended(std::string("r")).why, "someone is at this computer (quillmar-presence exit 3)");

    writeFile(tool, "#!/bin/sh\nexec sleep 30\n", true);
    answer = CaptureGate::unattended(std::string("r"));
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.why.find("did not answer"), std::string::npos) << answer.why;

    // A netstat that hangs or cannot run counts as watched.
    writeFile(tool, "#!/bin/sh\nexit 0\n", true);
    // The tool now answers 0, so the refusal can come only from netstat.
    seam([&](auto& s) { s.netstat = hung; });
    EXPECT_EQ(CaptureGate::unattended(std::string("r")).why, CaptureGate::watchedWhy);
    EXPECT_TRUE(CaptureGate::screenSharingWatching());
    seam([&](auto& s) { s.netstat = "/no/such/netstat"; });
    EXPECT_TRUE(CaptureGate::screenSharingWatching());
}

TEST_F(CaptureGateTest, TheMachineIdBecomesAnUpperCaseUuid) {
    // The 32 digits are cut 8-4-4-4-12 and the trailing newline is dropped. The refused inputs
    // below have 31 digits, 32 characters ending in "z", and nothing.
    EXPECT_EQ(CaptureGate::uuidFromMachineId("3d1219c7c4c5404aaa1f6d2a48adfda4\n"),
              "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4");
    EXPECT_EQ(CaptureGate::uuidFromMachineId("3d1219c7c4c5404aaa1f6d2a48adfda"), std::nullopt);
    EXPECT_EQ(CaptureGate::uuidFromMachineId("3d1219c7c4c5404aaa1f6d2a48adfdaz"), std::nullopt);
    EXPECT_EQ(CaptureGate::uuidFromMachineId(""), std::nullopt);
}

// Each step satisfies one more condition and expects the refusal to move on to the next: the
// environment variable, then the machine file, then a live run, then presence. Reordering the
// checks in the gate changes which sentence appears here.
TEST_F(CaptureGateTest, TheGateChecksInOrderAndAnOffScreenJobSkipsThePresenceCheck) {
    auto uuid = CaptureGate::platformUUID();
    if (!uuid) GTEST_SKIP() << "this machine has no machine id";
    fs::path machines = qmtest::makeScratchDir("machine") / "capture-machine.json";
    fs::path lock = qmtest::testHome() / "gui.lock";
    seam([&](auto& s) {
        s.sandboxed = false;
        s.lock = lock;
        s.machine = machines;
    });
    const std::string me = std::to_string(::getpid());

    EXPECT_EQ(CaptureGate::check().why,
              "not started by the capture service (run: scripts/capture <mode> <arguments>)");
    ::setenv("DROVIX_CAPTURE_RUN", "", 1);
    EXPECT_EQ(CaptureGate::check().why,
              "not started by the capture service (run: scripts/capture <mode> <arguments>)");

    ::setenv("DROVIX_CAPTURE_RUN", "run-7", 1);
    // An installed copy names no machine.
    EXPECT_EQ(CaptureGate::check().why,
              "this computer is not the capture machine (this copy names none); capture runs only there");
    writeFile(machines, R"({"name": "press", "models": [")" + QmrTiming::model() +
                            R"("], "uuids": ["00000000-0000-0000-0000-000000000000"]})");
    EXPECT_EQ(CaptureGate::check().why, "this computer is not the capture machine \"press\"; capture runs only there");
    // The uuid is right, but the listed model is this one with text in front, so a match on part
    // of the name would wrongly accept it.
    writeFile(machines, R"({"name": "press", "models": ["Another_Model)" + QmrTiming::model() +
                            R"("], "uuids": [")" + *uuid + R"("]})");
    EXPECT_FALSE(CaptureGate::isCaptureMachine()) << "the model must match too";
    writeFile(machines, R"({"name": "press", "models": [")" + QmrTiming::model() + R"("], "uuids": [")" + *uuid +
                            R"("]})");
    EXPECT_TRUE(CaptureGate::isCaptureMachine());

    EXPECT_NE(CaptureGate::check().why.find("names no live capture service run"), std::string::npos);
    makeRun("run-7", offscreenRequest("true"));
    writeFile(lock, "run-7 " + me);
    // No presence tool exists in the test home, so this can pass only if the off-screen job skips
    // that check.
    auto answer = CaptureGate::check();
    EXPECT_TRUE(answer.ok) << answer.why;
    EXPECT_TRUE(answer.why.empty());

    // "offscreen": 1 is no shortcut: the presence tool decides, and there is none.
    makeRun("run-7", offscreenRequest("1"));
    EXPECT_EQ(CaptureGate::check().why,
              std::string(CaptureGate::presenceToolName) + " is not installed, so presence cannot be read");
}

TEST(CaptureGateRow, TheGateRunsOnceOnTheFlagAloneBeforeAnyModeLooksForItsFolder) {
    int gateRuns = 0;
    bool refuse = true;
    LaunchMode gate;
    // Takes the flags from the real row but replaces its checkpoint, so the test chooses the
    // answer and the real gate does not run.
    gate.anyOf = captureGateRow().anyOf;
    // A value ends the launch with that exit code; nullopt lets the table carry on to the rows
    // below.
    gate.checkpoint = [&]() -> std::optional<int> {
        ++gateRuns;
        return refuse ? std::optional<int>(9) : std::nullopt;
    };
    std::vector<std::string> ran;
    auto row = [&](std::string flag, LaunchMode::Follow follow) {
        // The flag is captured by value because the lambda outlives this call's parameter; ran is
        // captured by reference so that all rows write to one list.
        return LaunchMode{flag, follow, [&ran, flag](const auto&, const auto&) {
                              ran.push_back(flag);
                              return 0;
                          }};
    };
    // Order is what is tested: a row above the gate can run without it, while the gated modes must
    // stand below it.
    std::vector<LaunchMode> table = {row("--selftest-pair-v2", LaunchMode::Follow::AnyOrEmpty), gate,
                                     row("--notice-shot", LaunchMode::Follow::Dir),
                                     row("--shot-menu-kit", LaunchMode::Follow::Dir),
                                     row("--welcome-shot", LaunchMode::Follow::Optional)};
    const std::string dir = qmtest::makeScratchDir("shots").string();

    EXPECT_EQ(runFirstLaunchMode(table, {"q", "--notice-shot"}), 9) << "refused before the missing folder";
    EXPECT_EQ(runFirstLaunchMode(table, {"q", "--notice-shot", dir, "--welcome-shot", "o.png"}), 9);
    // One run for each of the two launches, although the second names two gated flags.
    EXPECT_EQ(gateRuns, 2);
    EXPECT_EQ(runFirstLaunchMode(table, {"q", "--shot-menu-kit", dir}), 0) << "the kit's shots are not gated";
    EXPECT_EQ(runFirstLaunchMode(table, {"q", "--selftest-pair-v2", "--notice-shot"}), 0)
        << "a row above the gate runs first";
    EXPECT_EQ(gateRuns, 2);
    EXPECT_EQ(runFirstLaunchMode(table, {"--welcome-shot"}), 9) << "argument 0 takes part";
    EXPECT_EQ(gateRuns, 3);

    refuse = false;
    // The kit and self-test rows have already noted themselves, so the list is emptied for the
    // final comparison.
    ran.clear();
    EXPECT_EQ(runFirstLaunchMode(table, {"q", "--notice-shot"}), std::nullopt) << "passed over without a folder";
    EXPECT_EQ(runFirstLaunchMode(table, {"q", "--notice-shot", dir}), 0);
    // Both launches passed through the gate, 3 + 2 = 5, even the one whose mode was then passed
    // over for want of a folder.
    EXPECT_EQ(gateRuns, 5);
    EXPECT_EQ(ran, std::vector<std::string>{"--notice-shot"});
}
