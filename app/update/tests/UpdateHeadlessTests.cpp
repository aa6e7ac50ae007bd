// The headless update: the report and exit code of every ending over a fake
// desktop whose clock only moves when the run sleeps, the running-copy rules
// against real processes, and one whole run over the loopback HTTPS feed that
// hands a signed build to a real shim.
#include "app/update/VKUpdateHeadless.h"

#include "app/update/VKUpdateDownload.h"
#include "app/update/VKUpdateSwap.h"
#include "app/update/tests/UpdateBuildSupport.h"
#include "app/update/tests/UpdateTestSupport.h"

#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/testing/FakeShareHost.h"
#include "platform/testing/ScopedEnv.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using namespace qmupdatetest;

// The fake desktop gives this as the run's own process id, so a list of copies that holds nothing
// else counts as not running.
constexpr int kMe = 777;
// Stands for a second copy. No such process is needed, because the fake desktop answers for it.
constexpr int kCopy = 5001;

// Builds a feed entry as JSON text. The checksum has the right length, 64 hex digits, but belongs
// to no file; that does not matter here because the download step is replaced. The extra text is
// pasted in as further JSON members, without a leading comma, as in "min_macos": "24.04".
std::string headlessCast(const std::string &version, int build, const std::string &extra = {}) {
    std::string json = R"({"version": ")" + version + R"(", "build": )" + std::to_string(build) +
                       R"(, "url": "https://share.quillmar.test/f/quillmar/q.zip", "sha256": ")" +
                       std::string(64, 'a') + "\"";
    if (!extra.empty())
        json += ", " + extra;
    return json + "}";
}

// Public: the case tables arrange the fixture from lambdas.
class HeadlessTest : public UpdateTest {
public:
    using UpdateTest::root;
    using UpdateTest::scratch;

    void SetUp() override {
        UpdateTest::SetUp();
        // A target left over from elsewhere would be asked to quit even when no running copy is
        // listed.
        VKUpdate::targetPID.reset();
        host = std::make_unique<qmtest::FakeShareHost>();
        // Gives the system version that min_macos is measured against: an update that needs 20.04
        // passes, one that needs 24.04 is refused.
        ASSERT_TRUE(
            platform::FileIO::writeAtomic(VKUpdate::osReleasePath, "VERSION_ID=\"22.04\"\n").ok);
        // Just a path: the fake download hands it out and the fake swap records it, so the tests
        // can check that the same build passes from one to the other.
        staged = scratch / "work/quillmar";
        // Replaces the step that would fetch and check the archive. Reading the feed and deciding
        // what to do with it stay real, and downloadError makes this step fail on demand.
        VKUpdate::downloadAndVerify = [this](const VKUpdate::Appcast &cast) {
            downloads.push_back(cast.version);
            if (downloadError)
                return std::variant<fs::path, VKUpdate::Error>(*downloadError);
            return std::variant<fs::path, VKUpdate::Error>(staged);
        };
        // Keeps the arguments together with the virtual time of the call, so a test can tell after
        // which wait the swap came.
        VKUpdate::swapAndRelaunch =
            [this](const fs::path &from, bool relaunch, bool foreground,
                   const std::string &mark) -> std::optional<VKUpdate::Error> {
            swaps.push_back({from, relaunch, foreground, mark, now});
            return swapError;
        };
        // Records left by an earlier test would be taken for this one's. Removing a folder that
        // does not exist is no error.
        fs::remove_all(platform::Paths::stateHome() / "LaunchRecord");

        // Starts from the default desktop and replaces functions before it is installed, so the
        // run prints into lines and waits in virtual time, and no real process is asked to quit.
        VKUpdate::HeadlessDesktop desktop = VKUpdate::defaultHeadlessDesktop();
        desktop.print = [this](const std::string &line) { lines.push_back(line); };
        desktop.runningCopies = [this](const fs::path &at) {
            copiesAskedFor.push_back(at);
            return copies;
        };
        desktop.frontmostPid = [this] { return front; };
        // Notes whether the marker file exists at this very moment, since a look after the run
        // could not tell which came first. If quitsAfter is set, the copy's end is fixed that many
        // virtual seconds ahead.
        desktop.askToQuit = [this](int pid, const std::string &identifier) {
            quitRequests.push_back({pid, identifier});
            markerAtQuit = fs::exists(VKUpdate::relaunchMarkerPath());
            if (quitsAfter)
                quitAt = now + *quitsAfter;
            return true;
        };
        desktop.processExists = [this](int pid) {
            ++probes;
            // The copy exists until the clock reaches quitAt. Asked at 0 with quitsAfter 2.9, it
            // is still there at 2.8 and gone at 3.0; with no quitAt it stays for good.
            return pid != kMe && !(quitAt && now >= *quitAt);
        };
        // The one place where the virtual clock moves, so a ten-second wait costs no real time and
        // its length can be checked afterwards.
        desktop.sleep = [this](double seconds) { now += seconds; };
        desktop.processID = [] { return kMe; };
        VKUpdate::headlessDesktop() = desktop;
    }

