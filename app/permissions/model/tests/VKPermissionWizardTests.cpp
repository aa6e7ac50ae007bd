/*
 * Exercises the permission wizard's static interface: skip marks and their copy in a JSON record,
 * the wording shown to a person, the sorting of command lines, a child process's verdict, and two
 * command-line reports. The wizard and its state are process-wide, so the fixture resets both
 * around each test and points the record at a scratch folder. Permissions carry probes that read a
 * shared flag, so a test decides what the system appears to grant. The child tests run real shell
 * scripts and compare the parsed answer with what the script left on disk. Queue-based answers
 * arrive when a hand-driven dispatcher is run.
 */
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "platform/FileIO.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The probe captures the shared pointer by value, so the flag lives as long as the catalogue holds
// the permission, and it is read when the probe runs, not when the permission is built. Fields not
// set here keep their defaults, which the lint test relies on to get findings.
VKPermission wizardPermission(const std::string &id, const std::string &pane,
                              std::shared_ptr<bool> reading) {
    VKPermission permission;
    permission.id = id;
    permission.title = "Title " + id;
    permission.settingsURL = pane;
    permission.probe = [reading] { return *reading; };
    return permission;
}

class PermissionWizard : public ::testing::Test {
protected:
    // The record override comes after the state reset, so that the reset cannot undo it, and
    // before a test can write a record. The stored key is removed by hand, so marks from an
    // earlier run do not count as this test's own.
    void SetUp() override {
        VKPermissionWizard::resetForTesting();
        VKPermissionState::resetForTesting();
        scratch = qmtest::makeScratchDir("wizard");
        record = scratch / "permissions.json";
        VKPermissionState::fileURLOverride = record;
        vkStore().remove(skipKey);
    }
    void TearDown() override {
        vkStore().remove(skipKey);
        VKPermissionState::resetForTesting();
        VKPermissionWizard::resetForTesting();
    }

