// The lint command line, the forced window switch's members, the checklist
// demo and the act hook, on a machine the test declares a test machine.
#include "app/permissions/model/VKPermission.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionSpecLint.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKChecklistDemo.h"
#include "app/permissions/repair/VKForcedWindowSwitch.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/privacy/PrivacySystem.h"
#include "platform/testing/FakePrivacySystem.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Drives the permission wizard's test-only tools and judges them by exit codes, captured output
// and the files they leave behind. A shared fixture installs a manual dispatcher, points the tools
// at a scratch folder under the home directory and sets a test hardware model, so their timers
// move only when a test advances the clock. The tools keep static state, which is why setup comes
// before their use and teardown resets it. The act hook tests also replace the system queries with
// lambdas over a fake struct, write a request file, poll, and compare the receipt.
constexpr const char *kSwitchTestModel = "VirtualMac2,1";
// Setting this model takes the tests down the paths for a machine that is not a test machine. The
// same text stands verbatim in the expected refusal lines, so the two must change together.
constexpr const char *kSwitchPhysicalModel = "ThinkPad X1 Carbon";
constexpr const char *kSwitchFixture = "com.lumevaro.permission-fixture";

// Replaces whatever the file held. The stream closes on return, so the text is on disk before the
// code under test opens the path.
void switchWriteText(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Keeps a missing file apart from an empty one: nullopt against "". An empty optional equals no
// string, so comparing the result directly with expected text also fails when the file is absent.
std::optional<std::string> switchReadText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The wording has to pass the lint, since one test asserts that it gives no findings and others
// spoil a single field of it. The probe is fixed at false, so a configured permission that later
// probes true must have been given another probe.
VKPermission switchCleanPermission(const std::string &id) {
    return VKPermission::make(
        id, "Screen Recording", "So it can see the window you point at.",
        {"Reads the front window", "Captures a region you pick", "Skips what you did not open"},
        "Only captures while you use it, never in the background.",
        VKPermissionProbes::Pane::screenRecording(), [] { return false; });
}

// A scratch product folder for the switch's files, a manual clock, and the
// test machine declared; everything put back afterwards.
class SwitchDemo : public ::testing::Test {
protected:
    // The slug and the folder name must agree: marker, claim, request and receipt are all expected
    // under home/.h74switch. The dispatcher goes in first, so that whatever a test schedules lands
    // on the manual clock.
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        VKForcedWindowSwitch::slugBeforeConfigure = "h74switch";
        folder = platform::Paths::home() / ".h74switch";
        // Clears what a run that died before its teardown may have left. A folder that does not
        // exist is no error for remove_all.
        fs::remove_all(folder);
        fs::create_directories(folder);
        VKForcedWindowSwitch::setHardwareModelForTesting(kSwitchTestModel);
    }
    // Static state outlives the test object, so a value left here would change the next test in
    // the same process.
    void TearDown() override {
        VKActHook::resetForTesting();
        VKChecklistDemo::resetForTesting();
        // The sinks that tests install capture a local vector by reference, and that vector is
        // already destroyed when teardown runs. Clearing the sink keeps later output from writing
        // into it.
        VKChecklistDemo::setOutputForTesting({});
        VKPermissionWizard::resetForTesting();
        VKForcedWindowSwitch::setHardwareModelForTesting("");
        VKForcedWindowSwitch::slugBeforeConfigure.clear();
        platform::privacy::setSystemForTesting(nullptr);
        ::unsetenv("VK_PERMISSION_WIZARD_STYLE");
        fs::remove_all(folder);
        // The error_code overload reports a failure instead of throwing, so a grant file that
        // cannot be removed does not break the teardown.
        std::error_code ignored;
        fs::remove(VKChecklistDemo::grantFile(), ignored);
    }
    // Seconds since 1970 on the manual wall clock, not the real one. Request expiries are built
    // from it, so they stay right when a test sets the clock to another date.
    double wallNow() const {
        return platform::secondsSince1970(dispatcher->manualClock().wallNow());
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    fs::path folder;
};

// ---- the lint command line ---------------------------------------------------

TEST_F(SwitchDemo, LintCountsACleanCatalogueAndReportsAnEmptyOneAsNotMeasured) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Exit code 2 means nothing was checked, as opposed to 0 for a clean lint and 1 for a failed
    // one. The reason goes to stderr and stdout stays empty. This holds only while no catalogue is
    // set, so the call must come before setCatalogue.
    EXPECT_EQ(VKPermissionWizard::runLintCLI({"quillmar", "--permission-lint"}), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "permission-lint: NOT MEASURED (configure() has not run, or this app declares no "
              "permissions)\n");

    VKPermissionWizard::setCatalogue(VKWizardProduct{}, std::nullopt,
                                     {switchCleanPermission("screen")});
    // Settles first that the catalogue is clean, so that a wrong exit code below points at the
    // command line and not at the sample wording.
    ASSERT_TRUE(VKPermissionSpecLint::check(VKPermissionWizard::configuredPermissions()).empty());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(VKPermissionWizard::runLintCLI({"quillmar", "--permission-lint"}), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "permission-lint: 1 permission(s) meet the bar\n");
}

