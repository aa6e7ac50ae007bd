// The engine's general self-test and its picture writer. Runs on the real
// clock: the self-test sleeps twice for 0.05 s to watch its clock.
#include "app/notices/QuillmarNoticeCopy.h"
#include "app/notices/VKNotice.h"
#include "app/notices/tests/NoticeTestSupport.h"
#include "platform/FileIO.h"
#include "platform/ThreadDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

using noticetest::textCard;

using Lines = std::vector<std::string>;

namespace {

// Matches whole lines, not parts of them. Used where a line's place in the report does not matter.
bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The engine's state is static and outlives a test, so it is reset both before and after each one.
class VKNoticeSelftestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The self-test watches its clock across two real 0.05 s sleeps.
        platform::Dispatch::install(std::make_shared<platform::ThreadDispatcher>());
        VKNotice::resetForTesting();
        VKNotice::setArguments({"quillmar", "--selftest-notice"});
    }
    void TearDown() override { VKNotice::resetForTesting(); }
};

} // namespace

// An empty report needs two things: the catalogue's cards break no rule, and the decoy breaks at
// least one.
TEST_F(VKNoticeSelftestTest, TheCatalogueAndACorrectEnginePass) {
    EXPECT_EQ(VKNotice::selftestFailures(QuillmarNoticeCopy::cases(), QuillmarNoticeCopy::decoy(),
                                         QuillmarNoticeCopy::rules()),
              Lines{});
}

// For one card the lint lines come first, then the check for a card that says too little, then the
// host's rules. "Hello" has 5 characters, under the minimum of 12, but the second card has a
// keycap and is let off.
TEST_F(VKNoticeSelftestTest, CatalogueLinesComeCaseByCase) {
    VKNoticeContent tooLong = textCard(std::string(39, 't'), "Hello");
    VKNoticeContent keyed = textCard("Search", "Hello");
    keyed.keys = {"Ctrl"};
    // A rule returns true when the card is acceptable, so this one refuses titles that start with
    // t.
    std::vector<VKNotice::Rule> rules = {{"no t titles", [](const VKNoticeContent& c) { return c.title[0] != 't'; }}};
    Lines lines = VKNotice::selftestFailures({{"long", tooLong}, {"keyed", keyed}}, QuillmarNoticeCopy::decoy(), rules);
    // Stops here if lines are missing, because the indexing below would run past the end. More
    // lines may follow, so the count is a minimum.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "long: title over 38 characters (39): it wraps");
    EXPECT_EQ(lines[1], "long: body under 12 characters and no keycaps: the card says nothing");
    EXPECT_EQ(lines[2], "long: breaks rule 'no t titles'");
    EXPECT_FALSE(contains(lines, "keyed: body under 12 characters and no keycaps: the card says nothing"))
        << "one keycap is enough to say something";
}

// The decoy is a card that has to fail. If it passes, the checks would let anything through, and
// the self-test reports that as a failure of its own. Here a harmless card with no host rules
// plays the decoy, and an empty case list is reported too instead of counting as a pass.
TEST_F(VKNoticeSelftestTest, AGateThatCannotFailIsReported) {
    const std::string decoyLine = "the decoy (the replaced banner) passed the bans and every rule: the gate cannot fail";
    VKNoticeContent clean = textCard("Archived", "Lease.pdf is in your library.");
    Lines lines = VKNotice::selftestFailures({}, clean, {});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "NOT MEASURED: no cases given");
    EXPECT_TRUE(contains(lines, decoyLine));
    EXPECT_EQ(lines.size(), 2u) << "rows 5 to 32 still ran and held";

    // A host rule that refuses the decoy closes the gate again.
    std::vector<VKNotice::Rule> refusing = {{"never", [](const VKNoticeContent&) { return false; }}};
    EXPECT_FALSE(contains(VKNotice::selftestFailures({}, clean, refusing), decoyLine));
}

