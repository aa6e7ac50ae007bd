// The loaded-file stamp and the ask before a save overwrites a file that
// changed on disk since the window loaded it.
#include "ReviewCoreTestUtil.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/ReviewWC.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Gives each test a scratch folder, a window on a blank page and a dialog hook that notes each
// question in asked and returns reply. The window loads no document, so the tests call
// stampLoadedFile themselves.
class LoadedFileStampTest : public ReviewCoreTest {
protected:
    fs::path dir;
    std::shared_ptr<ReviewWC> wc;
    std::vector<VKDialogContent> asked;
    // Read at the moment of asking, so a test sets it before the call that may ask.
    VKDialogResult reply = VKDialogResult::canceled();

    void SetUp() override {
        ReviewCoreTest::SetUp();
        setReviewWCHost({});
        dir = qmtest::makeScratchDir("stamp");
        wc = ReviewWC::create("about:blank");
        QMMenuKit::runModal = [this](const VKDialogContent& content, const VKMenuStyle&, void*) {
            asked.push_back(content);
            return reply;
        };
    }
    // The hook is static and captures the fixture, so it must not outlive it.
    void TearDown() override { QMMenuKit::runModal = nullptr; }

    // The temporary stream closes at the end of the statement. The bytes are therefore written
    // before a following touch sets the date; a later flush would move the date again.
    static void write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Sets a file's modification time to `seconds` after a fixed moment.
    static void touch(const fs::path& path, double seconds) {
        struct timespec times[2];
        // Rounding down, not towards zero, keeps the nanoseconds from going negative: -1.5 gives
        // -2 whole seconds and 0.5 left over, thus 500,000,000 ns.
        double floor = std::floor(seconds);
        long long whole = 1'700'000'000 + static_cast<long long>(floor);
        long nanos = static_cast<long>((seconds - floor) * 1e9);
        // The first entry is the access time and the second the modification time; both get the
        // same value.
        times[0] = times[1] = {static_cast<time_t>(whole), nanos};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
};

} // namespace

// A change is a date more than 1 s away in either direction, or another size; exactly 1 s still
// counts as the same. The stamped file has to be recognized however the path is spelled, while a
// different file or a vanished one is no change.
TEST_F(LoadedFileStampTest, TheChangeTestSeesDateAndSizeOfTheSameFile) {
    const fs::path file = dir / "x.pdf";
    const fs::path link = dir / "link.pdf";
    // A path through sub/.. opens only when sub exists.
    fs::create_directories(dir / "sub");
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string tested;
        bool changed;
    } cases[] = {
        {"untouched", [] {}, file.string(), false},
        {"date moved 0.5 s", [&] { touch(file, 0.5); }, file.string(), false},
        {"date moved exactly 1 s", [&] { touch(file, 1); }, file.string(), false},
        {"date moved 1.5 s", [&] { touch(file, 1.5); }, file.string(), true},
        {"date moved 1.5 s back", [&] { touch(file, -1.5); }, file.string(), true},
        {"same date, other size",
         [&] {
             // Writing moves the date too, so it is set back afterwards and the size alone has to
             // give the change away.
             write(file, "%PDF-1.7 longer");
             touch(file, 0);
         },
         file.string(), true},
        {"tested through an extra ./", [&] { touch(file, 5); }, (dir / "." / "x.pdf").string(), true},
        {"tested through ../", [&] { touch(file, 5); }, (dir / "sub" / ".." / "x.pdf").string(), true},
        {"tested through a symbolic link", [&] { touch(file, 5); }, link.string(), true},
        {"another file", [&] { touch(file, 5); }, (dir / "other.pdf").string(), false},
        {"the file vanished", [&] { fs::remove(file); }, file.string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case may change or remove the file, so each one starts from fresh bytes, the date at
        // moment 0 and a new stamp.
        write(file, "%PDF-1.7");
        write(dir / "other.pdf", "%PDF-1.7 other");
        touch(file, 0);
        // create_symlink fails on an existing name, so the link of the previous case goes first;
        // removing a missing one is no error.
        fs::remove(link);
        fs::create_symlink(file, link);
        wc->stampLoadedFile(file.string());
        ASSERT_TRUE(wc->loadedStamp);
        EXPECT_EQ(wc->loadedStamp->path, file.string());
        EXPECT_EQ(wc->loadedStamp->size, 8);
        c.change();
        EXPECT_EQ(wc->diskChangedSinceLoad(c.tested), c.changed);
    }
}

TEST_F(LoadedFileStampTest, WithoutAStampOrAReadableFileAtStampingTime) {
    const fs::path file = dir / "late.pdf";
    EXPECT_FALSE(wc->diskChangedSinceLoad(file.string())) << "no stamp";
    // Unreadable when stamped: now and size 0, so the file showing up later is a change.
    wc->stampLoadedFile(file.string());
    ASSERT_TRUE(wc->loadedStamp);
    EXPECT_EQ(wc->loadedStamp->mtime, processDispatcher().manualClock().wallNow());
    EXPECT_EQ(wc->loadedStamp->size, 0);
    EXPECT_FALSE(wc->diskChangedSinceLoad(file.string())) << "still missing";
    write(file, "%PDF-1.7");
    // The size goes from 0 to 8 bytes, which is a change whatever the file's date.
    EXPECT_TRUE(wc->diskChangedSinceLoad(file.string()));
}

// Follows one stamp through the answers. An unchanged file passes unasked; cancelling refuses the
// save and keeps the stamp, so the next save asks again; agreeing allows it and stamps the file as
// it is now on disk.
TEST_F(LoadedFileStampTest, OverwritingANewerFileIsAskedAndAgreeingReStamps) {
    const fs::path file = dir / "Report.pdf";
    write(file, "%PDF-1.7");
    touch(file, 0);
    wc->stampLoadedFile(file.string());

    EXPECT_TRUE(wc->okToOverwriteInPlace(file.string()));
    EXPECT_TRUE(asked.empty()) << "an unchanged file is not asked about";

    // The size stays the same, so the 10 s shift of the date is what raises the question.
    touch(file, 10);
    reply = VKDialogResult::canceled();
    EXPECT_FALSE(wc->okToOverwriteInPlace(file.string()));
    ASSERT_EQ(asked.size(), 1u);
    const VKDialogContent& box = asked[0];
    EXPECT_EQ(box.title, "Saving would replace a newer “Report.pdf”");
    EXPECT_EQ(box.message, "This file changed on disk after this window opened it, so what you see "
                           "here is the older version. Close and reopen the document to work from "
                           "the current one.");
    EXPECT_EQ(box.confirm, "Overwrite “Report.pdf”");
    EXPECT_EQ(box.cancel, std::optional<std::string>("Cancel"));
    EXPECT_TRUE(box.destructive);
    EXPECT_TRUE(wc->diskChangedSinceLoad(file.string())) << "cancelling keeps the old stamp";

    reply = VKDialogResult::confirmed(std::nullopt);
    EXPECT_TRUE(wc->okToOverwriteInPlace(file.string()));
    EXPECT_FALSE(wc->diskChangedSinceLoad(file.string())) << "agreeing stamps the file again";
    EXPECT_TRUE(wc->okToOverwriteInPlace(file.string()));
    // Three saves were tried after the date moved, and two asked: the cancelled one and the agreed
    // one.
    EXPECT_EQ(asked.size(), 2u) << "the next save does not ask again";
}
