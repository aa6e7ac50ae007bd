/*
 * Drives the permission record through real files: a write probes the permissions it is given,
 * merges in ids the stored record lists as once held, and saves JSON, while the readers judge raw
 * bytes or the file on disk. The state under test is static, so the fixture resets it before and
 * after each case and points the path at a scratch folder. Two cases drop that override to try the
 * default location. Probe readings come from shared flags, which a case can flip between two
 * writes.
 */
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The probe shares ownership of the flag, so a test can change the reading after the permission is
// built.
VKPermission statePermission(const std::string &id, std::shared_ptr<bool> reading) {
    VKPermission permission;
    permission.id = id;
    permission.title = "Title of " + id;
    permission.settingsURL = VKPermissionProbes::Pane::screenRecording();
    permission.rowsToTick = {"Quillmar"};
    permission.probe = [reading] { return *reading; };
    return permission;
}

// A missing file gives null. The false argument turns parse exceptions off, so bad JSON gives a
// discarded value, which is not an object either.
json readRecord(const fs::path &file) {
    auto bytes = platform::FileIO::read(file);
    if (!bytes)
        return json();
    return json::parse(*bytes, nullptr, false);
}

// The marker keeps a missing or unusable record apart from one whose list is empty, so a failed
// write cannot pass as one that held nothing.
std::vector<std::string> heldIn(const fs::path &file) {
    json record = readRecord(file);
    if (!record.is_object() || !record.contains("held_once"))
        return {"<no record>"};
    return record["held_once"].get<std::vector<std::string>>();
}

// Masks off the file type bits; 0 stands for a failed stat and matches none of the expected modes.
unsigned modeOf(const fs::path &file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// The mode is set with chmod after the write, since the umask would trim a mode given at creation
// and an existing file would keep its old one.
void writeFile(const fs::path &file, const std::string &bytes, unsigned mode = 0644) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(file.c_str(), mode);
}

class PermissionRecord : public ::testing::Test {
protected:
    void SetUp() override {
        VKPermissionWizard::resetForTesting();
        VKPermissionState::resetForTesting();
        VKPermissionWizard::setCatalogue(VKWizardProduct::make("Quillmar", "quillmar"),
                                         std::nullopt, {});
        folder = qmtest::makeScratchDir("record");
        file = folder / "permissions.json";
        VKPermissionState::fileURLOverride = file;
    }
    void TearDown() override {
        VKPermissionState::resetForTesting();
        VKPermissionWizard::resetForTesting();
    }

    fs::path folder, file;
    std::shared_ptr<bool> aOn = std::make_shared<bool>(true);
    std::shared_ptr<bool> bOn = std::make_shared<bool>(false);
};

TEST_F(PermissionRecord, WritesEveryFieldSortedWithAUtcStampAndPrivateModes) {
    // b is listed first, reads off and is skipped; a reads on. Thus held_once must be just a,
    // while the entries stay in the order given.
    VKPermissionState::write({statePermission("b", bOn), statePermission("a", aOn)}, {"b"});

    auto bytes = platform::FileIO::read(file);
    ASSERT_TRUE(bytes);
    // The ordered type keeps the key order of the file. The plain json type sorts its keys, so
    // with it the order check would pass whatever order was written.
    auto ordered = nlohmann::ordered_json::parse(*bytes);
    std::vector<std::string> keys;
    for (auto &[key, value] : ordered.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"app_path", "bundle_id", "held_once", "permissions",
                                              "product", "team_id", "writer_kind", "written_at"}));
    std::vector<std::string> entryKeys;
    for (auto &[key, value] : ordered["permissions"][0].items())
        entryKeys.push_back(key);
    EXPECT_EQ(entryKeys, (std::vector<std::string>{"capability_probe", "id", "optional",
                                                   "rows_to_tick", "skipped", "title"}));

    json record = json::parse(*bytes);
    EXPECT_EQ(record["bundle_id"], platform::Bundle::identifier());
    EXPECT_EQ(record["product"], "Quillmar");
    EXPECT_EQ(record["team_id"], "");
    EXPECT_EQ(record["held_once"], json({"a"}));
    // Catalogue order, not sorted.
    EXPECT_EQ(record["permissions"][0]["id"], "b");
    EXPECT_EQ(record["permissions"][0]["skipped"], true);
    EXPECT_EQ(record["permissions"][0]["capability_probe"], false);
    EXPECT_EQ(record["permissions"][1]["capability_probe"], true);
    EXPECT_EQ(record["permissions"][1]["rows_to_tick"], json({"Quillmar"}));
    EXPECT_TRUE(std::regex_match(record["written_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << record["written_at"];

    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(fs::path(file.string() + ".lock")), 0600u);
    // A test location keeps the settings copy untouched.
    EXPECT_FALSE(vkStore().get(VKPermissionState::heldOnceMirrorKey()));
}

TEST_F(PermissionRecord, AnOldWorldReadableRecordAndLockBecomePrivate) {
    // Both files exist beforehand with mode 0644. A mode passed when opening applies only to a
    // file being created, so the write has to tighten existing ones explicitly.
    writeFile(file, "{}", 0644);
    writeFile(file.string() + ".lock", "", 0644);
    VKPermissionState::write({statePermission("a", aOn)}, {});
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(fs::path(file.string() + ".lock")), 0600u);
    EXPECT_EQ(heldIn(file), std::vector<std::string>{"a"});
}

