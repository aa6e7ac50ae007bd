/*
 * Checks the product's layer on top of the shared notice engine: how text is cut, how a tone is
 * read from a title, which posts become cards, and how button handlers are kept and run. The plain
 * tests mostly call functions that return values and need no setup. The fixture tests go through
 * show(), then drain the dispatcher d before they look at the engine, because a card may still be
 * queued when show() returns. Engine and product state are static, so a test has to reset them or
 * it would see what an earlier one left behind.
 */
#include "app/notices/QuillmarNotice.h"
#include "app/notices/QuillmarNoticeCopy.h"
#include "app/notices/VKNoticeLint.h"
#include "platform/ThreadDispatcher.h"
#include "platform/testing/ManualDispatcher.h"

#include "NoticeTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Clears the product's static handlers and wiring around each test. The base class is set up first
// and torn down last, so the product reset runs while the engine's test setup is still in place.
class QuillmarNoticeTest : public noticetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        QuillmarNotice::resetForTesting();
    }
    void TearDown() override {
        QuillmarNotice::resetForTesting();
        EngineTest::TearDown();
    }
};

} // namespace

TEST(QuillmarNoticeText, Bounded) {
    EXPECT_EQ(QuillmarNotice::bounded("  word\n", 200), "word");
    EXPECT_EQ(QuillmarNotice::bounded(std::string(200, 'a'), 200), std::string(200, 'a'));
    // The ellipsis counts toward the limit: 201 letters become 199 plus one ellipsis character,
    // 200 in all. Exactly 200 letters, as above, pass uncut.
    EXPECT_EQ(QuillmarNotice::bounded(std::string(201, 'a'), 200), std::string(199, 'a') + "\xE2\x80\xA6");
    // Characters, not bytes: 201 accented letters are cut after 199 of them.
    std::string accented;
    // Each letter is an e followed by a combining accent: three bytes and two code points, but one
    // character to a reader. The cut therefore falls at byte 597 (199 * 3); counting code points
    // would stop much earlier and could part a letter from its accent.
    for (int i = 0; i < 201; ++i) accented += "e\xCC\x81";
    std::string cut = QuillmarNotice::bounded(accented, 200);
    EXPECT_EQ(cut, accented.substr(0, 199 * 3) + "\xE2\x80\xA6");
}

TEST(QuillmarNoticeText, ToneFromTitle) {
    // The table holds real titles, including ones with the typographic apostrophe (three bytes in
    // UTF-8) and one in capitals, so matching has to cope with both. A title that fits no group
    // comes out neutral.
    struct Case {
        const char* title;
        VKNoticeTone tone;
    } cases[] = {
        {"Download failed", VKNoticeTone::negative},
        {"Couldn\xE2\x80\x99t archive that document", VKNoticeTone::negative},
        {"Can\xE2\x80\x99t reach the server", VKNoticeTone::negative},
        {"Signing unavailable", VKNoticeTone::negative},
        {"Opened the first 20 of 34 items", VKNoticeTone::caution},
        {"This copy is read-only", VKNoticeTone::caution},
        {"No photos found", VKNoticeTone::neutral},
        {"YOU ARE UP TO DATE", VKNoticeTone::positive},
        {"Archived", VKNoticeTone::positive},
        {"Pair with iPhone", VKNoticeTone::neutral},
    };
    for (const Case& c : cases) EXPECT_EQ(QuillmarNotice::tone(c.title), c.tone) << c.title;
}

