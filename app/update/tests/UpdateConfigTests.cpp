// The updater's switches and policy rules, its log, status lines, child runner
// and errors, the deployment's feed base and the pending update record.
#include "app/update/tests/UpdateTestSupport.h"

#include "platform/Paths.h"

#include <regex>
#include <sys/stat.h>

namespace {

using namespace qmupdatetest;
namespace fs = std::filesystem;

using UpdateConfigTest = UpdateTest;

// With no key stored, the three automatic switches read true and the silent one reads false. That
// false alone is enough to make installsWithoutAsking false, and a check that has not happened is
// an empty optional, not zero.
TEST_F(UpdateConfigTest, AbsentSwitchesReadTheirDefaults) {
    EXPECT_TRUE(VKUpdate::autoCheck());
    EXPECT_TRUE(VKUpdate::autoDownload());
    EXPECT_TRUE(VKUpdate::autoInstall());
    EXPECT_TRUE(VKUpdate::fullyAutomatic());
    EXPECT_FALSE(VKUpdate::silentWhenActive());
    EXPECT_FALSE(VKUpdate::installsWithoutAsking());
    EXPECT_FALSE(VKUpdate::lastCheckDate());
}

TEST_F(UpdateConfigTest, StoredValuesGoThroughTheBoolReading) {
    struct Case {
        nlohmann::json stored;
        bool expected;
    };
    // Numbers and words are read as booleans too. The object row matters most: a stored value of
    // an unusable type reads false, although the same key reads true when it is absent, so the
    // default covers only a missing key.
    const Case cases[] = {{false, false},
                          {true, true},
                          {0, false},
                          {1, true},
                          {"yes", true},
                          {"no", false},
                          {nlohmann::json::object(), false}};
    for (const Case &c : cases) {
        VKUpdate::defaults().set(VKUpdate::kAutoDownload, c.stored);
        EXPECT_EQ(VKUpdate::autoDownload(), c.expected) << c.stored.dump();
    }
}

TEST_F(UpdateConfigTest, FullyAutomaticWritesThreeKeysAndAnnouncesThreeTimes) {
    // The silent switch is set first so that the last check can show setFullyAutomatic leaves it
    // alone. Setting it posts an announcement of its own, which is drained and zeroed before
    // counting starts.
    VKUpdate::setSilentWhenActive(true);
    dispatcher->runUntilIdle();
    record->policyChanges = 0;

    VKUpdate::setFullyAutomatic(false);
    EXPECT_EQ(record->policyChanges, 0) << "announcements are posted, never inline";
    dispatcher->runUntilIdle();
    // One announcement arrives per key written; they are not merged into one even though all three
    // were posted before the queue ran.
    EXPECT_EQ(record->policyChanges, 3);
    for (const char *key :
         {VKUpdate::kAutoCheck, VKUpdate::kAutoDownload, VKUpdate::kAutoInstall}) {
        auto stored = VKUpdate::defaults().get(key);
        ASSERT_TRUE(stored) << key;
        // The JSON comparison is strict about type: a stored 0 would not equal false, so this also
        // proves the setter writes real booleans.
        EXPECT_EQ(*stored, false) << key;
    }
    EXPECT_FALSE(VKUpdate::fullyAutomatic());
    EXPECT_TRUE(VKUpdate::silentWhenActive());

    // Writing the same value again still announces.
    VKUpdate::setAutoCheck(false);
    dispatcher->runUntilIdle();
    EXPECT_EQ(record->policyChanges, 4);
}

TEST_F(UpdateConfigTest, InstallsWithoutAskingNeedsSilentAndAutomaticInstall) {
    struct Case {
        std::optional<bool> silent;
        std::optional<bool> autoInstall;
        bool expected;
    };
    // An empty optional means the key is absent. The first row gives true because a missing
    // install switch counts as on, while the last gives false because a missing silent switch
    // counts as off.
    const Case cases[] = {
        {true, std::nullopt, true},
        {true, true, true},
        {true, false, false},
        {false, true, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const Case &c : cases) {
        // Both keys are cleared on each pass, otherwise a row with an empty optional would see the
        // value left by the row before it.
        VKUpdate::defaults().remove(VKUpdate::kSilentWhenActive);
        VKUpdate::defaults().remove(VKUpdate::kAutoInstall);
        // This tests whether the row has a value, not what it is, so an explicit false is still
        // written to the store.
        if (c.silent)
            VKUpdate::defaults().set(VKUpdate::kSilentWhenActive, *c.silent);
        if (c.autoInstall)
            VKUpdate::defaults().set(VKUpdate::kAutoInstall, *c.autoInstall);
        EXPECT_EQ(VKUpdate::installsWithoutAsking(), c.expected)
            << "silent=" << c.silent.value_or(-1) << " install=" << c.autoInstall.value_or(-1);
    }
}

TEST_F(UpdateConfigTest, PolicyRulesOverEveryCombination) {
    // Each of the three bits stands for one input, giving eight combinations. For example, 6 is a
    // silent automatic install that is not interactive: it does not ask, does not relaunch in
    // front, makes no announcement, and the live work gate applies.
    for (int bits = 0; bits < 8; ++bits) {
        const bool interactive = bits & 1, silent = bits & 2, install = bits & 4;
        SCOPED_TRACE("interactive=" + std::to_string(interactive) +
                     " silent=" + std::to_string(silent) + " install=" + std::to_string(install));
        // Silence counts only together with automatic install; either one alone leaves an
        // interactive update asking first.
        const bool silentInstall = silent && install;
        EXPECT_EQ(VKUpdate::asksBeforeInstall(interactive, silent, install),
                  interactive && !silentInstall);
        EXPECT_EQ(VKUpdate::relaunchesInFront(interactive, silent, install),
                  interactive && !silentInstall);
        EXPECT_EQ(VKUpdate::announcesHeldUpdate(silent, install), !silentInstall);
        // This is the exact opposite of asksBeforeInstall: an update either puts the question to
        // the user or has to pass the live work gate, and no combination does both or neither.
        EXPECT_EQ(VKUpdate::liveWorkGateApplies(interactive, silent, install),
                  !interactive || silentInstall);
        if (!interactive) {
            EXPECT_FALSE(VKUpdate::asksBeforeInstall(interactive, silent, install));
            EXPECT_TRUE(VKUpdate::liveWorkGateApplies(interactive, silent, install));
        }
    }
}

TEST_F(UpdateConfigTest, LastCheckDateOnlyWhenPositive) {
    // A negative time is present in the store yet reads as no date, so callers need not handle it
    // separately.
    VKUpdate::defaults().set(VKUpdate::kLastCheck, -5.0);
    EXPECT_FALSE(VKUpdate::lastCheckDate());
    VKUpdate::defaults().set(VKUpdate::kLastCheck, 1'800'000'000.0);
    EXPECT_EQ(VKUpdate::lastCheckDate(), 1'800'000'000.0);
}

TEST_F(UpdateConfigTest, LiveWorkCountsAsDeclaredOnceAHookIsAssigned) {
    // The fixture assigned mustNotInstallNow.
    EXPECT_TRUE(VKUpdate::liveWorkDeclared());
    // The assigned hook is what mustNotInstallNow consults, so its answer comes straight through.
    VKUpdate::setMustNotInstallNow([] { return true; });
    EXPECT_TRUE(VKUpdate::mustNotInstallNow());
    VKUpdate::setHoldsNoLiveWork(true);
    EXPECT_TRUE(VKUpdate::holdsNoLiveWork());
    VKUpdate::setHoldsNoLiveWork(false);
}

TEST_F(UpdateConfigTest, TraceWritesDatedLinesToAPrivateLog) {
    VKUpdate::trace("check started (interactive=true, feed https://x/quillmar)");
    VKUpdate::trace("two\nlines");
    const std::string text = logText();
    // The whole log must match, so a stray or missing line fails. A newline inside a message is
    // written as it is: the second entry takes two lines and only the first of them carries the
    // date and the "app:" prefix.
    std::regex line(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} app: check started \(interactive=true, feed https://x/quillmar\)
\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} app: two
lines
$)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;

    struct stat file {
    }, folder{};
    ASSERT_EQ(::stat(VKUpdate::logPath().c_str(), &file), 0);
    ASSERT_EQ(::stat(VKUpdate::logPath().parent_path().c_str(), &folder), 0);
    // The mask drops the file type bits that stat returns along with the permissions. Only the
    // owner may read or write the log, and only the owner may enter its folder.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(UpdateConfigTest, DefaultLogLivesInTheLogsFolder) {
    // An empty path removes the override and brings back the default location.
    VKUpdate::setLogPath({});
    EXPECT_EQ(VKUpdate::logPath(), platform::Paths::logsDir() / "updater.log");
}

TEST_F(UpdateConfigTest, AnUnwritableLogLosesTheEntryQuietly) {
    // A regular file stands where the log's folder should be, so opening the log fails whatever
    // rights the test runs with; permission bits would not stop root.
    fs::path blocker = scratch / "file-not-folder";
    ASSERT_TRUE(platform::FileIO::writeAtomic(blocker, "x").ok);
    VKUpdate::setLogPath(blocker / "updater.log");
    VKUpdate::status("still reaches the status hook");
    dispatcher->runUntilIdle();
    EXPECT_EQ(record->statuses, std::vector<std::string>{"still reaches the status hook"});
}

TEST_F(UpdateConfigTest, StatusIsLoggedThenHandedOnInOrderOnTheMainQueue) {
    VKUpdate::status("first");
    VKUpdate::status("second");
    // The hook must not run inside status itself; it is reached only once the main queue is
    // drained.
    EXPECT_TRUE(record->statuses.empty());
    dispatcher->runUntilIdle();
    EXPECT_EQ(record->statuses, (std::vector<std::string>{"first", "second"}));
    EXPECT_NE(logText().find(" app: first\n"), std::string::npos);
}

TEST_F(UpdateConfigTest, TimeStampIsAShortLowerCaseClock) {
    // The hour has no leading zero and runs from 1 to 12: 9:05am and 12:05am match, while 09:05am
    // and 0:05am do not.
    EXPECT_TRUE(
        std::regex_match(VKUpdate::timeStamp(), std::regex(R"(([1-9]|1[0-2]):[0-5]\d(am|pm))")))
        << VKUpdate::timeStamp();
}

TEST_F(UpdateConfigTest, RunJoinsBothStreamsAndReportsTheExit) {
    // A nonzero exit gives false but keeps the output. The two streams are searched separately, so
    // the test does not depend on which text comes first.
    auto [ok, out] = VKUpdate::run("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("out\n"), std::string::npos);
    EXPECT_NE(out.find("err\n"), std::string::npos);

    // The shell's printf turns the octal escapes into the bytes C3 A9, the UTF-8 form of é, which
    // must come back unchanged.
    auto [fine, text] = VKUpdate::run("/bin/sh", {"-c", "printf 'h\\303\\251'"});
    EXPECT_TRUE(fine);
    EXPECT_EQ(text, "h\xc3\xa9");

    // The bytes FF and FE cannot occur in UTF-8. Success follows the exit status alone, so the
    // call still reports true with its text dropped.
    auto [binaryOk, binary] = VKUpdate::run("/bin/sh", {"-c", "printf '\\377\\376'"});
    EXPECT_TRUE(binaryOk);
    EXPECT_EQ(binary, "") << "output that is not UTF-8 reads as empty";

    // A program that cannot be started is reported through the same pair as a failed one, with no
    // output and no exception.
    auto [missing, nothing] = VKUpdate::run((scratch / "no-such-program").string(), {});
    EXPECT_FALSE(missing);
    EXPECT_EQ(nothing, "");
}

TEST_F(UpdateConfigTest, ErrorsAndTheirPlainSentences) {
    VKUpdate::Error made = VKUpdate::err("download failed");
    EXPECT_EQ(made.domain, "VKUpdate");
    EXPECT_EQ(made.code, 1);
    EXPECT_EQ(made.message, "download failed");
    EXPECT_EQ(VKUpdate::plainFailure(made),
              "The update could not be installed. Try again in a moment; Quillmar keeps working "
              "as it is.");
    // The sentence is chosen by the domain. Neither the code nor the message of an error reaches
    // the user's text.
    VKUpdate::Error network{VKUpdate::kNetworkDomain, 7, "timed out"};
    EXPECT_EQ(VKUpdate::plainFailure(network),
              "Could not reach the update server. Check your connection and try again.");
}

TEST_F(UpdateConfigTest, FeedBaseComesFromTheDeploymentOverHttpsOnly) {
    struct Case {
        std::optional<std::string> file;
        std::string expected;
    };
    // An accepted address loses its trailing slash. The scheme is compared in lower case only and
    // needs a host after it; a wrong type, a missing key, bad JSON and a missing file all give an
    // empty base.
    const Case cases[] = {
        {R"({"update_feed": "https://feed.example.test/updates/"})",
         "https://feed.example.test/updates"},
        {R"({"update_feed": "http://feed.example.test"})", ""},
        {R"({"update_feed": "HTTPS://feed.example.test"})", ""},
        {R"({"update_feed": "https://"})", ""},
        {R"({"update_feed": 5})", ""},
        {R"({"feedback_ingest_key": "x"})", ""},
        {"not json", ""},
        {std::nullopt, ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each row gets its own folder, so the last row, which writes nothing, really finds no
        // deployment file.
        fs::path dir = scratch / ("deployment" + std::to_string(n++));
        fs::create_directories(dir);
        if (c.file) {
            ASSERT_TRUE(platform::FileIO::writeAtomic(dir / "deployment.json", *c.file).ok);
        }
        EXPECT_EQ(VKUpdate::feedBaseFromDeployment(dir), c.expected) << c.file.value_or("(none)");
    }
}

// The store is chosen once per process, so the suite is tried in a fresh one.
TEST(UpdateDefaultsSuiteTest, ACaptureSuiteTakesTheSwitches) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style runs the test program again for the child, so no store has been chosen
    // there yet. The variable must be set before the first VKUpdate call, and the folders are
    // removed by hand because _Exit skips exit handlers.
    EXPECT_EXIT(
        {
            const char *name = "com.lumevaro.quillmar.capture-update-test";
            ::setenv("DROVIX_CAPTURE_DEFAULTS_SUITE", name, 1);
            VKUpdate::setAutoCheck(false);
            auto suite = platform::Defaults::suite(name);
            auto stored = suite ? suite->get(VKUpdate::kAutoCheck) : std::nullopt;
            bool inSuite = stored && *stored == false;
            bool inStandard = platform::Defaults::standard().get(VKUpdate::kAutoCheck).has_value();
            const bool ok = inSuite && !inStandard && !VKUpdate::autoCheck();
            qmtest::removeTestFolders();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

VKUpdate::Appcast pendingCast(const std::string &version, int build) {
    VKUpdate::Appcast cast;
    cast.version = version;
    cast.build = build;
    cast.url = "https://share.quillmar.test/f/quillmar/q.zip";
    // Sixty-four hex digits give the checksum the length of a SHA-256 value; it belongs to no
    // actual download.
    cast.sha256 = std::string(64, 'a');
    cast.notes = "Fixes";
    cast.notesURL = "https://share.quillmar.test/notes";
    cast.critical = true;
    return cast;
}

TEST_F(UpdateConfigTest, PendingRecordHoldsClaimsAndReturns) {
    EXPECT_FALSE(VKUpdate::hasPendingUpdate());
    EXPECT_FALSE(VKUpdate::claimPending());

    VKUpdate::hold("/staged/one", pendingCast("2.0", 0));
    ASSERT_TRUE(VKUpdate::pendingUpdate());
    EXPECT_EQ(VKUpdate::pendingUpdate()->version, "2.0");
    EXPECT_FALSE(VKUpdate::pendingUpdate()->build) << "build 0 is recorded as no build";
    EXPECT_EQ(VKUpdate::pendingUpdateNotes(), "Fixes");
    EXPECT_EQ(VKUpdate::pendingUpdateNotesURL(), "https://share.quillmar.test/notes");
    EXPECT_TRUE(VKUpdate::pendingUpdateIsCritical());

    auto claimed = VKUpdate::claimPending();
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->staged, fs::path("/staged/one"));
    EXPECT_EQ(claimed->version, "2.0");
    EXPECT_FALSE(VKUpdate::hasPendingUpdate());
    EXPECT_FALSE(VKUpdate::pendingUpdate());
    // Claiming empties the pending slot but keeps the details, so the version can still be read
    // while the claimant works on the build.
    EXPECT_EQ(VKUpdate::pendingUpdateVersion(), "2.0");
    EXPECT_FALSE(VKUpdate::claimPending()) << "only one claimant gets the build";

    // A newer build staged meanwhile wins over the one given back.
    VKUpdate::hold("/staged/two", pendingCast("2.1", 210));
    // The slot already holds the second build, so the returned path is dropped and the next claim
    // yields "/staged/two".
    VKUpdate::returnPending(claimed->staged);
    EXPECT_EQ(VKUpdate::claimPending()->staged, fs::path("/staged/two"));
    // Now the slot is empty and the return is accepted. Only a path is passed in, so build 210
    // comes from the details kept since the last hold.
    VKUpdate::returnPending("/staged/two");
    EXPECT_TRUE(VKUpdate::hasPendingUpdate());
    EXPECT_EQ(VKUpdate::pendingUpdateBuild(), 210);
}

TEST_F(UpdateConfigTest, HoldAfterASwapWasScheduledChangesNothing) {
    VKUpdate::hold("/staged/one", pendingCast("2.0", 200));
    // From here on hold is ignored altogether, so the first build keeps both its details and its
    // staged path and can still be claimed.
    VKUpdate::setSwapScheduled(true);
    VKUpdate::hold("/staged/two", pendingCast("3.0", 300));
    EXPECT_EQ(VKUpdate::pendingUpdateVersion(), "2.0");
    EXPECT_EQ(VKUpdate::claimPending()->staged, fs::path("/staged/one"));
}

TEST_F(UpdateConfigTest, ClaimingRacesHaveOneWinner) {
    VKUpdate::hold("/staged/race", pendingCast("2.0", 200));
    std::atomic<int> winners{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i)
        racers.emplace_back([&] {
            // Checking the slot and emptying it must be one step; otherwise two threads could both
            // receive the same staged build.
            if (VKUpdate::claimPending())
                ++winners;
        });
    // The threads use winners by reference, so all must finish before it is read or goes out of
    // scope.
    for (auto &t : racers)
        t.join();
    EXPECT_EQ(winners, 1);
}

} // namespace