    // The second argument of the product is the slug that ends skipKey. If the two differ,
    // storedSkips looks under a key the wizard does not write.
    void configure(std::vector<VKPermission> permissions) {
        VKPermissionWizard::setCatalogue(VKWizardProduct::make("Quillmar", "quillmar"),
                                         std::nullopt, std::move(permissions));
    }
    // An absent key gives the marker text "<missing>", so a test can tell "no list stored" from
    // "an empty list stored". Sorting frees the comparison from the stored order, while duplicates
    // stay visible, so a mark stored twice would fail the set test.
    std::vector<std::string> storedSkips() {
        auto stored = vkStore().get(skipKey);
        if (!stored)
            return {"<missing>"};
        auto ids = stored->get<std::vector<std::string>>();
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // A missing record file reads as "{}" and gives an empty map, while malformed JSON throws and
    // fails the test. Each entry must hold both keys, because operator[] on a const json value
    // does not add a missing one.
    std::map<std::string, bool> recordSkips() {
        std::map<std::string, bool> skips;
        json parsed = json::parse(platform::FileIO::read(record).value_or("{}"));
        for (const json &entry : parsed.value("permissions", json::array()))
            skips[entry["id"]] = entry["skipped"];
        return skips;
    }

    // A /bin/sh child in the scratch folder.
    fs::path script(const std::string &name, const std::string &body) {
        fs::path file = scratch / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file. A script still open for writing could be refused as busy when it is started.
        std::ofstream(file) << "#!/bin/sh\n" << body;
        ::chmod(file.c_str(), 0755);
        return file;
    }

    const std::string skipKey = "VKPermissionWizard.skipped.quillmar";
    fs::path scratch, record;
    // Shared by the permissions of a test: several can point at the same flag, and the fixture
    // keeps it alive alongside the probes.
    std::shared_ptr<bool> on = std::make_shared<bool>(true);
    std::shared_ptr<bool> off = std::make_shared<bool>(false);
};

TEST_F(PermissionWizard, SkipMarksAreASetKeptPerProductAndWrittenToTheRecord) {
    using namespace VKPermissionProbes;
    // The microphone reads on, so it is not outstanding and should stay out of each skip list
    // below; the other two read off.
    configure({wizardPermission("screen", Pane::screenRecording(), off),
               wizardPermission("mic", Pane::microphone(), on),
               wizardPermission("camera", Pane::camera(), off)});
    EXPECT_TRUE(VKPermissionWizard::skippedIDs().empty());

    // Marked twice on purpose: the stored list must hold one "screen", and the record must list
    // the permissions that were not skipped as well, with false.
    VKPermissionWizard::markSkipped("screen");
    VKPermissionWizard::markSkipped("screen");
    EXPECT_EQ(storedSkips(), std::vector<std::string>{"screen"});
    EXPECT_EQ(recordSkips(),
              (std::map<std::string, bool>{{"camera", false}, {"mic", false}, {"screen", true}}));

    VKPermissionWizard::clearSkipped("screen");
    // Clearing the last mark leaves an empty list under the key, not a missing key, which
    // storedSkips would show as "<missing>".
    EXPECT_EQ(storedSkips(), std::vector<std::string>{});
    EXPECT_EQ(recordSkips(),
              (std::map<std::string, bool>{{"camera", false}, {"mic", false}, {"screen", false}}));

    // The screen's latest reading outranks the probe; a missing id reads the probe.
    VKPermissionWizard::skipOutstanding({{"screen", true}});
    // The screen's probe says off, but the reading passed in says on, so it is not outstanding.
    // The camera has no reading and its probe says off, so it alone is marked.
    EXPECT_EQ(storedSkips(), std::vector<std::string>{"camera"});
    // With no readings all three probes decide: camera and screen are off and get marked, the
    // microphone is on and does not.
    VKPermissionWizard::skipOutstanding({});
    EXPECT_EQ(storedSkips(), (std::vector<std::string>{"camera", "screen"}));
    EXPECT_EQ(VKPermissionWizard::skippedIDs(), (std::set<std::string>{"camera", "screen"}));

    VKPermissionWizard::resetForTesting();
    // The slug changes from "quillmar" to "other" while two marks were just stored for the first,
    // so an empty result shows that the marks are looked up by product.
    VKPermissionWizard::setCatalogue(VKWizardProduct::make("Other", "other"), std::nullopt, {});
    EXPECT_TRUE(VKPermissionWizard::skippedIDs().empty()) << "skip marks leak between products";
}

// The id "a" is in the catalogue twice, first reading on and then off. The readings map has one
// entry per id and the later one wins, so "a" is false.
TEST_F(PermissionWizard, DecisionsReachTheObserverWithTheLaterReadingOfARepeatedId) {
    using namespace VKPermissionProbes;
    configure({wizardPermission("a", Pane::camera(), on),
               wizardPermission("b", Pane::microphone(), off),
               wizardPermission("a", Pane::camera(), off)});
    std::vector<std::string> heard;
    VKPermissionWizard::onDecision = [&](const std::string &line) { heard.push_back(line); };
    VKPermissionWizard::emitDecision("wizard: shows for a");
    EXPECT_EQ(heard, std::vector<std::string>{"wizard: shows for a"});
    EXPECT_EQ(VKPermissionWizard::readings(),
              (std::map<std::string, bool>{{"a", false}, {"b", false}}));
    // Titles follow the catalogue, not the request: asking for b, a, zzz gives a, b, a. The
    // repeated id yields its title twice, and the unknown id yields nothing.
    EXPECT_EQ(VKPermissionWizard::permissionTitles({"b", "a", "zzz"}),
              (std::vector<std::string>{"Title a", "Title b", "Title a"}));
}

TEST_F(PermissionWizard, PickerPathNamesTheFolderAPersonOpens) {
    const std::string home = "/home/ada";
    struct Case {
        std::string path, home, expected;
    };
    // The answer is the parent folder's name and the file name without its extension, taken after
    // the path is tidied: "/Applications/./Utilities/../Quillmar.app" becomes
    // "/Applications/Quillmar.app". An Applications folder directly under the home folder gets its
    // own wording, so that it is not confused with the system one, and a trailing slash on either
    // path changes nothing.
    for (const Case &c : std::vector<Case>{
             {"/Applications/Quillmar.app", home, "Applications > Quillmar"},
             {"/Applications/./Utilities/../Quillmar.app", home, "Applications > Quillmar"},
             {"/Applications/Quillmar.app/", home, "Applications > Quillmar"},
             {"/home/ada/Applications/Quillmar.app", home,
              "Applications in your home folder > Quillmar"},
             {"/home/ada/Applications/Quillmar.app", "/home/ada/",
              "Applications in your home folder > Quillmar"},
             {"/Applications/Utilities/Quillmar.app", home, "Utilities > Quillmar"},
             {"/usr/bin/quillmar", home, "bin > quillmar"},
             {"/home/ada/.local/bin/quillmar.bin", home, "bin > quillmar"},
         }) {
        EXPECT_EQ(VKPermissionWizard::pickerPath(c.path, c.home), c.expected) << c.path;
    }
}

TEST_F(PermissionWizard, PlusLineOnlyForPanesTheDragHelperServes) {
    using namespace VKPermissionProbes;
    // The line reuses pickerPath's wording, here "bin > quillmar" for "/usr/bin/quillmar".
    EXPECT_EQ(VKPermissionWizard::plusLine(wizardPermission("s", Pane::screenRecording(), on),
                                           "/usr/bin/quillmar"),
              "Not in the list? Click + under it and choose bin > quillmar.");
    EXPECT_TRUE(VKPermissionWizard::plusLine(wizardPermission("f", Pane::fullDisk(), on),
                                             "/usr/bin/quillmar"));
    // For these panes the result is an empty optional, so a caller has to test it before showing a
    // line.
    for (const std::string &pane :
         {Pane::microphone(), Pane::camera(), Pane::automation(), Pane::loginItems()}) {
        EXPECT_FALSE(
            VKPermissionWizard::plusLine(wizardPermission("x", pane, on), "/usr/bin/quillmar"))
            << pane;
    }
}

TEST_F(PermissionWizard, QuestionsAndToolRunsComeFromArgumentsAndBuildFolders) {
    struct Case {
        std::vector<std::string> arguments;
        std::string path;
        bool toolRun, question;
    };
    // The first argument is the program and is skipped, even when it starts with two dashes. After
    // it, a "--" argument makes a tool run, while "-psn_0_1234" with one dash does not. A folder
    // counts by its whole name: "build" matches and "builder" does not. Questions are matched in
    // full, so "--permission-checks" is a tool run but not a question.
    for (const Case &c : std::vector<Case>{
             {{"/usr/bin/quillmar"}, "/usr/bin/quillmar", false, false},
             {{"/usr/bin/quillmar", "--open"}, "/usr/bin/quillmar", true, false},
             {{"/usr/bin/quillmar", "-psn_0_1234"}, "/usr/bin/quillmar", false, false},
             {{"--first-is-the-program"}, "/usr/bin/quillmar", false, false},
             {{"q"}, "/home/ada/src/DerivedData/quillmar", true, false},
             {{"q"}, "/home/ada/src/build/bin/quillmar", true, false},
             {{"q"}, "/home/ada/src/builder/bin/quillmar", false, false},
             {{"q", "--permission-check"}, "/usr/bin/quillmar", true, true},
             {{"q", "--permission-lint", "--selftest"}, "/usr/bin/quillmar", true, true},
             {{"q", "--permission-windowshot"}, "/usr/bin/quillmar", true, true},
             {{"q", "--permission-repair-legacy"}, "/usr/bin/quillmar", true, true},
             {{"q", "--permission-checks"}, "/usr/bin/quillmar", true, false},
         }) {
        std::string name = c.path;
        for (const auto &argument : c.arguments)
            name += " " + argument;
        EXPECT_EQ(VKPermissionWizard::isToolRun(c.arguments, c.path), c.toolRun) << name;
        EXPECT_EQ(VKPermissionWizard::isCLIQuestion(c.arguments), c.question) << name;
    }
}

TEST_F(PermissionWizard, TheFreshVerdictIsTheLastLineThatBeginsWithABrace) {
    using Answer = VKPermissionWizard::FreshAnswer;
    using Map = std::map<std::string, bool>;
    struct Case {
        const char *name;
        std::string output;
        Answer answer;
    };
    // One line is chosen first and parsed afterwards: the last one whose very first character is a
    // brace. If that line is broken, the answer is empty, with no return to an earlier good line.
    // A leading blank takes a line out of the choice, so the earlier {"a":true} is used. A value
    // that is not a boolean spoils the whole answer, and so does a byte that is not UTF-8 on
    // another line. An empty object is a valid answer with no entries, unlike no answer.
    for (const Case &c : std::vector<Case>{
             {"last brace wins", "starting\n{\"a\":true}\n{\"a\":false,\"b\":true}\ndone\n",
              Map{{"a", false}, {"b", true}}},
             {"malformed last", "{\"a\":true}\n{\"a\":tru\n", std::nullopt},
             {"leading blank", " {\"a\":true}\n", std::nullopt},
             {"leading blank skipped for an earlier line", "{\"a\":true}\n {\"a\":false}\n",
              Map{{"a", true}}},
             {"a text value", "{\"a\":true,\"b\":\"yes\"}\n", std::nullopt},
             {"not an object", "{\"a\":true}\n[true]\n", Map{{"a", true}}},
             {"no line end", "{\"a\":true}", Map{{"a", true}}},
             {"empty object", "{}\n", Map{}},
             {"nothing", "", std::nullopt},
             {"text only", "hello\n", std::nullopt},
             {"not UTF-8", "{\"a\":true}\n\xff\n", std::nullopt},
         }) {
        EXPECT_EQ(VKPermissionWizard::parseFreshOutput(c.output), c.answer) << c.name;
    }
}

TEST_F(PermissionWizard, AFreshChildIsAskedWithTheCheckFlagAndStandardErrorDiscarded) {
    fs::path seen = scratch / "seen";
    // The script records its first argument and the argument count, then where its own descriptor
    // 2 points. $$ is the shell's process id, so the link read is the shell's and not that of the
    // readlink child.
    auto child = script(
        "child.sh", "echo \"$1 $#\" > '" + seen.string() + "'\nreadlink /proc/$$/fd/2 >> '" +
                        seen.string() +
                        "'\necho starting\necho '{\"a\":true}'\necho '{\"a\":false,\"b\":true}'\n"
                        "echo oops >&2\necho done\n");
    // The script prints two verdicts and then "done", so this also shows that the child's output
    // goes through the last-brace rule.
    auto answer = VKPermissionWizard::askFreshChild(4, child);
    EXPECT_EQ(answer, (std::map<std::string, bool>{{"a", false}, {"b", true}}));
    EXPECT_EQ(platform::FileIO::read(seen), "--permission-check 1\n/dev/null\n");

    // A child that ends without output and a program that does not exist give the same empty
    // answer, so the caller cannot tell them apart.
    EXPECT_EQ(VKPermissionWizard::askFreshChild(4, script("silent.sh", "exit 0\n")), std::nullopt);
    EXPECT_EQ(VKPermissionWizard::askFreshChild(4, scratch / "missing"), std::nullopt);
}

TEST_F(PermissionWizard, AFreshChildPastTheTimeOutIsEndedAndGivesNothing) {
    fs::path pids = scratch / "pids";
    // The verdict is printed before the script hangs, so an empty answer shows that output from a
    // child past its time is dropped. The background sleep gives the child a process of its own,
    // whose id is $!, and "wait" keeps the shell alive until it is ended.
    auto child = script("slow.sh", "echo '{\"a\":true}'\nsleep 60 &\necho \"$$ $!\" > '" +
                                       pids.string() + "'\nwait\n");
    auto started = std::chrono::steady_clock::now();
    auto answer = VKPermissionWizard::askFreshChild(4, child);
    double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(answer, std::nullopt);
    // The lower bound shows that the full 4 seconds were granted; the upper bound is the length of
    // the script's sleep.
    EXPECT_GE(waited, 4.0);
    EXPECT_LT(waited, 60.0) << "waited for the child to end by itself";

    int shell = 0, sleeper = 0;
    std::ifstream(pids) >> shell >> sleeper;
    // A zero id must stop the test here, because kill would then address the test's own process
    // group instead of the child.
    ASSERT_GT(shell, 0);
    ASSERT_GT(sleeper, 0);
    // Ending takes a moment once asked; both the child and its group go. An
    // ended orphan may wait as a zombie for an init that does not reap it.
    auto gone = [](int pid) {
        // Signal 0 delivers nothing and just reports whether the process exists.
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        // The process may be reaped while its stat file is read: the read
        // then fails with ESRCH, which the stream throws.
        std::string text;
        try {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            text.assign(std::istreambuf_iterator<char>(stat), {});
        } catch (const std::ios_base::failure &) {
            return true;
        }
        // The stat line reads "812 (sleep) Z 1 ...", with the state two characters after the
        // bracket that closes the name. The last bracket is searched for because a name may
        // contain brackets itself.
        auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    };
    // Looks up to 200 times, 50 ms apart, so about 10 seconds at most, and stops as soon as both
    // are gone.
    for (int look = 0; look < 200 && !(gone(shell) && gone(sleeper)); ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone(shell));
    EXPECT_TRUE(gone(sleeper));
}

TEST_F(PermissionWizard, ASandboxedProcessStartsNoFreshChild) {
    fs::path touched = scratch / "touched";
    auto child = script("touch.sh", "touch '" + touched.string() + "'\necho '{\"a\":true}'\n");
    ::setenv("APP_SANDBOX_CONTAINER_ID", "", 1);
    // The variable is set to an empty string, so its presence alone must count as a sandbox. It is
    // unset before the checks, since the environment is shared by the whole process and the second
    // run below needs it gone.
    auto answer = VKPermissionWizard::askFreshChild(4, child);
    ::unsetenv("APP_SANDBOX_CONTAINER_ID");
    EXPECT_EQ(answer, std::nullopt);
    // Gives a child that was started and then abandoned the time to create its file, which an
    // immediate check would miss.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(touched));
    // The same child outside a sandbox does run.
    EXPECT_EQ(VKPermissionWizard::askFreshChild(4, child),
              (std::map<std::string, bool>{{"a", true}}));
    // The control for the check above: the script does create the file when it runs, so its
    // absence was due to the sandbox.
    EXPECT_TRUE(fs::exists(touched));
}

TEST_F(PermissionWizard, AskingAFreshCopyNeedsBothHooksAndAConfiguredPane) {
    using namespace VKPermissionProbes;
    configure({wizardPermission("ax", Pane::accessibility(), off),
               wizardPermission("mic", Pane::microphone(), off)});
    EXPECT_EQ(VKPermissionWizard::accessibilityID(), "ax");
    EXPECT_FALSE(VKPermissionWizard::canAskFresh(Pane::microphone()));
    // The hook returns an empty answer, yet it counts as present: canAskFresh looks at whether
    // hooks are set, not at what they would say.
    VKPermissionWizard::freshProcessGrants = [] { return VKPermissionWizard::FreshAnswer(); };
    EXPECT_FALSE(VKPermissionWizard::canAskFresh(Pane::microphone())) << "only one hook";
    VKPermissionWizard::restartThisProcess = [] { return false; };
    EXPECT_TRUE(VKPermissionWizard::canAskFresh(Pane::microphone()));
    EXPECT_TRUE(VKPermissionWizard::canAskFreshForAccessibility());
    // Both hooks are set by now, so the missing camera pane is the one reason left for a no.
    EXPECT_FALSE(VKPermissionWizard::canAskFresh(Pane::camera()));
    EXPECT_EQ(VKPermissionWizard::permissionID(Pane::microphone()), "mic");
    EXPECT_EQ(VKPermissionWizard::permissionID(Pane::camera()), std::nullopt);
}

TEST_F(PermissionWizard, AskFreshAnswersLaterOnTheMainQueue) {
    using namespace VKPermissionProbes;
    // Installed before the first question, so that queued work waits until runUntilIdle and the
    // test can look at the moment in between.
    auto dispatcher = qmtest::ManualDispatcher::install();
    configure({wizardPermission("ax", Pane::accessibility(), off),
               wizardPermission("mic", Pane::microphone(), off)});
    int asked = 0;
    VKPermissionWizard::freshProcessGrants = [&asked] {
        ++asked;
        // The answer names "ax" alone, so the microphone question gets an answer that says nothing
        // about it.
        return VKPermissionWizard::FreshAnswer(std::map<std::string, bool>{{"ax", true}});
    };

    struct Heard {
        int calls = 0;
        std::optional<bool> verdict;
        bool onMain = false;
    };
    // The callback keeps a reference to the Heard value, which therefore has to outlive the
    // dispatcher run that calls it.
    auto ask = [&](const std::string &pane, Heard &heard) {
        VKPermissionWizard::askFresh(pane, [&heard](std::optional<bool> verdict) {
            ++heard.calls;
            heard.verdict = verdict;
            heard.onMain = platform::Dispatch::main()->isCurrent();
        });
    };
    Heard held, missingFromAnswer, unknownPane;
    ask(Pane::accessibility(), held);
    ask(Pane::microphone(), missingFromAnswer);
    ask(Pane::camera(), unknownPane);
    EXPECT_EQ(held.calls + missingFromAnswer.calls + unknownPane.calls, 0)
        << "answered inside the call";

    dispatcher->runUntilIdle();
    // Two calls for three questions: each configured pane asks on its own, and the unconfigured
    // camera is answered without asking.
    EXPECT_EQ(asked, 2);
    for (const Heard *heard : {&held, &missingFromAnswer, &unknownPane}) {
        EXPECT_EQ(heard->calls, 1);
        EXPECT_TRUE(heard->onMain);
    }
    EXPECT_EQ(held.verdict, true);
    // An id missing from the answer gives no verdict rather than false, so "not known" is kept
    // apart from "not granted".
    EXPECT_EQ(missingFromAnswer.verdict, std::nullopt);
    EXPECT_EQ(unknownPane.verdict, std::nullopt);

    // Without the hook nothing is asked, and the answer still comes later.
    VKPermissionWizard::freshProcessGrants = {};
    Heard noHook;
    ask(Pane::accessibility(), noHook);
    EXPECT_EQ(noHook.calls, 0);
    dispatcher->runUntilIdle();
    EXPECT_EQ(noHook.calls, 1);
    EXPECT_EQ(noHook.verdict, std::nullopt);
    EXPECT_EQ(asked, 2);
}

TEST_F(PermissionWizard, TheLintCommandIsNotMeasuredWithoutACatalogueAndReportsFindings) {
    using namespace VKPermissionProbes;
    // Without the override, fileURL gives the default place, where a file with a foreign key is
    // put to see whether it changes the outcome.
    VKPermissionState::fileURLOverride.reset();
    const fs::path defaultFile = VKPermissionState::fileURL();
    fs::create_directories(defaultFile.parent_path());
    std::ofstream(defaultFile) << R"({"accessibilityCheckbox":true})";

    // Nothing configured is not measured, collision or not.
    testing::internal::CaptureStdout();
    int status = VKPermissionWizard::runLintCLI({"quillmar", "--permission-lint"});
    std::string out = testing::internal::GetCapturedStdout();
    // Status 2 stands for "not measured" and comes with nothing on standard output, so it differs
    // from 1, which means findings.
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, "");
    // Removed before the second half, so the findings there can come from the permission alone.
    fs::remove_all(defaultFile.parent_path());