    void TearDown() override {
        // The installed functions hold this fixture's address, so the default desktop has to
        // return before the fixture is destroyed.
        VKUpdate::headlessDesktop() = VKUpdate::defaultHeadlessDesktop();
        VKUpdate::setMustNotInstallNow([] { return false; });
        VKUpdate::headlessRestartLabel.reset();
        host.reset();
        UpdateTest::TearDown();
    }

    void publish(const std::string &body) {
        host->script("quillmar/appcast.json",
                     qmtest::FakeShareHost::Answer{
                         .status = 200, .contentType = "application/json", .body = body});
    }

    int run(bool launch = false) { return VKUpdate::runHeadlessUpdate(launch); }

    // One recorded call of the swap hook; the last field is the virtual second at which it came.
    struct Swap {
        fs::path staged;
        bool relaunch;
        bool foreground;
        std::string mark;
        double at;
    };
    std::unique_ptr<qmtest::FakeShareHost> host;
    fs::path staged;
    std::vector<std::string> lines;
    std::vector<std::string> downloads;
    std::vector<Swap> swaps;
    std::optional<VKUpdate::Error> downloadError;
    std::optional<VKUpdate::Error> swapError;
    std::vector<fs::path> copiesAskedFor;
    std::vector<int> copies;
    std::optional<int> front;
    std::vector<std::pair<int, std::string>> quitRequests;
    // Seconds from the quit request to the copy's end. Left empty, the copy ignores the request.
    std::optional<double> quitsAfter;
    // The moment worked out from quitsAfter when the request arrives, empty until then.
    std::optional<double> quitAt;
    bool markerAtQuit = false;
    int probes = 0;
    double now = 0; // virtual seconds, moved by the run's sleeps
};

// ---- The endings that install nothing ----

