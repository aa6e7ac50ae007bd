// The ready card's rules (when it shows, the once-per-version record, what
// it says, what its buttons do), the primary button's legible fill, the
// secondary ink and the updated toast's timing on virtual time.
#include "app/update/VKUpdateCard.h"
#include "app/update/VKUpdateExperience.h"
#include "app/update/VKUpdateHolds.h"
#include "app/update/VKUpdateInk.h"
#include "app/update/VKUpdatePrimaryButtonStyle.h"
#include "app/update/VKUpdateToast.h"

#include "app/update/tests/UpdateTestSupport.h"

#include <memory>
#include <vector>

namespace {

using qmupdatetest::UpdateTest;
using VKUpdateExperience::kCardShownVersion;

// Runs the card rules against state that VKUpdateExperience and VKUpdate share across tests, so it
// is cleared both before and after each one. A test stages a pending update, asks for a card
// through request(), presses a button through the matching card function, and then reads two
// results: the stored version from recorded(), and the entries in `events`. The hooks and the
// take-down append to that one list, so a test can check the order of effects as well as their
// number.
class UpdateCardTest : public UpdateTest {
protected:
    // The base fixture is set up first and torn down last, so the card's own state is only touched
    // while the base is in place. The stored version is removed by hand beside the two resets,
    // because a record equal to a test's version would suppress its card.
    void SetUp() override {
        UpdateTest::SetUp();
        VKUpdateExperience::resetForTesting();
        VKUpdateExperience::resetCardForTesting();
        VKUpdate::defaults().remove(kCardShownVersion);
        // The name given here leads the card's title, as in "Quillmar 2.1 is ready". With the
        // optional arguments left empty, the card falls back to kDefaultAccent.
        VKUpdateExperience::adopt("Quillmar", std::nullopt, std::nullopt, nullptr, false);
        // The hooks hold their own copy of the shared pointer instead of `this`, so one that is
        // still installed after the fixture is gone has a live list to write to.
        auto seen = events;
        VKUpdateExperience::installPendingNow = [seen] { seen->push_back("install now"); };
        VKUpdateExperience::relaunchIntoInstalledBuild = [seen](bool foreground) {
            seen->push_back(foreground ? "relaunch in front" : "relaunch in background");
        };
    }

    void TearDown() override {
        VKUpdateExperience::resetCardForTesting();
        VKUpdateExperience::resetForTesting();
        VKUpdate::defaults().remove(kCardShownVersion);
        UpdateTest::TearDown();
    }

    // A missing value and one that is not a string both come back as nullopt, so the conversion
    // below is only made on a string and a test can compare the result directly.
    static std::optional<std::string> recorded() {
        auto value = VKUpdate::defaults().get(kCardShownVersion);
        if (!value || !value->is_string())
            return std::nullopt;
        return value->get<std::string>();
    }

    // Requests a card and, when one is granted, puts it "on screen" with a
    // take-down that the test can see.
    std::optional<VKUpdateCardContent> request(const std::string &version, bool preview = false,
                                               bool relaunchOnly = false) {
        // requestCard only decides and returns the content; cardOnScreen then hands over the
        // closure that closes the card. A refused request registers nothing, so the take-down of a
        // card already showing stays in place.
        auto content = VKUpdateExperience::requestCard(version, preview, relaunchOnly);
        if (content) {
            auto seen = events;
            VKUpdateExperience::cardOnScreen([seen] { seen->push_back("taken down"); });
        }
        return content;
    }

    // Shared with the hooks, so a test must empty it in place with clear(). A new vector assigned
    // to the pointer would leave the hooks writing to the old one.
    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
};

} // namespace

