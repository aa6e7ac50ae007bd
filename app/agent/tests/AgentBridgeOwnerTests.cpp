// The bridge file and who owns it: the ownership rule, where the file lives,
// which "pid" values name an owner, the live check against real processes,
// the written file's mode and the writer's refusal of planted links, stop()
// both ways, the log lines of a start and of the 60 s reclaim, and the
// "--selftest-bridge-owner" run.
#include "app/agent/AgentBridge.h"

#include "app/support/ProcessValues.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

// A namespace of its own: the build compiles test files together.
namespace agent_bridge_owner_tests {

namespace fs = std::filesystem;

const std::string kToken = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// What the bridge logged while `run` ran.
template <class F> std::string logged(F run) {
    platform::SystemLog::setEcho(true);
    ::testing::internal::CaptureStderr();
    run();
    std::string text = ::testing::internal::GetCapturedStderr();
    platform::SystemLog::setEcho(false);
    return text;
}

// The lines of `text` that begin with `start`.
size_t linesStarting(const std::string &text, const std::string &start) {
    size_t n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0)
            ++n;
    return n;
}

void writeText(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

unsigned modeOf(const fs::path &path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

std::vector<std::string> temporaryEntries(const fs::path &folder) {
    std::vector<std::string> out;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".tmp")
            out.push_back(entry.path().filename().string());
    return out;
}

// A child process that runs until it is stopped.
class Child {
public:
    explicit Child(const fs::path &program, const char *argument = "60") {
        std::string p = program.string(), a = argument;
        char *argv[] = {p.data(), a.data(), nullptr};
        if (posix_spawn(&pid_, p.c_str(), nullptr, nullptr, argv, environ) != 0)
            pid_ = 0;
    }
    ~Child() { end(); }
    pid_t pid() const { return pid_; }
    // Waits for it to end by itself and reaps it; the pid it had.
    pid_t reap() {
        const pid_t pid = pid_;
        int status = 0;
        if (pid_ > 0)
            ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return pid;
    }
    // Kills and reaps it: its pid then names no process.
    void end() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

// The pid of a child that has run to its end and been reaped.
std::int32_t exitedPid() {
    Child child("/bin/true");
    const pid_t pid = child.reap();
    EXPECT_GT(pid, 0);
    return pid;
}

// A copy of a harmless program under this test program's own name, which the
// live check cannot tell from a second copy of the application.
fs::path copyNamedLikeUs(const fs::path &folder) {
    const fs::path copy = folder / platform::Bundle::executablePath().filename();
    fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all);
    return copy;
}

// Waits until the kernel shows the child's own program (after exec).
void waitForExec(pid_t pid, const fs::path &program) {
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(AgentBridgeOwner, TheOwnershipRule) {
    const std::int32_t me = 500;
    const auto alive = [](std::int32_t) { return true; };
    const auto gone = [](std::int32_t) { return false; };
    struct Case {
        std::optional<std::int32_t> owner;
        bool ownerAlive;
        bool want;
    } cases[] = {
        {std::nullopt, true, true}, {std::nullopt, false, true}, {me, true, false},
        {me, false, false},         {501, true, false},          {501, false, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AgentBridge::shouldReclaim(c.owner, me, c.ownerAlive ? alive : gone), c.want)
            << c.owner.value_or(-1) << " alive " << c.ownerAlive;
}

TEST(AgentBridgeOwner, WhereTheFileLives) {
    const std::string shared = (platform::Paths::supportDir() / "agent_bridge.json").string();
    const std::string test = (platform::Paths::tempDir() / "quillmar-test-bridge-42.json").string();
    const std::string home = qmtest::testHome().string();
    struct Case {
        std::map<std::string, std::string> env;
        std::string want;
    } cases[] = {
        {{{"QMR_BRIDGE_FILE", "/x/b.json"}, {"QMR_TEST", "1"}}, "/x/b.json"},
        {{{"QMR_BRIDGE_FILE", "/x/b.json"}}, "/x/b.json"},
        {{{"QMR_BRIDGE_FILE", "~/b.json"}}, home + "/b.json"},
        {{{"QMR_BRIDGE_FILE", ""}, {"QMR_TEST", "1"}}, test},
        {{{"QMR_BRIDGE_FILE", ""}}, shared},
        {{{"QMR_TEST", "1"}}, test},
        {{{"QMR_TEST", "true"}}, shared},
        {{{"QMR_TEST", "0"}}, shared},
        {{}, shared},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AgentBridge::resolvePath(c.env, 42), c.want) << nlohmann::json(c.env).dump();

    // A test copy's file lies in this user's private temporary folder, never
    // in the shared /tmp itself.
    const fs::path folder = fs::path(test).parent_path();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_NE(folder, fs::path("/tmp"));
}

class AgentBridgeFile : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher_ = qmtest::ManualDispatcher::install();
        folder_ = qmtest::makeScratchDir("bridge");
        file_ = folder_ / "agent_bridge.json";
        ::setenv("QMR_BRIDGE_FILE", file_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("QMR_BRIDGE_FILE"); }

    nlohmann::json record() const {
        return nlohmann::json::parse(platform::FileIO::read(file_).value_or(""), nullptr, false);
    }
    std::string namingPid(std::int64_t pid) const {
        return nlohmann::json{{"pid", pid}, {"token", "someone else's"}}.dump();
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher_;
    fs::path folder_, file_;
};

TEST_F(AgentBridgeFile, OnlyAWholeNumberInRangeNamesAnOwner) {
    AgentBridge bridge(kToken);
    EXPECT_EQ(bridge.bridgeFilePath(), file_.string());
    EXPECT_EQ(bridge.bridgeFilePid(), std::nullopt); // no file
    struct Case {
        std::string text;
        std::optional<std::int32_t> want;
    } cases[] = {
        {R"({"pid":42})", 42},
        {R"({"pid":2147483647})", 2147483647},
        {R"({"pid":-2147483648})", INT32_MIN},
        {R"({"pid":2147483648})", std::nullopt},
        {R"({"pid":-2147483649})", std::nullopt},
        {R"({"pid":18446744073709551615})", std::nullopt},
        {R"({"pid":"42"})", std::nullopt},
        {R"({"pid":42.5})", std::nullopt},
        {R"({"pid":null})", std::nullopt},
        {R"({"port":42})", std::nullopt},
        {R"([{"pid":42}])", std::nullopt},
        {R"({"pid":42)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        writeText(file_, c.text);
        EXPECT_EQ(bridge.bridgeFilePid(), c.want) << c.text;
    }
}

TEST_F(AgentBridgeFile, TheLiveCheckKnowsACopyFromAnotherProgram) {
    EXPECT_TRUE(AgentBridge::isLiveQuillmar(::getpid()));
    EXPECT_FALSE(AgentBridge::isLiveQuillmar(exitedPid()));
    for (std::int32_t pid : {0, -1, INT32_MIN})
        EXPECT_FALSE(AgentBridge::isLiveQuillmar(pid)) << pid;

    // A recycled pid: a running process of another program is no copy.
    Child other("/bin/sleep");
    ASSERT_GT(other.pid(), 0);
    waitForExec(other.pid(), fs::canonical("/bin/sleep"));
    EXPECT_FALSE(AgentBridge::isLiveQuillmar(other.pid()));

    // A copy anywhere on disk counts, also once its file was replaced.
    const fs::path copy = copyNamedLikeUs(folder_);
    Child twin(copy);
    ASSERT_GT(twin.pid(), 0);
    waitForExec(twin.pid(), copy);
    EXPECT_TRUE(AgentBridge::isLiveQuillmar(twin.pid()));
    fs::remove(copy);
    EXPECT_TRUE(AgentBridge::isLiveQuillmar(twin.pid()));
    twin.end();
}

TEST_F(AgentBridgeFile, TheWrittenFileIsPrivateCompleteAndAlone) {
    fs::remove(folder_);
    AgentBridge bridge(kToken);
    std::string log = logged([&] { EXPECT_TRUE(bridge.writeBridgeFile(4321)); });
    EXPECT_EQ(log, "AgentBridge: listening on 127.0.0.1:4321\n");
    EXPECT_EQ(modeOf(folder_), 0700u); // a missing folder is made private
    EXPECT_EQ(modeOf(file_), 0600u);
    EXPECT_TRUE(temporaryEntries(folder_).empty());

    const auto r = record();
    ASSERT_TRUE(r.is_object());
    const nlohmann::json want = {
        {"app", kBrand.name},
        {"build", platform::Bundle::buildNumber()},
        {"pid", ::getpid()},
        {"port", 4321},
        {"started", bridge.startedAt()},
        {"token", kToken},
        {"version", platform::Bundle::shortVersion()},
    };
    EXPECT_EQ(r, want);
    EXPECT_TRUE(
        std::regex_match(bridge.startedAt(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << bridge.startedAt();
    EXPECT_EQ(bridge.bridgeFilePid(), ::getpid());

    // An earlier file open to others is replaced by a private one.
    writeText(file_, namingPid(1));
    fs::permissions(file_, fs::perms(0644));
    EXPECT_TRUE(bridge.writeBridgeFile(4321));
    EXPECT_EQ(modeOf(file_), 0600u);
}

TEST_F(AgentBridgeFile, PlantedLinksNeverReceiveTheToken) {
    AgentBridge bridge(kToken);
    const fs::path victim = folder_ / "victim.txt";
    writeText(victim, "untouched");

    // A link at the file's own name is replaced, not followed.
    fs::create_symlink(victim, file_);
    EXPECT_TRUE(bridge.writeBridgeFile(4321));
    EXPECT_FALSE(fs::is_symlink(file_));
    EXPECT_EQ(platform::FileIO::read(victim), "untouched");

    // A link at the temporary name fails the write; the link is cleared, so
    // the next tick succeeds.
    const fs::path temporary = file_.string() + "." + std::to_string(::getpid()) + ".tmp";
    fs::create_symlink(victim, temporary);
    const std::string log = logged([&] { EXPECT_FALSE(bridge.writeBridgeFile(4321)); });
    EXPECT_EQ(log, "AgentBridge: could not write " + file_.string() + "\n");
    EXPECT_EQ(platform::FileIO::read(victim), "untouched");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    EXPECT_TRUE(bridge.writeBridgeFile(4321));
}

TEST_F(AgentBridgeFile, AFileThatCannotBeWrittenIsReportedAndLeavesNothing) {
    writeText(folder_ / "plain", "a file, not a folder");
    const fs::path inside = folder_ / "plain" / "agent_bridge.json";
    ::setenv("QMR_BRIDGE_FILE", inside.c_str(), 1);
    AgentBridge bridge(kToken);
    const std::string log = logged([&] { EXPECT_FALSE(bridge.writeBridgeFile(4321)); });
    EXPECT_EQ(log, "AgentBridge: could not write " + inside.string() + "\n");
    EXPECT_TRUE(temporaryEntries(folder_).empty());
}

TEST_F(AgentBridgeFile, StopRemovesOnlyAFileNamingThisProcess) {
    {
        writeText(file_, namingPid(12345));
        AgentBridge bridge(kToken);
        bridge.stop();
        EXPECT_EQ(platform::FileIO::read(file_), namingPid(12345));
    }
    {
        AgentBridge bridge(kToken);
        ASSERT_TRUE(bridge.writeBridgeFile(4321));
        bridge.stop();
        EXPECT_FALSE(fs::exists(file_));
        bridge.stop(); // no file: nothing to do, nothing fails
        EXPECT_FALSE(fs::exists(file_));
    }
}

// Starting for real (a loopback listener), with the 60 s ticks run by hand.
class AgentBridgeStart : public AgentBridgeFile {
protected:
    // What a start logged, once its first claim has run.
    std::string start(AgentBridge &bridge) {
        return logged([&] {
            AgentBridgeHost host;
            host.appAlive = [] { return true; };
            bridge.start(host);
            dispatcher_->runUntilIdle();
        });
    }
    std::string tick() {
        return logged([&] { dispatcher_->advance(std::chrono::seconds(60)); });
    }
    std::string listening(const AgentBridge &bridge) const {
        return "AgentBridge: listening on 127.0.0.1:" + std::to_string(bridge.port()) + "\n";
    }
};

TEST_F(AgentBridgeStart, NoFileAtStartIsWrittenAndAFileDeletedByHandComesBack) {
    AgentBridge bridge;
    const std::string started = start(bridge);
    EXPECT_EQ(started, listening(bridge));
    EXPECT_EQ(record().value("port", 0), bridge.port());
    EXPECT_EQ(record().value("token", ""), bridge.token());

    EXPECT_EQ(tick(), ""); // our own file is left alone
    fs::remove(file_);
    EXPECT_EQ(tick(), listening(bridge)); // no take-over line
    EXPECT_EQ(bridge.bridgeFilePid(), ::getpid());
    bridge.stop();
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(tick(), ""); // no timer after stop
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(AgentBridgeStart, AFileOfAnExitedCopyIsTakenOver) {
    const std::int32_t gone = exitedPid();
    writeText(file_, namingPid(gone));
    AgentBridge bridge;
    const std::string started = start(bridge);
    EXPECT_EQ(started, listening(bridge) + "AgentBridge: took the bridge file from pid " +
                           std::to_string(gone) + ", which is no longer running\n");
    EXPECT_EQ(bridge.bridgeFilePid(), ::getpid());
    bridge.stop();
}

TEST_F(AgentBridgeStart, AFileOfALiveCopyWaitsUntilThatCopyIsGone) {
    const fs::path copy = copyNamedLikeUs(qmtest::makeScratchDir("twin"));
    Child twin(copy);
    ASSERT_GT(twin.pid(), 0);
    waitForExec(twin.pid(), copy);
    const std::string theirs = namingPid(twin.pid());
    writeText(file_, theirs);

    AgentBridge bridge;
    const std::string started = start(bridge);
    EXPECT_EQ(started, "AgentBridge: Quillmar pid " + std::to_string(twin.pid()) +
                           " holds the bridge file; this copy waits for it\n");
    EXPECT_EQ(tick(), ""); // the waiting line is logged once
    EXPECT_EQ(tick(), "");
    EXPECT_EQ(platform::FileIO::read(file_), theirs);

    // The owner dies without removing its file: the next tick takes it.
    const std::string pid = std::to_string(twin.pid());
    twin.end();
    EXPECT_EQ(tick(), listening(bridge) + "AgentBridge: took the bridge file from pid " + pid +
                          ", which is no longer running\n");
    EXPECT_EQ(bridge.bridgeFilePid(), ::getpid());
    bridge.stop();
}

TEST_F(AgentBridgeStart, AFileLeftUnderOurPidByAnEarlierProcessIsReplaced) {
    // An earlier process with this pid crashed: its file names a dead server.
    writeText(file_, namingPid(::getpid()));
    AgentBridge bridge;
    const std::string started = start(bridge);
    EXPECT_EQ(started, listening(bridge));
    EXPECT_EQ(record().value("token", ""), bridge.token());
    bridge.stop();
}

TEST(AgentBridgeSelfTest, PassesWithANamedFileAndFailsWithout) {
    auto dispatcher = qmtest::ManualDispatcher::install();
    const fs::path file = qmtest::makeScratchDir("selftest") / "b.json";
    ::setenv("QMR_BRIDGE_FILE", file.c_str(), 1);
    ::testing::internal::CaptureStdout();
    const bool passed = AgentBridge::selftestOwnership();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(passed) << out;
    EXPECT_EQ(linesStarting(out, "ok   "), 12u) << out;
    EXPECT_EQ(linesStarting(out, "FAIL"), 0u) << out;
    EXPECT_FALSE(fs::exists(file));

    // Without a named file the file half is not measured, and the shared
    // file is never touched.
    ::unsetenv("QMR_BRIDGE_FILE");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(AgentBridge::selftestOwnership());
    const std::string without = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(without.find("FAIL QMR_BRIDGE_FILE was not set, so the file half was NOT MEASURED\n"),
              std::string::npos)
        << without;
    EXPECT_FALSE(fs::exists(platform::Paths::supportDir() / "agent_bridge.json"));
}

} // namespace agent_bridge_owner_tests