TEST_F(HeadlessTest, EndingsBeforeAnyDownload) {
    struct Case {
        std::string name;
        std::function<void(HeadlessTest &)> arrange;
        std::vector<std::string> report;
        // In this table 2 means that nothing could be learned from the feed, 0 that there is
        // nothing to install, 3 that the system is too old and 4 that live work stands in the way.
        int exit;
    };
    const std::string first = "Quillmar 1.2 (100)";
    const Case cases[] = {
        {"no key (checked before VK_UPDATE_OFF)",
         [](HeadlessTest &) {
             VKUpdate::appKey.clear();
             ::setenv("VK_UPDATE_OFF", "1", 1);
         },
         {first, "  no update feed configured for this build"},
         2},
        {"no feed base",
         [](HeadlessTest &) { VKUpdate::feedBase.clear(); },
         {first, "  no update feed configured for this build"},
         2},
        {"VK_UPDATE_OFF=1",
         [](HeadlessTest &) { ::setenv("VK_UPDATE_OFF", "1", 1); },
         {first, "  VK_UPDATE_OFF=1: updates are off for this process. NOT CHECKED."},
         2},
        {"not installable",
         [](HeadlessTest &t) {
             // The fixture's root moves along with the target, because the expected report is
             // filled in from root after this function has run.
             t.root = t.scratch / "Downloads/quillmar";
             writeBundleInfo(t.root, "1.2", "100");
             VKUpdate::targetBundlePath = t.root;
         },
         {first, "  this copy runs from <root>, which is not in /opt or ~/.local/opt, so updates "
                 "cannot replace it. NOT CHECKED."},
         2},
        {"feed unreachable",
         [](HeadlessTest &t) {
             t.host->script("quillmar/appcast.json", qmtest::FakeShareHost::status(404));
         },
         {first, "  could not reach the update feed at https://share.quillmar.test/f",
          "  NOT CHECKED. This says nothing about whether an update exists."},
         2},
        {"up to date, same build (VK_UPDATE_OFF=0 proceeds)",
         [](HeadlessTest &t) {
             ::setenv("VK_UPDATE_OFF", "0", 1);
             // Version and build both equal the installed 1.2 (100), and an equal build is not an
             // update.
             t.publish(headlessCast("1.2", 100));
         },
         {first, "  feed offers 1.2 (100)", "  already up to date"},
         0},
        {"up to date, lower build (VK_UPDATE_OFF=true proceeds)",
         [](HeadlessTest &t) {
             ::setenv("VK_UPDATE_OFF", "true", 1);
             // 1.2.0 counts as the same version as 1.2, so the build numbers decide, and 99 is
             // below 100.
             t.publish(headlessCast("1.2.0", 99));
         },
         {first, "  feed offers 1.2.0 (99)", "  already up to date"},
         0},
        {"feed older",
         [](HeadlessTest &t) { t.publish(headlessCast("1.1", 900)); },
         {first, "  feed offers 1.1 (900)", "  already up to date"},
         0},
        {"newer build installed",
         [](HeadlessTest &t) {
             // The running copy passes for 1.1 (90) while the bundle on disk already holds the 1.2
             // that the feed offers. What is missing is a relaunch, not a download.
             VKUpdate::runningVersionForTesting = std::make_pair(std::string("1.1"), 90);
             t.publish(headlessCast("1.2", 100));
         },
         {"Quillmar 1.1 (90)", "  feed offers 1.2 (100)",
          "  a newer build is already installed (v1.2); relaunch Quillmar to use it. Nothing "
          "installed."},
         0},
        {"system too old",
         [](HeadlessTest &t) { t.publish(headlessCast("1.3", 130, R"("min_macos": "24.04")")); },
         {first, "  feed offers 1.3 (130)",
          "  1.3 needs system version 24.04; this computer's system is older. Nothing "
          "installed."},
         3},
        {"live work",
         [](HeadlessTest &t) {
             // The needed 20.04 is below the system's 22.04, so the version check passes and live
             // work is what ends the run.
             t.publish(headlessCast("1.3", 130, R"("min_macos": "20.04")"));
             VKUpdate::setMustNotInstallNow([] { return true; });
         },
         {first, "  feed offers 1.3 (130)",
          "  live work is in progress in Quillmar; not installing 1.3 now. Run this again when "
          "it ends."},
         4},
    };
    // One row moves root elsewhere; this copy lets the next row start from the real one again.
    const fs::path home = root;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows set the variable with plain setenv. This guard is made anew for each row and
        // clears it first, so that one row's value does not reach the next.
        qmtest::ScopedEnv off("VK_UPDATE_OFF", nullptr);
        VKUpdate::appKey = "quillmar";
        VKUpdate::feedBase = "https://share.quillmar.test/f";
        VKUpdate::runningVersionForTesting.reset();
        VKUpdate::targetBundlePath = root = home;
        VKUpdate::setMustNotInstallNow([] { return false; });
        // A row that scripts no feed gets an error here and not the cast of the row before it. The
        // rows that publish replace this answer.
        host->script("quillmar/appcast.json", qmtest::FakeShareHost::status(500));
        lines.clear();
        c.arrange(*this);
        const int exit = run();
        std::vector<std::string> want = c.report;
        // The path is known only at run time, so the table carries the six characters "<root>" and
        // they are exchanged for the path here.
        for (std::string &line : want)
            if (size_t at = line.find("<root>"); at != std::string::npos)
                line.replace(at, 6, root.string());
        EXPECT_EQ(lines, want);
        EXPECT_EQ(exit, c.exit);
    }
    // These lists are not cleared between the rows, so one look at the end covers them all.
    EXPECT_TRUE(downloads.empty());
    EXPECT_TRUE(swaps.empty());
    EXPECT_TRUE(quitRequests.empty());
    EXPECT_FALSE(VKUpdate::hasPendingUpdate());
}

// ---- Download, claim and swap ----

