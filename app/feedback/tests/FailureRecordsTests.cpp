/*
 * Checks how failures and journey steps become records: the cleaning of ids and codes, the state
 * kept in memory and in records.json, and the moment an upload is attempted. A call such as
 * Feedback::failed only posts its work, so the tests run settle() before they look at snapshot()
 * for the state in memory or file() for the one on disk. A resetForTests() followed by a read
 * stands for a new launch that loads the same file. Uploads depend on virtual time and come only
 * through advance(); the schedule tests count requests for the account token as attempts.
 */
#include "FailureRecordsTestUtil.h"
#include "app/support/FailureRecordsShared.h"
#include "platform/Paths.h"

#include <cerrno>
#include <filesystem>
#include <set>

#include <sys/inotify.h>
#include <unistd.h>

namespace fs = std::filesystem;
using FailureRecords::Entry;
using nlohmann::json;

TEST(FailureCodes, ReasonTextBecomesAShortCode) {
    // Eighty allowed characters, cut to the first 60: forty a and twenty B.
    const std::string allowed80 = std::string(40, 'a') + std::string(40, 'B');
    // Any white space turns the whole text into "unspecified", since it is then prose and not a
    // code. Otherwise characters outside the alphabet are dropped, and "none" stands for an empty
    // result.
    const std::pair<std::string, std::string> cases[] = {
        {"two words", "unspecified"},
        {"", "none"},
        {allowed80, allowed80.substr(0, 60)},
        {"ab#cd!ef", "abcdef"},
        {"tab\there", "unspecified"},
        {"line\n", "unspecified"},
        {"no\u00A0break", "unspecified"}, // a Unicode space counts as white space
        {"\u00E9\u00E8", "none"},         // nothing of the alphabet is left
        {"NSURLErrorDomain.-1009", "NSURLErrorDomain.-1009"},
        {"http://x.y/z:1_A", "http://x.y/z:1_A"},
    };
    for (const auto& [reason, code] : cases)
        EXPECT_EQ(FailureRecords::sanitize(reason), code) << reason;
}

TEST(FailureCodes, ErrorBecomesDomainDotCode) {
    EXPECT_EQ(FailureRecords::code(std::nullopt), "none");
    EXPECT_EQ(FailureRecords::code(FailureRecords::ErrorInfo("NSCocoaErrorDomain", 260)),
              "NSCocoaErrorDomain.260");
    EXPECT_EQ(FailureRecords::code(FailureRecords::ErrorInfo("NSURLErrorDomain", -1009)),
              "NSURLErrorDomain.-1009");
    // The joined text follows the same white-space rule, so a domain with a space loses its number
    // as well.
    EXPECT_EQ(FailureRecords::code(FailureRecords::ErrorInfo("My Domain", 1)), "unspecified");
    // A std::error_code gives its category's name as the domain; ENOENT is 2 on Linux.
    EXPECT_EQ(FailureRecords::code(
                  FailureRecords::ErrorInfo(std::error_code(ENOENT, std::system_category()))),
              "system.2");
}

