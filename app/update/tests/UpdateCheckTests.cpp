// The appcast, version comparison, the check over a loopback HTTPS feed, and
// the scheduling of checks: the due rule, the installable location, the
// running version, the just-updated bookkeeping and check requests.
#include "app/update/VKUpdateHolds.h"
#include "app/update/tests/UpdateTestSupport.h"

#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/testing/FakeShareHost.h"
#include "platform/testing/ScopedEnv.h"

#include <cmath>
#include <ctime>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace qmupdatetest;
namespace fs = std::filesystem;

// Has the 64 hex digits that parseAppcast demands. The check tests replace the download step, so
// it is not compared with real bytes there.
const std::string kSha = std::string(64, 'b');

// Builds an appcast with the required keys filled in. `build` is pasted in unquoted, so the caller
// picks its JSON type: 215 is a number, "\"215\"" a string, and an empty string leaves the key
// out. `extra` is raw JSON placed last, so it can also repeat an earlier key;
// FeedUnreachableForEveryBadAnswer uses that to replace the https address with an http one.
std::string castJson(const std::string &version, const std::string &build,
                     const std::string &extra = {}) {
    std::string json = R"({"version": ")" + version +
                       R"(", "url": "https://share.quillmar.test/f/quillmar/q.zip", "sha256": ")" +
                       kSha + "\"";
    if (!build.empty())
        json += ", \"build\": " + build;
    if (!extra.empty())
        json += ", " + extra;
    return json + "}";
}

// ---- The appcast reader ----

