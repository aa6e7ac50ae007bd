// The outbox on disk: private folder and files, the seven-day limit, the
// listing order, and a flush against the loopback feedback host.
#include "FeedbackHostTestUtil.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The mask drops the file type and keeps the permission, set-id and sticky bits: a regular file's
// 0100600 becomes 0600. The zeroed struct makes a failed stat return 0 after its failed
// expectation.
unsigned modeOf(const fs::path &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets the file's modification date to `days` before now.
void ageBy(const fs::path &file, double days) {
    // Fractions of a day count: 7 - 1e-4 days is 8.64 s short of the limit, since 0.0001 * 86400 =
    // 8.64.
    auto when = std::chrono::system_clock::now() -
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::duration<double>(days * 86400));
    // timespec wants whole seconds and a remainder below one second, so 1,500,000,000 ns is split
    // into 1 s and 500,000,000 ns.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1000000000);
    // times[0] is the access date and times[1] the modification date; both get the same value. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

void writeFile(const fs::path &file, const std::string &text) {
    ASSERT_TRUE(platform::FileIO::writeAtomic(file, text).ok) << file;
}

using FeedbackOutboxTest = FeedbackHostTest;

TEST_F(FeedbackOutboxTest, SaveWritesThePayloadPrivatelyUnderAUuidName) {
    // The folder is made beforehand with a wider mode, so the 0700 found later must come from save
    // itself.
    fs::create_directories(outbox);
    fs::permissions(outbox, fs::perms(0755));

    auto file = FeedbackOutbox::save(R"({"message":"hello"})");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), outbox);
    std::string name = file->filename().string();
    // A UUID in text form has 32 digits and 4 hyphens, 36 characters; ".json" adds 5.
    ASSERT_EQ(name.size(), 36u + 5u) << name;
    EXPECT_EQ(name.substr(36), ".json");
    // The first character outside the set must be the dot at index 36. A lower-case digit would
    // stop the search earlier.
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF-"), 36u) << "upper-case UUID: " << name;
    EXPECT_EQ(platform::FileIO::read(*file), R"({"message":"hello"})");
    EXPECT_EQ(modeOf(*file), 0600u);
    EXPECT_EQ(modeOf(outbox), 0700u) << "a folder left wider by an earlier run is narrowed";
    EXPECT_EQ(outboxFiles().size(), 1u) << "no temporary file left behind";

    // Removal takes a real file, no file at all and a path that does not exist, and the last two
    // must pass quietly.
    FeedbackOutbox::remove(file);
    FeedbackOutbox::remove(std::nullopt);
    FeedbackOutbox::remove(outbox / "gone.json");
    EXPECT_TRUE(outboxFiles().empty());
}

TEST_F(FeedbackOutboxTest, SaveMakesMissingFoldersAndAnswersNothingWhenItCannotWrite) {
    // Not even the outbox folder exists yet, so save has to create the whole chain.
    FeedbackOutbox::setDirectory(outbox / "deeper" / "still");
    auto file = FeedbackOutbox::save("{}");
    ASSERT_TRUE(file);
    EXPECT_EQ(modeOf(outbox / "deeper" / "still"), 0700u);

    // A regular file in the middle of the path makes creating the folder fail whoever runs the
    // test, whereas a permission bit would not stop root.
    writeFile(outbox / "plain-file", "x");
    FeedbackOutbox::setDirectory(outbox / "plain-file" / "sub");
    EXPECT_EQ(FeedbackOutbox::save("{}"), std::nullopt);
    EXPECT_TRUE(FeedbackOutbox::pending(std::chrono::system_clock::now()).empty())
        << "an unlistable folder counts as empty";
}

TEST_F(FeedbackOutboxTest, PendingPrunesOldReportsKeepsOtherFilesAndSortsByName) {
    fs::create_directories(outbox);
    struct Entry {
        const char *name;
        double days;
        bool listed;
        bool survives;
    };
    // A is old but within the limit, C is past it, and D is inside by 8.64 s, which leaves room
    // for the time between ageBy and pending. The last two are far older yet survive, because only
    // the exact lower-case ".json" suffix counts as a report.
    const Entry entries[] = {
        {"B.json", 0, true, true},         {"A.json", 6, true, true},
        {"C.json", 8, false, false},       {"D.json", 7 - 1e-4, true, true},
        {"old-note.txt", 30, false, true}, {"E.JSON", 30, false, true},
    };
    for (const Entry &e : entries) {
        writeFile(outbox / e.name, "{}");
        ageBy(outbox / e.name, e.days);
    }
    // A folder with a report's name must be neither listed nor removed.
    fs::create_directory(outbox / "F.json");

    std::vector<fs::path> expected{outbox / "A.json", outbox / "B.json", outbox / "D.json"};
    // Listing has a side effect: the same call deletes C, which the loop below checks on disk.
    EXPECT_EQ(FeedbackOutbox::pending(std::chrono::system_clock::now()), expected)
        << "name order, not date order (A is older than B)";
    for (const Entry &e : entries)
        EXPECT_EQ(fs::exists(outbox / e.name), e.survives) << e.name;
    EXPECT_TRUE(fs::is_directory(outbox / "F.json")) << "only files this outbox writes are touched";
}