TEST(UpdateCardRule, ShouldPresentTable) {
    struct Case {
        const char *what;
        std::string version;
        bool pending;
        bool showing;
        std::optional<std::string> lastShown;
        bool critical;
        bool preview;
        bool expected;
    };
    // A critical update skips only the comparison with the record, while a preview skips both that
    // and the need for a pending update. Neither gets past a card already showing. The record is
    // compared as text: "2.1" after "2.1.0" counts as new, although compareVersions treats a
    // missing part as zero.
    const Case cases[] = {
        {"a new version after the recorded one", "2.1", true, false, "2.0", false, false, true},
        {"nothing recorded yet", "2.1", true, false, std::nullopt, false, false, true},
        {"the recorded version again", "2.1", true, false, "2.1", false, false, false},
        {"the recorded version again, critical", "2.1", true, false, "2.1", true, false, true},
        {"a version that only starts like the record", "2.1", true, false, "2.1.0", false, false,
         true},
        {"no pending update", "2.1", false, false, "2.0", false, false, false},
        {"no pending update, critical", "2.1", false, false, "2.0", true, false, false},
        {"a card already showing", "2.1", true, true, "2.0", false, false, false},
        {"a card already showing, critical", "2.1", true, true, "2.1", true, false, false},
        {"a preview with nothing pending", "9.9.9", false, false, "9.9.9", false, true, true},
        {"a preview while a card shows", "9.9.9", true, true, std::nullopt, false, true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VKUpdateExperience::shouldPresent(c.version, c.pending, c.showing, c.lastShown,
                                                    c.critical, c.preview),
                  c.expected)
            << c.what;
}

TEST_F(UpdateCardTest, ANewVersionShowsOnceAndIsRecorded) {
    VKUpdate::defaults().set(kCardShownVersion, "2.0");
    VKUpdate::devStagePreview("2.1", std::nullopt, std::nullopt, false);

    auto first = request("2.1");
    ASSERT_TRUE(first);
    // The record is written by the time the card is up, before a button is pressed, so a card that
    // is never answered still counts as shown.
    EXPECT_EQ(recorded(), "2.1");
    EXPECT_TRUE(VKUpdateExperience::cardShowing());

    // A second announcement while the card shows is ignored.
    EXPECT_FALSE(request("2.2"));
    // Had the refused request stored 2.2, that version's own card would later be held back as
    // already shown.
    EXPECT_EQ(recorded(), "2.1");

    VKUpdateExperience::cardLater();
    EXPECT_EQ(*events, std::vector<std::string>{"taken down"});
    EXPECT_FALSE(VKUpdateExperience::cardShowing());

    // Once dismissed, the same version stays away: the record persists.
    EXPECT_FALSE(request("2.1"));
}

TEST_F(UpdateCardTest, ACriticalUpdateComesBackAndHasNoLater) {
    VKUpdate::defaults().set(kCardShownVersion, "2.1");
    VKUpdate::devStagePreview("2.1", std::nullopt, std::nullopt, true);

    // The record already holds 2.1, so only the critical flag lets this request through.
    auto card = request("2.1");
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->showsLater);
    // The card has to be closed before the second request, because a showing card blocks even a
    // critical one.
    VKUpdateExperience::dismissCard();
    EXPECT_TRUE(request("2.1")) << "a critical card returns with the next announcement";
}

TEST_F(UpdateCardTest, NoPendingUpdateShowsNothingAndRecordsNothing) {
    EXPECT_FALSE(request("2.1"));
    EXPECT_FALSE(recorded());
    EXPECT_FALSE(VKUpdateExperience::cardShowing());

    // The newer build already installed needs no pending update.
    auto relaunch = request("2.1 (41)", false, true);
    // The relaunch request is granted with nothing staged, and the whole string with its build is
    // what gets recorded.
    ASSERT_TRUE(relaunch);
    EXPECT_EQ(recorded(), "2.1 (41)");
}

TEST_F(UpdateCardTest, APreviewNeverRecordsAndItsUpdateNowOnlyCloses) {
    VKUpdate::defaults().set(kCardShownVersion, "2.0");
    auto card = request("9.9.9", true);
    ASSERT_TRUE(card);
    EXPECT_EQ(recorded(), "2.0");
    EXPECT_TRUE(card->showsLater);

    // The preview mark travels inside the content, so the same button function ends after the
    // take-down and neither hook adds an entry.
    VKUpdateExperience::cardUpdateNow(*card);
    EXPECT_EQ(*events, std::vector<std::string>{"taken down"});
    EXPECT_FALSE(VKUpdateExperience::cardShowing());
}

TEST_F(UpdateCardTest, UpdateNowInstallsOrRelaunchesAfterClosing) {
    VKUpdate::devStagePreview("2.1", std::nullopt, std::nullopt, false);
    auto card = request("2.1");
    ASSERT_TRUE(card);
    VKUpdateExperience::cardUpdateNow(*card);
    // The card must be gone before the install hook runs; the vector comparison fails if the two
    // entries swap places.
    EXPECT_EQ(*events, (std::vector<std::string>{"taken down", "install now"}));

    events->clear();
    // Granted because the button released the first card. The relaunchOnly flag in the content
    // then sends the button to the relaunch hook, with true for the foreground.
    auto relaunch = request("2.2 (42)", false, true);
    ASSERT_TRUE(relaunch);
    VKUpdateExperience::cardUpdateNow(*relaunch);
    EXPECT_EQ(*events, (std::vector<std::string>{"taken down", "relaunch in front"}));
}