// The self-test works on the same static state as the running engine, so the card that is up and
// the queue, in its order, must be back afterwards, and none of its own cards may remain in
// recent.
TEST_F(VKNoticeSelftestTest, TheEnginesCardsArePutBack) {
    VKNoticeContent up = textCard("Up now", "body");
    up.id = "up";
    std::vector<VKNoticeContent> queued = {textCard("Queued 1", "b"), textCard("Queued 2", "b")};
    VKNotice::setCurrent(up);
    VKNotice::setWaiting(queued);
    // The returned lines are not used; only the state left behind matters here.
    VKNotice::selftestFailures(QuillmarNoticeCopy::cases(), QuillmarNoticeCopy::decoy(), QuillmarNoticeCopy::rules());
    EXPECT_EQ(VKNotice::current(), std::optional(up));
    EXPECT_EQ(VKNotice::waiting(), queued);
    EXPECT_TRUE(VKNotice::recent().empty());
}

TEST_F(VKNoticeSelftestTest, FocusChecksReadThePanelsSettings) {
    EXPECT_EQ(VKNotice::focusFailures(), Lines{});
}

TEST_F(VKNoticeSelftestTest, WriteShotsNamesEveryPictureAfterThemeAndCase) {
    std::vector<std::string> drawn;
    // Stands in for real drawing: it records the name and mode, then writes a few bytes so that
    // the file exists. An empty string means success, any other is the error text. It refers to
    // the local list above, so it must not be called after this test.
    VKNotice::stillRenderer = [&](const VKNoticeContent&, const VKNoticeTheme&, const VKColor&, bool dark,
                                  const std::filesystem::path& file) -> std::string {
        drawn.push_back(file.filename().string() + (dark ? " dark" : " light"));
        auto r = platform::FileIO::writeAtomic(file, "png");
        return r.ok ? "" : r.error;
    };
    // Neither shots nor deep exists yet, so the parent folders have to be created on the way.
    auto folder = qmtest::makeScratchDir() / "shots" / "deep";
    std::vector<VKNotice::ShotTheme> themes = {{"light", VKNoticeTheme::system(), VKColor{1, 1, 1, 1}, false},
                                               {"dark", VKNoticeTheme::system(), VKColor{0, 0, 0, 1}, true}};
    std::vector<VKNotice::Case> cases = {
        {"a", textCard("A", "a")}, {"b", textCard("B", "b")}, {"c", textCard("C", "c")}};
    auto [ok, report] = VKNotice::writeShots(cases, themes, folder);
    EXPECT_TRUE(ok);
    EXPECT_EQ(report, "notice shots: 6 PNGs in " + folder.string() + " (2 themes x 3 notices)");
    // Themes form the outer loop and cases the inner one, giving 2 x 3 = 6 files named
    // theme-case.png.
    EXPECT_EQ(drawn, (Lines{"light-a.png light", "light-b.png light", "light-c.png light", "dark-a.png dark",
                            "dark-b.png dark", "dark-c.png dark"}));
    EXPECT_TRUE(std::filesystem::exists(folder / "dark-c.png"));

    // A folder that cannot be made fails every picture, one line each.
    auto blocker = qmtest::makeScratchDir() / "file";
    ASSERT_TRUE(platform::FileIO::writeAtomic(blocker, "x").ok);
    // A path below a plain file can never become a folder, which makes the failure certain.
    auto bad = blocker / "shots";
    std::tie(ok, report) = VKNotice::writeShots(cases, {themes[0]}, bad);
    EXPECT_FALSE(ok);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The error text after the colon depends on the system and is left open.
    EXPECT_EQ(report.rfind("notice shots: 0 PNGs in " + bad.string() + " (1 themes x 3 notices), FAILED 3:\n  " +
                               bad.string() + "/light-a.png: ",
                           0),
              0u)
        << report;
    // One line break stands before each of the three failures and none at the end.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3);

    // With no renderer set, renderPNG must return an error. Its optional result holds a message on
    // failure, and the folder exists by now, so a bad path is not the cause.
    VKNotice::stillRenderer = nullptr;
    EXPECT_EQ(VKNotice::renderPNG(textCard("A", "a"), VKNoticeTheme::system(), {}, false, folder / "x.png"),
              std::optional<std::string>("render failed"));
}