TEST_F(SwitchDemo, LintPrintsTheCollisionBeforeTheFindingsAndFails) {
    // Two entries are spoiled in different fields, the settings link of one and the boundary
    // sentence of the other, so the report has several lines whose order can be checked.
    VKPermission decoy = switchCleanPermission("decoy");
    decoy.settingsURL = "https://example.com/privacy";
    VKPermission marketing = switchCleanPermission("marketing");
    marketing.boundary = "We value your privacy.";
    VKPermissionWizard::setCatalogue(VKWizardProduct{}, std::nullopt, {decoy, marketing});
    const auto findings = VKPermissionSpecLint::check(VKPermissionWizard::configuredPermissions());
    // At least two, not exactly two: the expected output is built from this same list, so the test
    // fixes the order and layout of the report and leaves the number of findings to the lint.
    ASSERT_GE(findings.size(), 2u);

    // A record at the default place that this wizard did not write.
    const auto savedOverride = VKPermissionState::fileURLOverride;
    // Without the override, fileURL() gives the default place, which is where a record from
    // another writer is looked for. The override is saved beforehand and put back at the end.
    VKPermissionState::fileURLOverride.reset();
    fs::create_directories(VKPermissionState::fileURL().parent_path());
    switchWriteText(VKPermissionState::fileURL(), R"({"permissions":"not ours"})");
    ASSERT_TRUE(VKPermissionState::defaultFileHeldByAnotherWriter());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(VKPermissionWizard::runLintCLI({"quillmar", "--permission-lint"}), 1);
    // The collision comes first, then one line per finding in the order check() returned them.
    std::string expected = VKPermissionState::collisionLine() + "\n";
    for (const auto &finding : findings)
        expected += finding.description() + "\n";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);

    // The collision alone turns a clean lint into a failure, with no count line.
    VKPermissionWizard::setCatalogue(VKWizardProduct{}, std::nullopt,
                                     {switchCleanPermission("screen")});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(VKPermissionWizard::runLintCLI({"quillmar", "--permission-lint"}), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), VKPermissionState::collisionLine() + "\n");
    fs::remove(VKPermissionState::fileURL());
    VKPermissionState::fileURLOverride = savedOverride;
}

TEST_F(SwitchDemo, LintSubModesTheChecklistDemoWinsOverTheDragDemoWhateverTheOrder) {
    // The physical model makes the checklist demo refuse at once. Its refusal line and exit code 9
    // therefore show which demo was picked, although --drag-demo comes first in the arguments, and
    // neither demo has to run.
    VKForcedWindowSwitch::setHardwareModelForTesting(kSwitchPhysicalModel);
    std::vector<std::string> lines;
    VKChecklistDemo::setOutputForTesting([&](const std::string &line) { lines.push_back(line); });
    EXPECT_EQ(VKPermissionWizard::runLintCLI(
                  {"quillmar", "--permission-lint", "--drag-demo", "screen", "--checklist-demo"}),
              9);
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            R"({"refused":"--checklist-demo runs only in a test Mac","hw_model":"ThinkPad X1 Carbon"})"}));
}

// ---- the forced window switch's members --------------------------------------

TEST_F(SwitchDemo, SwitchFilesLieInTheProductFolderAndTheCacheRecordsTheLastReading) {
    EXPECT_EQ(VKForcedWindowSwitch::markerURL(), folder / "permission-test-window.json");
    EXPECT_EQ(VKForcedWindowSwitch::claimURL(), folder / "permission-test-window.claim");
    EXPECT_EQ(VKActHook::requestURL(), folder / "permission-act.json");
    EXPECT_EQ(VKActHook::receiptURL(), folder / "permission-act-receipt.json");

    // Off a test machine nothing is read, so nothing is cached.
    VKForcedWindowSwitch::setHardwareModelForTesting(kSwitchPhysicalModel);
    switchWriteText(VKForcedWindowSwitch::markerURL(), R"({"window":"c","ids":["screen"]})");
    // The first argument is the real reading. It comes back unchanged here even though a valid
    // marker for "screen" is in place, because the model rules the marker out.
    EXPECT_TRUE(VKForcedWindowSwitch::reading(true, "screen"));
    EXPECT_FALSE(VKForcedWindowSwitch::cache());

    // Only the model changes. With the same marker and the same real reading of true, the answer
    // is now false.
    VKForcedWindowSwitch::setHardwareModelForTesting(kSwitchTestModel);
    EXPECT_FALSE(VKForcedWindowSwitch::reading(true, "screen"));
    auto cache = VKForcedWindowSwitch::cache();
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->marker);
    EXPECT_EQ(cache->marker->window, "c");
    // Exact equality works because the manual clock has not moved since the reading.
    EXPECT_EQ(cache->readAt, dispatcher->manualClock().now());

    // A marker that turns bad is seen as none once the cache runs out.
    switchWriteText(VKForcedWindowSwitch::markerURL(), R"({"window":"e","ids":["screen"]})");
    // 2.5 seconds is past the life of the cached reading, so the file is read again. Window "e" is
    // not accepted, and the real reading shows through. The cache still has an entry, now without
    // a marker: "looked and found none" is a different state from "never looked".
    dispatcher->advance(platform::seconds(2.5));
    EXPECT_TRUE(VKForcedWindowSwitch::reading(true, "screen"));
    cache = VKForcedWindowSwitch::cache();
    ASSERT_TRUE(cache);
    EXPECT_FALSE(cache->marker);
}