TEST_F(HeadlessTest, NothingRunningHandsTheBuildToTheInstaller) {
    publish(headlessCast("1.3", 130));
    copies = {kMe}; // only this process: counts as not running
    EXPECT_EQ(run(false), 0);
    const std::vector<std::string> want = {
        "Quillmar 1.2 (100)",
        "  feed offers 1.3 (130)",
        "  downloading and verifying\u2026",
        "  signature and checksum verified",
        "  1.3 (130) is handed to the installer; it swaps when this command exits. Quillmar was "
        "not running, so it stays closed",
        "  log: " + VKUpdate::logPath().string(),
    };
    EXPECT_EQ(lines, want);
    ASSERT_EQ(swaps.size(), 1u);
    EXPECT_EQ(swaps[0].staged, staged);
    EXPECT_FALSE(swaps[0].relaunch);
    EXPECT_FALSE(swaps[0].foreground);
    EXPECT_EQ(swaps[0].mark, "1.3");
    // The list of copies is taken once, and for the installed root, not for the staged build.
    EXPECT_EQ(copiesAskedFor, std::vector<fs::path>{root});
    EXPECT_TRUE(quitRequests.empty());
    EXPECT_FALSE(fs::exists(VKUpdate::relaunchMarkerPath())) << "no copy was asked to quit";
    EXPECT_FALSE(VKUpdate::hasPendingUpdate()) << "the claimed build went to the installer";

    // Every report line once on standard output and once, trimmed, in the log.
    const std::string log = logText();
    // The report indents its lines by two spaces and the log does not, so the indent is cut off
    // before the search.
    for (const std::string &line : lines) {
        const std::string trimmed = line.substr(line.find_first_not_of(' '));
        // The leading space and the closing line break make the match cover the whole message, so
        // a longer line that merely begins the same way is not counted.
        EXPECT_EQ(occurrencesIn(log, " app: headless: " + trimmed + "\n"), 1) << trimmed;
    }
    // Together with the loop above this rules out further headless lines in the log that the
    // report did not show.
    EXPECT_EQ(occurrencesIn(log, "app: headless: "), static_cast<int>(lines.size()));

    // With --launch the installer opens the new build afterwards.
    lines.clear();
    // An empty list must lead to the same path as the list with just this process in it.
    copies.clear();
    // The feed still offers 1.3, and the first run left nothing pending, so the whole run can be
    // repeated without new setup.
    EXPECT_EQ(run(true), 0);
    ASSERT_EQ(swaps.size(), 2u);
    EXPECT_TRUE(swaps[1].relaunch);
    EXPECT_FALSE(swaps[1].foreground);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "  1.3 (130) is handed to the installer; it swaps when this command exits and "
              "launches Quillmar in the background");
}