TEST(UpdateAppcastTest, RequiredKeysAndTheirRules) {
    struct Case {
        std::string body;
        bool valid;
    };
    const std::string url = R"("url": "https://h.test/q.zip")";
    const std::string sha = "\"sha256\": \"" + kSha + "\"";
    // The first row is the valid baseline and the next ones spoil one thing at a time. The scheme
    // must be https in lowercase with something after it, the hash must be a string of exactly 64
    // characters (63 and 65 both fail), and the version must be a string, not the number 1.2.
    const Case cases[] = {
        {"{\"version\": \"1.2\", " + url + ", " + sha + "}", true},
        {"{" + url + ", " + sha + "}", false},
        {"{\"version\": 1.2, " + url + ", " + sha + "}", false},
        {"{\"version\": \"1.2\", " + sha + "}", false},
        {"{\"version\": \"1.2\", \"url\": \"http://h.test/q.zip\", " + sha + "}", false},
        {"{\"version\": \"1.2\", \"url\": \"HTTPS://h.test/q.zip\", " + sha + "}", false},
        {"{\"version\": \"1.2\", \"url\": \"https://\", " + sha + "}", false},
        {"{\"version\": \"1.2\", " + url + "}", false},
        {"{\"version\": \"1.2\", " + url + ", \"sha256\": \"" + std::string(63, 'a') + "\"}",
         false},
        {"{\"version\": \"1.2\", " + url + ", \"sha256\": \"" + std::string(65, 'a') + "\"}",
         false},
        {"{\"version\": \"1.2\", " + url + ", \"sha256\": 5}", false},
        {"[1, 2]", false},
        {"not json", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VKUpdate::parseAppcast(c.body).has_value(), c.valid) << c.body;
}

TEST(UpdateAppcastTest, OptionalKeys) {
    auto cast =
        VKUpdate::parseAppcast(castJson("1.2", "\"215\"",
                                        R"("notes": "Faster", "notes_url": "https://h.test/n",
        "min_macos": "22.04", "critical": true, "pubdate": "2026-03-05T14:07:09+02:00", "other": 1)"));
    ASSERT_TRUE(cast);
    EXPECT_EQ(cast->build, 215);
    EXPECT_EQ(cast->notes, "Faster");
    EXPECT_EQ(cast->notesURL, "https://h.test/n");
    EXPECT_EQ(cast->minMacOS, "22.04");
    EXPECT_TRUE(cast->critical);
    ASSERT_TRUE(cast->published);
    EXPECT_EQ(*cast->published, 1772712429.0); // 12:07:09 UTC

    struct BuildCase {
        std::string build;
        int expected;
    };
    // A build may be a number or a string with a sign, but the whole string has to be an integer:
    // "215b" gives 0, not 215. A wrong type, an empty string and a missing key give 0 as well, and
    // the appcast stays valid.
    const BuildCase builds[] = {{"215", 215},    {"\"215\"", 215}, {"\"+7\"", 7}, {"\"-3\"", -3},
                                {"\"215b\"", 0}, {"\"\"", 0},      {"true", 0},   {"", 0}};
    for (const BuildCase &b : builds)
        EXPECT_EQ(VKUpdate::parseAppcast(castJson("1", b.build))->build, b.expected) << b.build;

    // Each optional key here is unusable in its own way: empty notes, a link that is not https, a
    // string where a boolean belongs and a date with fractional seconds. Only the field itself is
    // dropped.
    auto plain = VKUpdate::parseAppcast(castJson(
        "1.2", "1",
        R"("notes": "", "notes_url": "http://h.test/n", "critical": "yes", "pubdate": "2026-03-05T14:07:09.5Z")"));
    ASSERT_TRUE(plain) << "bad optional keys never spoil the appcast";
    EXPECT_FALSE(plain->notes);
    EXPECT_FALSE(plain->notesURL);
    EXPECT_FALSE(plain->critical);
    EXPECT_FALSE(plain->published);
    EXPECT_FALSE(plain->minMacOS);

    // Hashes are stored in lowercase, so a feed that writes them in capitals still matches a
    // digest printed with lowercase digits.
    std::string upper(64, 'A');
    auto shaCast = VKUpdate::parseAppcast(
        R"({"version": "1", "url": "https://h.test/q.zip", "sha256": ")" + upper + "\"}");
    ASSERT_TRUE(shaCast);
    EXPECT_EQ(shaCast->sha256, std::string(64, 'a'));
}

TEST(UpdateAppcastTest, InternetDates) {
    // The same instant written three ways: 09:30 at +01:30 and 06:00 at -02:00 are both 08:00 UTC,
    // so the offset is subtracted from the local time.
    EXPECT_EQ(VKUpdate::parseInternetDate("2027-01-15T08:00:00Z"), 1800000000.0);
    EXPECT_EQ(VKUpdate::parseInternetDate("2027-01-15T09:30:00+01:30"), 1800000000.0);
    EXPECT_EQ(VKUpdate::parseInternetDate("2027-01-15T06:00:00-02:00"), 1800000000.0);
    // Refused in turn: fractional seconds, a space for the T, no zone, month 13, an offset without
    // its colon, and text that is no date at all.
    for (const char *bad : {"2027-01-15T08:00:00.5Z", "2027-01-15 08:00:00Z", "2027-01-15T08:00:00",
                            "2027-13-15T08:00:00Z", "2027-01-15T08:00:00+0100", "yesterday", ""})
        EXPECT_FALSE(VKUpdate::parseInternetDate(bad)) << bad;
}

TEST(UpdateAppcastTest, CompareVersions) {
    using VKUpdate::Order;
    struct Case {
        const char *a;
        const char *b;
        Order expected;
    };
    // Parts are compared as numbers, so 1.10 is above 1.9, and missing parts count as 0. A part
    // that is not a whole integer also counts as 0, which makes 1.2b equal to 1.0 and 2.0-beta
    // equal to 2.0. Empty parts are dropped: 1..2 is 1.2, not 1.0.2. Signs are read, so 1.-1 sorts
    // below 1.0.
    const Case cases[] = {
        {"1.2", "1.2.0", Order::Same},        {"1.10", "1.9", Order::Descending},
        {"1.9", "1.10", Order::Ascending},    {"2.0-beta", "2.0", Order::Same},
        {"1..2", "1.2", Order::Same},         {"1.2b", "1.0", Order::Same},
        {"1.2", "1.2.1", Order::Ascending},   {"", "0", Order::Same},
        {"+2", "1", Order::Descending},       {"1.-1", "1.0", Order::Ascending},
        {"10", "9.99.99", Order::Descending},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VKUpdate::compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// ---- Checks: due rule, location, versions ----

TEST(UpdateScheduleRuleTest, CheckDue) {
    const double now = 1'800'000'000;
    struct Case {
        double last;
        bool due;
    };
    // With an interval of 900 s, a check 900 s old is due and one 899 s old is not. Zero, a
    // negative time, NaN and a time in the future cannot be the age of a real check and count as
    // due. They need their own rule: a plain now - last >= 900 is false for NaN and for now + 60,
    // which would put checks off.
    const Case cases[] = {
        {0, true},         {-5, true},         {std::nan(""), true}, {now + 60, true},
        {now - 900, true}, {now - 899, false}, {now - 20000, true},  {now, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VKUpdate::checkDue(c.last, now, 900), c.due) << c.last;
}

using UpdateScheduleTest = UpdateTest;

TEST_F(UpdateScheduleTest, InstallableLocations) {
    const fs::path home = qmtest::testHome();
    fs::create_directories(home / ".local/opt");
    fs::path link = scratch / "opt-link";
    fs::create_directory_symlink(home / ".local/opt", link);
    // Whether /opt may be written depends on who runs the tests, so the expected value for that
    // row is asked of the system here.
    const bool optWritable = ::access("/opt", W_OK) == 0;
    struct Case {
        std::string root;
        bool expected;
    };
    // Only a direct child of /opt or ~/.local/opt qualifies, and only after the path is resolved:
    // the row with ".." and a trailing slash and the one through a symlink both pass. /opt-old
    // guards against a bare prefix match, and the relative opt/quillmar is refused although its
    // text looks right.
    const Case cases[] = {
        {(home / ".local/opt/quillmar").string(), true},
        {(home / ".local/opt/Quillmar Old").string(), true},
        {(home / ".local/opt/../opt/quillmar/").string(), true},
        {(link / "quillmar").string(), true},
        {(home / ".local/opt/sub/quillmar").string(), false},
        {(home / ".local/quillmar").string(), false},
        {(home / ".local").string(), false},
        {(home / "Downloads/quillmar").string(), false},
        {"/opt/quillmar", optWritable},
        {"/opt-old/quillmar", false},
        {"/usr/quillmar", false},
        {"/usr/local/quillmar", false},
        {"opt/quillmar", false},
        {"", false},
        {"/", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VKUpdate::installsInPlace(c.root, home.string()), c.expected) << c.root;

    // A root inside another copy (~/.local holds one) is never replaced.
    writeBundleInfo(home / ".local", "1.0", "1");
    EXPECT_FALSE(VKUpdate::installsInPlace((home / ".local/opt/quillmar").string(), home.string()));
    // The bundle info is taken away again; left there, ~/.local would go on counting as a copy and
    // the same root would stay refused.
    fs::remove_all(home / ".local/share/quillmar");

    // A folder this user cannot write.
    if (::geteuid() != 0) {
        // Tried only for an ordinary user, because root can write to a folder whatever its mode
        // says, and the refusal would not happen.
        fs::path other = scratch / "other-home";
        fs::create_directories(other / ".local/opt");
        ::chmod((other / ".local/opt").c_str(), 0555);
        EXPECT_FALSE(
            VKUpdate::installsInPlace((other / ".local/opt/quillmar").string(), other.string()));
        ::chmod((other / ".local/opt").c_str(), 0755);
    }
}

TEST_F(UpdateScheduleTest, CurrentVersionReadsTheRootsBundleInfo) {
    struct Case {
        std::string version;
        std::string build;
        std::string expectedVersion;
        int expectedBuild;
        bool warns;
    };
    // An empty version reads as "0". A build with a sign is accepted, while "215a" and an empty
    // build become 0 with a warning, so a damaged number is logged instead of passing as a real
    // build 0.
    const Case cases[] = {
        {"1.2", "100", "1.2", 100, false}, {"1.2", "+7", "1.2", 7, false},
        {"1.2", "215a", "1.2", 0, true},   {"1.2", "", "1.2", 0, true},
        {"", "5", "0", 5, false},
    };
    for (const Case &c : cases) {
        writeBundleInfo(root, c.version, c.build);
        VKUpdate::VersionBuild got = VKUpdate::currentVersion();
        EXPECT_EQ(got.version, c.expectedVersion);
        EXPECT_EQ(got.build, c.expectedBuild) << c.build;
        const std::string warning =
            "app: warning: build is '" + c.build + "' (not an integer); comparing as build 0";
        // The warning quotes the row's own build, so a line logged by an earlier row cannot
        // satisfy or spoil this check.
        EXPECT_EQ(logText().find(warning) != std::string::npos, c.warns) << c.build;
    }
    writeBundleInfo(root, "3.1", "31");
    EXPECT_EQ(VKUpdate::currentVersionString(), "v3.1 (31)");
    ASSERT_TRUE(VKUpdate::diskVersion());
    EXPECT_EQ(VKUpdate::diskVersion()->build, 31);

    // With the root gone the running version falls back to 0 with build 0, whereas diskVersion is
    // empty, so a caller can tell no copy on disk from an old one.
    fs::remove_all(root);
    EXPECT_EQ(VKUpdate::currentVersion().version, "0");
    EXPECT_EQ(VKUpdate::currentVersion().build, 0);
    EXPECT_FALSE(VKUpdate::diskVersion());
}

TEST_F(UpdateScheduleTest, SystemVersionAgainstTheMinimum) {
    struct Case {
        std::optional<std::string> release;
        std::string minimum;
        bool met;
    };
    // The parts are numbers here too: 22.04 means 22 and 4, which is below 22.4.1, and 24.10 is
    // above 24.4. The value may be bare or in either kind of quotes. A system that states no
    // version, or has no release file, meets every minimum in the table, so an unknown system is
    // not shut out of updates.
    const Case cases[] = {
        {"NAME=X\nVERSION_ID=\"22.04\"\n", "22.04", true},
        {"VERSION_ID=\"22.04\"\n", "22.4.1", false},
        {"VERSION_ID=22.04\n", "99", false},
        {"VERSION_ID='24.10'\n", "24.4", true},
        {"VERSION_ID=\"12\"\n", "12.0.0", true},
        {"VERSION_ID=\"22.04\"\n", "", true},
        {"NAME=Rolling\n", "99", true},
        {std::nullopt, "99", true},
    };
    for (const Case &c : cases) {
        // Clears the file of the row before, so the row without a release really runs without one.
        fs::remove(VKUpdate::osReleasePath);
        if (c.release) {
            ASSERT_TRUE(platform::FileIO::writeAtomic(VKUpdate::osReleasePath, *c.release).ok);
        }
        EXPECT_EQ(VKUpdate::osAtLeast(c.minimum), c.met)
            << c.release.value_or("(none)") << " / " << c.minimum;
    }
}

// ---- Just-updated bookkeeping ----

TEST_F(UpdateScheduleTest, ASwapThatTookClearsTheFailureRecord) {
    // The mark names the version the copy is running, which is how a swap that took is recognised.
    // No start time is stored at first, so the log line has to say that it is missing.
    VKUpdate::defaults().set(VKUpdate::kJustUpdatedTo, "1.2");
    VKUpdate::defaults().set(VKUpdate::kSwapFailVersion, "1.2");
    VKUpdate::defaults().set(VKUpdate::kSwapFailCount, 2);
    VKUpdate::finishJustUpdated();
    EXPECT_TRUE(record->justUpdated.empty()) << "posted, not called inline";
    dispatcher->runUntilIdle();
    EXPECT_EQ(record->justUpdated, std::vector<std::string>{"1.2"});
    // All four keys go together. A failure count left behind would add to later failures of the
    // same version, although this swap worked.
    for (const char *key : {VKUpdate::kJustUpdatedTo, VKUpdate::kJustUpdatedAt,
                            VKUpdate::kSwapFailVersion, VKUpdate::kSwapFailCount})
        EXPECT_FALSE(VKUpdate::defaults().get(key)) << key;
    EXPECT_NE(
        logText().find("app: running v1.2 after a swap; update took (swap start not recorded)\n"),
        std::string::npos);

    double now = platform::secondsSince1970(platform::Dispatch::clock().wallNow());
    VKUpdate::defaults().set(VKUpdate::kJustUpdatedTo, "1.2");
    // The start time is taken from the dispatcher's clock, the one finishJustUpdated measures
    // against, so the log shows 4.5 s without depending on the speed of the machine.
    VKUpdate::defaults().set(VKUpdate::kJustUpdatedAt, now - 4.5);
    VKUpdate::finishJustUpdated();
    EXPECT_NE(logText().find("update took 4.5 s (swap start to this launch)\n"), std::string::npos);
}

TEST_F(UpdateScheduleTest, ASwapThatDidNotTakeCountsAttemptsPerVersion) {
    struct Case {
        std::optional<std::string> failVersion;
        int failCount;
        int expectedCount;
    };
    // The count belongs to one version: two earlier failures of 2.0 become 3, while five failures
    // of 1.9 do not carry over and 2.0 starts at 1.
    const Case cases[] = {{std::nullopt, 0, 1}, {"2.0", 1, 2}, {"2.0", 2, 3}, {"1.9", 5, 1}};
    for (const Case &c : cases) {
        record->statuses.clear();
        VKUpdate::defaults().remove(VKUpdate::kSwapFailVersion);
        if (c.failVersion) {
            VKUpdate::defaults().set(VKUpdate::kSwapFailVersion, *c.failVersion);
            VKUpdate::defaults().set(VKUpdate::kSwapFailCount, c.failCount);
        }
        // The mark says 2.0 but the running copy is 1.2, so the swap is counted as failed.
        VKUpdate::defaults().set(VKUpdate::kJustUpdatedTo, "2.0");
        VKUpdate::defaults().set(VKUpdate::kJustUpdatedAt, 12.0);
        VKUpdate::finishJustUpdated();
        dispatcher->runUntilIdle();
        EXPECT_EQ(VKUpdate::defaults().stringValue(VKUpdate::kSwapFailVersion), "2.0");
        EXPECT_EQ(VKUpdate::defaults().intValue(VKUpdate::kSwapFailCount), c.expectedCount);
        // The marks are removed after a failure too, otherwise the next launch would count the
        // same swap a second time.
        EXPECT_FALSE(VKUpdate::defaults().get(VKUpdate::kJustUpdatedTo));
        EXPECT_FALSE(VKUpdate::defaults().get(VKUpdate::kJustUpdatedAt));
        EXPECT_TRUE(record->justUpdated.empty());
        const std::string line = "swap to v2.0 did not take (attempt " +
                                 std::to_string(c.expectedCount) + " of 3); still running v1.2\n";
        EXPECT_NE(logText().find(line), std::string::npos) << line;
        // The first two failures are only logged. The status appears with the third, the count at
        // which a background check stops retrying the version.
        if (c.expectedCount >= 3) {
            EXPECT_EQ(record->statuses,
                      std::vector<std::string>{"v2.0 could not be installed after 3 attempts. "
                                               "Automatic retries are paused"});
        } else {
            EXPECT_TRUE(record->statuses.empty());
        }
    }
}

// ---- Start and check requests ----

TEST_F(UpdateScheduleTest, StartRefusesWithoutArmingAnything) {
    struct Case {
        std::string appKey;
        std::optional<std::string> off;
        bool installable;
        bool arms;
    };
    // Of the values tried, only "1" in VK_UPDATE_OFF switches the updater off; "true" and "yes"
    // leave it on. An empty app key or a root outside the installable folders stops it as well,
    // and each of the three reasons is enough alone.
    const Case cases[] = {
        {"", std::nullopt, true, false},          {"quillmar", "1", true, false},
        {"quillmar", "true", true, true},         {"quillmar", "yes", true, true},
        {"quillmar", std::nullopt, false, false}, {"quillmar", std::nullopt, true, true},
    };
    for (const Case &c : cases) {
        // Timers left from an earlier start are stopped and queued work is run off before
        // counting, so the difference below comes from this start alone.
        VKUpdate::stopForTesting();
        dispatcher->runUntilIdle();
        const size_t timersBefore = dispatcher->pendingTimers();
        qmtest::ScopedEnv off("VK_UPDATE_OFF", c.off);
        VKUpdate::appKey = c.appKey;
        VKUpdate::targetBundlePath = c.installable ? root : scratch / "elsewhere/quillmar";
        VKUpdate::start();
        // The launch check and the tick.
        EXPECT_EQ(dispatcher->pendingTimers(), timersBefore + (c.arms ? 2 : 0))
            << c.appKey << " off=" << c.off.value_or("-") << " installable=" << c.installable;
        VKUpdate::stopForTesting();
    }
    EXPECT_NE(logText().find("app: running from " + (scratch / "elsewhere/quillmar").string() +
                             ", which is not an installable location"),
              std::string::npos);
}

TEST_F(UpdateScheduleTest, StartTakesTheFeedFromTheDeployment) {
    fs::path resources = scratch / "resources";
    fs::create_directories(resources);
    // Points the resource lookup at a folder that has no deployment.json yet. With feedBase empty
    // as well, start() has nowhere to take a feed from.
    platform::Bundle::setResourcesDirForTesting(resources);
    VKUpdate::feedBase.clear();
    const size_t timersBefore = dispatcher->pendingTimers();
    VKUpdate::start();
    EXPECT_EQ(dispatcher->pendingTimers(), timersBefore) << "no feed: nothing armed";
    // Even a check asked for by a person does not begin without a feed.
    VKUpdate::checkNow(true);
    EXPECT_FALSE(VKUpdate::isChecking());

    ASSERT_TRUE(platform::FileIO::writeAtomic(resources / "deployment.json",
                                              R"({"update_feed": "https://feed.quillmar.test/"})")
                    .ok);
    VKUpdate::start();
    // The trailing slash is dropped, so adding "/quillmar" to the base later gives a single slash.
    EXPECT_EQ(VKUpdate::feedBase, "https://feed.quillmar.test");
    EXPECT_EQ(dispatcher->pendingTimers(), timersBefore + 2);
    // The override applies to the whole process, so it is undone for the tests that follow.
    platform::Bundle::setResourcesDirForTesting({});
}

TEST_F(UpdateScheduleTest, CheckIfStaleOnlyForAnOldCheck) {
    // A loopback port on which no server is expected: the check really starts, then ends quickly
    // as unreachable without leaving the machine.
    VKUpdate::feedBase = "https://127.0.0.1:1";
    const double now = platform::secondsSince1970(platform::Dispatch::clock().wallNow());
    // The limit is 600 s and includes its end: a check 599 s old is fresh enough, one 600 s old is
    // stale.
    VKUpdate::defaults().set(VKUpdate::kLastCheck, now - 599);
    VKUpdate::checkIfStale();
    EXPECT_FALSE(VKUpdate::isChecking());
    VKUpdate::defaults().set(VKUpdate::kLastCheck, now - 600);
    // The stamp is stale from here on, so the refusal can only come from the switch, and turning
    // it back on is what lets the same call start a check.
    VKUpdate::setAutoCheck(false);
    VKUpdate::checkIfStale();
    EXPECT_FALSE(VKUpdate::isChecking());
    VKUpdate::setAutoCheck(true);
    VKUpdate::checkIfStale();
    EXPECT_TRUE(VKUpdate::isChecking());
    dispatcher->runUntilIdle();
    EXPECT_FALSE(VKUpdate::isChecking());
}

TEST_F(UpdateScheduleTest, StartChecksAfterTwentySecondsAndOnEveryDueTick) {
    VKUpdate::feedBase = "https://127.0.0.1:1";
    // Set before start(), which arms the repeating tick with it.
    VKUpdate::checkInterval = 900;
    VKUpdate::start();
    // The launch check is due at 20 s: nothing is logged at 19 s, and the extra second sets it
    // off.
    dispatcher->advance(platform::seconds(19));
    EXPECT_EQ(logText().find("check started"), std::string::npos);
    dispatcher->advance(platform::seconds(1));
    dispatcher->runUntilIdle();
    EXPECT_NE(
        logText().find("app: check started (interactive=false, feed https://127.0.0.1:1/quillmar)"),
        std::string::npos);
    EXPECT_FALSE(VKUpdate::isChecking());
    ASSERT_TRUE(VKUpdate::lastCheckDate());

    // The check stamped the time: the tick 880 s later finds it not yet due;
    // moving the stamp back makes the next tick check.
    record->statuses.clear();
    // 20 s and 880 s bring the clock to the first tick at 900 s. The stamp is then 880 s old, 20 s
    // short of the interval, so the tick passes without a status.
    dispatcher->advance(platform::seconds(880));
    EXPECT_TRUE(record->statuses.empty());
    // A stamp of 0 counts as never checked, so the tick at 1800 s is due whatever the time of the
    // last real check.
    VKUpdate::defaults().set(VKUpdate::kLastCheck, 0.0);
    dispatcher->advance(platform::seconds(900));
    dispatcher->runUntilIdle();
    ASSERT_EQ(record->statuses.size(), 1u);
    EXPECT_NE(record->statuses[0].find("feed unreachable"), std::string::npos);

    // With automatic checks off the tick never checks.
    VKUpdate::setAutoCheck(false);
    // The stamp is made due again, which leaves the switch as the only thing that can hold this
    // tick back. The count stays at the one status from before.
    VKUpdate::defaults().set(VKUpdate::kLastCheck, 0.0);
    dispatcher->advance(platform::seconds(900));
    dispatcher->runUntilIdle();
    EXPECT_EQ(record->statuses.size(), 1u);
    // The interval is shared by the whole process and is put back for later tests.
    VKUpdate::checkInterval = 21600;
}

TEST_F(UpdateScheduleTest, CheckRequestsThatAreRefused) {
    VKUpdate::feedBase = "https://127.0.0.1:1";
    VKUpdate::appKey = "";
    // An empty key is refused before anything else and only logged; no alert appears even though a
    // person asked.
    VKUpdate::checkNow(true);
    dispatcher->runUntilIdle();
    EXPECT_FALSE(VKUpdate::isChecking());
    EXPECT_TRUE(record->alerts.empty());
    EXPECT_NE(logText().find("check requested but appKey is empty; updater disabled"),
              std::string::npos);

    // Without a feed a background request is quiet; a person who asked is told.
    VKUpdate::appKey = "quillmar";
    VKUpdate::feedBase = "";
    VKUpdate::checkNow(false);
    dispatcher->runUntilIdle();
    EXPECT_TRUE(record->alerts.empty());
    VKUpdate::checkNow(true);
    dispatcher->runUntilIdle();
    ASSERT_EQ(record->alerts.size(), 1u);
    EXPECT_EQ(record->alerts[0].first, "Updates are off for this copy");
    record->alerts.clear();
    VKUpdate::feedBase = "https://127.0.0.1:1";

    // Key and feed are both in order again, so the refusal now comes from the location alone.
    VKUpdate::targetBundlePath = scratch / "elsewhere/quillmar";
    VKUpdate::checkNow(false);
    dispatcher->runUntilIdle();
    EXPECT_TRUE(record->alerts.empty()) << "a background request shows nothing";
    VKUpdate::checkNow(true);
    dispatcher->runUntilIdle();
    ASSERT_EQ(record->alerts.size(), 1u);
    EXPECT_EQ(record->alerts[0].first, "Updates install into /opt or ~/.local/opt");
    EXPECT_NE(record->alerts[0].second.find("This copy runs from " +
                                            (scratch / "elsewhere/quillmar").string()),
              std::string::npos);

    // The root is installable again, which lets the request get as far as the scheduled swap.
    VKUpdate::targetBundlePath = root;
    VKUpdate::setSwapScheduled(true);
    VKUpdate::checkNow(false);
    dispatcher->runUntilIdle();
    // The list was not cleared in this test, so a single entry also shows that the earlier
    // refusals set no status.
    EXPECT_EQ(record->statuses, std::vector<std::string>{"an update is already installing"});
    EXPECT_NE(logText().find("check requested (interactive=false) after a swap was already "
                             "scheduled; not started"),
              std::string::npos);
}

TEST_F(UpdateScheduleTest, ASecondRequestWhileOneIsInFlightStartsNothing) {
    VKUpdate::feedBase = "https://127.0.0.1:1";
    // Marks the check as running at once, before the dispatcher gets a turn. That is what the two
    // requests below run into.
    VKUpdate::checkNow(true);
    EXPECT_TRUE(VKUpdate::isChecking());
    VKUpdate::checkNow(true);
    VKUpdate::checkNow(false);
    dispatcher->runUntilIdle();
    EXPECT_FALSE(VKUpdate::isChecking());
    ASSERT_GE(record->alerts.size(), 1u);
    // The refusal is answered while the first check is still out, so its alert comes ahead of the
    // one for the unreachable feed. Only the person's second request gets an alert; the background
    // one is just logged.
    EXPECT_EQ(record->alerts[0].first, "Already checking for updates");
    // One check ran: one feed-unreachable status and its alert.
    ASSERT_EQ(record->statuses.size(), 1u);
    EXPECT_NE(record->statuses[0].find("feed unreachable"), std::string::npos);
    EXPECT_EQ(record->alerts.size(), 2u);
    const std::string log = logText();
    EXPECT_NE(log.find("check requested (interactive=false) while a check is already in flight; "
                       "not started"),
              std::string::npos);
}

TEST_F(UpdateScheduleTest, ARequestFromAnotherProcessIsABackgroundCheck) {
    VKUpdate::feedBase = "https://127.0.0.1:1";
    // The app key is part of the name, so copies with different keys listen for different
    // requests.
    EXPECT_EQ(VKUpdate::backgroundCheckNotification(), "vkupdate.quillmar.checkForUpdates");
    // The request obeys the automatic switch, unlike checkNow, so a notification cannot start
    // checks that were turned off.
    VKUpdate::autoEnabled = [] { return false; };
    VKUpdate::checkRequestedByNotification();
    EXPECT_FALSE(VKUpdate::isChecking());
    VKUpdate::autoEnabled = [] { return true; };
    VKUpdate::checkRequestedByNotification();
    EXPECT_TRUE(VKUpdate::isChecking());
    dispatcher->runUntilIdle();
    // The feed was unreachable, yet nothing is shown, since the request ran as a background check.
    EXPECT_TRUE(record->alerts.empty());
    EXPECT_NE(logText().find("app: background check requested by notification\n"),
              std::string::npos);
}

// ---- The check over a loopback HTTPS feed ----

class UpdateCheckTest : public UpdateTest {
protected:
    // The feed is fetched for real from a loopback host, while the steps after it are replaced:
    // the download hands back a fixed path, the swap is written down and the retry is counted. A
    // test therefore follows the whole decision from appcast to install and reads in `downloads`,
    // `swaps` and `retries` how far it went, without a copy being replaced.
    void SetUp() override {
        UpdateTest::SetUp();
        host = std::make_unique<qmtest::FakeShareHost>();
        // Gives the system a known version, 22.04, so the outcome of a minimum does not depend on
        // the machine running the tests.
        ASSERT_TRUE(
            platform::FileIO::writeAtomic(VKUpdate::osReleasePath, "VERSION_ID=\"22.04\"\n").ok);
        staged = scratch / "staged/quillmar";
        // Succeeds at once with a path that is only passed on; the swap recorder does not open it.
        VKUpdate::downloadAndVerify = [this](const VKUpdate::Appcast &cast) {
            downloads.push_back(cast.version);
            return std::variant<fs::path, VKUpdate::Error>(staged);
        };
        // An empty result means the swap succeeded, so the check goes on as if the install were
        // under way.
        VKUpdate::swapAndRelaunch =
            [this](const fs::path &from, bool relaunch, bool foreground,
                   const std::string &mark) -> std::optional<VKUpdate::Error> {
            swaps.push_back({from, relaunch, foreground, mark});
            return std::nullopt;
        };
        VKUpdate::armLiveWorkRetry = [this] { ++retries; };
    }

    // Taken down in the reverse order of SetUp, so the host stops before the base fixture undoes
    // its own part.
    void TearDown() override {
        host.reset();
        UpdateTest::TearDown();
    }

    // The path is relative to the share's /f/ folder, so the check asks for
    // /f/quillmar/appcast.json. One published answer serves repeated checks until another is
    // scripted.
    void publish(const std::string &body) {
        host->script("quillmar/appcast.json",
                     qmtest::FakeShareHost::Answer{
                         .status = 200, .contentType = "application/json", .body = body});
    }

    // Statuses with the check's clock stamp taken out.
    std::vector<std::string> plainStatuses() {
        const std::string dot = " \u00B7 ";
        std::vector<std::string> out;
        for (const std::string &s : record->statuses) {
            // In "checked 2:07pm · up to date" the first separator starts at 14, so the six
            // characters from 8 on are "2:07pm" and the result is "checked · up to date". A stamp
            // that does not fit the pattern is left in, and the comparison in the test then fails.
            size_t at = s.find(dot);
            bool stamped =
                s.rfind("checked ", 0) == 0 && at != std::string::npos &&
                std::regex_match(s.substr(8, at - 8), std::regex("[0-9]{1,2}:[0-9]{2}(am|pm)"));
            out.push_back(stamped ? "checked" + s.substr(at) : s);
        }
        return out;
    }

    // The arguments of one swapAndRelaunch call. `mark` is the version handed to the swap, "1.3"
    // in these tests.
    struct Swap {
        fs::path staged;
        bool relaunch;
        bool foreground;
        std::string mark;
    };
    std::unique_ptr<qmtest::FakeShareHost> host;
    fs::path staged;
    std::vector<std::string> downloads;
    std::vector<Swap> swaps;
    int retries = 0;
};

const std::string kDot = " \u00B7 ";

TEST_F(UpdateCheckTest, FeedUnreachableForEveryBadAnswer) {
    // The 500 carries a valid, newer appcast, so the status code must be enough to reject it. The
    // third answer arrives with 200 and is refused only for its http address, the fourth because
    // it is not JSON.
    const qmtest::FakeShareHost::Answer answers[] = {
        qmtest::FakeShareHost::status(404),
        qmtest::FakeShareHost::status(500, castJson("9.0", "900")),
        qmtest::FakeShareHost::Answer{
            .status = 200,
            .contentType = "application/json",
            .body = castJson("9.0", "900", R"("url": "http://x.test/q.zip")")},
        qmtest::FakeShareHost::Answer{.status = 200, .contentType = "text/plain", .body = "<html>"},
    };
    for (const auto &answer : answers) {
        record->statuses.clear();
        record->alerts.clear();
        host->script("quillmar/appcast.json", answer);
        runCheckServingMain(true);
        EXPECT_EQ(plainStatuses(), std::vector<std::string>{"checked" + kDot + "feed unreachable"});
        ASSERT_EQ(record->alerts.size(), 1u);
        EXPECT_EQ(record->alerts[0].first, "Couldn't reach the update feed");
        EXPECT_EQ(record->alerts[0].second,
                  "No update was applied. https://share.quillmar.test/f may be unreachable from "
                  "this network; the app keeps working as-is.");
    }
    // Two of the bodies announce 9.0, so a download here would mean that a rejected answer had
    // been used.
    EXPECT_TRUE(downloads.empty());
    ASSERT_FALSE(host->requests().empty());
    EXPECT_EQ(host->requests().back().path, "/f/quillmar/appcast.json");
    // The request names the public share although a loopback server answers it.
    EXPECT_EQ(host->requests().back().host, "share.quillmar.test");
}

TEST_F(UpdateCheckTest, NotNewerOutcomes) {
    struct Case {
        std::string feedVersion;
        std::string feedBuild;
        std::string runningVersion;
        int runningBuild;
        std::string status;
        std::string alertTitle;
    };
    // Version comes before build. 1.2 and 1.2.0 are the same, so equal builds mean up to date.
    // Feed 1.1 is older than 1.2 even though its build 300 is above 200, and the line names the
    // running build. Only with equal versions does the lower published build, 90 against 100, mean
    // that this computer is ahead.
    const Case cases[] = {
        {"1.2", "100", "1.2.0", 100,
         "checked" + kDot + "up to date" + kDot + "build 100 is the newest published",
         "You're up to date"},
        {"1.1", "300", "1.2", 200,
         "checked" + kDot + "up to date" + kDot + "build 200 is the newest published",
         "You're up to date"},
        {"1.2", "90", "1.2", 100,
         "checked" + kDot + "build 100 is newer than the published build 90",
         "This computer is ahead of the update feed"},
    };
    for (const Case &c : cases) {
        record->statuses.clear();
        record->alerts.clear();
        VKUpdate::runningVersionForTesting = std::make_pair(c.runningVersion, c.runningBuild);
        publish(castJson(c.feedVersion, c.feedBuild));
        runCheckServingMain(true);
        EXPECT_EQ(plainStatuses(), std::vector<std::string>{c.status});
        ASSERT_EQ(record->alerts.size(), 1u);
        EXPECT_EQ(record->alerts[0].first, c.alertTitle);
    }
    // The lists are cleared at the start of each round, so the alert of the last row is still here
    // to be read.
    EXPECT_EQ(record->alerts[0].second,
              "This computer runs build 100. The newest published build is 90, so other computers "
              "will not see build 100 until it is published.");

    // A background check shows no alert; a publication date joins the line.
    record->statuses.clear();
    record->alerts.clear();
    // The line shows local time, so the zone is fixed: 14:07:09Z then reads 2:07pm everywhere.
    // tzset makes the C library take up the changed variable.
    qmtest::ScopedEnv tz("TZ", "UTC");
    ::tzset();
    VKUpdate::runningVersionForTesting = std::make_pair(std::string("1.2"), 100);
    publish(castJson("1.2", "100", R"("pubdate": "2026-03-05T14:07:09Z")"));
    runCheckServingMain(false);
    EXPECT_EQ(plainStatuses(), std::vector<std::string>{
                                   "checked" + kDot + "up to date" + kDot +
                                   "build 100 is the newest published, published Mar 5, 2:07pm"});
    EXPECT_TRUE(record->alerts.empty());
    EXPECT_NE(logText().find("app: feed says v1.2 (100); running v1.2 (100) at " + root.string()),
              std::string::npos);
}

TEST_F(UpdateCheckTest, ANewerBuildAlreadyOnDisk) {
    // Three versions meet here: 1.2 is running, while 1.3 (130) is both on disk and in the feed.
    // The feed is newer than the running copy but not than the disk, so the answer is a relaunch
    // and not a second download.
    VKUpdate::runningVersionForTesting = std::make_pair(std::string("1.2"), 100);
    writeBundleInfo(root, "1.3", "130");
    publish(castJson("1.3", "130"));
    runCheckServingMain(false);
    EXPECT_EQ(plainStatuses(),
              std::vector<std::string>{"checked" + kDot +
                                       "a newer build is installed (v1.3); relaunch to use it"});
    // The notice carries version and build in the same form that the relaunch card is asked for.
    EXPECT_EQ(record->newer, std::vector<std::string>{"1.3 (130)"});
    EXPECT_TRUE(downloads.empty());
    EXPECT_NE(logText().find(
                  "feed v1.3 (130) is not newer than the build on disk v1.3 (130); leaving it"),
              std::string::npos);
}

TEST_F(UpdateCheckTest, PausedAfterFailedSwapsUnlessAPersonAsks) {
    VKUpdate::defaults().set(VKUpdate::kSwapFailVersion, "1.3");
    // Three failures is where retries pause, and the record must name the published version for
    // the pause to apply to it.
    VKUpdate::defaults().set(VKUpdate::kSwapFailCount, 3);
    publish(castJson("1.3", "130"));
    runCheckServingMain(false);
    EXPECT_EQ(plainStatuses(), std::vector<std::string>{"checked" + kDot +
                                                        "v1.3 could not be installed. Automatic "
                                                        "retries are paused"});
    EXPECT_TRUE(downloads.empty());

    record->statuses.clear();
    runCheckServingMain(true); // no confirm hook: "Later"
    // A person's request gets past the pause with the failure record still in place, and goes on
    // to download.
    EXPECT_EQ(downloads, std::vector<std::string>{"1.3"});
    EXPECT_EQ(plainStatuses(),
              (std::vector<std::string>{"downloading v1.3\u2026", "v1.3 ready to install"}));
}

TEST_F(UpdateCheckTest, NeedsANewerSystem) {
    // The system is 22.04 from SetUp, so 99 is out of reach. The minimum is checked before the
    // download, which therefore does not begin.
    publish(castJson("1.3", "130", R"("min_macos": "99")"));
    runCheckServingMain(true);
    EXPECT_EQ(plainStatuses(), std::vector<std::string>{"checked" + kDot +
                                                        "v1.3 needs a newer system (version 99)"});
    ASSERT_EQ(record->alerts.size(), 1u);
    EXPECT_EQ(record->alerts[0].first, "Update needs a newer system");
    EXPECT_TRUE(downloads.empty());
}

TEST_F(UpdateCheckTest, WhatTheSwitchesAndHoldsLeavePending) {
    struct Case {
        const char *name;
        bool interactive;
        std::function<void()> setup;
        std::vector<std::string> statuses;
        // How often the pending update was announced. It is separate from `staged`: with downloads
        // off the update is announced without being staged, and with silent installs it is staged
        // without being announced.
        size_t pendingPosted;
        bool staged;
        // Whether a hold armed the retry that installs later; a switch turned off or a declined
        // question arms none.
        int retries;
    };
    const std::string ready = "v1.3 ready to install";
    const std::string down = "downloading v1.3\u2026";
    // Every row ends without a swap, each for another reason: a switch, one of the two holds, or a
    // person's no. Live work holds the update even with silent installs on, which only drop the
    // announcement. In the last row both holds are active, yet a person's request skips them and
    // goes straight to the question.
    const Case cases[] = {
        {"download off",
         false,
         [] { VKUpdate::setAutoDownload(false); },
         {"checked" + kDot + "v1.3 available"},
         1,
         false,
         0},
        {"install off", false, [] { VKUpdate::setAutoInstall(false); }, {down, ready}, 1, true, 0},
        {"live work",
         false,
         [] { VKUpdate::setMustNotInstallNow([] { return true; }); },
         {down, "v1.3 ready. Holding while this computer is in use"},
         1,
         true,
         1},
        {"live work, silent",
         false,
         [] {
             VKUpdate::setSilentWhenActive(true);
             VKUpdate::setMustNotInstallNow([] { return true; });
         },
         {down, "v1.3 ready. Holding while this computer is in use"},
         0,
         true,
         1},
        {"courtesy",
         false,
         [] { VKUpdate::courtesyHolds = [] { return true; }; },
         {down, "v1.3 ready. Installs on its own when you're not using the app"},
         1,
         true,
         1},
        {"person asks, live work skipped, declined",
         true,
         [] {
             VKUpdate::setMustNotInstallNow([] { return true; });
             VKUpdate::courtesyHolds = [] { return true; };
             VKUpdate::presentConfirm = [](auto &, auto &, auto &, auto &) { return false; };
         },
         {down, ready},
         1,
         true,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Settings, hooks and the staged update all outlive a round, so each is put back to its
        // neutral state before the row applies its own change.
        for (const char *key : kAllUpdateKeys)
            VKUpdate::defaults().remove(key);
        VKUpdate::setMustNotInstallNow([] { return false; });
        VKUpdate::courtesyHolds = [] { return false; };
        VKUpdate::presentConfirm = nullptr;
        VKUpdate::resetPendingForTesting();
        record->statuses.clear();
        record->pending.clear();
        retries = 0;
        c.setup();
        // Notes and the critical flag are published to show that they travel from the feed to the
        // pending update, where the card reads them.
        publish(castJson("1.3", "130", R"("notes": "Faster", "critical": true)"));
        runCheckServingMain(c.interactive);
        EXPECT_EQ(plainStatuses(), c.statuses);
        EXPECT_EQ(record->pending.size(), c.pendingPosted);
        EXPECT_EQ(VKUpdate::hasPendingUpdate(), c.staged);
        EXPECT_EQ(retries, c.retries);
        EXPECT_TRUE(swaps.empty());
        if (c.staged) {
            EXPECT_EQ(VKUpdate::pendingUpdateVersion(), "1.3");
            EXPECT_EQ(VKUpdate::pendingUpdateNotes(), "Faster");
            EXPECT_TRUE(VKUpdate::pendingUpdateIsCritical());
        }
    }
}

TEST_F(UpdateCheckTest, InstallsAfterAYesOrInTheBackground) {
    std::vector<std::string> asked;
    // Captures what the person would be shown and answers yes, so the wording and the install are
    // both checked in one run.
    VKUpdate::presentConfirm = [&](const std::string &title, const std::string &message,
                                   const std::string &yes, const std::string &no) {
        asked = {title, message, yes, no};
        return true;
    };
    publish(castJson("1.3", "130"));
    runCheckServingMain(true);
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "A new version is available",
                         "v1.3 (130) is ready. Install it now? The app will relaunch.",
                         "Install and Relaunch", "Later"}));
    EXPECT_EQ(plainStatuses(),
              (std::vector<std::string>{"downloading v1.3\u2026", "installing v1.3\u2026"}));
    ASSERT_EQ(swaps.size(), 1u);
    EXPECT_EQ(swaps[0].staged, staged);
    EXPECT_TRUE(swaps[0].relaunch);
    // A person who said yes gets the app back in front; the background installs below relaunch
    // without taking the focus.
    EXPECT_TRUE(swaps[0].foreground);
    EXPECT_EQ(swaps[0].mark, "1.3");
    // Once handed to the swap, the update no longer counts as pending, so no card would be offered
    // for it.
    EXPECT_FALSE(VKUpdate::hasPendingUpdate());

    // A background check installs without asking, in the background; a
    // target that is not running is installed without relaunch.
    asked.clear();
    // An empty PID means the target is not running, so there is nothing to relaunch after the
    // swap.
    VKUpdate::targetPID.reset();
    runCheckServingMain(false);
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(swaps.size(), 2u);
    EXPECT_FALSE(swaps[1].relaunch);
    EXPECT_FALSE(swaps[1].foreground);

    // A person's check with silent installs on: the live-work hold is asked,
    // the courtesy hold never is, and nothing asks before installing.
    VKUpdate::targetPID = 4242;
    VKUpdate::setSilentWhenActive(true);
    // This hold would keep a background update waiting. The install below goes through, which
    // shows that it was left out of a person's check.
    VKUpdate::courtesyHolds = [] { return true; };
    bool liveWorkAsked = false;
    VKUpdate::setMustNotInstallNow([&liveWorkAsked] {
        liveWorkAsked = true;
        return false;
    });
    runCheckServingMain(true);
    EXPECT_TRUE(liveWorkAsked);
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(swaps.size(), 3u);
    EXPECT_TRUE(swaps[2].relaunch);
    // Although a person asked, a silent install relaunches in the background.
    EXPECT_FALSE(swaps[2].foreground);
}

TEST_F(UpdateCheckTest, AnUnansweredQuestionHoldsTheUpdate) {
    // Shortens the wait for an answer, so the test does not sit out the full time a person is
    // given.
    VKUpdate::confirmWait = 0.2;
    std::shared_ptr<VKUpdate::ConfirmAnswer> kept;
    VKUpdate::confirmInstall = [&kept](const std::string &, int,
                                       std::shared_ptr<VKUpdate::ConfirmAnswer> answer) {
        // The answer object is shared, so it is still there after the check has stopped waiting
        // and can be given its late yes.
        kept = answer; // nobody answers in time
    };
    publish(castJson("1.3", "130"));
    runCheckServingMain(true);
    ASSERT_TRUE(kept);
    kept->answer(true);
    EXPECT_FALSE(kept->value()) << "a late yes does nothing";
    // No answer is treated like "Later": the update stays staged and can be installed another
    // time.
    EXPECT_EQ(plainStatuses().back(), "v1.3 ready to install");
    EXPECT_TRUE(swaps.empty());
    EXPECT_TRUE(VKUpdate::hasPendingUpdate());
    // The replaced hook refers to a local of this test, so it must not stay installed once the
    // test returns.
    VKUpdate::confirmInstall = VKUpdate::askToInstall;
}

TEST_F(UpdateCheckTest, FailuresShowThePlainSentence) {
    // The technical reason goes to the log alone; the status line and the alert carry the plain
    // sentence.
    VKUpdate::downloadAndVerify = [](const VKUpdate::Appcast &) {
        return std::variant<fs::path, VKUpdate::Error>(VKUpdate::err("sha256 mismatch"));
    };
    publish(castJson("1.3", "130"));
    runCheckServingMain(true);
    const std::string sentence = "The update could not be installed. Try again in a moment; "
                                 "Quillmar keeps working as it is.";
    EXPECT_EQ(plainStatuses(),
              (std::vector<std::string>{"downloading v1.3\u2026",
                                        "checked" + kDot + "v1.3 failed: " + sentence}));
    ASSERT_EQ(record->alerts.size(), 1u);
    EXPECT_EQ(record->alerts[0], std::make_pair(std::string("Update failed"), sentence));
    EXPECT_NE(logText().find("app: update to v1.3 failed: sha256 mismatch\n"), std::string::npos);

    // A swap that fails, asked for in the background: no alert.
    record->statuses.clear();
    record->alerts.clear();
    VKUpdate::downloadAndVerify = [this](const VKUpdate::Appcast &) {
        return std::variant<fs::path, VKUpdate::Error>(staged);
    };
    VKUpdate::swapAndRelaunch = [](const fs::path &, bool, bool,
                                   const std::string &) -> std::optional<VKUpdate::Error> {
        // An error in the network domain gets a sentence of its own about the connection. The word
        // "offline" does not reach the status either.
        return VKUpdate::Error{VKUpdate::kNetworkDomain, 2, "offline"};
    };
    runCheckServingMain(false);
    EXPECT_EQ(
        plainStatuses().back(),
        "checked" + kDot +
            "v1.3 failed: Could not reach the update server. Check your connection and try again.");
    EXPECT_TRUE(record->alerts.empty());
}

TEST_F(UpdateCheckTest, ASilentFeedIsGivenUp) {
    VKUpdate::feedTimeout = 1;
    // The body is a complete, newer appcast padded with 4000 spaces, so if the late answer were
    // accepted the status would speak of v9.9 and not of an unreachable feed.
    qmtest::FakeShareHost::Answer silent{.status = 200,
                                         .contentType = "application/json",
                                         .body = castJson("9.9", "990") + std::string(4000, ' ')};
    // The stall is far longer than the 10 s allowed below, so finishing in time means that the
    // check gave up and did not wait for the host.
    silent.stall = std::chrono::milliseconds(20000);
    host->script("quillmar/appcast.json", silent);
    const auto started = std::chrono::steady_clock::now();
    runCheckServingMain(false);
    const auto waited = std::chrono::steady_clock::now() - started;
    // The check gives up after 3 s with a feed timeout of 1; the bound is 100 ms lower to leave
    // room for timer slack.
    EXPECT_GE(waited, std::chrono::milliseconds(2900));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(plainStatuses(), std::vector<std::string>{"checked" + kDot + "feed unreachable"});
    EXPECT_NE(logText().find("app: gave up on appcast.json after 3 s; the request was canceled\n"),
              std::string::npos);
    // Stops the host so that the stalled connection ends. The loop then gives the canceled fetch
    // up to 2000 × 10 ms = 20 s to finish, so that none is still running when the next test
    // begins. The reset in TearDown finds an empty pointer and does nothing.
    host.reset();
    for (int i = 0; i < 2000 && VKUpdate::fetchesStillRunning() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(VKUpdate::fetchesStillRunning(), 0);
}

} // namespace
