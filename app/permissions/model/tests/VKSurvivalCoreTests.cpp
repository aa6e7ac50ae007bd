/*
 * Checks the decisions behind a permission record that outlives updates: who may write it, what an
 * earlier record says was held, how long to wait before a reading counts, and when a test marker
 * forces a reading to off. Most tests are tables over functions that take the time, process id,
 * machine model and paths as arguments, so situations of other machines can be played through
 * here. The fixture at the end drives the live switch, which reads the same kind of marker from a
 * folder, claims it by process id and caches it. There the order counts: set the model, write the
 * files, read, then advance the clock.
 */
#include "app/permissions/model/VKSurvivalCore.h"

#include "app/permissions/repair/VKForcedWindowSwitch.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/privacy/PrivacySystem.h"
#include "platform/testing/FakePrivacySystem.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using namespace VKSurvivalCore;

namespace {

const std::string kHome = "/home/tester";
// Passed as the first argument in the writer tables, where the program's own name must not count
// as a flag.
const std::string kExe = "/usr/bin/quillmar";

// Truncation lets a test replace a marker by writing it again. The unnamed stream closes at the
// end of its statement, so the content is on file before the code under test reads it.
void writeText(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << text;
}

// A file that cannot be opened gives an empty optional, while an empty file gives an empty string,
// so "not written" and "written empty" stay distinct.
std::optional<std::string> readText(const fs::path &file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(VKSurvivalCore, WriterKindOnLinuxInstallRoots) {
    struct Case {
        std::string root;
        // The root after links are followed. Without a value, the root alone decides.
        std::optional<std::string> resolved;
        std::vector<std::string> arguments;
        std::string home;
        WriterKind expected;
    };
    // The kinds are settled in order. A "--" flag after the program name makes a tool run, even
    // from a build folder. Then a build folder in the root or in its resolved form makes a build
    // copy. What is left is installed if both forms are install roots, and other if not:
    // "/usr/local" resolving into Downloads is other, and so is Downloads resolving to "/usr".
    // Under /opt the product's own folder counts, so "/opt/other" does not, and ".local" must
    // belong to the given home. Trailing slashes on root or home make no difference.
    const Case cases[] = {
        {"/usr", std::nullopt, {kExe}, kHome, WriterKind::installed},
        {"/usr/local", std::nullopt, {kExe}, kHome, WriterKind::installed},
        {"/opt/quillmar", "/opt/quillmar", {kExe}, kHome, WriterKind::installed},
        {"/home/tester/.local", std::nullopt, {kExe}, kHome, WriterKind::installed},
        {"/home/tester/.local/opt/quillmar",
         std::nullopt,
         {kExe},
         kHome + "/",
         WriterKind::installed},
        {"/usr/", std::nullopt, {kExe}, kHome, WriterKind::installed},
        // a "--" flag after the executable makes a tool run; a single dash does not
        {"/usr", std::nullopt, {kExe, "--permission-check"}, kHome, WriterKind::toolRun},
        {"/usr", std::nullopt, {kExe, "file.pdf", "--permission-lint"}, kHome, WriterKind::toolRun},
        {"/usr", std::nullopt, {kExe, "-psn_0_1234"}, kHome, WriterKind::installed},
        {"/home/tester/.local", std::nullopt, {kExe, "-v"}, kHome, WriterKind::installed},
        {"/usr", std::nullopt, {"--looks-like-a-flag"}, kHome, WriterKind::installed},
        // a tool run wins over a build copy
        {"/home/tester/src/quillmar/build",
         std::nullopt,
         {kExe, "--selftest"},
         kHome,
         WriterKind::toolRun},
        // build trees, worktrees and temporary folders
        {"/home/tester/src/quillmar/build", std::nullopt, {kExe}, kHome, WriterKind::buildCopy},
        {"/home/tester/src/quillmar/build-release",
         std::nullopt,
         {kExe},
         kHome,
         WriterKind::buildCopy},
        {"/home/tester/src/quillmar-wt/dist", std::nullopt, {kExe}, kHome, WriterKind::buildCopy},
        {"/home/tester/wt/feature/stage.noindex",
         std::nullopt,
         {kExe},
         kHome,
         WriterKind::buildCopy},
        {"/tmp/quillmar", std::nullopt, {kExe}, kHome, WriterKind::buildCopy},
        {"/opt/Helper.app/quillmar", std::nullopt, {kExe}, kHome, WriterKind::buildCopy},
        // an installed-looking path that resolves into a build tree
        {"/usr/local", "/home/tester/src/quillmar/build", {kExe}, kHome, WriterKind::buildCopy},
        // everything else
        {"/home/tester/Downloads/quillmar", std::nullopt, {kExe}, kHome, WriterKind::other},
        {"/media/tester/USB/quillmar", std::nullopt, {kExe}, kHome, WriterKind::other},
        {"/opt/other", std::nullopt, {kExe}, kHome, WriterKind::other},
        {"/home/other/.local", std::nullopt, {kExe}, kHome, WriterKind::other},
        {"/usr/local", "/home/tester/Downloads/quillmar", {kExe}, kHome, WriterKind::other},
        {"/home/tester/Downloads/quillmar", "/usr", {kExe}, kHome, WriterKind::other},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root + " -> " + c.resolved.value_or("<none>"));
        EXPECT_EQ(writerKind(c.root, c.resolved, c.arguments, c.home), c.expected)
            << rawText(writerKind(c.root, c.resolved, c.arguments, c.home));
        // Writing the record is tied to the installed kind, so a tool run, a build copy or a copy
        // in Downloads leaves the record as it was.
        EXPECT_EQ(mayWriteRecord(c.root, c.resolved, c.arguments, c.home),
                  c.expected == WriterKind::installed);
    }
}

TEST(VKSurvivalCore, WriterKindReadsTheResolvedRootOfARealLink) {
    const fs::path scratch = qmtest::makeScratchDir("linked-root");
    // The folder named "build" is what must be recognised once the link has been followed.
    const fs::path buildTree = scratch / "src/quillmar/build";
    fs::create_directories(buildTree / "bin");
    const fs::path link = scratch / "quillmar-link";
    fs::create_directory_symlink(buildTree, link);
    const std::string resolved = fs::canonical(link).string();
    // Both sides are made canonical because the scratch folder itself may lie behind a link. If
    // the link did not lead to the build folder, the last check would prove nothing, so the test
    // stops here.
    ASSERT_EQ(resolved, fs::canonical(buildTree).string());

    // The link stands where an installed copy would; only its target tells.
    EXPECT_EQ(writerKind("/opt/quillmar", std::nullopt, {kExe}, kHome), WriterKind::installed);
    // The root is the same as in the check above; the resolved path alone turns the result.
    EXPECT_EQ(writerKind("/opt/quillmar", resolved, {kExe}, kHome), WriterKind::buildCopy);
}

TEST(VKSurvivalCore, BuildCopyPathsAndComponents) {
    struct PathCase {
        std::string path;
        bool buildCopy;
    };
    // Folders are examined but the last component, the program itself, is not: "/x/build" is no
    // build copy and "/x/build/quillmar" is one. An empty path or "/" names no program and counts
    // as a build copy, which keeps it from writing. "/opt/Tools.app/helpers/quillmar" counts
    // because an app bundle lies above the program. Case matters: "Build" alone does not match,
    // and the longer path that holds it matches through "DerivedData".
    const PathCase paths[] = {
        {"", true},
        {"/", true},
        {"/quillmar", false},
        {"/usr/bin/quillmar", false},
        {"/opt/Builder", false}, // the last component is never examined
        {"/x/build", false},
        {"/x/build/quillmar", true},
        {"/opt/Tools.app/helpers/quillmar", true},
        {"/home/tester/code/DerivedData/X/Build/bin/quillmar", true},
        {"/srv/Build/bin/quillmar", false},
    };
    for (const auto &c : paths)
        EXPECT_EQ(isBuildCopy(c.path), c.buildCopy) << c.path;

    struct ComponentCase {
        std::string component;
        bool matches;
    };
    // Some names match whole, some by their start or end: "build_staging" and "build.noindex" by
    // the start, "x.noindex", "feature-wt" and "A.xcarchive" by the end. Neither "mybuild" nor
    // "distribution" matches, so a plain substring search would be wrong here. "T" matches and "t"
    // does not.
    const ComponentCase components[] = {
        {"build", true},         {"build.noindex", true},
        {"build_staging", true}, {"x.noindex", true},
        {"feature-wt", true},    {"A.xcarchive", true},
        {"dist", true},          {"DerivedData", true},
        {".build", true},        {"wt", true},
        {"worktrees", true},     {"Developer", true},
        {"tmp", true},           {"T", true},
        {"brel-offload", true},  {"Build", false},
        {"distribution", false}, {"t", false},
        {"mybuild", false},      {"usr", false},
    };
    for (const auto &c : components)
        EXPECT_EQ(isBuildCopyComponent(c.component), c.matches) << c.component;

    // Each kind must survive the trip to text and back, since the text form is what a stored file
    // can hold. The lookup is exact: another case or an underscore in place of the hyphen gives no
    // kind.
    for (auto kind :
         {WriterKind::installed, WriterKind::buildCopy, WriterKind::toolRun, WriterKind::other})
        EXPECT_EQ(writerKindFromRaw(rawText(kind)), kind);
    EXPECT_EQ(rawText(WriterKind::buildCopy), "build-copy");
    EXPECT_EQ(rawText(WriterKind::toolRun), "tool-run");
    EXPECT_FALSE(writerKindFromRaw("Installed").has_value());
    EXPECT_FALSE(writerKindFromRaw("build_copy").has_value());
}

TEST(VKSurvivalCore, PriorReadingOfTheLastRecord) {
    // The ids the app declares now. When the past is unknown but the app has run before, this
    // whole set is taken as held.
    const IDSet declared{"accessibility", "screen"};
    const std::string good =
        R"({"bundle_id":"a.b","team_id":"T","held_once":["accessibility","screen"],)"
        R"("permissions":[{"id":"accessibility","capability_probe":true},{"id":"screen","capability_probe":true}]})";
    // The same held_once list, but both last probes are off. The result must equal that of the
    // record above, because having held a permission once outweighs the latest reading.
    const std::string goodReadingOff =
        R"({"bundle_id":"a.b","team_id":"T","held_once":["accessibility","screen"],)"
        R"("permissions":[{"id":"accessibility","capability_probe":false},{"id":"screen","capability_probe":false}]})";
    using Mirror = std::optional<std::vector<std::string>>;
    // One row is everything prior() takes into account, next to the two sets and the reason text
    // it should return.
    struct Case {
        const char *name;
        // No value means that there is no record. Text that is not JSON, or JSON that is not an
        // object such as "[1]", counts as unreadable, and the reason text tells the two apart.
        std::optional<std::string> record;
        // The identity asking now. A different bundle id makes the record foreign and gives a
        // first run, even for an app that has launched before; an unknown one is not compared.
        std::optional<std::string> bundle;
        // No value and an empty string differ: an unknown team is not compared, while an empty one
        // is, and it does not match a record written under "T". On the record's side, a missing or
        // empty team_id matches whatever team is asking.
        std::optional<std::string> team;
        // Matters when neither the record nor the settings copy can answer. With an earlier launch
        // the past is unknown and treated as held; without one it is a first run.
        bool launchedBefore;
        // A copy of the held ids kept in settings, used when the record is missing or its
        // held_once is malformed. An empty list is an answer, "nothing was held", and not the same
        // as having no copy. Repeated ids collapse, so screen twice gives screen once.
        Mirror mirror;
        // The decision set is what to act on, the stored set what is actually known. They part
        // when the past is unknown: the decision holds both declared ids and the stored set is
        // empty, so an assumption is not passed on as a fact.
        Prior expected;
    };
    // A record without held_once falls back to its last readings, and there just a string id with
    // a probe of exactly true counts. Of the four entries in that row, screen reads false, one id
    // is the number 7 and the camera's probe is the number 1, which leaves accessibility. One
    // entry that is not an object makes the whole record count as another writer's format.
    const Case cases[] = {
        {"good record",
         good,
         "a.b",
         "T",
         true,
         std::nullopt,
         {declared, declared, "held once: accessibility,screen"}},
        {"after a launch that read both off",
         goodReadingOff,
         "a.b",
         "T",
         true,
         std::nullopt,
         {declared, declared, "held once: accessibility,screen"}},
        {"no record, launched before",
         std::nullopt,
         "a.b",
         "T",
         true,
         std::nullopt,
         {declared,
          {},
          "record missing on an app that has launched before: unknown, treated as held"}},
        {"not JSON, launched before",
         std::string("{not json"),
         "a.b",
         "T",
         true,
         std::nullopt,
         {declared,
          {},
          "record unreadable on an app that has launched before: unknown, treated as held"}},
        {"JSON array",
         std::string("[1]"),
         "a.b",
         "T",
         false,
         std::nullopt,
         {{}, {}, "record unreadable and no earlier launch: first run"}},
        {"no record, settings copy",
         std::nullopt,
         "a.b",
         "T",
         true,
         Mirror({"screen", "screen"}),
         {{"screen"}, {"screen"}, "record missing: held once from the settings copy, screen"}},
        {"no record, empty settings copy",
         std::nullopt,
         "a.b",
         "T",
         true,
         Mirror(std::vector<std::string>{}),
         {{}, {}, "record missing: held once from the settings copy, "}},
        {"held_once a string",
         std::string(R"({"bundle_id":"a.b","held_once":"screen"})"),
         "a.b",
         "T",
         true,
         std::nullopt,
         {declared,
          {},
          "held_once malformed on an app that has launched before: unknown, treated as held"}},
        {"held_once with a number",
         std::string(R"({"held_once":["screen",3]})"),
         "a.b",
         "T",
         false,
         Mirror({"accessibility"}),
         {{"accessibility"},
          {"accessibility"},
          "held_once malformed: held once from the settings copy, accessibility"}},
        {"no team_id",
         std::string(R"({"bundle_id":"a.b","held_once":["screen"]})"),
         "a.b",
         "T",
         true,
         std::nullopt,
         {{"screen"}, {"screen"}, "held once: screen"}},
        {"empty team_id",
         std::string(R"({"bundle_id":"a.b","team_id":"","held_once":["screen"]})"),
         "a.b",
         "T",
         true,
         std::nullopt,
         {{"screen"}, {"screen"}, "held once: screen"}},
        {"no record, first run",
         std::nullopt,
         "a.b",
         "T",
         false,
         std::nullopt,
         {{}, {}, "record missing and no earlier launch: first run"}},
        {"another bundle",
         good,
         "c.d",
         "T",
         true,
         std::nullopt,
         {{}, {}, "record written by a.b, another identity: first run for this one"}},
        {"another team",
         good,
         "a.b",
         "ZZZZZZZZZZ",
         true,
         std::nullopt,
         {{}, {}, "record written under team T, another identity: first run for this one"}},
        {"ad hoc copy",
         good,
         "a.b",
         "",
         true,
         std::nullopt,
         {{}, {}, "record written under team T, another identity: first run for this one"}},
        {"team unknown",
         good,
         "a.b",
         std::nullopt,
         true,
         std::nullopt,
         {declared, declared, "held once: accessibility,screen"}},
        {"bundle unknown",
         good,
         std::nullopt,
         "T",
         true,
         std::nullopt,
         {declared, declared, "held once: accessibility,screen"}},
        {"record from before held_once",
         std::string(
             R"({"bundle_id":"a.b","permissions":[{"id":"accessibility","capability_probe":true},)"
             R"({"id":"screen","capability_probe":false},{"id":7,"capability_probe":true},)"
             R"({"id":"camera","capability_probe":1}]})"),
         "a.b",
         "T",
         false,
         std::nullopt,
         {{"accessibility"},
          {"accessibility"},
          "record from before held_once: last readings accessibility"}},
        {"permissions not a list",
         std::string(R"({"permissions":"screen"})"),
         "a.b",
         "T",
         true,
         std::nullopt,
         {declared,
          {},
          "record in another writer's format on an app that has launched before: unknown, treated "
          "as held"}},
        {"permissions holding a non-object",
         std::string(R"({"permissions":[{"id":"screen"},"x"]})"),
         "a.b",
         "T",
         false,
         std::nullopt,
         {{}, {}, "record in another writer's format and no earlier launch: first run"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Calls the function once and compares the three parts separately, so a failure shows
        // which of them is off; the reason is compared word for word.
        const Prior got = prior(c.record, c.bundle, c.team, c.launchedBefore, declared, c.mirror);
        EXPECT_EQ(got.decision, c.expected.decision);
        EXPECT_EQ(got.stored, c.expected.stored);
        EXPECT_EQ(got.reason, c.expected.reason);
    }
}

TEST(VKSurvivalCore, MergeHeldOnceAndKeepTheNewestLines) {
    // The result is the first two sets together, less the third. With nothing in the second set
    // the held ids remain, so a launch that reads everything off forgets nothing.
    EXPECT_EQ(mergeHeldOnce({"accessibility", "screen"}, {}, {}),
              (IDSet{"accessibility", "screen"}));
    EXPECT_EQ(mergeHeldOnce({"accessibility", "screen"}, {}, {"screen"}), IDSet{"accessibility"});
    // The third set wins over both others: screen was held and is in the second set too, yet it
    // goes, and camera joins.
    EXPECT_EQ(mergeHeldOnce({"screen"}, {"camera", "screen"}, {"screen"}), IDSet{"camera"});

    std::string log;
    // Appends one line at a time with a limit of 3, feeding each result back in. After five lines,
    // 0 and 1 have fallen off the front and 2, 3 and 4 remain in order.
    for (int n = 0; n < 5; ++n)
        log = trimmed(log, R"({"n":)" + std::to_string(n) + "}", 3);
    EXPECT_EQ(log, "{\"n\":2}\n{\"n\":3}\n{\"n\":4}\n");

    // Blank lines are dropped and a missing final line end is supplied, so they neither use up the
    // limit nor glue two entries together.
    EXPECT_EQ(trimmed("a\n\n\nb", "c", 400), "a\nb\nc\n");
    // The new line counts towards the limit and is the one kept, so a limit of 1 leaves it alone.
    EXPECT_EQ(trimmed("a\nb\n", "c", 1), "c\n");
    EXPECT_EQ(trimmed("", "only", decisionFileKeepLines), "only\n");
}

TEST(VKSurvivalCore, SettleWindowWaitsLongerNearALoginOrABoot) {
    struct Case {
        std::optional<double> sinceLogin;
        double uptime;
        double expected;
    };
    // The short wait needs both times to have reached 600 seconds: 600 and 600 give 60, while 599
    // since login gives 180 however long the machine has been up. An unknown login gives the long
    // wait even at an uptime of 100000.
    const Case cases[] = {
        {std::nullopt, 0, 180}, {std::nullopt, 100000, 180}, // unknown login: as if just logged in
        {100, 100000, 180},     {100000, 100, 180},          {599, 100000, 180},
        {600, 600, 60},         {100000, 100000, 60},
    };
    for (const auto &c : cases)
        EXPECT_EQ(settleWindow(c.sinceLogin, c.uptime), c.expected)
            << c.sinceLogin.value_or(-1) << " / " << c.uptime;
    // The extra arguments replace the defaults, so the long wait for an unknown login is 10 here
    // instead of 180.
    EXPECT_EQ(settleWindow(std::nullopt, 0, 10, 5, 600), 10);
}

TEST(VKSurvivalCore, SecondsSinceLoginComeFromTheLoginClockAndAreNeverNegative) {
    auto fake = std::make_shared<qmtest::FakePrivacySystem>();
    // The fake serves the whole process from here on, which is why the test takes it out again at
    // its end.
    platform::privacy::setSystemForTesting(fake);
    const double now = 1'000'000;
    fake->login = std::nullopt;
    EXPECT_FALSE(secondsSinceLogin(now).has_value());
    // A login 250 seconds before the given time must come back as 250.
    fake->login = static_cast<std::time_t>(now - 250);
    EXPECT_EQ(secondsSinceLogin(now), 250);
    // A login that lies ahead, as after the clock was set back, gives 0 rather than -500, so it
    // counts as a login just now.
    fake->login = static_cast<std::time_t>(now + 500);
    EXPECT_EQ(secondsSinceLogin(now), 0);
    platform::privacy::setSystemForTesting(nullptr);
}

TEST(VKSurvivalCore, FixedStringStopsAtTheFirstNulAndRepairsBadBytes) {
    const char console[32] = "console";
    EXPECT_EQ(fixedString(console, sizeof console), "console");
    // Fills its array with no terminating zero, so the size has to end the read; a plain C string
    // read would run past the array.
    const char full[4] = {'t', 't', 'y', '1'};
    EXPECT_EQ(fixedString(full, sizeof full), "tty1");
    // The byte ff is not valid in UTF-8, and c3 opens a two-byte character that the zero cuts
    // short. Each becomes the replacement character, and the z after the zero is not read.
    const char bad[6] = {'a', '\xff', 'b', '\xc3', '\0', 'z'};
    // The expected text is split into two literals because a hex escape takes in every hex digit
    // that follows, and the letter b is one.
    EXPECT_EQ(fixedString(bad, sizeof bad), "a\xEF\xBF\xBD"
                                            "b\xEF\xBF\xBD");
    // A complete two-byte character passes unchanged, and the zeros that pad the array end the
    // text.
    const char accented[8] = "caf\xc3\xa9";
    EXPECT_EQ(fixedString(accented, sizeof accented), "caf\xc3\xa9");
}

TEST(VKSurvivalCore, ParseForcedWindowMarker) {
    struct Case {
        std::optional<std::string> bytes;
        std::optional<ForcedWindow> expected;
    };
    // The window must be one of the lower-case letters a to d, and ids a list of strings with at
    // least one entry; otherwise the whole marker is dropped. The end time is treated more gently:
    // if it is not a number, it is left out and the window stands without an end. Whole and
    // fractional numbers are both accepted.
    const Case cases[] = {
        {R"({"window":"c","ids":["screen"],"until":1000045})",
         ForcedWindow{"c", {"screen"}, 1000045.0}},
        {R"({"window":"a","ids":["screen","accessibility"]})",
         ForcedWindow{"a", {"screen", "accessibility"}, {}}},
        {R"({"window":"b","ids":["screen"],"until":"soon"})", ForcedWindow{"b", {"screen"}, {}}},
        {R"({"window":"d","ids":["screen"],"until":1.5})", ForcedWindow{"d", {"screen"}, 1.5}},
        {R"({"window":"d","ids":[]})", std::nullopt},
        {R"({"window":"e","ids":["screen"]})", std::nullopt},
        {R"({"window":"A","ids":["screen"]})", std::nullopt},
        {R"({"window":1,"ids":["screen"]})", std::nullopt},
        {R"({"ids":["screen"]})", std::nullopt},
        {R"({"window":"a","ids":"screen"})", std::nullopt},
        {R"({"window":"a","ids":["screen",2]})", std::nullopt},
        {R"(["a"])", std::nullopt},
        {"{not json", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseForcedWindow(c.bytes), c.expected) << c.bytes.value_or("<no bytes>");
}

TEST(VKSurvivalCore, ForcedWindowsAToD) {
    const double t0 = 1'000'000;
    const std::string vm = "VirtualMac2,1";
    const std::string bundle = "/opt/quillmar";
    const std::string marker = "/home/tester/.quillmar/permission-test-window.json";
    struct Case {
        const char *name;
        ForcedWindow window;
        std::string id;
        // True for a check that asks a fresh process. Windows a and b let it see the real reading,
        // while c and d force it too.
        bool fresh;
        int pid;
        // The process that claimed the window, if one has. Before a claim, window a treats the
        // asking process as the claimer.
        std::optional<int> claim;
        double now;
        std::string model;
        std::string markerPath;
        bool expected;
    };
    // Windows a and b force the claiming process's ordinary readings; c and d force every process.
    // Here a and c have an end and b and d do not.
    const ForcedWindow a{"a", {"screen"}, t0 + 20};
    const ForcedWindow b{"b", {"screen"}, std::nullopt};
    const ForcedWindow c{"c", {"screen"}, t0 + 45};
    const ForcedWindow d{"d", {"screen"}, std::nullopt};
    // The end itself lies outside the window: with an end at t0 + 20, a reading at t0 + 5 is
    // forced off and one at exactly t0 + 20 is real. Process 11 is free of window b claimed by 10,
    // which is how a restart gets its reading back. A marker counts on a virtual machine model and
    // outside the bundle. "Inside" goes by whole folders, so "/opt/quillmar-old" is not inside
    // "/opt/quillmar".
    const Case cases[] = {
        {"a: claimer inside the window", a, "screen", false, 10, 10, t0 + 5, vm, marker, false},
        {"a: claimer after the window", a, "screen", false, 10, 10, t0 + 21, vm, marker, true},
        {"a: claimer at the end", a, "screen", false, 10, 10, t0 + 20, vm, marker, true},
        {"a: fresh check", a, "screen", true, 10, 10, t0 + 5, vm, marker, true},
        {"a: no claim yet", a, "screen", false, 12, std::nullopt, t0 + 5, vm, marker, false},
        {"a: no claim, fresh check", a, "screen", true, 12, std::nullopt, t0 + 5, vm, marker, true},
        {"b: claimer, no end", b, "screen", false, 10, 10, t0 + 9999, vm, marker, false},
        {"b: fresh check", b, "screen", true, 10, 10, t0 + 9999, vm, marker, true},
        {"b: the quiet restart", b, "screen", false, 11, 10, t0 + 9999, vm, marker, true},
        {"c: fresh check", c, "screen", true, 10, 10, t0 + 30, vm, marker, false},
        {"c: another process", c, "screen", false, 11, 10, t0 + 30, vm, marker, false},
        {"c: after the window", c, "screen", false, 10, 10, t0 + 46, vm, marker, true},
        {"d: fresh check in another process", d, "screen", true, 99, 10, t0 + 9999, vm, marker,
         false},
        {"d: another id", d, "accessibility", false, 10, std::nullopt, t0, vm, marker, true},
        {"physical machine", d, "screen", false, 10, 10, t0, "Mac17,10", marker, true},
        {"Linux machine", b, "screen", false, 10, 10, t0, "ThinkPad X1 Carbon", marker, true},
        {"marker inside the bundle", d, "screen", false, 10, 10, t0, vm,
         bundle + "/share/quillmar/x.json", true},
        {"marker beside a bundle of a longer name", d, "screen", false, 10, 10, t0, vm,
         bundle + "-old/permission-test-window.json", false},
        {"unknown window", ForcedWindow{"z", {"screen"}, {}}, "screen", false, 10, 10, t0, vm,
         marker, true},
    };
    // The real reading is on in each row, so an expected false can come from the window alone.
    for (const auto &k : cases)
        EXPECT_EQ(forcedReading(true, k.id, k.fresh, k.pid, k.claim, k.now, k.window, k.model,
                                k.markerPath, bundle),
                  k.expected)
            << k.name;
    EXPECT_TRUE(forcedReading(true, "screen", false, 10, 10, t0, std::nullopt, vm, marker, bundle));
    // A window never turns a real "off" on.
    EXPECT_FALSE(forcedReading(false, "screen", true, 10, 10, t0, b, vm, marker, bundle));
}

TEST(VKSurvivalCore, ActHookGate) {
    const double t0 = 1'000'000;
    const std::string vm = "VirtualMac2,1";
    const std::string fixture = "com.lumevaro.upgrade-state-fixture";
    const std::string marker = "/home/tester/.quillmar/permission-act.json";
    const std::string bundle = "/opt/quillmar";
    struct Case {
        const char *name;
        std::string model;
        std::string target;
        std::optional<std::string> nonce;
        std::string markerPath;
        // In seconds, on the same scale as now. A request without an expiry is refused, so one
        // left behind cannot stay open for good.
        std::optional<double> expires;
        double now;
        bool allowed;
    };
    // The first row meets each condition, and every refused row breaks one of them. The expiry
    // must lie after now and at most 600 seconds ahead: t0 + 600 passes, t0 + 601 does not, and a
    // request read exactly at its expiry is already over. An empty nonce counts as none, and just
    // the two fixture ids are accepted as targets.
    const Case cases[] = {
        {"allowed", vm, fixture, "n1", marker, t0 + 60, t0, true},
        {"the other fixture", vm, "com.lumevaro.permission-fixture", "n1", marker, t0 + 600, t0,
         true},
        {"now at the expiry", vm, fixture, "n1", marker, t0 + 60, t0 + 60, false},
        {"no expiry", vm, fixture, "n1", marker, std::nullopt, t0, false},
        {"expiry too far ahead", vm, fixture, "n1", marker, t0 + 601, t0, false},
        {"physical machine", "Mac17,10", fixture, "n1", marker, t0 + 60, t0, false},
        {"another app", vm, "com.lumevaro.quillmar", "n1", marker, t0 + 60, t0, false},
        {"no nonce", vm, fixture, std::nullopt, marker, t0 + 60, t0, false},
        {"empty nonce", vm, fixture, std::string(), marker, t0 + 60, t0, false},
        {"request inside the bundle", vm, fixture, "n1", bundle + "/permission-act.json", t0 + 60,
         t0, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            actHookAllowed(c.model, c.target, c.nonce, c.markerPath, bundle, c.expires, c.now),
            c.allowed)
            << c.name;
}

// The live switch on a machine that arms it (the model is set by the test;
// nothing else ever reports it).
class VKForcedWindowSwitchLive : public ::testing::Test {
protected:
    // The dispatcher goes in first, so the switch reads a clock the test can move. The slug must
    // match the folder name below, because dir() is expected to be that folder. Files from an
    // earlier run are removed, since an old claim would change who owns a window.
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        VKForcedWindowSwitch::slugBeforeConfigure = "p1switch";
        folder = platform::Paths::home() / ".p1switch";
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        // The model and slug are static, so they are cleared here; otherwise a later test could
        // start with the switch armed.
        VKForcedWindowSwitch::setHardwareModelForTesting("");
        VKForcedWindowSwitch::slugBeforeConfigure.clear();
        fs::remove_all(folder);
    }
    // Reads the manual clock, so an end time written into a marker is compared with the clock it
    // was made from.
    double wallNow() const {
        return platform::secondsSince1970(dispatcher->manualClock().wallNow());
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    fs::path folder;
};

TEST_F(VKForcedWindowSwitchLive, OffATestMachineTheRealReadingPassesAndNoFileIsTouched) {
    VKForcedWindowSwitch::setHardwareModelForTesting("ThinkPad X1 Carbon");
    // On a virtual machine this marker would force screen off and leave a claim file, so both
    // checks below depend on the model alone.
    writeText(folder / "permission-test-window.json", R"({"window":"b","ids":["screen"]})");
    EXPECT_FALSE(VKForcedWindowSwitch::isVM());
    EXPECT_EQ(VKForcedWindowSwitch::hwModel(), "ThinkPad X1 Carbon");
    EXPECT_TRUE(VKForcedWindowSwitch::reading(true, "screen"));
    EXPECT_FALSE(VKForcedWindowSwitch::reading(false, "screen"));
    EXPECT_FALSE(fs::exists(folder / "permission-test-window.claim"));
}

TEST_F(VKForcedWindowSwitchLive, TheFirstProcessClaimsWindowBAndTheCacheHoldsForTwoSeconds) {
    VKForcedWindowSwitch::setHardwareModelForTesting("VirtualMac2,1");
    ASSERT_TRUE(VKForcedWindowSwitch::isVM());
    EXPECT_EQ(VKForcedWindowSwitch::dir(), folder);
    writeText(folder / "permission-test-window.json", R"({"window":"b","ids":["screen"]})");

    // The first reading does two things: it finds no claim and writes one for this process, and as
    // the claimer it is then forced off.
    EXPECT_FALSE(VKForcedWindowSwitch::reading(true, "screen"));
    // The marker lists screen alone, so other ids keep their real reading while the window is
    // open.
    EXPECT_TRUE(VKForcedWindowSwitch::reading(true, "accessibility"));
    EXPECT_EQ(readText(folder / "permission-test-window.claim"), std::to_string(::getpid()));

    // Deleting the marker ends the window once the cached reading is older than 2 s.
    fs::remove(folder / "permission-test-window.json");
    // One second after the reading the cached window still applies, although its file is gone.
    dispatcher->advance(platform::seconds(1));
    EXPECT_FALSE(VKForcedWindowSwitch::reading(true, "screen"));
    // Now 2.5 seconds have passed in all, so the folder is read again, no marker is found and the
    // real reading returns.
    dispatcher->advance(platform::seconds(1.5));
    EXPECT_TRUE(VKForcedWindowSwitch::reading(true, "screen"));
}

TEST_F(VKForcedWindowSwitchLive, AnotherProcessesClaimOrAnUntrustedMarkerLeavesTheRealReading) {
    VKForcedWindowSwitch::setHardwareModelForTesting("VirtualMac2,1");
    writeText(folder / "permission-test-window.json", R"({"window":"a","ids":["screen"]})");
    // Written with a blank and a line end around the number, so the claim must be understood
    // despite them. If it counted as no claim, this process would take the window and the reading
    // would be off.
    writeText(folder / "permission-test-window.claim", " 1\n");
    EXPECT_TRUE(VKForcedWindowSwitch::reading(true, "screen"));
    EXPECT_EQ(readText(folder / "permission-test-window.claim"), " 1\n"); // never overwritten

    // A window "c" forces every process, once its end is still ahead.
    VKForcedWindowSwitch::setHardwareModelForTesting("VirtualMac2,1");
    // The clock has not moved since the last reading, so the new marker is seen because setting
    // the model again drops the cached one. The end is 30 seconds ahead on the manual clock.
    writeText(folder / "permission-test-window.json",
              R"({"window":"c","ids":["screen"],"until":)" + std::to_string(wallNow() + 30) + "}");
    // The claim of process 1 is still in the folder, which shows that window c does not look at
    // claims.
    EXPECT_FALSE(VKForcedWindowSwitch::reading(true, "screen"));

    // The same marker through a link is not trusted.
    const fs::path elsewhere = qmtest::makeScratchDir("marker") / "marker.json";
    // Window d would force every process with no end, so a real reading below can come from
    // nothing but the refusal of the link.
    writeText(elsewhere, R"({"window":"d","ids":["screen"]})");
    // The regular file has to go first, because creating a link under a name that exists fails.
    fs::remove(folder / "permission-test-window.json");
    fs::create_symlink(elsewhere, folder / "permission-test-window.json");
    VKForcedWindowSwitch::setHardwareModelForTesting("VirtualMac2,1");
    EXPECT_TRUE(VKForcedWindowSwitch::reading(true, "screen"));
}

TEST_F(VKForcedWindowSwitchLive, TrustedMeansARegularFileOfThisUserNotALink) {
    const fs::path file = folder / "plain.json";
    writeText(file, "{}");
    // The link points to a file that passes on its own, so the refusal is about the link itself.
    // The check must therefore look at the entry and not follow it.
    fs::create_symlink(file, folder / "link.json");
    fs::create_directory(folder / "dir.json");
    EXPECT_TRUE(VKForcedWindowSwitch::trusted(file));
    EXPECT_FALSE(VKForcedWindowSwitch::trusted(folder / "link.json"));
    EXPECT_FALSE(VKForcedWindowSwitch::trusted(folder / "dir.json"));
    // A missing file gives a plain false, so callers need no separate check that it exists.
    EXPECT_FALSE(VKForcedWindowSwitch::trusted(folder / "missing.json"));
    // Run as root, the test user would own this file as well, and the check on ownership would
    // have nothing to show.
    if (::getuid() != 0) {
        EXPECT_FALSE(VKForcedWindowSwitch::trusted("/etc/hostname")); // owned by root
    }
}