TEST_F(HeadlessTest, ARunningCopyIsAskedToQuitAndWaitedForTenSecondsAtMost) {
    struct Case {
        std::string name;
        std::vector<int> copies;
        // The pid in front. 4242 belongs to neither the copy nor this process, so that row must go
        // ahead as if nothing were in front.
        std::optional<int> front;
        std::optional<double> quitsAfter;
        // A target named by the host does not need to be in the list: with no copies listed, 6060
        // is still asked to quit.
        std::optional<int> targetPID;
        int exit;
        std::string ending;
        bool asked;
        bool swapped;
    };
    const std::string handed = "  1.3 (130) is handed to the installer; it replaces the copy when "
                               "this command exits and relaunches Quillmar in the background";
    const std::string late = "  the running copy did not quit within 10 seconds; nothing was "
                             "replaced. Run this again later.";
    const Case cases[] = {
        {"quits after about 3 s", {kMe, kCopy}, std::nullopt, 2.9, std::nullopt, 0, handed, true, true},
        {"another window in front", {kCopy}, 4242, 0.9, std::nullopt, 0, handed, true, true},
        {"in front", {kMe, kCopy}, kCopy, 1.0, std::nullopt, 4,
         "  Quillmar is in front on this computer, so someone may be using it; not installing "
         "1.3 now. Run this again later.",
         false, false},
        {"never quits", {kCopy}, std::nullopt, std::nullopt, std::nullopt, 4, late, true, false},
        {"quits just after the tenth second", {kCopy}, std::nullopt, 10.2, std::nullopt, 4, late,
         true, false},
        {"target pid set, none listed", {}, std::nullopt, 0.5, 6060, 0, handed, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A row that ends without a swap leaves its build pending, so the next one has to start by
        // dropping it.
        VKUpdate::resetPendingForTesting();
        fs::remove_all(platform::Paths::stateHome() / "LaunchRecord");
        publish(headlessCast("1.3", 130));
        lines.clear();
        swaps.clear();
        quitRequests.clear();
        // The clock returns to 0 and the old quitting time is dropped. Otherwise the copy that
        // never quits would be found gone at the time set by an earlier row.
        now = 0;
        quitAt.reset();
        markerAtQuit = false;
        copies = c.copies;
        front = c.front;
        quitsAfter = c.quitsAfter;
        VKUpdate::targetPID = c.targetPID;
        const int pid = c.targetPID.value_or(kCopy);

        EXPECT_EQ(run(), c.exit);
        ASSERT_FALSE(lines.empty());
        const bool withLog = c.exit == 0;
        // A successful run prints the log path after its ending, so the ending is the last line
        // but one; a refused run stops at the ending.
        EXPECT_EQ(lines[lines.size() - (withLog ? 2 : 1)], c.ending);
        if (withLog) {
            EXPECT_EQ(lines.back(), "  log: " + VKUpdate::logPath().string());
        }
        const std::string asking = "  asking the running copy (pid " + std::to_string(pid) +
                                   ") to quit so the new build can take its place";
        // Counted and not just looked for, so a request reported twice fails too. With Quillmar in
        // front the run must stop before this line.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), asking), c.asked ? 1 : 0);
        if (c.asked) {
            ASSERT_EQ(quitRequests.size(), 1u);
            EXPECT_EQ(quitRequests[0], std::make_pair(pid, std::string("com.lumevaro.quillmar")));
            EXPECT_TRUE(markerAtQuit) << "the marker is written before the quit request";
            EXPECT_TRUE(fs::exists(VKUpdate::relaunchMarkerPath())) << "and stays written";
        } else {
            EXPECT_TRUE(quitRequests.empty());
        }
        // Stops the row on a wrong count, because the checks below read the first entry.
        ASSERT_EQ(swaps.size(), c.swapped ? 1u : 0u);
        // The expected time is the quitting time rounded up to the next 0.2 s: 2.9 is 14.5 steps,
        // so the swap comes after 15, at 3.0; 0.9 gives 1.0 and 0.5 gives 0.6. The tiny amount
        // taken off keeps an exact multiple from being rounded up a step too far.
        if (c.swapped) {
            EXPECT_TRUE(swaps[0].relaunch);
            EXPECT_FALSE(swaps[0].foreground);
            EXPECT_EQ(swaps[0].mark, "1.3");
            // Polled 0.2 s apart; the swap follows the first probe that finds it gone.
            EXPECT_NEAR(swaps[0].at, std::ceil(*c.quitsAfter / 0.2 - 1e-9) * 0.2, 1e-6);
            EXPECT_FALSE(VKUpdate::hasPendingUpdate());
        } else {
            EXPECT_TRUE(VKUpdate::hasPendingUpdate()) << "the claimed build is given back";
        }
        if (c.asked && !c.swapped) {
            EXPECT_NEAR(now, 10.0, 1e-6) << "50 waits of 0.2 s, no more";
        }
    }
}

TEST_F(HeadlessTest, FailuresShareOneEndingAndTheLogKeepsTheReason) {
    struct Case {
        std::string name;
        std::optional<VKUpdate::Error> download;
        std::optional<VKUpdate::Error> swap;
        std::vector<int> copies;
        std::string sentence;
        bool pendingAfter;
    };
    const std::string generic = "The update could not be installed. Try again in a moment; "
                                "Quillmar keeps working as it is.";
    // An error in the network domain gets the sentence about the connection. The others share the
    // general sentence, whatever their message says.
    const Case cases[] = {
        {"download", VKUpdate::err("sha256 mismatch"), std::nullopt, {}, generic, false},
        {"network",
         VKUpdate::Error{VKUpdate::kNetworkDomain, 7, "connection refused"},
         std::nullopt,
         {},
         "Could not reach the update server. Check your connection and try again.",
         false},
        {"swap, nothing running", std::nullopt, VKUpdate::err("shim did not start"), {}, generic,
         false},
        {"swap after the quit", std::nullopt, VKUpdate::err("shim did not start"), {kCopy},
         generic, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VKUpdate::resetPendingForTesting();
        publish(headlessCast("1.3", 130));
        lines.clear();
        downloadError = c.download;
        swapError = c.swap;
        copies = c.copies;
        // Matters just to the row with a copy: it is found gone after the second wait of 0.2 s,
        // and the swap fails after that.
        quitsAfter = 0.4;
        quitAt.reset();
        now = 0;
        // The log grows from row to row and two rows share one reason, so the count below must
        // look only at what this run adds.
        const std::string before = logText();
        EXPECT_EQ(run(), 1);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "  FAILED: " + c.sentence);
        EXPECT_EQ(lines.back(), "  nothing was replaced; the installed build is unchanged");
        // A row sets either the download error or the swap error, and this takes the one that is
        // set; a row with neither could not be read here.
        const std::string reason = (c.download ? c.download : c.swap)->message;
        const std::string added = logText().substr(before.size());
        EXPECT_EQ(occurrencesIn(added, "app: headless update to v1.3 failed: " + reason + "\n"), 1)
            << added;
        for (const std::string &line : lines)
            EXPECT_EQ(line.find(reason), std::string::npos) << "the report shows the plain sentence";
        // Unlike a copy that will not quit, which leaves the build pending for a later try, a
        // failed download or swap leaves none.
        EXPECT_EQ(VKUpdate::hasPendingUpdate(), c.pendingAfter);
    }
}

TEST_F(HeadlessTest, AnUpdateAnotherInstallerTookEndsWithOne) {
    publish(headlessCast("1.3", 130));
    // Plays the part of another installer that came first, so the run's own claim fails before a
    // copy is asked to quit.
    VKUpdate::setSwapScheduled(true);
    EXPECT_EQ(run(), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "  another installer already took this update; nothing more to do");
    EXPECT_TRUE(swaps.empty());
    EXPECT_TRUE(quitRequests.empty());
}

// ---- The rules of the desktop side ----

TEST(HeadlessRules, TargetIsTheFirstCopyThatIsNotThisProcess) {
    EXPECT_EQ(VKUpdate::headlessTarget({}, 7), std::nullopt);
    EXPECT_EQ(VKUpdate::headlessTarget({7}, 7), std::nullopt);
    // The order of the list decides, not the size of the pid: 9 stands before 8 and wins in both
    // lists, and 7 is skipped wherever it stands.
    EXPECT_EQ(VKUpdate::headlessTarget({7, 9, 8}, 7), 9);
    EXPECT_EQ(VKUpdate::headlessTarget({9, 7, 8}, 7), 9);
}

TEST(HeadlessRules, RestartUnitNames) {
    // A name needs something in front of ".service"; letters, digits, and the signs @, -, _ and .
    // are accepted there.
    for (const char *fine : {"quillmar.service", "quillmar@work.service", "app-q_1.2.service"})
        EXPECT_TRUE(VKUpdate::isSystemdUnitName(fine)) << fine;
    // These fail for a missing, empty or solitary suffix, or for a space or shell character in the
    // name.
    for (const char *bad : {"", "quillmar", ".service", "quillmar.", "a b.service",
                            "q;rm -rf ~.service", "q'x.service", "$(x).service"})
        EXPECT_FALSE(VKUpdate::isSystemdUnitName(bad)) << bad;
}

class HeadlessCopiesTest : public UpdateTest {
protected:
    void TearDown() override {
        for (pid_t pid : started) {
            ::kill(pid, SIGKILL);
            // A killed child remains in the process table until its parent waits for it, so each
            // one is also reaped here.
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        UpdateTest::TearDown();
    }
    // The programs are copies of sleep or sleep itself, and 300 seconds outlast the test. The pid
    // is kept so that TearDown can end the process.
    pid_t start(const fs::path &program) {
        pid_t pid = startTestProcess({program.string(), "300"});
        EXPECT_GT(pid, 0);
        started.push_back(pid);
        return pid;
    }
    std::vector<pid_t> started;
};

TEST_F(HeadlessCopiesTest, CopiesAreThisUsersProcessesOfTheRootsExecutable) {
    fs::create_directories(root / "bin");
    // A copy of sleep under the program's name gives the root a real executable that can run for a
    // while and does nothing.
    fs::copy_file("/bin/sleep", root / "bin/quillmar", fs::copy_options::overwrite_existing);
    const pid_t copy = start(root / "bin/quillmar");
    // Runs the same program with the same argument from another path, so the place of the
    // executable is all that tells the two apart.
    const pid_t other = start("/bin/sleep");
    // Reached through a linked folder, the copy is still the same copy.
    const fs::path linked = scratch / "linked";
    fs::create_directory_symlink(root, linked);

    std::vector<int> found = VKUpdate::runningCopiesOf(linked);
    EXPECT_EQ(found, std::vector<int>{copy});
    EXPECT_EQ(std::count(found.begin(), found.end(), other), 0);

    // A copy whose program a swap replaced still runs from this root.
    fs::remove(root / "bin/quillmar");
    // The running process still uses the file just removed, while a different file now has its
    // path. The old file has to go first, as copy_file without an overwrite option fails when the
    // target exists.
    fs::copy_file("/bin/sleep", root / "bin/quillmar");
    EXPECT_EQ(VKUpdate::runningCopiesOf(root), std::vector<int>{copy});

    // Without an identifier there is nothing to look for.
    ASSERT_TRUE(platform::FileIO::writeAtomic(root / "share/quillmar/bundle.info",
                                              "executable=quillmar\nversion=1.2\n")
                    .ok);
    EXPECT_TRUE(VKUpdate::runningCopiesOf(root).empty());
}

// ---- One whole run over the loopback HTTPS feed ----

template <typename Pred> bool headlessWaitUntil(Pred pred, int seconds = 60) {
    // The steady clock is used so that a change of the system time cannot shorten or stretch the
    // wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, for a condition that came true during the final sleep.
    return pred();
}

// Runs the real download, check and swap. What is arranged for the test is the feed's host, a
// fresh signing key and programs that are copies of sleep.
class HeadlessFeedTest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        VKUpdate::targetPID.reset();
        resources = scratch / "resources";
        fs::create_directories(resources);
        releasePem = scratch / "release.pem";
        // Makes a fresh key pair: the private half signs the build in the test, the public half
        // goes to the resources folder. The steps below depend on this one, since that folder and
        // the key's id are what the updater is then given.
        const std::string pub = dlTestMakeKey(releasePem, resources / "update-signing.pub");
        platform::Bundle::setResourcesDirForTesting(resources);
        VKUpdate::teamID = VKUpdate::signingKeyID(pub);
        VKUpdate::downloadAndVerify = VKUpdate::verifiedDownload;
        VKUpdate::swapAndRelaunch = VKUpdate::swapIntoPlace;
        // The new build is a copy of sleep too, and without a duration it would end at once,
        // before the test could count it as running.
        VKUpdate::relaunchArgumentsForTesting = {"300"};
        // Agrees to quit without doing it, so that the test process lives on to watch the swap.
        VKUpdate::requestQuit = [] { return true; };
        fs::remove_all(platform::Paths::stateHome() / "LaunchRecord");
    }

    void TearDown() override {
        // Ends what was relaunched from the root. The child in app may be hit here as well and is
        // signalled again below, which does no harm, because its pid stays taken until waitpid has
        // reaped it.
        for (int pid : VKUpdate::runningCopiesOf(root))
            ::kill(pid, SIGKILL);
        if (app > 0) {
            ::kill(app, SIGKILL);
            int status = 0;
            ::waitpid(app, &status, 0);
        }
        // The desktop installed by the test writes to that test's local variables, which are gone
        // by now.
        VKUpdate::headlessDesktop() = VKUpdate::defaultHeadlessDesktop();
        platform::Bundle::setResourcesDirForTesting({});
        VKUpdate::teamID.clear();
        VKUpdate::relaunchArgumentsForTesting.clear();
        VKUpdate::requestQuit = nullptr;
        // Clears the updater's folders out of the shared temporary directory. Searching backwards
        // from position 0 can match only at the start of the name, so other entries stay.
        for (auto &item : fs::directory_iterator(platform::Paths::tempDir()))
            if (item.path().filename().string().rfind("VKUpdate-", 0) == 0)
                fs::remove_all(item.path());
        UpdateTest::TearDown();
    }

    // An install root whose program is a copy of sleep.
    void makeRoot(const fs::path &at, const std::string &version, const std::string &build) {
        // The build number goes into bundle.info and also into build.txt, a plain file that shows
        // after the swap which tree stands at the root: 100 before, 130 after.
        writeBundleInfo(at, version, build);
        fs::create_directories(at / "bin");
        fs::copy_file("/bin/sleep", at / "bin/quillmar", fs::copy_options::overwrite_existing);
        ASSERT_TRUE(platform::FileIO::writeAtomic(at / "build.txt", build).ok);
    }

    std::string buildAt(const fs::path &at) {
        // The placeholder keeps a missing file apart from an empty one in a failure message.
        return platform::FileIO::read(at / "build.txt").value_or("<none>");
    }

    fs::path resources;
    fs::path releasePem;
    // Above 0 it is a child that TearDown has to kill and reap; -1 means that there is none, or
    // that it has been reaped already.
    pid_t app = -1;
};