TEST_F(UpdateCardTest, ContentFollowsThePendingUpdate) {
    // Set before the request, since the content carries the checkbox state that was stored when
    // the card was made.
    VKUpdate::defaults().set(VKUpdate::kSilentWhenActive, true);
    VKUpdate::devStagePreview("2.1", std::string("Faster search."),
                              std::string("https://quillmar.test/notes/2.1"), false);
    auto card = request("2.1");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title, "Quillmar 2.1 is ready");
    EXPECT_EQ(card->notes, "Faster search.");
    EXPECT_EQ(card->notesLink, "https://quillmar.test/notes/2.1");
    EXPECT_TRUE(card->silentFromNowOn);
    EXPECT_EQ(card->accent, VKUpdateExperience::kDefaultAccent);
    VKUpdateExperience::dismissCard();

    // Without notes: the default sentence and no link (no fallback address).
    VKUpdate::resetPendingForTesting();
    // The pending update is reset and staged afresh, so the notes and link of 2.1 cannot show up
    // on the 2.2 card.
    VKUpdate::devStagePreview("2.2", std::nullopt, std::nullopt, false);
    auto plain = request("2.2");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->notes, VKUpdateExperience::kCardDefaultNotes);
    EXPECT_FALSE(plain->notesLink);
}

TEST_F(UpdateCardTest, TheCheckboxWritesSilentAtOnceEvenBeforeLater) {
    // Silent installs must be off at the start, otherwise the check after the change would pass
    // without anything having been written.
    ASSERT_FALSE(VKUpdate::silentWhenActive());
    auto card = request("9.9.9", true);
    ASSERT_TRUE(card);
    VKUpdateExperience::cardSilentChanged(true);
    EXPECT_TRUE(VKUpdate::silentWhenActive());
    VKUpdateExperience::cardLater();
    EXPECT_TRUE(VKUpdate::silentWhenActive());
    // The card is already closed here, so the setting is written without needing a card on screen.
    VKUpdateExperience::cardSilentChanged(false);
    EXPECT_FALSE(VKUpdate::silentWhenActive());
}

TEST_F(UpdateCardTest, ACardTheDesktopLostIsForgottenWithoutTakingItDown) {
    ASSERT_TRUE(request("9.9.9", true));
    // Forgets the card and its take-down closure together. The dismissCard that follows finds
    // nothing to run, which is why the list stays empty.
    VKUpdateExperience::cardGone();
    EXPECT_FALSE(VKUpdateExperience::cardShowing());
    VKUpdateExperience::dismissCard();
    EXPECT_TRUE(events->empty());
    EXPECT_TRUE(request("9.9.9", true)) << "a new card may show once the old one is gone";
}

TEST(UpdatePrimaryButtonStyle, LegibleDarkensUntilWhiteTextReads) {
    using Style = VKUpdatePrimaryButtonStyle;
    struct Case {
        const char *what;
        VKColor accent;
    };
    // Each accent here must need at least one darkening step, because the check on `lighter` fails
    // for a colour that was legible from the start.
    const Case pale[] = {
        {"white", VKColor{1, 1, 1, 1}},
        {"the default blue", VKUpdateExperience::kDefaultAccent},
        {"a pale yellow, half opaque", VKColor{1, 0.95, 0.6, 0.5}},
    };
    for (const Case &c : pale) {
        const VKColor out = Style::legible(c.accent);
        EXPECT_GE(Style::whiteContrast(out), Style::kMinimumContrast) << c.what;
        EXPECT_EQ(out.opacity, c.accent.opacity) << c.what;
        // It stops at the first step that reads: one step less does not.
        const VKColor lighter{out.red / (1 - Style::kStep), out.green / (1 - Style::kStep),
                              out.blue / (1 - Style::kStep), out.opacity};
        // Dividing by 1 - kStep undoes one step: for white, 0.96^20 / 0.96 is 0.96^19. If that
        // still read well, the loop would have gone one step too far.
        EXPECT_LT(Style::whiteContrast(lighter), Style::kMinimumContrast) << c.what;
        // The hue is kept: each step scales every channel alike.
        if (c.accent.red > 0) {
            // The pale yellow has 0.95 / 1 = 0.95 before and after. The guard above keeps an
            // accent without red from dividing by zero.
            EXPECT_NEAR(out.green / out.red, c.accent.green / c.accent.red, 1e-9) << c.what;
        }
    }

    // White needs 20 blends of 4 %: 0.96^20 is the first that reads.
    const VKColor white = Style::legible(VKColor{1, 1, 1, 1});
    EXPECT_NEAR(white.red, std::pow(0.96, 20), 1e-9);

    // Compared exactly, without a tolerance, because no step may be applied to a colour that
    // already reads.
    const VKColor dark[] = {VKColor{0.1, 0.2, 0.5, 1}, VKColor{0, 0, 0, 1},
                            VKColor::rgba(0x1c, 0x71, 0xd8, 1)};
    for (const VKColor &c : dark)
        EXPECT_EQ(Style::legible(c), c) << "a dark accent is used unchanged";

    // Contrast is (1 + 0.05) / (L + 0.05) for a fill of luminance L: 1.05 / 1.05 = 1 on white and
    // 1.05 / 0.05 = 21 on black, the two ends of the scale.
    EXPECT_NEAR(Style::whiteContrast(VKColor{1, 1, 1, 1}), 1.0, 1e-12);
    EXPECT_NEAR(Style::whiteContrast(VKColor{0, 0, 0, 1}), 21.0, 1e-12);
}