TEST_F(PermissionRecord, MergesHeldOnceOnlyFromAWellFormedRecordOfThisIdentity) {
    const std::string own = platform::Bundle::identifier();
    struct Case {
        const char *name;
        std::string existing;
        std::vector<std::string> held;
    };
    // a reads on and b reads off, so b can get into held_once only from the existing file. One
    // wrong element spoils the list: with 'b' and 3, the valid 'b' is not taken either.
    const std::vector<Case> cases = {
        {"same identity", json({{"bundle_id", own}, {"held_once", {"b"}}}).dump(), {"a", "b"}},
        {"another bundle id",
         json({{"bundle_id", "org.other.app"}, {"held_once", {"b"}}}).dump(),
         {"a"}},
        {"held_once is text", json({{"bundle_id", own}, {"held_once", "b"}}).dump(), {"a"}},
        {"held_once with a number",
         json({{"bundle_id", own}, {"held_once", {"b", 3}}}).dump(),
         {"a"}},
        {"no bundle id", json({{"held_once", {"b"}}}).dump(), {"a"}},
        {"not JSON", "held_once: b", {"a"}},
        {"another writer", R"({"accessibilityCheckbox":true,"held_once":["b"]})", {"a"}},
    };
    for (const Case &c : cases) {
        // Clears what the previous round kept in memory; otherwise the b merged in the first case
        // could show up in later ones. The path override is set again after it.
        VKPermissionState::resetForTesting();
        VKPermissionState::fileURLOverride = file;
        writeFile(file, c.existing);
        VKPermissionState::write({statePermission("a", aOn), statePermission("b", bOn)}, {});
        EXPECT_EQ(heldIn(file), c.held) << c.name;
        EXPECT_EQ(readRecord(file)["bundle_id"], own) << c.name;
    }
}

TEST_F(PermissionRecord, HeldOnceOutlivesAnOffReadingButNotAConfirmedLoss) {
    auto screen = std::make_shared<bool>(true);
    VKPermissionState::write({statePermission("screen", screen), statePermission("a", aOn)}, {});
    *screen = false;
    // The probe now reads off, but screen stays in held_once: an off reading alone is not a loss.
    VKPermissionState::write({statePermission("screen", screen), statePermission("a", aOn)}, {});
    EXPECT_EQ(heldIn(file), (std::vector<std::string>{"a", "screen"}));

    VKPermissionState::confirmLoss({});
    EXPECT_TRUE(VKPermissionState::storedHeldOnce.count("screen"));
    VKPermissionState::confirmLoss({"screen"});
    EXPECT_FALSE(VKPermissionState::storedHeldOnce.count("screen"));
    // The file still lists it and the probe reads on again: the loss holds.
    *screen = true;
    VKPermissionState::write({statePermission("screen", screen), statePermission("a", aOn)}, {});
    EXPECT_EQ(heldIn(file), std::vector<std::string>{"a"});
    EXPECT_EQ(VKPermissionState::heldOnce, (std::set<std::string>{"a"}));
}

