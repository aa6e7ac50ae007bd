// The Secret Service backend against a real keyring: the test starts a D-Bus
// daemon of its own (no service activation, so nothing else can answer on it)
// and a gnome-keyring daemon with its data in the test home, unlocked with a
// test password. The user's keyring and session bus are never reached.
#include "platform/secrets/LibsecretStore.h"

#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using platform::SecretStatus;

namespace {

struct Child {
    pid_t pid = -1;
    int in = -1;  // our end of the child's standard input
    int out = -1; // our end of the child's standard output
};

// Starts argv with pipes on standard input and output; env entries are added
// to (or replace) the child's environment.
Child spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) {
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0)
        return {};
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return {};
    // Everything the child needs is built before fork.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto &mine : env)
            replaced |= entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
        if (!replaced)
            envp.push_back(*e);
    }
    for (const auto &mine : env)
        envp.push_back(const_cast<char *>(mine.c_str()));
    envp.push_back(nullptr);
    std::string program = platform::Process::which(argv[0]).string();
    pid_t pid = fork();
    if (pid == 0) {
        // Ends with the test process even when the test dies before TearDown.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        execve(program.c_str(), args.data(), envp.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    return {pid, inPipe[1], outPipe[0]};
}

void stop(Child &c) {
    if (c.in >= 0)
        close(c.in);
    if (c.out >= 0)
        close(c.out);
    if (c.pid > 0) {
        kill(c.pid, SIGTERM);
        int status = 0;
        waitpid(c.pid, &status, 0);
    }
    c = {};
}

std::string readLine(int fd) {
    std::string line;
    char ch;
    while (read(fd, &ch, 1) == 1 && ch != '\n')
        line += ch;
    return line;
}

class KeyringTest : public ::testing::Test {
protected:
    static inline Child bus;
    static inline Child keyring;
    static inline std::string skipReason;
    static inline platform::LibsecretStore *store = nullptr;
    static inline platform::SecretRead beforeDaemonRead;
    static inline platform::SecretResult beforeDaemonWrite;

    static void SetUpTestSuite() {
        store = new platform::LibsecretStore;
        if (platform::Process::which("dbus-daemon").empty() ||
            platform::Process::which("gnome-keyring-daemon").empty()) {
            skipReason = "dbus-daemon or gnome-keyring-daemon is not installed (scripts/bootstrap "
                         "installs them)";
            return;
        }
        fs::path dir = qmtest::makeScratchDir("keyring");
        fs::create_directories(dir / "bus");
        std::string config =
            R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
            (dir / "bus").string() + R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        platform::FileIO::writeAtomic(dir / "bus.conf", config);
        bus = spawn({"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork",
                     "--print-address=1"});
        std::string address = bus.pid > 0 ? readLine(bus.out) : "";
        if (address.empty()) {
            skipReason = "the test's own D-Bus daemon did not start";
            return;
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        // No Secret Service on the bus yet: the no-fallback case.
        beforeDaemonRead = store->read("com.example.test", "token");
        beforeDaemonWrite = store->write("com.example.test", "token", "x");

        fs::create_directories(dir / "data");
        keyring =
            spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                  {"XDG_DATA_HOME=" + (dir / "data").string(), "HOME=" + dir.string()});
        if (keyring.pid <= 0) {
            skipReason = "gnome-keyring-daemon could not be started";
            return;
        }
        std::string password = "quillmar-test-password";
        [[maybe_unused]] auto n = write(keyring.in, password.data(), password.size());
        close(keyring.in);
        keyring.in = -1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (store->read("com.example.test", "probe").status != SecretStatus::unavailable)
                return;
            int status = 0;
            if (waitpid(keyring.pid, &status, WNOHANG) == keyring.pid) {
                keyring.pid = -1;
                skipReason = "gnome-keyring-daemon exited before it served the Secret Service";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        skipReason = "gnome-keyring-daemon did not serve the Secret Service within 15 s";
    }

    static void TearDownTestSuite() {
        stop(keyring);
        stop(bus);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void SetUp() override {
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
    }
};

TEST_F(KeyringTest, WithNoSecretServiceReadsGiveNothingAndWritesFailSayingWhy) {
    EXPECT_EQ(beforeDaemonRead.status, SecretStatus::unavailable);
    EXPECT_FALSE(beforeDaemonRead.value.has_value());
    EXPECT_NE(beforeDaemonRead.error.find("no Secret Service"), std::string::npos)
        << beforeDaemonRead.error;
    EXPECT_EQ(beforeDaemonWrite.status, SecretStatus::unavailable);
    EXPECT_FALSE(beforeDaemonWrite.ok());
    EXPECT_EQ(beforeDaemonWrite.error,
              "The secret was not stored: no Secret Service (such as GNOME Keyring or KWallet) is "
              "running in this session.");
    // Nothing was stored anywhere once the service came up either.
    EXPECT_EQ(store->read("com.example.test", "token").status, SecretStatus::notFound);
}

TEST_F(KeyringTest, ItemsRoundTripByServiceAndAccount) {
    const std::string svc = "com.lumevaro.quillmar.account";
    EXPECT_EQ(store->read(svc, "token").status, SecretStatus::notFound);

    std::string bytes = std::string("eyJ\0exp\"\xc3\xa9", 10) + std::string(5000, 'z');
    ASSERT_TRUE(store->write(svc, "token", bytes).ok());
    ASSERT_TRUE(store->write(svc, "email", "a@example.com").ok());
    ASSERT_TRUE(store->write("other.service", "token", "other").ok());

    auto got = store->read(svc, "token");
    ASSERT_EQ(got.status, SecretStatus::ok) << got.error;
    EXPECT_EQ(got.value, bytes);
    EXPECT_EQ(store->read(svc, "email").value, "a@example.com");
    EXPECT_EQ(store->read("other.service", "token").value, "other");

    // A second write replaces the item rather than adding one beside it.
    ASSERT_TRUE(store->write(svc, "token", "second").ok());
    EXPECT_EQ(store->read(svc, "token").value, "second");

    EXPECT_TRUE(store->remove(svc, "token").ok());
    EXPECT_EQ(store->read(svc, "token").status, SecretStatus::notFound);
    EXPECT_TRUE(store->remove(svc, "token").ok()) << "removing a missing item is no error";
    EXPECT_EQ(store->read(svc, "email").value, "a@example.com");
    EXPECT_EQ(store->read("other.service", "token").value, "other");
}

} // namespace