TEST_F(HeadlessFeedTest, HandsASignedBuildToTheShimWhichSwapsTheRoot) {
    qmtest::FakeShareHost host;
    makeRoot(root, "1.2", "100");
    const fs::path build = scratch / "build/quillmar";
    makeRoot(build, "1.3", "130");
    // The tree is complete before it is signed, and it is signed before it is packed, so that the
    // archive carries the signature along.
    auto signedBy = VKUpdate::signRoot(build, releasePem);
    ASSERT_TRUE(std::holds_alternative<std::string>(signedBy))
        << std::get<VKUpdate::Error>(signedBy).message;
    const std::string zip = dlTestZipTree(build, "quillmar");
    host.script("quillmar/q.zip", qmtest::FakeShareHost::Answer{
                                      .status = 200, .contentType = "application/zip", .body = zip});
    // Comes after the archive, because the entry contains the checksum of the finished bytes.
    host.script("quillmar/appcast.json",
                qmtest::FakeShareHost::Answer{
                    .status = 200,
                    .contentType = "application/json",
                    .body = R"({"version": "1.3", "build": 130, "url": ")" +
                            qmtest::FakeShareHost::url("quillmar/q.zip") + R"(", "sha256": ")" +
                            dlTestSha(zip) + "\"}"});

    // The running copy; a host names it as the target, the quit request stops it.
    app = startTestProcess({(root / "bin/quillmar").string(), "300"});
    // Later steps signal this pid, and kill treats 0 and negative numbers as groups of processes,
    // so the test must not go on with one.
    ASSERT_GT(app, 0);
    VKUpdate::targetPID = app;
    std::vector<std::string> lines;
    VKUpdate::HeadlessDesktop desktop = VKUpdate::defaultHeadlessDesktop();
    desktop.print = [&lines](const std::string &line) { lines.push_back(line); };
    std::vector<std::string> asked;
    desktop.askToQuit = [this, &asked](int pid, const std::string &identifier) {
        asked.push_back(std::to_string(pid) + " " + identifier);
        ::kill(pid, SIGTERM);
        // The copy is a child of this process, so until it is reaped it stays in the process table
        // and may look alive to the run that waits for it to go.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The pid is free for reuse once reaped, so TearDown must not signal it again.
        app = -1;
        return true;
    };
    VKUpdate::headlessDesktop() = desktop;

    ASSERT_EQ(VKUpdate::runHeadlessUpdate(false), 0) << testing::PrintToString(lines);
    // The expected pid comes from targetPID, as app was set to -1 when the copy was reaped.
    EXPECT_EQ(asked, std::vector<std::string>{std::to_string(*VKUpdate::targetPID) +
                                              " com.lumevaro.quillmar"});
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "  1.3 (130) is handed to the installer; it replaces the copy when this command "
              "exits and relaunches Quillmar in the background");

    // Reads the file anew at each call, because the shim adds its lines from another process while
    // the test waits.
    auto shimLog = [] { return platform::FileIO::read(VKUpdate::logPath()).value_or(""); };
    ASSERT_TRUE(headlessWaitUntil([&] {
        // The test's dispatcher moves only when it is told to, so work queued on it goes forward
        // between two looks at the log.
        dispatcher->runUntilIdle();
        return shimLog().find("shim: done; relaunch requested") != std::string::npos;
    })) << shimLog();
    EXPECT_EQ(buildAt(root), "130") << shimLog();
    EXPECT_NE(shimLog().find("shim: installed "), std::string::npos);
    EXPECT_EQ(VKUpdate::defaults().get(VKUpdate::kJustUpdatedTo), nlohmann::json("1.3"));
    // The old copy is ended and reaped by now, so a single process from this root must be the new
    // build.
    EXPECT_TRUE(headlessWaitUntil([&] { return VKUpdate::runningCopiesOf(root).size() == 1; }))
        << "the new build is relaunched in the background\n"
        << shimLog();

    // The shim is this process's child; reap it.
    const std::string log = shimLog();
    // The shim's pid is taken from the log. The last such line is used, and atoi stops at the
    // bracket that closes the number.
    const std::string key = "swap shim started in its own session (pid ";
    const size_t at = log.rfind(key);
    ASSERT_NE(at, std::string::npos);
    const int shim = std::atoi(log.c_str() + at + key.size());
    int status = 0;
    // waitpid returns the pid just once the shim has ended, so this also proves that the shim does
    // not hang after its last log line.
    EXPECT_EQ(::waitpid(shim, &status, 0), shim);
}

} // namespace
