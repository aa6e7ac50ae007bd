/*
 * Checks the decision log, a file with one JSON object per line: how a line is stored beside older
 * ones, how it is encoded, and which copies of the program may write at all. The storing tests
 * hand storeLine a scratch file and a lock path of their own. The encoding and refusal tests steer
 * the code through static members of VKPermissionState and VKPermissionWizard, which the fixture
 * resets around each test.
 */
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Blank lines come back as empty strings, so a test can notice them, but the newline that ends the
// file adds no extra entry. A file that can't be read gives no lines.
std::vector<std::string> logLines(const fs::path &file) {
    std::vector<std::string> lines;
    std::istringstream in(platform::FileIO::read(file).value_or(""));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string numbered(int n) {
    return json({{"n", n}}).dump();
}

class DecisionLog : public ::testing::Test {
protected:
    // Both resets come first, so nothing an earlier test left in the static members reaches this
    // one. The lock is a separate file named after the permission record, not after the log.
    void SetUp() override {
        VKPermissionWizard::resetForTesting();
        VKPermissionState::resetForTesting();
        VKPermissionWizard::setCatalogue(VKWizardProduct::make("Quillmar", "quillmar"),
                                         std::nullopt, {});
        folder = qmtest::makeScratchDir("decisions");
        file = folder / "permission-decisions.jsonl";
        lock = folder / "permissions.json.lock";
    }
    // Runs after a failed ASSERT as well, so values set in a test body don't leak into the next
    // test.
    void TearDown() override {
        VKPermissionState::resetForTesting();
        VKPermissionWizard::resetForTesting();
    }

    void writeOld(const std::string &bytes, unsigned mode = 0644) {
        // The temporary stream is flushed and closed at the end of this statement, before chmod
        // sets the exact mode whatever the umask is.
        std::ofstream(file, std::ios::binary) << bytes;
        ::chmod(file.c_str(), mode);
    }
    // Gives 0 when stat fails, so a missing file can't pass for one with mode 0600.
    unsigned mode() const {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    fs::path folder, file, lock;
};

TEST_F(DecisionLog, KeepsTheNewest400LinesAndDropsBlankOnes) {
    std::string old = "\n";
    // Numbers 0 to 399 fill the log exactly, with blank lines at the start and after every
    // fiftieth number. Storing 400 makes 401 real lines, so only 0 drops out. If blanks counted
    // towards the limit, more numbers would go and the first line would not be 1.
    for (int n = 0; n < 400; ++n)
        old += numbered(n) + (n % 50 == 0 ? "\n\n" : "\n");
    writeOld(old);

    VKDecisionFile::storeLine(file, numbered(400), lock);

    auto lines = logLines(file);
    ASSERT_EQ(lines.size(), 400u);
    EXPECT_EQ(lines.front(), numbered(1));
    EXPECT_EQ(lines.back(), numbered(400));
    for (const std::string &line : lines)
        EXPECT_FALSE(line.empty());
    // Read from the raw bytes, because getline hides whether the last line is terminated.
    EXPECT_EQ(platform::FileIO::read(file)->back(), '\n');
    EXPECT_EQ(mode(), 0600u) << "an old 0644 log stays readable by others";
}

// One bad sequence discards the whole old file, including the valid line before it.
TEST_F(DecisionLog, AnOldFileThatIsNotUtf8IsReplacedByTheNewLine) {
    const std::vector<std::pair<const char *, std::string>> damaged = {
        {"stray byte", "\xff\xfe"},
        {"overlong slash", "\xC0\xAF"},
        {"surrogate", "\xED\xA0\x80"},
        {"cut sequence", "\xE2\x82"},
        {"past U+10FFFF", "\xF4\x90\x80\x80"},
    };
    for (const auto &[name, bytes] : damaged) {
        writeOld(numbered(1) + "\n" + bytes + "\n");
        VKDecisionFile::storeLine(file, numbered(2), lock);
        EXPECT_EQ(platform::FileIO::read(file), numbered(2) + "\n") << name;
    }
    // Valid text beyond ASCII is kept.
    writeOld(numbered(1) + " \xE2\x82\xAC \xF0\x9F\x94\x92\n");
    // The old line has text after its JSON object and still survives, so the encoding decides here
    // and not whether the line parses.
    VKDecisionFile::storeLine(file, numbered(2), lock);
    EXPECT_EQ(logLines(file).size(), 2u);
}

// The parent folder doesn't exist yet, so storeLine has to create it, with mode 0700, as well as
// the file.
TEST_F(DecisionLog, ANewLogIsPrivateFromItsFirstLine) {
    fs::path nested = folder / "fresh" / "permission-decisions.jsonl";
    VKDecisionFile::storeLine(nested, numbered(1), lock);
    struct stat info {};
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(nested.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// The writers use 0 to 59 and 1000 to 1059, so each line is unique and the total of 120 stays
// below the 400-line limit. A missing line therefore means that one writer overwrote the other.
TEST_F(DecisionLog, TwoProcessesAppendingAtOnceLoseNoLine) {
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it never returns into the test runner or runs the
        // fixture's teardown a second time.
        if (pid == 0) {
            for (int n = 0; n < 60; ++n)
                VKDecisionFile::storeLine(file, numbered(writer * 1000 + n), lock);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    auto lines = logLines(file);
    std::set<std::string> distinct(lines.begin(), lines.end());
    EXPECT_EQ(lines.size(), 120u);
    EXPECT_EQ(distinct.size(), 120u);
}

TEST_F(DecisionLog, ALineIsSortedCompactWithEscapedSlashesAndTheDecisionCut) {
    // Set out of order on purpose; the encoded list is expected sorted.
    VKPermissionState::storedHeldOnce = {"screen", "accessibility"};
    VKPermissionWizard::priorRecordReason = "held once from the record";
    const std::string decision =
        "wizard: shows for screen, pane vk-settings:screen-recording/" + std::string(1500, 'x');
    const double now = 1'800'000'000.7;
    auto line = VKDecisionFile::encode(decision, {{"screen", false}, {"accessibility", true}}, now);
    ASSERT_TRUE(line);

    EXPECT_EQ(line->find('\n'), std::string::npos);
    EXPECT_EQ(line->find("\": "), std::string::npos) << "not compact";
    EXPECT_EQ(line->find(", \""), std::string::npos) << "not compact";
    // Walks over every slash and looks at the byte before it; the ASSERT keeps that index from
    // going below zero.
    for (std::size_t at = line->find('/'); at != std::string::npos; at = line->find('/', at + 1)) {
        ASSERT_GT(at, 0u);
        EXPECT_EQ((*line)[at - 1], '\\') << "unescaped slash at " << at << " in " << *line;
    }
    EXPECT_NE(line->find("screen-recording\\/"), std::string::npos);

    // ordered_json keeps the keys as they stand in the text. Plain json sorts them itself and
    // would hide a wrong order.
    auto ordered = nlohmann::ordered_json::parse(*line);
    std::vector<std::string> keys;
    for (auto &[key, value] : ordered.items())
        keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    std::vector<std::string> readingKeys;
    for (auto &[key, value] : ordered["readings"].items())
        readingKeys.push_back(key);
    EXPECT_EQ(readingKeys, (std::vector<std::string>{"accessibility", "screen"}));

    json object = json::parse(*line);
    // The .7 of the given time is dropped, not rounded up to 08:00:01.
    EXPECT_EQ(object["at"], "2027-01-15T08:00:00Z");
    // The cut applies to the text before escaping: the added backslash doesn't use up one of the
    // 1000 characters.
    EXPECT_EQ(object["decision"], decision.substr(0, 1000));
    EXPECT_EQ(object["held_once"], json({"accessibility", "screen"}));
    EXPECT_EQ(object["prior"], "held once from the record");
    EXPECT_EQ(object["pid"], ::getpid());
    EXPECT_EQ(object["readings"]["accessibility"], true);
    EXPECT_TRUE(object["build"].get<std::string>().find(" (") != std::string::npos);
    EXPECT_TRUE(object["s_uptime"].is_number_integer());
    EXPECT_TRUE(object["s_since_build_first_seen"].is_number_integer());
    EXPECT_FALSE(object.contains("test_mac"));
}

// The limit is 1000 characters, not bytes. 1500 euro signs are 4500 bytes and keep 3000; 999
// letters and a two-byte "é" keep all 1001 bytes and lose only "tail".
TEST_F(DecisionLog, DecisionsAreCutAtACharacterNeverInsideOne) {
    struct Case {
        std::string text;
        std::string kept;
    };
    const std::string euro = "\xE2\x82\xAC";
    std::string euros1500, euros1000;
    for (int i = 0; i < 1500; ++i)
        euros1500 += euro;
    for (int i = 0; i < 1000; ++i)
        euros1000 += euro;
    const std::vector<Case> cases = {
        {std::string(1500, 'a'), std::string(1000, 'a')},
        {std::string(999, 'a') + "\xC3\xA9" + "tail", std::string(999, 'a') + "\xC3\xA9"},
        {euros1500, euros1000},
        {std::string(1000, 'a'), std::string(1000, 'a')},
        {"short", "short"},
    };
    for (const Case &c : cases) {
        std::string cut = VKDecisionFile::cutDecision(c.text);
        EXPECT_EQ(cut, c.kept) << c.text.size() << " bytes in, " << cut.size() << " out";
    }
}

TEST_F(DecisionLog, NoCopyThatMayNotLogAppendsAnything) {
    const fs::path recordFolder = qmtest::testHome() / ".quillmar";
    // A test location for the record.
    VKPermissionState::fileURLOverride = folder / "permissions.json";
    VKDecisionFile::append("wizard: with a test location", {{"a", true}});
    // A build-tree copy (this test program), and a permission question.
    VKPermissionState::fileURLOverride.reset();
    // Stops the test if this process counts as an installed copy, since the next append could then
    // write to the record folder under the test home.
    ASSERT_NE(VKPermissionState::processWriterKind(true), VKSurvivalCore::WriterKind::installed);
    VKDecisionFile::append("wizard: from the build tree", {{"a", true}});
    VKPermissionWizard::setArguments({"/usr/bin/quillmar", "--permission-check"});
    VKDecisionFile::append("wizard: answering a question", {{"a", true}});
    VKPermissionWizard::setArguments({});

    // The first check answers for the append with a test location, the second for the two made
    // after the override was reset.
    EXPECT_FALSE(fs::exists(folder / "permission-decisions.jsonl"));
    EXPECT_FALSE(fs::exists(recordFolder)) << "the log made the record folder";

    // This copy may not store: the first-seen moment stays in the process.
    double firstSeen = VKDecisionFile::buildFirstSeen();
    EXPECT_GT(firstSeen, 0);
    // A position of 0 would mean that the key starts with this prefix, that is, that the moment
    // had been stored.
    for (const std::string &key : vkStore().keys()) {
        EXPECT_EQ(key.rfind("VKPermissionWizard.buildFirstSeen.", 0), std::string::npos) << key;
    }

    struct Case {
        const char *name;
        std::string root;
        std::vector<std::string> arguments;
        bool mayLog;
    };
    const std::string home = "/home/ada";
    // The root, arguments and home are passed in, so these rows don't depend on where the test
    // program runs. With the same /usr root, "--selftest" bars logging while the single-dash
    // "-psn_0_1" doesn't.
    for (const Case &c : std::vector<Case>{
             {"installed", "/usr", {"/usr/bin/quillmar"}, true},
             {"downloads", "/home/ada/Downloads/quillmar", {"q"}, true},
             {"build tree", "/home/ada/src/quillmar/build", {"q"}, false},
             {"tool run", "/usr", {"q", "--selftest"}, false},
             {"single dash", "/usr", {"q", "-psn_0_1"}, true},
         }) {
        EXPECT_EQ(VKDecisionFile::mayLogDecision(c.root, std::nullopt, c.arguments, home), c.mayLog)
            << c.name;
    }
}

} // namespace