    // A permission with nothing said about it breaks rules.
    configure({wizardPermission("bare", Pane::microphone(), off)});
    testing::internal::CaptureStdout();
    status = VKPermissionWizard::runLintCLI({"quillmar", "--permission-lint"});
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    ASSERT_FALSE(out.empty());
    std::istringstream lines(out);
    // rfind with position 0 can match at the very start of the line and nowhere else, so each
    // printed line must begin with the permission's id in brackets.
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("[bare] ", 0), 0u) << line;
}

TEST_F(PermissionWizard, ThePermissionCheckPrintsSortedReadingsWithTheLaterOfARepeatedId) {
    using namespace VKPermissionProbes;
    // Listed out of order and with "zeta" twice, on and then off: the output must put alpha first
    // and give the later reading, false.
    configure({wizardPermission("zeta", Pane::camera(), on),
               wizardPermission("alpha", Pane::microphone(), off),
               wizardPermission("zeta", Pane::camera(), off)});
    testing::internal::CaptureStdout();
    int status = VKPermissionWizard::runPermissionCheckCLI();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\"alpha\":false,\"zeta\":false}\n");
    // The status tells that the check ran, not that permissions are held: both readings are false
    // and it is still 0.
    EXPECT_EQ(status, 0);
}

} // namespace