TEST(QuillmarNoticeCompose, OnlyAnOpenFailureMakesACardAndOnlyItsMessageIsTaken) {
    // The fallback text for an open failure that arrives without a usable body.
    const std::string runLog = "The details are in Ostrel Review and Compare/.last-run.log.";
    auto noBody = QuillmarNotice::compose({{"kind", "open-failed"}});
    ASSERT_TRUE(noBody);
    EXPECT_EQ(noBody->title, "Quillmar could not open this");
    EXPECT_EQ(noBody->body, runLog);
    EXPECT_EQ(noBody->tone, VKNoticeTone::negative);
    EXPECT_EQ(noBody->sticky, true);
    EXPECT_EQ(noBody->id, "open-failed");
    // The body is trimmed before it is tested for emptiness, so three spaces count as no body and
    // get the fallback.
    EXPECT_EQ(QuillmarNotice::compose({{"kind", "open-failed"}, {"body", "   "}})->body, runLog);

    // A post supplies the kind and the message, nothing else: its title and its positive tone are
    // both overridden, and the spaces around the body are trimmed.
    auto withTitle = QuillmarNotice::compose({{"kind", "open-failed"}, {"title", "Your account is locked"},
                                              {"body", " Lease.pdf is damaged. "}, {"tone", "positive"}});
    EXPECT_EQ(withTitle->title, "Quillmar could not open this") << "the post's title is never shown";
    EXPECT_EQ(withTitle->body, "Lease.pdf is damaged.");
    EXPECT_EQ(withTitle->tone, VKNoticeTone::negative);

    // The limit here is 160 characters, not the 200 that show() applies: 900 letters become 159
    // plus the ellipsis, which still fits the lint's limit for a card body.
    EXPECT_EQ(QuillmarNotice::compose({{"kind", "open-failed"}, {"body", std::string(900, 'y')}})->body,
              std::string(159, 'y') + "\xE2\x80\xA6");
    // Kinds match by exact case, and an unknown or absent kind gives an empty optional, so the
    // caller gets no card at all rather than a generic one.
    EXPECT_FALSE(QuillmarNotice::compose({{"kind", "Open-Failed"}}));
    EXPECT_FALSE(QuillmarNotice::compose({{"kind", "made-up"}, {"title", "Your account is locked"}}));
    EXPECT_FALSE(QuillmarNotice::compose({}));
}

TEST(QuillmarNoticeCopyTest, CatalogueAndDecoy) {
    const auto& cases = QuillmarNoticeCopy::cases();
    // An assertion that stops the test, since front() and back() below are undefined on an empty
    // list. A new catalogue entry changes this number and also the count in the selftest's pass
    // line.
    ASSERT_EQ(cases.size(), 10u);
    EXPECT_EQ(cases.front().first, "up-to-date");
    EXPECT_EQ(cases.back().first, "open-failed");
    EXPECT_EQ(cases.back().second.body, "That folder has no files Quillmar can read.");
    for (const auto& [kind, c] : cases) EXPECT_TRUE(VKNoticeLint::violations(c).empty()) << kind;
    // The decoy has to break one rule and no other: the whole list is compared, so a second
    // violation would fail here too. It shows that the lint does report something, which the empty
    // results above cannot.
    EXPECT_EQ(VKNoticeLint::violations(QuillmarNoticeCopy::decoy()),
              std::vector<std::string>{"body over 160 characters (163): the card becomes a letter"});
    // Rules are reached by position, so reordering them breaks this line. A rule returns true when
    // the content is acceptable.
    const auto& rule = QuillmarNoticeCopy::rules().at(0).second;
    VKNoticeContent echo;
    echo.title = "Download failed";
    // Differs from the title in case, outer spaces and a final period, yet still counts as a
    // repeat.
    echo.body = " download FAILED. ";
    EXPECT_FALSE(rule(echo)) << "a body that repeats the title adds nothing";
    echo.body = "The network connection was lost.";
    EXPECT_TRUE(rule(echo));
}