TEST_F(SwitchDemo, WindowAHoldsOnlyForTheClaimingProcess) {
    // For window "a" the first reading is forced off and also writes this process's pid to the
    // claim file. Later readings depend on whose pid stands there.
    switchWriteText(VKForcedWindowSwitch::markerURL(), R"({"window":"a","ids":["screen"]})");
    EXPECT_FALSE(VKForcedWindowSwitch::reading(true, "screen"));
    EXPECT_EQ(switchReadText(VKForcedWindowSwitch::claimURL()), std::to_string(::getpid()));

    // A relaunch: the claim names the old process, this one reads real.
    switchWriteText(VKForcedWindowSwitch::claimURL(), " 1\n");
    EXPECT_TRUE(VKForcedWindowSwitch::reading(true, "screen"));
    // The comparison includes the space and the newline, so it shows that another process's claim
    // was left as it was and not rewritten in a tidier form.
    EXPECT_EQ(switchReadText(VKForcedWindowSwitch::claimURL()), " 1\n");
}

// ---- the checklist demo ------------------------------------------------------

TEST_F(SwitchDemo, ChecklistDemoRefusesOffATestMachineAndInTheStepperStyle) {
    std::vector<std::string> lines;
    VKChecklistDemo::setOutputForTesting([&](const std::string &line) { lines.push_back(line); });
    // Written before the refusals so that the last check can show the grant survived both of them.
    ASSERT_TRUE(VKChecklistDemo::writeGrants({"a"}));

    // The two refusals have their own exit codes: 9 for the wrong machine, 2 for the wrong style.
    // The model is set back in between, so the second call gets past the machine check and reaches
    // the style check.
    VKForcedWindowSwitch::setHardwareModelForTesting(kSwitchPhysicalModel);
    EXPECT_EQ(VKChecklistDemo::run({"quillmar", "--permission-lint", "--checklist-demo"}), 9);
    VKForcedWindowSwitch::setHardwareModelForTesting(kSwitchTestModel);
    ::setenv("VK_PERMISSION_WIZARD_STYLE", "stepper", 1);
    EXPECT_EQ(VKChecklistDemo::run({"quillmar", "--permission-lint", "--checklist-demo"}), 2);

    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            R"({"refused":"--checklist-demo runs only in a test Mac","hw_model":"ThinkPad X1 Carbon"})",
            R"({"refused":"set VK_PERMISSION_WIZARD_STYLE=checklist"})"}));
    // A refused run schedules nothing, so no step can fire later and write a grant.
    EXPECT_TRUE(VKChecklistDemo::plan().empty());
    EXPECT_TRUE(VKChecklistDemo::isGranted("a")) << "a refusal deletes nothing";
}