TEST_F(PermissionRecord, TwoProcessesWritingAtOnceKeepBothHeldIds) {
    // Statics the children use are made before the fork.
    (void)platform::Bundle::identifier();
    (void)platform::Bundle::root();
    (void)VKPermissionWizard::arguments();
    std::vector<pid_t> children;
    // Each child reads its own id as on and the other as off, so the other id survives only by
    // merging from the file. A write that loaded the record before the sibling's save and stored
    // after it would lose that id.
    for (const char *id : {"a", "b"}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must end in _exit; returning would run the rest of the test and the fixture's
        // teardown in a second process.
        if (pid == 0) {
            auto on = std::make_shared<bool>(true);
            auto off = std::make_shared<bool>(false);
            std::string other = std::string(id) == "a" ? "b" : "a";
            for (int round = 0; round < 30; ++round) {
                VKPermissionState::write({statePermission(id, on), statePermission(other, off)},
                                         {});
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // Both children must have finished before the file is read; a nonzero exit code or a signal
    // also fails the test.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(heldIn(file), (std::vector<std::string>{"a", "b"}));
}

TEST_F(PermissionRecord, ReadersTellForeignFilesOtherIdentitiesAndGrantedIds) {
    struct Shape {
        std::string bytes;
        bool foreign;
    };
    // Foreign means a JSON object without a permissions list made of objects. Text that does not
    // parse and a top-level array are not foreign.
    for (const Shape &shape : std::vector<Shape>{
             {R"({"accessibilityCheckbox":true,"canMoveOtherWindows":false})", true},
             {R"({"product":"X","permissions":[{"id":"a"}]})", false},
             {R"({"permissions":"a"})", true},
             {R"({"permissions":[1]})", true},
             {"not json at all", false},
             {"[1,2]", false},
         }) {
        EXPECT_EQ(VKPermissionState::isForeignRecord(shape.bytes), shape.foreign) << shape.bytes;
    }

    const std::string record =
        R"({"bundle_id":"org.a","permissions":[{"id":"x","capability_probe":true},)"
        R"({"id":"y","capability_probe":"true"},{"id":"z","capability_probe":false}]})";
    // Only x counts: y has the string "true" rather than a boolean, and z is false. Without an
    // expected id the record's identity is not checked; with a different one nothing is returned.
    EXPECT_EQ(VKPermissionState::grantedIDs(record, std::string("org.a")),
              (std::set<std::string>{"x"}));
    EXPECT_EQ(VKPermissionState::grantedIDs(record, std::nullopt), (std::set<std::string>{"x"}));
    EXPECT_TRUE(VKPermissionState::grantedIDs(record, std::string("org.b")).empty());
    EXPECT_TRUE(
        VKPermissionState::grantedIDs(R"({"permissions":{"id":"x"}})", std::nullopt).empty());

    EXPECT_FALSE(VKPermissionState::recordWrittenByOtherIdentity());
    writeFile(file, R"({"bundle_id":"org.other.app","permissions":[]})");
    EXPECT_EQ(VKPermissionState::recordWrittenByOtherIdentity(), "org.other.app");
    writeFile(file, json({{"bundle_id", platform::Bundle::identifier()}}).dump());
    EXPECT_FALSE(VKPermissionState::recordWrittenByOtherIdentity());
}

TEST_F(PermissionRecord, AnotherWriterAtTheDefaultPathIsACollisionOnlyThere) {
    VKPermissionState::fileURLOverride.reset();
    const fs::path defaultFile = VKPermissionState::fileURL();
    EXPECT_EQ(defaultFile, qmtest::testHome() / ".quillmar" / "permissions.json");
    EXPECT_FALSE(VKPermissionState::defaultFileHeldByAnotherWriter());

    writeFile(defaultFile, R"({"accessibilityCheckbox":true})");
    EXPECT_TRUE(VKPermissionState::defaultFileHeldByAnotherWriter());
    EXPECT_NE(VKPermissionState::collisionLine().find(
                  "state-file-collision: " + defaultFile.string() + " is written"),
              std::string::npos);

    VKPermissionState::fileName = "permissions-wizard.json";
    EXPECT_FALSE(VKPermissionState::defaultFileHeldByAnotherWriter());
    VKPermissionState::fileName = "permissions.json";
    // The same path given as an override is not a collision, although the foreign file is still
    // there: the check concerns the default location only.
    VKPermissionState::fileURLOverride = defaultFile;
    EXPECT_FALSE(VKPermissionState::defaultFileHeldByAnotherWriter());
    // The default folder is in the test home, not the scratch folder, and another test expects it
    // not to exist.
    fs::remove_all(defaultFile.parent_path());
}

TEST_F(PermissionRecord, ABuildTreeCopyLeavesTheDefaultRecordAndItsFolderAlone) {
    VKPermissionState::fileURLOverride.reset();
    // The test program runs from the build tree.
    ASSERT_NE(VKPermissionState::processWriterKind(true), VKSurvivalCore::WriterKind::installed);
    const fs::path defaultFile = VKPermissionState::fileURL();
    // Checked before the write, so a folder found here could not have come from it.
    EXPECT_FALSE(fs::exists(defaultFile.parent_path())) << "fileURL() made the folder";

    VKPermissionState::write({statePermission("a", aOn)}, {});
    EXPECT_FALSE(fs::exists(defaultFile.parent_path()));
    EXPECT_FALSE(vkStore().get(VKPermissionState::heldOnceMirrorKey()));
    // a reads on, yet the skipped write leaves nothing in memory, just as it leaves nothing on
    // disk.
    EXPECT_TRUE(VKPermissionState::heldOnce.empty());
}

} // namespace