TEST_F(FeedbackOutboxTest, ExactlySevenDaysOldStays) {
    fs::create_directories(outbox);
    writeFile(outbox / "A.json", "{}");
    ageBy(outbox / "A.json", 1);
    // The date is read back as the file system stored it, which may be coarser than what was set,
    // and "now" is built from it. The age is then exactly 604800 s, 7 * 86400, whatever the
    // rounding.
    auto modified = fs::last_write_time(outbox / "A.json");
    auto now = std::chrono::file_clock::to_sys(modified) + std::chrono::seconds(604800);
    EXPECT_EQ(
        FeedbackOutbox::pending(std::chrono::time_point_cast<platform::WallTime::duration>(now))
            .size(),
        1u);
    // One second more and the report goes, so the limit itself is still allowed. This call has to
    // come second, since pruning deletes the file.
    EXPECT_TRUE(FeedbackOutbox::pending(std::chrono::time_point_cast<platform::WallTime::duration>(
                                            now + std::chrono::seconds(1)))
                    .empty());
}

TEST_F(FeedbackOutboxTest, FlushPostsEachWaitingFileOnceWithoutATokenAndKeepsTheRefused) {
    // Takes the place of the fixture's answer: a body with the marker is refused with 403,
    // everything else is accepted with 201.
    host.route("POST", "/report", [](const qmtest::FakeRequest &r) {
        if (r.body.find("refuse-me") != std::string::npos)
            return qmtest::FakeReply::json(403, R"({"refusal":"spam","message":"No thanks"})");
        return qmtest::FakeReply::json(201, R"({"code":"QF-9"})");
    });
    // A token is at hand, so its absence from the requests below shows that the flush leaves it
    // out and not that there was none.
    signIn("tok-should-not-travel");
    fs::create_directories(outbox);
    writeFile(outbox / "1.json", R"({"message":"deliver me"})");
    writeFile(outbox / "2.json", R"({"message":"refuse-me"})");
    writeFile(outbox / "3.json", "not even JSON");
    writeFile(outbox / "4.json", R"({"message":"stale"})");
    ageBy(outbox / "4.json", 8);

    // Starts empty, so a callback that never ran can be told from one that reported 0.
    std::optional<int> delivered;
    Feedback::flushOutbox([&](int n) { delivered = n; });
    dispatcher->runUntilIdle();
    // Files 1 and 3 are accepted, 2 is refused and 4 is pruned before posting. Only accepted files
    // count, and they are the ones taken off the disk.
    ASSERT_EQ(delivered, 2);

    auto posts = host.requestsTo("/report");
    ASSERT_EQ(posts.size(), 3u) << "the stale report is pruned, not posted";
    EXPECT_EQ(posts[0].body, R"({"message":"deliver me"})");
    EXPECT_EQ(posts[1].body, R"({"message":"refuse-me"})");
    EXPECT_EQ(posts[2].body, "not even JSON") << "posted unchanged";
    for (const auto &p : posts) {
        EXPECT_EQ(p.header("authorization"), "");
        EXPECT_EQ(p.header("x-fb-key"), kIngestKey);
    }
    EXPECT_EQ(outboxFiles(), std::vector<fs::path>{outbox / "2.json"});
    EXPECT_EQ(submissions, 0) << "a flush is not a new submission";
}

TEST_F(FeedbackOutboxTest, FlushWithoutAKeyTouchesNothing) {
    fs::create_directories(outbox);
    writeFile(outbox / "1.json", "{}");
    for (bool noAppKey : {true, false}) {
        // Each round sets both keys, so exactly one is blank at a time: first the application key,
        // then the ingest key. Either gap alone must stop the flush, and the callback still has to
        // come, with 0.
        Feedback::appKey = std::string(noAppKey ? "" : "quillmar");
        Feedback::ingestKey = std::string(noAppKey ? kIngestKey : "");
        std::optional<int> delivered;
        Feedback::flushOutbox([&](int n) { delivered = n; });
        dispatcher->runUntilIdle();
        EXPECT_EQ(delivered, 0);
    }
    EXPECT_TRUE(host.requests().empty());
    EXPECT_EQ(outboxFiles().size(), 1u);
}

TEST_F(FeedbackOutboxTest, FlushOfAnEmptyOrMissingOutboxAnswersZero) {
    std::optional<int> delivered;
    // Nothing has created the folder in this test, so the missing case is the one that runs; it
    // must answer 0 like an empty one.
    Feedback::flushOutbox([&](int n) { delivered = n; });
    dispatcher->runUntilIdle();
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(host.requests().empty());
}

} // namespace