TEST_F(SwitchDemo, ChecklistDemoPressesAndGrantsEachRowOnScheduleThenEnds) {
    std::vector<std::string> lines;
    VKChecklistDemo::setOutputForTesting([&](const std::string &line) { lines.push_back(line); });
    ::setenv("VK_PERMISSION_WIZARD_STYLE", "checklist", 1);
    VKPermissionWizard::setCatalogue(VKWizardProduct{}, std::nullopt,
                                     {switchCleanPermission("a"), switchCleanPermission("b")});
    // A stale grant from an earlier run must not start a row as done.
    ASSERT_TRUE(VKChecklistDemo::writeGrants({"a", "b"}));

    // The false result goes with a demo that has started. By the time begin returns, the start
    // line is out and the old grant file is gone, without the clock having moved.
    ASSERT_FALSE(VKChecklistDemo::begin({"quillmar", "--permission-lint", "--checklist-demo"}));
    // Fetched after begin, because the demo swaps the probes. The catalogue's own probes are fixed
    // at false, while these turn true as ids appear in the grant file.
    const auto &demo = VKPermissionWizard::configuredPermissions();
    ASSERT_EQ(demo.size(), 2u);
    EXPECT_FALSE(demo[0].probe());
    EXPECT_FALSE(demo[1].probe());
    EXPECT_FALSE(fs::exists(VKChecklistDemo::grantFile()));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"demo":"checklist","ids":["a","b"],"hw_model":"VirtualMac2,1"})"}));

    // Each row takes seven seconds. Row "a" is pressed at 2 and granted at 6, row "b" is pressed
    // at 9 and granted at 13, and the demo ends four seconds after the last grant, at 17. This
    // advance stops exactly on the first grant.
    dispatcher->advance(platform::seconds(6));
    EXPECT_TRUE(demo[0].probe());
    EXPECT_FALSE(demo[1].probe());
    EXPECT_EQ(switchReadText(VKChecklistDemo::grantFile()), "a");
    dispatcher->advance(platform::seconds(7));
    // Ids are separated by a newline with none at the end, and the earlier grant is kept when the
    // next is added.
    EXPECT_EQ(switchReadText(VKChecklistDemo::grantFile()), "a\nb");
    EXPECT_TRUE(demo[1].probe());
    // Stops at 16.9 seconds, then moves the last tenth, so an end that comes early fails as well
    // as one that comes late.
    dispatcher->advance(platform::seconds(3.9));
    EXPECT_FALSE(VKChecklistDemo::finished());
    dispatcher->advance(platform::seconds(0.1));
    EXPECT_TRUE(VKChecklistDemo::finished());

    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"demo":"checklist","ids":["a","b"],"hw_model":"VirtualMac2,1"})",
                         R"({"t":2.00})", R"({"t":6.00})", R"({"t":9.00})", R"({"t":13.00})",
                         R"({"t":17.00})"}));
    // lstat describes the path itself, so a link in the file's place would be examined as a link.
    // The mask 0777 strips the file type bits from st_mode and leaves the permissions: owner only,
    // for the file and for its folder.
    struct stat info {};
    ASSERT_EQ(::lstat(VKChecklistDemo::grantFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(::lstat(VKChecklistDemo::grantFile().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SwitchDemo, ChecklistDemoWithNothingConfiguredEndsAfterThreeSeconds) {
    std::vector<std::string> lines;
    VKChecklistDemo::setOutputForTesting([&](const std::string &line) { lines.push_back(line); });
    ::setenv("VK_PERMISSION_WIZARD_STYLE", "checklist", 1);
    // With no catalogue there are no rows to press or grant, so the plan holds a single step, the
    // end at three seconds.
    ASSERT_FALSE(VKChecklistDemo::begin({}));
    ASSERT_EQ(VKChecklistDemo::plan().size(), 1u);
    EXPECT_EQ(VKChecklistDemo::plan()[0].at, 3);
    dispatcher->advance(platform::seconds(3));
    EXPECT_TRUE(VKChecklistDemo::finished());
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  R"({"demo":"checklist","ids":[],"hw_model":"VirtualMac2,1"})", R"({"t":3.00})"}));
}

TEST_F(SwitchDemo, ChecklistGrantsAreWholeLinesOfATrustedFileAndLinesAreEscaped) {
    ASSERT_TRUE(VKChecklistDemo::writeGrants({"findersync", "screen"}));
    EXPECT_TRUE(VKChecklistDemo::isGranted("findersync"));
    EXPECT_TRUE(VKChecklistDemo::isGranted("screen"));
    EXPECT_FALSE(VKChecklistDemo::isGranted("finder")) << "a part of a line grants nothing";
    EXPECT_FALSE(VKChecklistDemo::isGranted("sync"));
    // Blank lines are skipped, so neither the double newline nor the one at the end yields an
    // empty id.
    EXPECT_EQ(VKChecklistDemo::grantedIDs("a\n\nb\n"), (std::set<std::string>{"a", "b"}));

    // A link in the grant file's place is not read.
    const fs::path elsewhere = qmtest::makeScratchDir("grants") / "granted";
    // The target holds the very id that is asked for, so a false answer can only come from
    // rejecting the link and not from the content.
    switchWriteText(elsewhere, "screen");
    fs::remove(VKChecklistDemo::grantFile());
    fs::create_symlink(elsewhere, VKChecklistDemo::grantFile());
    EXPECT_FALSE(VKChecklistDemo::isGranted("screen"));
    fs::remove(VKChecklistDemo::grantFile());

    // The quotes and the backslash would break the line if they were pasted in unescaped. Parsing
    // it back and comparing the values proves the escaping.
    const std::string line = VKChecklistDemo::startLine({"a\"b", "c\\d"}, "Virtual\"Mac");
    const auto parsed = nlohmann::ordered_json::parse(line);
    EXPECT_EQ(parsed.at("ids"), (nlohmann::json{"a\"b", "c\\d"}));
    EXPECT_EQ(parsed.at("hw_model"), "Virtual\"Mac");
    // None of the values contains a space, so finding one would mean padding between the JSON
    // tokens.
    EXPECT_EQ(line.find(' '), std::string::npos);
    // rfind with position 0 looks only at the start of the string, which makes this a prefix test.
    // It fixes the key order in the text, which looking up parsed keys cannot show.
    EXPECT_EQ(line.rfind(R"({"demo":"checklist","ids":)", 0), 0u);
}

// ---- the act hook ------------------------------------------------------------

TEST(VKActHookRules, KeyRunMustArriveContiguousAndInOrder) {
    struct Case {
        std::vector<std::int64_t> expect, seen;
        bool arrived;
    };
    // The expected keys must form one unbroken run, with others allowed around it: 0,1 is found in
    // 5,0,1,7 but not in 0,5,1. An empty expectation counts as not arrived, so a request that
    // names no keys cannot succeed by default.
    const Case cases[] = {
        {{0, 1}, {5, 0, 1, 7}, true}, {{0, 1}, {0, 5, 1}, false}, {{0, 1}, {1, 0}, false},
        {{0, 1}, {0}, false},         {{0, 1}, {0, 1}, true},     {{}, {0, 1}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VKActHook::keyRunArrived(c.expect, c.seen), c.arrived)
            << ::testing::PrintToString(c.expect) << " in " << ::testing::PrintToString(c.seen);
    }
}