TEST(FailureCodes, IdsOutsideTheAlphabetBecomeOther) {
    // An id starts with a lower-case letter and has at most 40 characters. Unlike a reason, a bad
    // id is replaced as a whole and not cleaned character by character.
    const std::pair<std::string, std::string> cases[] = {
        {"save", "save"},
        {"action_failed", "action_failed"},
        {"a" + std::string(39, 'b'), "a" + std::string(39, 'b')}, // exactly 40
        {"a" + std::string(40, 'b'), "other"},                    // 41
        {"Save", "other"},
        {"sign-in", "other"},
        {"1st", "other"},
        {"team kind", "other"},
        {"a.b", "other"},
        {"", "other"},
        {"_x", "other"},
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(FailureRecords::sanitizeID(id), expected) << id;
}

TEST(FailureCodes, TimestampIsUtcToWholeSeconds) {
    // The 999 ms are cut off, not rounded up: the result stays at second 20.
    platform::WallTime t =
        platform::WallTime(std::chrono::seconds(1'700'000'000)) + std::chrono::milliseconds(999);
    EXPECT_EQ(FailureRecords::iso(t), "2023-11-14T22:13:20Z");
    EXPECT_EQ(FailureRecords::iso(platform::WallTime(std::chrono::seconds(0))),
              "1970-01-01T00:00:00Z");
}

TEST(FailureCodes, FeatureAndStepCatalogues) {
    std::vector<std::string> raw;
    for (auto f : allDrovixFeatures())
        raw.emplace_back(rawValue(f));
    // These strings are what records and uploads carry, so the test fixes both their spelling and
    // their order.
    EXPECT_EQ(raw,
              (std::vector<std::string>{"signin", "onboarding", "open", "sync", "save", "share",
                                        "search", "ai", "capture", "playback", "settings",
                                        "permission", "network", "other", "import", "export"}));
    for (auto f : allDrovixFeatures())
        EXPECT_EQ(drovixFeature(rawValue(f)), f);
    // Lookup goes by raw value and exact case: the enumerator importing is found as "import", not
    // by its own name.
    EXPECT_FALSE(drovixFeature("importing"));
    EXPECT_FALSE(drovixFeature("Save"));
    EXPECT_EQ(journeyStep("first_success"), JourneyStep::first_success);
    EXPECT_EQ(rawValue(JourneyStep::signed_in), "signed_in");
    EXPECT_FALSE(journeyStep("closed"));
}

// The first non-empty one of identifier, key and the word "app" names the folder.
TEST(FailureStoreLocation, FolderNamedByIdentifierThenKeyThenApp) {
    auto base = platform::Paths::dataHome();
    EXPECT_EQ(FailureRecords::defaultStoreURL("com.lumevaro.quillmar", "qm"),
              base / "com.lumevaro.quillmar" / "NoteDock" / "records.json");
    EXPECT_EQ(FailureRecords::defaultStoreURL("", "qm"), base / "qm" / "NoteDock" / "records.json");
    EXPECT_EQ(FailureRecords::defaultStoreURL("", ""), base / "app" / "NoteDock" / "records.json");
}

// Adds nothing to RecordsTest; it gives the store tests a suite name of their own.
class FailureStore : public RecordsTest {};

TEST_F(FailureStore, CountsAreClampedAndSameKindsFold) {
    // Given count and stored count: anything below 1 becomes 1 and anything above 10,000 becomes
    // 10,000.
    const std::pair<long long, int> clamps[] = {
        {0, 1}, {-5, 1}, {1, 1}, {20000, 10000}, {10000, 10000}};
    for (auto [given, stored] : clamps) {
        FailureRecords::resetForTests();
        // Without this the reset would load the previous case's entry from disk, and the same
        // failure would fold into it.
        fs::remove(store);
        Feedback::failed(DrovixFeature::save, {.reason = "disk_full", .count = given});
        settle();
        auto st = FailureRecords::snapshot();
        ASSERT_EQ(st.pending.size(), 1u);
        EXPECT_EQ(st.pending[0].count, stored) << given;
    }

    FailureRecords::resetForTests();
    fs::remove(store);
    auto first = now();
    Feedback::failed("save", {.reason = "disk_full", .account = "team", .count = 9000});
    advance(10);
    Feedback::failed("save", {.reason = "disk_full", .account = "team", .count = 5000});
    settle();
    auto st = FailureRecords::snapshot();
    ASSERT_EQ(st.pending.size(), 1u);
    // The limit holds for the sum as well: 9000 + 5000 = 14,000 is stored as 10,000.
    EXPECT_EQ(st.pending[0].count, 10000);
    EXPECT_EQ(st.pending[0].ts, FailureRecords::iso(first)) << "the first occurrence's time stays";
}

TEST_F(FailureStore, DifferentCodeOrAccountKindMakesAnotherEntry) {
    Feedback::failed("share", {.reason = "a"});
    Feedback::failed("share", {.reason = "b"});
    Feedback::failed("share", {.reason = "a", .account = "pro"});
    Feedback::failed("share", {.reason = "a", .event = "upload_failed"});
    // Equals the first call in event, feature, account kind and code, so it folds into entry 0
    // although three others came in between.
    Feedback::failed("share", {.reason = "a"});
    settle();
    auto st = FailureRecords::snapshot();
    ASSERT_EQ(st.pending.size(), 4u);
    EXPECT_EQ(st.pending[0].count, 2);
    EXPECT_EQ(st.pending[2].account_kind, "pro");
    EXPECT_EQ(st.pending[3].event, "upload_failed");
}

TEST_F(FailureStore, BadIdsAreRecordedAsOther) {
    Feedback::failed("Bad-Feature", {.reason = "x", .event = "Upload", .account = "team kind"});
    // With no reason given, the error supplies the code.
    Feedback::failed(DrovixFeature::importing,
                     {.error = FailureRecords::ErrorInfo("NSCocoaErrorDomain", 260)});
    Feedback::failed("open");
    settle();
    auto st = FailureRecords::snapshot();
    ASSERT_EQ(st.pending.size(), 3u);
    // The time is taken from the entry itself, so this compares every field but ts.
    EXPECT_EQ(st.pending[0], (Entry{st.pending[0].ts, "other", "other", "other", 1, "x"}));
    EXPECT_EQ(st.pending[1].feature, "import");
    EXPECT_EQ(st.pending[1].code, "NSCocoaErrorDomain.260");
    EXPECT_EQ(st.pending[2].code, "none");
    EXPECT_EQ(st.pending[2].event, "action_failed");
    EXPECT_FALSE(st.pending[2].account_kind);
}

TEST_F(FailureStore, KeepsTheNewestFiftyEntries) {
    // Each reason is different, so nothing folds; the 51st entry pushes out r0, the oldest.
    for (int i = 0; i < 51; ++i)
        Feedback::failed("save", {.reason = "r" + std::to_string(i)});
    settle();
    auto st = FailureRecords::snapshot();
    ASSERT_EQ(st.pending.size(), 50u);
    EXPECT_EQ(st.pending.front().code, "r1");
    EXPECT_EQ(st.pending.back().code, "r50");
    EXPECT_EQ(file()["pending"].size(), 50u);
}

TEST_F(FailureStore, ABurstOfFailuresWritesTheFileOnce) {
    // Each write waits for the disk: a hundred in a row took minutes on a
    // machine whose disk was busy.
    fs::create_directories(store.parent_path());
    // Each write makes a new file beside records.json and renames it over it.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch is non-blocking, so the read loop below ends when no events are left and does not
    // hang if nothing was written.
    ASSERT_GE(watch, 0);
    // Only creations are watched. The rename over records.json is a different event, so each save
    // counts once.
    ASSERT_GE(inotify_add_watch(watch, store.parent_path().c_str(), IN_CREATE), 0);
    // A hundred failures with five codes fold into five entries, and all are posted before
    // settle() runs any of them.
    for (int i = 0; i < 100; ++i)
        Feedback::failed("save", {.reason = "r" + std::to_string(i % 5)});
    Feedback::tried("share");
    settle();
    int writes = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n;) {
            ++writes;
            // Each event is followed by len bytes of file name, so the step to the next one
            // varies.
            p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len;
        }
    ::close(watch);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(file(), FailureRecords::detail::encodeState(FailureRecords::snapshot()))
        << "the file follows the state";
    EXPECT_EQ(file()["pending"].size(), 5u);
}

TEST_F(FailureStore, JourneyStepsAreStampedOnce) {
    auto t0 = now();
    Feedback::failed("save", {.reason = "x"});
    settle();
    advance(1);
    // Comes after first_action was stamped by the failure a second earlier, so it must not change
    // that stamp.
    Feedback::tried("share");
    Feedback::succeeded(DrovixFeature::open);
    settle();
    advance(1);
    // A second success, one second after the first, must leave first_success with "open".
    Feedback::succeeded("sync");
    settle();
    auto st = FailureRecords::snapshot();
    EXPECT_EQ(st.journey.at("first_action"),
              (FailureRecords::Stamp{FailureRecords::iso(t0), "save"}))
        << "the first failure means the user tried something";
    EXPECT_EQ(st.journey.at("first_success"),
              (FailureRecords::Stamp{FailureRecords::iso(t0 + std::chrono::seconds(1)), "open"}));
}

TEST_F(FailureStore, RecordsFileHasTheStoredShape) {
    Feedback::failed("save", {.reason = "disk_full", .account = "team", .count = 3});
    Feedback::failed("open");
    Feedback::startRecords();
    settle();
    json doc = file();
    ASSERT_TRUE(doc.is_object());
    std::set<std::string> keys;
    for (auto& [k, v] : doc.items())
        keys.insert(k);
    EXPECT_EQ(keys,
              (std::set<std::string>{"pending", "journey", "journeySent", "sentDay", "sentToday"}))
        << "uploadID is left out while absent";
    // No time is advanced in this test, so one timestamp fits both the entries and the stamps.
    std::string ts = FailureRecords::iso(now());
    EXPECT_EQ(doc["pending"][0], (json{{"ts", ts},
                                       {"event", "action_failed"},
                                       {"feature", "save"},
                                       {"account_kind", "team"},
                                       {"count", 3},
                                       {"code", "disk_full"}}));
    EXPECT_FALSE(doc["pending"][1].contains("account_kind"));
    EXPECT_EQ(doc["journey"]["opened"], (json{{"ts", ts}}))
        << "a stamp without feature leaves the key out";
    EXPECT_EQ(doc["journey"]["first_action"], (json{{"ts", ts}, {"feature", "save"}}));
    EXPECT_EQ(doc["journeySent"], json::array());
    EXPECT_EQ(doc["sentDay"], "");
    EXPECT_EQ(doc["sentToday"], 0);
    auto text = platform::FileIO::read(store).value();
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";

    // Read back in a new run: the same state.
    auto before = FailureRecords::snapshot();
    // Drops the state in memory, so the next snapshot() has to come from the file.
    FailureRecords::resetForTests();
    EXPECT_EQ(FailureRecords::snapshot(), before);
}

TEST_F(FailureStore, DamagedFilesCountAsNoFile) {
    const std::string good =
        R"({"pending":[{"ts":"t","event":"e","feature":"f","count":2,"code":"c"}],)"
        R"("journey":{"opened":{"ts":"t"}},"journeySent":["opened"],"uploadID":null,)"
        R"("sentDay":"2026-01-01","sentToday":3})";
    // Text and whether it loads. One missing or wrongly typed field discards the whole file, not
    // just that part, while an unknown key is ignored.
    const std::pair<std::string, bool> cases[] = {
        {good, true},
        {R"({"pending":[],"journey":{},"journeySent":[],"sentDay":""})", false}, // no sentToday
        {"not json", false},
        {"[]", false},
        {R"({"pending":[{"ts":"t","event":"e","feature":"f","count":"2","code":"c"}],"journey":{},"journeySent":[],"sentDay":"","sentToday":0})",
         false},
        {R"({"pending":[],"journey":{"opened":{}},"journeySent":[],"sentDay":"","sentToday":0})",
         false},
        {R"({"pending":[],"journey":{},"journeySent":[1],"sentDay":"","sentToday":0})", false},
        {R"({"pending":[],"journey":{},"journeySent":[],"sentDay":"","sentToday":0,"uploadID":7})",
         false},
        {R"({"pending":[],"journey":{},"journeySent":[],"sentDay":"","sentToday":1,"extra":true})",
         true},
    };
    for (const auto& [text, loads] : cases) {
        FailureRecords::resetForTests();
        fs::create_directories(store.parent_path());
        ASSERT_TRUE(platform::FileIO::writeAtomic(store, text).ok);
        auto st = FailureRecords::snapshot();
        // A discarded file leaves the default state. The last case therefore sets sentToday to 1,
        // or a successful load would look the same.
        EXPECT_EQ(st != FailureRecords::State{}, loads) << text;
    }
    auto st = [&] {
        FailureRecords::resetForTests();
        platform::FileIO::writeAtomic(store, good);
        return FailureRecords::snapshot();
    }();
    EXPECT_EQ(st.pending.at(0).count, 2);
    EXPECT_FALSE(st.uploadID) << "null counts as absent";
    EXPECT_EQ(st.sentToday, 3);

    // A file without sentToday is replaced by a fresh state at the next save.
    FailureRecords::resetForTests();
    platform::FileIO::writeAtomic(
        store,
        R"({"pending":[{"ts":"t","event":"e","feature":"f","count":2,"code":"c"}],"journey":{},"journeySent":[],"sentDay":""})");
    // The unreadable file's entry must not come back: after this save the file holds only the new
    // failure.
    Feedback::failed("save", {.reason = "x"});
    settle();
    json doc = file();
    ASSERT_EQ(doc["pending"].size(), 1u);
    EXPECT_EQ(doc["pending"][0]["code"], "x");
    EXPECT_EQ(doc["sentToday"], 0);
}

TEST_F(FailureStore, SwitchedOffRecordsNothing) {
    Feedback::recordsEnabled = false;
    Feedback::failed("save", {.reason = "x"});
    Feedback::tried("save");
    Feedback::succeeded("save");
    Feedback::startRecords();
    settle();
    // Longer than both the 5 s start delay and the 45 s debounce, so a timer set by mistake would
    // have fired.
    advance(60);
    EXPECT_FALSE(fs::exists(store));
    EXPECT_EQ(dispatcher->pendingTimers(), 0u);
    // Switched on again before the state is read, so the empty result comes from nothing having
    // been recorded and not from the switch.
    Feedback::recordsEnabled = true;
    EXPECT_EQ(FailureRecords::snapshot(), FailureRecords::State{});
}

TEST_F(FailureStore, WithoutAStoreLocationRecordsLiveInMemory) {
    FailureRecords::setStoreURL(std::nullopt);
    Feedback::failed("save", {.reason = "x"});
    settle();
    EXPECT_EQ(FailureRecords::snapshot().pending.size(), 1u);
    // SetUp picks the path but does not create its folder, so a missing folder shows that nothing
    // was written.
    EXPECT_FALSE(fs::exists(store.parent_path()));
}

TEST_F(FailureStore, WriteFailuresAreSilentAndTheMemoryStaysAhead) {
    // The folder that should hold records.json is a plain file.
    fs::create_directories(store.parent_path().parent_path());
    platform::FileIO::writeAtomic(store.parent_path(), "in the way");
    Feedback::failed("save", {.reason = "x"});
    settle();
    EXPECT_EQ(FailureRecords::snapshot().pending.size(), 1u);
    // With the obstacle gone the next save creates the folder itself, and the entry whose write
    // failed goes out with the new one.
    fs::remove(store.parent_path());
    Feedback::failed("open", {.reason = "y"});
    settle();
    EXPECT_EQ(file()["pending"].size(), 2u) << "a later save writes everything";
}

// --- When uploads are asked for --------------------------------------------

class FailureSchedule : public RecordsTest {
protected:
    void SetUp() override {
        // Must come first: the base set-up clears the token provider and installs the dispatcher
        // that now() reads.
        RecordsTest::SetUp();
        // Signed out: each upload attempt asks for the token and stops there.
        Feedback::accountToken = Feedback::AccountTokenProvider([this](Feedback::TokenReply reply) {
            // One call of the provider is one upload attempt. Answering with no token ends it
            // there, so the times can be checked without a server.
            attempts.push_back(now());
            reply(std::nullopt);
        });
    }
    // Seconds from t0 to the attempt with this index; at() throws when there was no such attempt.
    double secondsSince(platform::WallTime t0, size_t attempt) {
        return std::chrono::duration<double>(attempts.at(attempt) - t0).count();
    }
    std::vector<platform::WallTime> attempts;
};

TEST_F(FailureSchedule, StartStampsOpenedOnceAndUploadsFiveSecondsLater) {
    auto t0 = now();
    Feedback::startRecords();
    settle();
    EXPECT_EQ(file()["journey"]["opened"]["ts"], FailureRecords::iso(t0));
    advance(4.9);
    EXPECT_TRUE(attempts.empty());
    advance(0.1);
    ASSERT_EQ(attempts.size(), 1u);

    // The next launch: opened is there already, nothing is saved, an upload still comes.
    FailureRecords::resetForTests();
    // The store writes compact JSON, so rewriting the file indented makes any save visible: the
    // text would change.
    std::string pretty = file().dump(2);
    platform::FileIO::writeAtomic(store, pretty);
    auto t1 = now();
    Feedback::startRecords();
    settle();
    EXPECT_EQ(platform::FileIO::read(store).value(), pretty);
    advance(5);
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_DOUBLE_EQ(secondsSince(t1, 1), 5.0);
}

TEST_F(FailureSchedule, TheFirstChangeOfAQuietPeriodSetsTheTime) {
    auto t0 = now();
    // Failures come at 0, 4, up to 36 s. A timer restarted by each of them would fire at 81 s; one
    // set by the first fires at 45 s.
    for (int i = 0; i < 10; ++i) {
        Feedback::failed("save", {.reason = "r" + std::to_string(i)});
        advance(4);
    }
    // The loop has used 40 s, so this brings the clock to 44 s, one second before the upload is
    // due.
    advance(44 - 40);
    EXPECT_TRUE(attempts.empty());
    advance(1);
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_DOUBLE_EQ(secondsSince(t0, 0), 45.0);
    advance(120);
    EXPECT_EQ(attempts.size(), 1u) << "one upload for the whole period";

    // Failures right after a start ride on the start's 5 s timer.
    FailureRecords::resetForTests();
    // The first part's attempt must go, so that index 0 below is the one after the start.
    attempts.clear();
    auto t1 = now();
    Feedback::startRecords();
    settle();
    advance(2);
    Feedback::failed("open", {.reason = "x"});
    // Reaches 62 s after the start, past the 47 s at which the failure's own 45 s would end, so a
    // second timer would show up here.
    advance(60);
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_DOUBLE_EQ(secondsSince(t1, 0), 5.0);
}

TEST_F(FailureSchedule, AStepAlreadyStampedAsksForNothing) {
    Feedback::succeeded("save");
    advance(45);
    ASSERT_EQ(attempts.size(), 1u);
    // first_success is stamped already, so the state does not change and no new timer is set.
    Feedback::succeeded("save");
    advance(100);
    EXPECT_EQ(attempts.size(), 1u);
}

TEST_F(FailureStore, BytesThatAreNotUtf8DoNotStopTheStore) {
    // record() is called directly because Feedback::failed would clean the reason and the stray
    // byte would never reach the store.
    FailureRecords::record("action_failed", "save", std::nullopt, 1, "bad\xff", now());
    Feedback::failed("open", {.reason = "x"});
    settle();
    json doc = file();
    ASSERT_EQ(doc["pending"].size(), 2u) << "the file is still written";
    // The invalid byte is written as the replacement character U+FFFD; by default nlohmann's dump
    // throws on invalid UTF-8.
    EXPECT_EQ(doc["pending"][0]["code"], "bad\uFFFD");
}