TEST(UpdatePrimaryButtonStyle, PressedFillIsEightyPercent) {
    VKUpdatePrimaryButtonStyle style{VKColor{0.1, 0.2, 0.5, 1}};
    EXPECT_EQ(style.paintedFill(false), style.fill);
    // Only the opacity changes when pressed; this opaque fill goes from 1 to 0.8.
    EXPECT_DOUBLE_EQ(style.paintedFill(true).opacity, 0.8);
}

TEST(UpdateInk, FollowsTheAppearance) {
    // True means a dark appearance and gives white ink; false gives black ink at a slightly lower
    // opacity.
    EXPECT_EQ(VKUpdateInk::secondary(true), (VKColor{1, 1, 1, 0.68}));
    EXPECT_EQ(VKUpdateInk::secondary(false), (VKColor{0, 0, 0, 0.66}));
}

namespace {

class UpdateToastRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The manual dispatcher goes in before the toast is touched, so the toast's timer runs on
        // virtual time and moves only with advance().
        dispatcher = qmtest::ManualDispatcher::install();
        VKUpdateToast::shared().resetForTesting();
    }
    void TearDown() override { VKUpdateToast::shared().resetForTesting(); }

    bool begin() {
        // The closure captures the fixture, while the toast is one shared object that outlives it.
        // The reset in TearDown keeps a toast still showing from calling into a destroyed test.
        return VKUpdateToast::shared().begin([this] { ++takenDown; });
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    int takenDown = 0;
};

} // namespace

TEST_F(UpdateToastRuleTest, GoesAfterFourSecondsAndDropsASecondShow) {
    VKUpdateToast &toast = VKUpdateToast::shared();
    ASSERT_TRUE(begin());
    EXPECT_FALSE(begin()) << "a second toast while one shows is dropped";
    // 3.9 s and then 0.2 s make 4.1 s, so the two checks sit on either side of the four-second
    // limit.
    dispatcher->advance(platform::seconds(3.9));
    EXPECT_TRUE(toast.showing());
    dispatcher->advance(platform::seconds(0.2));
    EXPECT_FALSE(toast.showing());
    EXPECT_EQ(takenDown, 1);
    EXPECT_TRUE(begin()) << "after it went a new one may show";
}

TEST_F(UpdateToastRuleTest, HoverHoldsItAndLeavingStartsAFreshFourSeconds) {
    VKUpdateToast &toast = VKUpdateToast::shared();
    ASSERT_TRUE(begin());
    // Three seconds are used up before the pointer arrives, leaving one. If leaving only resumed
    // the old timer, the toast would be gone long before the 3.9 s checked below.
    dispatcher->advance(platform::seconds(3));
    toast.hover(true);
    dispatcher->advance(platform::seconds(10));
    EXPECT_TRUE(toast.showing());
    toast.hover(false);
    dispatcher->advance(platform::seconds(3.9));
    EXPECT_TRUE(toast.showing()) << "leaving starts 4 s afresh, not the rest of the old ones";
    dispatcher->advance(platform::seconds(0.2));
    EXPECT_FALSE(toast.showing());
    EXPECT_EQ(takenDown, 1);
}

TEST_F(UpdateToastRuleTest, CloseRemovesItAtOnceAndCancelsTheTimer) {
    VKUpdateToast &toast = VKUpdateToast::shared();
    ASSERT_TRUE(begin());
    toast.dismiss();
    EXPECT_EQ(takenDown, 1);
    EXPECT_FALSE(toast.timerRunning());
    // The timer has to leave the dispatcher as well as the toast's own bookkeeping. The 5 s that
    // follow pass the old deadline and show that the take-down does not run twice.
    EXPECT_EQ(dispatcher->pendingTimers(), 0u);
    dispatcher->advance(platform::seconds(5));
    EXPECT_EQ(takenDown, 1);
    EXPECT_EQ(VKUpdateToast::text("Quillmar", "2.1"), "Quillmar updated to 2.1");
}