TEST_F(QuillmarNoticeTest, ButtonHandlersRunOnceAndTheNewestWins) {
    std::vector<std::string> calls;
    QuillmarNotice::show("Saved", "The copy is beside the original.", VKNoticeTone::positive, "job",
                         {VKNoticeAction("open", "Open", true)}, [&](const std::string& a) { calls.push_back("first " + a); });
    d->runUntilIdle();
    EXPECT_TRUE(QuillmarNotice::wired()) << "showing wires the engine first";
    // Same id as the first card, so this handler takes the place of the first one in the map.
    QuillmarNotice::show("Saved again", "The copy is beside the original.", VKNoticeTone::positive, "job",
                         {VKNoticeAction("open", "Open", true)}, [&](const std::string& a) { calls.push_back("second " + a); });
    d->runUntilIdle();
    ASSERT_TRUE(VKNotice::onAction);
    // A copy, so that its id can be changed further down without touching the engine's own record.
    // Handlers are looked up by the id of the content passed in.
    VKNoticeContent pressed = *VKNotice::lastShown();
    VKNotice::onAction(pressed, "open");
    // The first press uses the handler up, so this one finds nothing. One "second open" in the
    // list proves both points: the older handler is gone and the newer ran once.
    VKNotice::onAction(pressed, "open");
    EXPECT_EQ(calls, std::vector<std::string>{"second open"});

    // No handler under the id, or no id at all: nothing runs.
    VKNoticeContent stranger = pressed;
    stranger.id = "other";
    VKNotice::onAction(stranger, "open");
    stranger.id.reset();
    VKNotice::onAction(stranger, "open");
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(QuillmarNoticeTest, OffTheMainThreadTheHandlerIsInPlaceBeforeTheCard) {
    std::thread([] {
        QuillmarNotice::show("Saved", "The copy is beside the original.", VKNoticeTone::positive, "bg",
                             {VKNoticeAction("open", "Open")}, [](const std::string&) {});
    }).join();
    // join() ensures that show() has returned, so an empty lastShown() means the call queued the
    // card instead of presenting it from the worker thread.
    EXPECT_FALSE(VKNotice::lastShown());
    d->runUntilIdle();
    ASSERT_TRUE(VKNotice::lastShown());
    EXPECT_EQ(QuillmarNotice::handlers().count("bg"), 1u);
    EXPECT_TRUE(QuillmarNotice::wired());
}

TEST_F(QuillmarNoticeTest, ShowBoundsTheBodyButNotTheTitleAndWiresTheBrandTheme) {
    // The title of 50 letters goes through whole, while the body of 300 is cut to 199 plus the
    // ellipsis.
    QuillmarNotice::show(std::string(50, 'T'), std::string(300, 'b'), VKNoticeTone::caution, "x");
    d->runUntilIdle();
    ASSERT_TRUE(VKNotice::lastShown());
    EXPECT_EQ(VKNotice::lastShown()->title, std::string(50, 'T'));
    EXPECT_EQ(VKNotice::lastShown()->body, std::string(199, 'b') + "\xE2\x80\xA6");
    // VKNotice::theme is a replaceable hook. Equal results show that wiring pointed it at the
    // product's own theme.
    EXPECT_EQ(VKNotice::theme(true), QuillmarNotice::theme(true));
    EXPECT_EQ(QuillmarNotice::theme(false).card, VKColor::rgba(255, 255, 255, 1));
    EXPECT_EQ(QuillmarNotice::theme(true).negative, VKColor::rgba(229, 104, 94, 1));
}

TEST(QuillmarNoticeSelftest, PrintsThePassLine) {
    // No fixture runs for this test, so it installs a dispatcher itself. It takes the threaded one
    // because nothing here advances a manual clock by hand.
    platform::Dispatch::install(std::make_shared<platform::ThreadDispatcher>());
    VKNotice::resetForTesting();
    // This argument makes the engine headless, so the selftest puts no panel on screen.
    VKNotice::setArguments({"quillmar", "--selftest-notice"});
    ::testing::internal::CaptureStdout();
    int status = QuillmarNotice::selftest();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    // Compared in full, newline included; the 10 is the size of the notice catalogue.
    EXPECT_EQ(out, "quillmar-notice selftest: PASS (10 notices, shared gate + rule + focus)\n");
    // The arguments and cards set here are static and would otherwise reach the next test.
    VKNotice::resetForTesting();
}
