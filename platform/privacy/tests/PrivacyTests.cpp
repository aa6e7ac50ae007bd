// The parts of the privacy state that need no desktop: the login records, the
// input nodes, the machine's model and the process's system.
#include "platform/privacy/InputNodes.h"
#include "platform/privacy/LoginRecords.h"
#include "platform/privacy/PrivacySystem.h"

#include "platform/testing/FakePrivacySystem.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

namespace fs = std::filesystem;
using platform::privacy::InputAccess;

namespace {

struct FixtureLogin {
    short type;
    const char *user;
    const char *line;
    const char *id;
    long seconds;
};

// Writes records the way the system does, through pututxline on a file of the
// test's own.
fs::path writeLoginRecords(const std::vector<FixtureLogin> &entries) {
    const fs::path file = qmtest::makeScratchDir("utmp") / "utmp";
    std::ofstream(file).close();
    utmpxname(file.c_str());
    setutxent();
    for (const auto &e : entries) {
        utmpx record{};
        record.ut_type = e.type;
        record.ut_pid = 4242;
        strncpy(record.ut_user, e.user, sizeof record.ut_user);
        strncpy(record.ut_line, e.line, sizeof record.ut_line);
        strncpy(record.ut_id, e.id, sizeof record.ut_id);
        record.ut_tv.tv_sec = int32_t(e.seconds);
        record.ut_tv.tv_usec = 999999;
        EXPECT_NE(pututxline(&record), nullptr) << strerror(errno);
    }
    endutxent();
    utmpxname("/var/run/utmp");
    return file;
}

TEST(LoginRecords, TakesTheLatestUserProcessOfThatUserOnAnyLine) {
    // Records are keyed by id: each login needs its own so none replaces another.
    const fs::path file = writeLoginRecords({
        {USER_PROCESS, "mara", "tty2", "t2", 1'700'000'000},
        {USER_PROCESS, "mara", "pts/3", "p3", 1'700'000'500},
        {USER_PROCESS, "other", "tty3", "t3", 1'800'000'000},
        {DEAD_PROCESS, "mara", "pts/4", "p4", 1'900'000'000},
        {LOGIN_PROCESS, "mara", "tty5", "t5", 1'900'000'001},
    });
    // The later of her two logins, whole seconds; another user's and ended
    // sessions do not count.
    EXPECT_EQ(platform::privacy::LoginRecords::latestLogin("mara", file), 1'700'000'500);
    EXPECT_EQ(platform::privacy::LoginRecords::latestLogin("other", file), 1'800'000'000);
    // A prefix of a name is another name.
    EXPECT_EQ(platform::privacy::LoginRecords::latestLogin("mar", file), std::nullopt);
    EXPECT_EQ(platform::privacy::LoginRecords::latestLogin("nobody-here", file), std::nullopt);
    EXPECT_EQ(platform::privacy::LoginRecords::latestLogin("", file), std::nullopt);
}

TEST(LoginRecords, AnEmptyOrMissingFileKnowsNoLogin) {
    const fs::path empty = writeLoginRecords({});
    EXPECT_EQ(platform::privacy::LoginRecords::latestLogin("mara", empty), std::nullopt);
    EXPECT_EQ(platform::privacy::LoginRecords::latestLogin("mara", empty.parent_path() / "absent"),
              std::nullopt);
}

void makeNode(const fs::path &path, mode_t mode) {
    std::ofstream(path) << "x";
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

TEST(InputNodes, GrantedWhenAnEventNodeOpensAndUndeterminedWithoutNodes) {
    const fs::path dir = qmtest::makeScratchDir("input");
    EXPECT_EQ(platform::privacy::inputNodesAccess(dir), InputAccess::undetermined);
    EXPECT_EQ(platform::privacy::inputNodesAccess(dir / "missing"), InputAccess::undetermined);
    // Nodes that are not event nodes say nothing about keyboards.
    makeNode(dir / "mice", 0600);
    makeNode(dir / "js0", 0600);
    EXPECT_EQ(platform::privacy::inputNodesAccess(dir), InputAccess::undetermined);
    makeNode(dir / "event0", 0000);
    makeNode(dir / "event1", 0600);
    EXPECT_EQ(platform::privacy::inputNodesAccess(dir), InputAccess::granted);
}

// Root reads any file, so as root the folder is read by a child that has
// given up the capabilities that bypass file modes.
InputAccess inputAccessObeyingModes(const fs::path &dir) {
    if (geteuid() != 0)
        return platform::privacy::inputNodesAccess(dir);
    const pid_t child = fork();
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        if (syscall(SYS_capget, &header, caps) != 0)
            _exit(100);
        for (auto &c : caps)
            c.effective = 0;
        if (syscall(SYS_capset, &header, caps) != 0)
            _exit(101);
        _exit(int(platform::privacy::inputNodesAccess(dir)));
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 3) << "status " << status;
    return InputAccess(WEXITSTATUS(status));
}

TEST(InputNodes, DeniedWhenNodesExistAndNoneOpens) {
    const fs::path dir = qmtest::makeScratchDir("input");
    makeNode(dir / "event0", 0000);
    makeNode(dir / "event7", 0000);
    makeNode(dir / "mice", 0600);
    EXPECT_EQ(inputAccessObeyingModes(dir), InputAccess::denied);
    // One readable node is enough.
    makeNode(dir / "event9", 0400);
    EXPECT_EQ(inputAccessObeyingModes(dir), InputAccess::granted);
}

TEST(HardwareModel, ProductNameElseDeviceTreeModelWithTheEndingsCut) {
    const fs::path dir = qmtest::makeScratchDir("model");
    auto write = [&](const std::string &name, const std::string &bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    const fs::path dmi = write("product_name", "ThinkPad X1 Carbon Gen 11\n");
    const fs::path blankDmi = write("blank", "\n");
    const fs::path tree = write("model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31));
    struct Case {
        fs::path dmi, tree;
        std::string want;
    } cases[] = {
        {dmi, tree, "ThinkPad X1 Carbon Gen 11"},
        {dir / "absent", tree, "Raspberry Pi 4 Model B Rev 1.4"},
        {blankDmi, tree, "Raspberry Pi 4 Model B Rev 1.4"},
        {dir / "absent", dir / "absent too", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::privacy::hardwareModelFrom(c.dmi, c.tree), c.want) << c.dmi;
}

TEST(PrivacySystemRegistry, ATestSystemAnswersUntilItIsDropped) {
    auto fake = std::make_shared<qmtest::FakePrivacySystem>();
    fake->accessibility = true;
    platform::privacy::setSystemForTesting(fake);
    EXPECT_EQ(&platform::privacy::system(), fake.get());
    platform::privacy::setSystemForTesting(nullptr);
    EXPECT_NE(&platform::privacy::system(), fake.get());
    // The plain system holds nothing that needs the desktop.
    auto &plain = platform::privacy::system();
    EXPECT_FALSE(plain.accessibilityEnabled());
    EXPECT_FALSE(plain.screenCaptureAllowed("com.lumevaro.quillmar"));
    EXPECT_FALSE(plain.canReadOtherWindows());
    EXPECT_FALSE(plain.openSettingsPanel("universal-access"));
    EXPECT_GT(plain.uptimeSeconds(), 0);
}

} // namespace