TEST(VKActHookRules, RequestKeysOfTheWrongTypeCountAsAbsent) {
    // Only a JSON object makes a request. Valid JSON of another shape is turned down like text
    // that does not parse.
    EXPECT_FALSE(VKActHook::parseRequest("[1,2]"));
    EXPECT_FALSE(VKActHook::parseRequest("not json"));
    const auto full = VKActHook::parseRequest(
        R"({"nonce":"n","marker":"m","fixture":"f","expires":5.5,"ids":["a","b"],"expect_keycodes":[3,4]})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->nonce, std::optional<std::string>("n"));
    EXPECT_EQ(full->marker, "m");
    EXPECT_EQ(full->fixture, "f");
    EXPECT_EQ(full->expires, std::optional<double>(5.5));
    EXPECT_EQ(full->ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(full->expectKeycodes, (std::vector<std::int64_t>{3, 4}));

    // Values of the wrong type do not fail the whole request. A list is all or nothing: ["a",1]
    // gives no ids at all rather than just "a", and [3,"4"] gives no key codes.
    const auto mixed = VKActHook::parseRequest(
        R"({"nonce":7,"marker":false,"expires":"soon","ids":["a",1],"expect_keycodes":[3,"4"]})");
    ASSERT_TRUE(mixed);
    EXPECT_FALSE(mixed->nonce);
    EXPECT_EQ(mixed->marker, "");
    EXPECT_FALSE(mixed->expires);
    EXPECT_TRUE(mixed->ids.empty());
    EXPECT_TRUE(mixed->expectKeycodes.empty());
}

// The readings a fixture on the test machine gives, all of them held.
struct SwitchFakeSenses {
    // The pid 4242 ties the fake together: the fixture's window in the list below carries it, and
    // focusedField answers only for it. Change all three at once.
    std::optional<long> fixture = 4242;
    bool trusted = true;
    VKActHook::FocusedField field{false, 0, true, "secret-7", ""};
    bool capture = true;
    // Another process's window comes first and carries the marker too, so code that matched on the
    // title without checking the pid would be tempted by the wrong one.
    std::optional<std::vector<VKActHook::TitledWindow>> windows =
        std::vector<VKActHook::TitledWindow>{{17, "other MARK-1"}, {4242, "Fixture MARK-1"}};
    bool listen = true;
    bool tapCreated = true;
    // The run 0,1 that the sample request expects sits between two unrelated keys.
    std::vector<std::int64_t> keys{5, 0, 1, 7};
    bool processList = true;
    std::optional<VKSurvivalCore::ServingProcess> serving =
        VKSurvivalCore::ServingProcess{777, VKSurvivalCore::Serves::code};
    // Logs every lookup. An empty log proves that the hook stopped before it asked for the
    // fixture.
    std::vector<std::string> fixtureAsked;

    // The lambdas capture this and read the fields when called, so a test can change a field after
    // the senses are installed. The fake must stay at the same address for as long as the hook
    // holds them.
    VKActHook::Senses make() {
        VKActHook::Senses s;
        s.fixturePID = [this](const std::string &id) {
            fixtureAsked.push_back(id);
            return fixture;
        };
        s.accessibilityTrusted = [this] { return trusted; };
        // Any other pid gets a default field, so asking about the wrong process does not yield the
        // text.
        s.focusedField = [this](long pid) {
            return pid == 4242 ? field : VKActHook::FocusedField{};
        };
        s.screenCaptureAllowed = [this] { return capture; };
        s.windowTitles = [this] { return windows; };
        s.listenAllowed = [this] { return listen; };
        // Checks that the hook asks for eight seconds of listening but returns at once, so the
        // tests do not wait. The keys are added to the caller's list, and the return value tells
        // only whether the tap was created.
        s.listenKeys = [this](double seconds, std::vector<std::int64_t> &into) {
            EXPECT_EQ(seconds, 8);
            into.insert(into.end(), keys.begin(), keys.end());
            return tapCreated;
        };
        s.processListReadable = [this] { return processList; };
        s.servingExtension = [this] { return serving; };
        return s;
    }
};

// Adds the fake senses to the scratch setup. The inherited teardown resets the hook while the fake
// still exists, because members are destroyed only with the test object.
class ActHook : public SwitchDemo {
protected:
    void SetUp() override {
        SwitchDemo::SetUp();
        VKActHook::setSensesForTesting(fake.make());
    }
    // A request that passes the gate as it stands, so a test can spoil one key and know what
    // caused the rejection. The expiry is worked out at each call, from the clock as it is then.
    nlohmann::json request(const std::vector<std::string> &ids) const {
        return {{"nonce", "n-42"},
                {"fixture", kSwitchFixture},
                {"expires", wallNow() + 60},
                {"marker", "MARK-1"},
                {"ids", ids},
                {"expect_keycodes", {0, 1}}};
    }
    void writeRequest(const nlohmann::json &json) const {
        switchWriteText(VKActHook::requestURL(), json.dump());
    }
    // The receipt's results after one poll of a request for these ids.
    nlohmann::json resultsFor(const std::vector<std::string> &ids) {
        // The old receipt goes first. If the poll writes none, the result is null, and a test's
        // at() on it throws instead of passing on the previous answers.
        fs::remove(VKActHook::receiptURL());
        writeRequest(request(ids));
        VKActHook::poll();
        const auto text = switchReadText(VKActHook::receiptURL());
        if (!text)
            return nullptr;
        return nlohmann::json::parse(*text).at("results");
    }

    SwitchFakeSenses fake;
};

TEST_F(ActHook, AnAllowedRequestIsUsedUpAndAnsweredInAPrivateSortedReceipt) {
    // A receipt left open to others by an earlier writer.
    switchWriteText(VKActHook::receiptURL(), "{}");
    fs::permissions(VKActHook::receiptURL(), fs::perms(0644));
    // Set before the request is built, because its expiry is counted from this time. 1800000000
    // seconds after 1970 is 2027-01-15T08:00:00Z, the "at" expected in the receipt.
    dispatcher->manualClock().setWall(platform::WallTime(std::chrono::seconds(1800000000)));
    writeRequest(request({"camera"}));
    VKActHook::poll();
    EXPECT_FALSE(fs::exists(VKActHook::requestURL()));
    EXPECT_EQ(fake.fixtureAsked, (std::vector<std::string>{kSwitchFixture}));

    const auto text = switchReadText(VKActHook::receiptURL());
    ASSERT_TRUE(text);
    // This JSON type keeps object keys sorted, and dump() without arguments adds no spaces.
    // Comparing the raw text therefore checks key order and compactness as well as the values.
    const nlohmann::json expected = {
        {"at", "2027-01-15T08:00:00Z"},
        {"marker", "MARK-1"},
        {"nonce", "n-42"},
        {"pid", ::getpid()},
        {"results",
         {{"camera", {{"result", "not-measured"}, {"why", "no action defined for camera"}}}}}};
    EXPECT_EQ(*text, expected.dump());
    struct stat info {};
    ASSERT_EQ(::lstat(VKActHook::receiptURL().c_str(), &info), 0);
    // The file began at 0644, so the hook has to narrow the mode of an existing receipt and not
    // merely create new ones privately.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ActHook, ARequestThatFailsTheGateIsDeletedWithoutAReceipt) {
    struct Case {
        const char *name;
        std::function<void(nlohmann::json &)> change;
    };
    // The expiry must lie ahead, but not by much: 60 seconds passes in the sample request, while
    // one second ago and 601 seconds ahead both fail.
    const Case cases[] = {
        {"expired", [&](nlohmann::json &r) { r["expires"] = wallNow() - 1; }},
        {"too far ahead", [&](nlohmann::json &r) { r["expires"] = wallNow() + 601; }},
        {"no expiry", [](nlohmann::json &r) { r.erase("expires"); }},
        {"another fixture", [](nlohmann::json &r) { r["fixture"] = "com.lumevaro.quillmar"; }},
        {"empty nonce", [](nlohmann::json &r) { r["nonce"] = ""; }},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh valid request, so changes do not add up from one case to
        // the next.
        nlohmann::json r = request({"camera"});
        c.change(r);
        writeRequest(r);
        VKActHook::poll();
        EXPECT_FALSE(fs::exists(VKActHook::requestURL())) << c.name;
        EXPECT_FALSE(fs::exists(VKActHook::receiptURL())) << c.name;
    }

    // No fixture running: used up, unanswered.
    fake.fixture.reset();
    writeRequest(request({"camera"}));
    VKActHook::poll();
    EXPECT_FALSE(fs::exists(VKActHook::requestURL()));
    EXPECT_FALSE(fs::exists(VKActHook::receiptURL()));
}

TEST_F(ActHook, UntrustedOrMalformedRequestsStayUnread) {
    // A link to a valid request is neither read nor deleted.
    const fs::path elsewhere = qmtest::makeScratchDir("act") / "request.json";
    switchWriteText(elsewhere, request({"camera"}).dump());
    fs::create_symlink(elsewhere, VKActHook::requestURL());
    VKActHook::poll();
    // is_symlink examines the link itself, whereas exists() would follow it to the target.
    EXPECT_TRUE(fs::is_symlink(VKActHook::requestURL()));
    EXPECT_FALSE(fs::exists(VKActHook::receiptURL()));
    fs::remove(VKActHook::requestURL());

    // An array stays in place and is read again at every tick.
    switchWriteText(VKActHook::requestURL(), "[1,2,3]");
    VKActHook::poll();
    EXPECT_TRUE(fs::exists(VKActHook::requestURL()));
    // Covers both polls so far: neither the link nor the array got as far as a fixture lookup.
    EXPECT_TRUE(fake.fixtureAsked.empty());

    // Off a test machine even a good request is left alone.
    writeRequest(request({"camera"}));
    VKForcedWindowSwitch::setHardwareModelForTesting(kSwitchPhysicalModel);
    VKActHook::poll();
    EXPECT_TRUE(fs::exists(VKActHook::requestURL()));
    EXPECT_FALSE(fs::exists(VKActHook::receiptURL()));
}

TEST_F(ActHook, AReceiptIsNotWrittenThroughALink) {
    const fs::path elsewhere = qmtest::makeScratchDir("act-receipt") / "target.json";
    switchWriteText(elsewhere, "untouched");
    fs::create_symlink(elsewhere, VKActHook::receiptURL());
    writeRequest(request({"camera"}));
    VKActHook::poll();
    // The request is used up even though no receipt could be written, so it is not tried again at
    // the next poll.
    EXPECT_FALSE(fs::exists(VKActHook::requestURL()));
    EXPECT_EQ(switchReadText(elsewhere), "untouched");
}

TEST_F(ActHook, EachProofActsOnlyWhenTheSystemAndTheGateAllowIt) {
    using J = nlohmann::json;
    const auto acted = resultsFor({"accessibility", "screen", "input", "finder-extension"});
    EXPECT_EQ(acted.at("accessibility"),
              (J{{"result", "acted"},
                 {"why", "read the fixture's field through Accessibility"},
                 {"read", "secret-7"}}));
    EXPECT_EQ(acted.at("screen"),
              (J{{"result", "acted"}, {"why", "the title carries the marker"}}));
    EXPECT_EQ(acted.at("input"),
              (J{{"result", "acted"}, {"why", "the expected key sequence arrived"}}));
    // The extension is recognised by its code and not by its path, which gives the wording about a
    // copy moved aside. The path case has its own wording and is checked in the next test.
    EXPECT_EQ(
        acted.at("finder-extension"),
        (J{{"result", "acted"},
           {"why",
            "The file manager runs this build's extension code from a copy moved aside (pid 777, "
            "same code hash)"}}));

    // The system says no.
    fake.trusted = false;
    fake.capture = false;
    fake.listen = false;
    fake.serving.reset();
    // Three of the ids are spelled differently from the first round and reach the same proofs.
    // Each answer is filed under the spelling the request used.
    const auto refused =
        resultsFor({"accessibility", "screenRecording", "input-monitoring", "findersync"});
    EXPECT_EQ(refused.at("accessibility"),
              (J{{"result", "refused"}, {"why", "AXIsProcessTrusted false"}, {"by", "macos"}}));
    EXPECT_EQ(refused.at("screenRecording"), (J{{"result", "refused"},
                                                {"why", "CGPreflightScreenCaptureAccess false"},
                                                {"by", "macos"}}));
    EXPECT_EQ(
        refused.at("input-monitoring"),
        (J{{"result", "refused"}, {"why", "CGPreflightListenEventAccess false"}, {"by", "macos"}}));
    EXPECT_EQ(refused.at("findersync"), (J{{"result", "refused"},
                                           {"why", "a running extension from this build false"},
                                           {"by", "macos"}}));

    // The forced window switch reads accessibility off.
    fake.trusted = true;
    // The system trusts the process again, so only the marker can cause the refusal. The receipt
    // tells the two sources apart: "by" is "gate" here and "macos" above.
    switchWriteText(VKForcedWindowSwitch::markerURL(), R"({"window":"d","ids":["accessibility"]})");
    dispatcher->advance(platform::seconds(2.5)); // past the switch's cached reading
    EXPECT_EQ(
        resultsFor({"accessibility"}).at("accessibility"),
        (J{{"result", "refused"}, {"why", "the gate reads accessibility off"}, {"by", "gate"}}));
}

TEST_F(ActHook, ProofsReportWhatTheyCouldNotMeasure) {
    using J = nlohmann::json;
    fake.keys = {0, 5, 1};
    fake.field = VKActHook::FocusedField{false, 0, true, "", ""};
    // The fixture has windows, but none of its titles shows the marker, and the one that does
    // belongs to pid 17. That counts as a refusal by the system, not as a missing window.
    fake.windows =
        std::vector<VKActHook::TitledWindow>{{4242, "Fixture"}, {4242, ""}, {17, "other MARK-1"}};
    fake.serving = VKSurvivalCore::ServingProcess{31, VKSurvivalCore::Serves::path};
    auto results = resultsFor({"input", "accessibility", "screen", "findersync"});
    EXPECT_EQ(results.at("input"),
              (J{{"result", "error"}, {"why", "the expected key sequence did not arrive"}}));
    EXPECT_EQ(
        results.at("accessibility"),
        (J{{"result", "error"}, {"why", "the fixture's field showed no placeholder to read"}}));
    EXPECT_EQ(results.at("screen"),
              (J{{"result", "refused"},
                 {"why", "the fixture's window title is hidden from this process"},
                 {"by", "macos"}}));
    EXPECT_EQ(results.at("findersync"),
              (J{{"result", "acted"},
                 {"why", "The file manager runs this build's extension (pid 31)"}}));

    // The keys are still the broken run from above, yet the answer is about the tap: a tap that
    // was not created is reported before the sequence is judged.
    fake.tapCreated = false;
    fake.field = VKActHook::FocusedField{true, -25211, false, "", ""};
    fake.windows = std::vector<VKActHook::TitledWindow>{{17, "other MARK-1"}};
    // The serving process is still set, so the error shows that an unreadable process list
    // outweighs it.
    fake.processList = false;
    results = resultsFor({"input", "accessibility", "screen", "findersync"});
    EXPECT_EQ(
        results.at("input"),
        (J{{"result", "refused"}, {"why", "the listen tap was not created"}, {"by", "macos"}}));
    EXPECT_EQ(results.at("accessibility"),
              (J{{"result", "refused"},
                 {"why", "AX reports the API disabled for this process"},
                 {"by", "macos"}}));
    EXPECT_EQ(results.at("screen"),
              (J{{"result", "error"}, {"why", "the fixture has no window on screen"}}));
    EXPECT_EQ(results.at("findersync"),
              (J{{"result", "error"}, {"why", "the process list could not be read"}}));

    fake.field = VKActHook::FocusedField{false, -25204, false, "", ""};
    // No list at all is a different answer from a list without the fixture: "no window list" here,
    // "no window on screen" above.
    fake.windows.reset();
    // The this-> is needed because the new variable is already in scope in its own initializer and
    // hides the method of the same name.
    auto request = this->request({"input", "accessibility", "screen"});
    // The tap is still set to fail, so "not-measured" shows that the missing key sequence is
    // noticed before the tap matters.
    request.erase("expect_keycodes");
    writeRequest(request);
    VKActHook::poll();
    results = nlohmann::json::parse(*switchReadText(VKActHook::receiptURL())).at("results");
    EXPECT_EQ(results.at("input"),
              (J{{"result", "not-measured"}, {"why", "no expected key sequence in the request"}}));
    EXPECT_EQ(results.at("accessibility"),
              (J{{"result", "error"}, {"why", "no focused element (-25204)"}}));
    EXPECT_EQ(results.at("screen"), (J{{"result", "error"}, {"why", "no window list"}}));
}

TEST_F(ActHook, TheTimerPollsEveryTwoSecondsOnlyOnATestMachineOutsideQuestions) {
    // The request waits from the start, so the moment a receipt appears is the moment of the first
    // poll.
    writeRequest(request({"camera"}));
    VKForcedWindowSwitch::setHardwareModelForTesting(kSwitchPhysicalModel);
    VKActHook::startIfTestMac();
    EXPECT_FALSE(VKActHook::started());

    VKForcedWindowSwitch::setHardwareModelForTesting(kSwitchTestModel);
    // A lint call is a one-off question, so the hook must not start for it, even on a test
    // machine.
    VKPermissionWizard::setArguments({"quillmar", "--permission-lint"});
    VKActHook::startIfTestMac();
    EXPECT_FALSE(VKActHook::started());

    VKPermissionWizard::setArguments({"quillmar"});
    VKActHook::startIfTestMac();
    // The second call must not add another timer, which the count of one pending timer confirms.
    VKActHook::startIfTestMac();
    EXPECT_TRUE(VKActHook::started());
    EXPECT_EQ(dispatcher->pendingTimers(), 1u);
    dispatcher->advance(platform::seconds(1.9));
    EXPECT_FALSE(fs::exists(VKActHook::receiptURL()));
    dispatcher->advance(platform::seconds(0.1));
    EXPECT_TRUE(fs::exists(VKActHook::receiptURL()));
    VKPermissionWizard::setArguments({});
}

TEST_F(ActHook, TheDesktopFindsTheFixtureByTheIdentifierInItsEnvironment) {
    // Drops the fakes, so senses() below searches the real processes.
    VKActHook::resetForTesting();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child goes straight to execve with an environment of one variable, the identifier to be
    // found. If that fails, _exit ends it without running the exit handlers it inherited from the
    // test program.
    if (child == 0) {
        char *const argv[] = {const_cast<char *>("sleep"), const_cast<char *>("30"), nullptr};
        char *const envp[] = {const_cast<char *>("VK_BUNDLE_ID=com.lumevaro.upgrade-state-fixture"),
                              nullptr};
        ::execve("/bin/sleep", argv, envp);
        ::_exit(127);
    }
    std::optional<long> found;
    // Until execve has run, the child still carries the test's own environment and cannot be
    // recognised. The loop allows 200 tries with pauses of 10 ms, about two seconds.
    for (int tries = 0; tries < 200 && !found; ++tries) {
        found = VKActHook::senses().fixturePID("com.lumevaro.upgrade-state-fixture");
        if (!found)
            ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked only after the child has been killed and reaped, so a failure here leaves no
    // sleeping process behind.
    EXPECT_EQ(found, std::optional<long>(child));
    EXPECT_FALSE(VKActHook::senses().fixturePID("com.lumevaro.permission-fixture-absent"));
}

} // namespace
