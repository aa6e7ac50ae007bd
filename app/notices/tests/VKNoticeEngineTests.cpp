/*
 * Drives the notice engine from a post to the end of a card's life: queueing, presentation, dwell,
 * fades, mouse input and headless runs. show() either presents a card or leaves it waiting; when
 * the card up times out or is dismissed, its panel fades and the next waiting card follows. The
 * engine's state is static, time moves only when a test advances d, and a fake display records the
 * panels, hosted card views and announcements. Some queue tests call enqueue() directly and pass
 * in whether a card is showing, which lets them check the rules without a panel.
 */
#include "NoticeTestSupport.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <thread>

using noticetest::card;
using noticetest::FakeDisplay;
using noticetest::titles;
using platform::seconds;
using Strings = std::vector<std::string>;

class VKNoticeEngineTest : public noticetest::EngineTest {
protected:
    // Gives "-" when no card is up, so a failed comparison prints a readable value instead of
    // dereferencing an empty optional.
    std::string currentTitle() const { return VKNotice::current() ? VKNotice::current()->title : "-"; }
    // A card shows and has faded in.
    void showUp(const VKNoticeContent& c) {
        VKNotice::show(c);
        // Long enough for the fade-in to finish. These 0.2 s already count toward the card's
        // dwell, which the timing tests below allow for.
        d->advance(seconds(0.2));
    }
    VKNoticeContent sticky(const std::string& title) {
        VKNoticeContent c = card(title);
        // Stickiness comes from the negative tone here; the sticky field itself stays unset.
        c.tone = VKNoticeTone::negative;
        return c;
    }
};

TEST_F(VKNoticeEngineTest, ANewerCardWithTheIdOfAWaitingOneReplacesIt) {
    VKNotice::setCurrent(card("Other", "other"));
    // The second argument says whether a card is showing, and the result says whether the new card
    // was presented at once. False therefore means that it went into the queue.
    EXPECT_FALSE(VKNotice::enqueue(card("Old", "battery"), true));
    EXPECT_EQ(titles(VKNotice::waiting()), Strings{"Old"});
    // With nothing showing the new card is presented directly, yet the waiting one with its id
    // must still go, or the outdated card would appear later.
    EXPECT_TRUE(VKNotice::enqueue(card("New", "battery"), false));
    EXPECT_TRUE(VKNotice::waiting().empty()) << "Old left the queue";
    EXPECT_EQ(VKNotice::lastPresented()->title, "New");

    // With a card showing, the newer one goes to the back, not Old's place.
    VKNotice::setCurrent(card("Other", "other"));
    // Old stands ahead of Mid, so a replacement that took over its place would give New, Mid
    // instead of the order expected below.
    VKNotice::setWaiting({card("Old", "battery"), card("Mid")});
    EXPECT_FALSE(VKNotice::enqueue(card("New", "battery"), true));
    EXPECT_EQ(titles(VKNotice::waiting()), (Strings{"Mid", "New"}));
}

TEST_F(VKNoticeEngineTest, QueueRules) {
    struct Case {
        const char* what;
        std::optional<std::string> currentId;
        std::optional<std::string> postedId;
        bool showing;
        bool presented;
        size_t waiting;
    } cases[] = {
        {"different id waits", std::string("a"), std::string("b"), true, false, 1},
        {"same id as the card up replaces it", std::string("a"), std::string("a"), true, true, 0},
        {"no id waits while one shows", std::string("a"), std::nullopt, true, false, 1},
        {"nothing showing: at once", std::nullopt, std::nullopt, false, true, 0},
        {"no ids never match", std::nullopt, std::nullopt, true, false, 1},
    };
    for (const Case& k : cases) {
        // enqueue() changes both the current card and the queue, so each row sets them afresh.
        VKNotice::setCurrent(card("Up", k.currentId));
        VKNotice::setWaiting({});
        EXPECT_EQ(VKNotice::enqueue(card("Posted", k.postedId), k.showing), k.presented) << k.what;
        EXPECT_EQ(VKNotice::waiting().size(), k.waiting) << k.what;
        EXPECT_EQ(currentTitle(), k.presented ? "Posted" : "Up") << k.what;
    }
}

TEST_F(VKNoticeEngineTest, TheQueueDropsItsOldestNonStickyCardPastFour) {
    VKNotice::setCurrent(card("Up"));
    // The fifth card takes the queue past its limit of four, and the oldest, "1", is dropped.
    for (const char* t : {"1", "2", "3", "4", "5"}) VKNotice::enqueue(card(t), true);
    EXPECT_EQ(titles(VKNotice::waiting()), (Strings{"2", "3", "4", "5"}));

    // The plain card goes although two sticky ones are older: age decides only among cards that
    // are not sticky.
    VKNotice::setWaiting({sticky("s1"), sticky("s2"), card("plain"), sticky("s3")});
    VKNotice::enqueue(card("new"), true);
    EXPECT_EQ(titles(VKNotice::waiting()), (Strings{"s1", "s2", "s3", "new"}));

    // Four sticky cards fill the queue, so the plain newcomer is the one card that may be dropped,
    // and it is lost without having been shown.
    VKNotice::setWaiting({sticky("s1"), sticky("s2"), sticky("s3"), sticky("s4")});
    VKNotice::enqueue(card("plain"), true);
    EXPECT_EQ(titles(VKNotice::waiting()), (Strings{"s1", "s2", "s3", "s4"})) << "the newcomer itself goes";
    VKNotice::enqueue(sticky("s5"), true);
    EXPECT_EQ(VKNotice::waiting().size(), 5u) << "sticky cards may exceed the limit";
}

TEST_F(VKNoticeEngineTest, WithdrawAnswers) {
    VKNotice::setCurrent(card("A", "need.a"));
    VKNotice::setWaiting({card("B", "need.b"), card("C"), card("B2", "need.b")});
    // Removes all the waiting cards with the id, B and B2 alike, and leaves the card up alone.
    EXPECT_TRUE(VKNotice::withdraw("need.b"));
    EXPECT_EQ(titles(VKNotice::waiting()), Strings{"C"});
    EXPECT_EQ(currentTitle(), "A");

    // An id that matches nothing returns false and changes neither the current card nor the queue.
    EXPECT_FALSE(VKNotice::withdraw("need.other"));
    EXPECT_EQ(VKNotice::current(), card("A", "need.a"));
    EXPECT_EQ(titles(VKNotice::waiting()), Strings{"C"});

    EXPECT_TRUE(VKNotice::withdraw("need.a"));
    // The slot is empty as soon as withdraw() returns; the waiting C has not stepped in yet.
    EXPECT_FALSE(VKNotice::current().has_value());
}

TEST_F(VKNoticeEngineTest, PresentationPutsTheCardOnScreen) {
    display->dark = true;
    bool askedDark = false;
    // Replaces the theme hook to record which appearance the engine asks for; it should pass on
    // the display's dark flag.
    VKNotice::theme = [&](bool dark) {
        askedDark = dark;
        return VKNoticeTheme::system();
    };
    VKNoticeContent c = card("Exported", "export");
    c.body = "Three pages went to the Desktop.";
    VKNotice::show(c);
    VKNoticePanel* panel = VKNotice::panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    // Coordinates are counted from the bottom left, so the card's right edge is at 1112 + 344 =
    // 1456 and its top at 823 + 86 = 909.
    EXPECT_EQ(panel->frame(), (VKRect{1112, 823, 344, 86}));
    EXPECT_DOUBLE_EQ(panel->alpha(), 0) << "a panel coming up fades in";
    d->advance(seconds(0.2));
    EXPECT_DOUBLE_EQ(panel->alpha(), 1);
    EXPECT_TRUE(askedDark);
    EXPECT_EQ(panel->settings.level, 25);
    EXPECT_TRUE(panel->settings.nonActivating);
    EXPECT_FALSE(panel->settings.hidesOnDeactivate);
    ASSERT_EQ(display->hosted.size(), 1u);
    EXPECT_EQ(display->hosted[0].width, 344);
    EXPECT_FALSE(display->hosted[0].still);
    // The announcement joins title and body into one text, with a period after the title.
    EXPECT_EQ(display->announced, Strings{"Exported. Three pages went to the Desktop."});

    // A second card with the same id replaces it in the same panel, which
    // keeps its alpha.
    VKNotice::show(card("Exported again", "export"));
    // One panel serves both cards, which is why the pointer taken above is still good here.
    EXPECT_EQ(display->panelsMade, 1);
    EXPECT_EQ(currentTitle(), "Exported again");
    EXPECT_DOUBLE_EQ(panel->alpha(), 1);
    EXPECT_TRUE(VKNotice::waiting().empty());
}

TEST_F(VKNoticeEngineTest, DwellIsSixAndAHalfSecondsPlusOneTick) {
    showUp(card("Default"));
    // showUp() has used 0.2 s already, so this brings the card to 6.5 s exactly.
    d->advance(seconds(6.5 - 0.2));
    EXPECT_EQ(currentTitle(), "Default") << "at 6.5 s the card is still up";
    d->advance(seconds(0.1));
    EXPECT_FALSE(VKNotice::current()) << "gone at the first tick after 6.5 s";
}

TEST_F(VKNoticeEngineTest, DwellRules) {
    // A goneAfter of -1 marks a card that should not time out; those rows are watched for 600 s.
    // The last row shows that stickiness beats an explicit dwell of 0.5 s.
    struct Case {
        const char* what;
        VKNoticeTone tone;
        std::optional<bool> sticky;
        std::optional<double> dwell;
        double upAfter;   // still up after this many seconds
        double goneAfter; // gone after this many
    } cases[] = {
        {"dwell 0 goes at the first tick", VKNoticeTone::neutral, std::nullopt, 0.0, 0.1, 0.2},
        {"explicit dwell", VKNoticeTone::positive, std::nullopt, 2.0, 1.9, 2.2},
        {"negative, sticky false", VKNoticeTone::negative, false, std::nullopt, 6.4, 6.7},
        {"negative is sticky", VKNoticeTone::negative, std::nullopt, std::nullopt, 600, -1},
        {"sticky positive", VKNoticeTone::positive, true, 0.5, 600, -1},
    };
    for (const Case& k : cases) {
        // Each row starts from a reset engine, so the arguments and the display have to be set
        // again before show().
        VKNotice::resetForTesting();
        VKNotice::setArguments({"quillmar"});
        VKNotice::setDisplay(display);
        VKNoticeContent c = card(k.what);
        c.tone = k.tone;
        c.sticky = k.sticky;
        c.dwell = k.dwell;
        VKNotice::show(c);
        d->advance(seconds(k.upAfter));
        EXPECT_TRUE(VKNotice::current()) << k.what;
        if (k.goneAfter >= 0) {
            // advance() is relative, so only the difference is added: the explicit dwell of 2 s is
            // checked at 1.9 s and again 0.3 s later, at 2.2 s.
            d->advance(seconds(k.goneAfter - k.upAfter));
            EXPECT_FALSE(VKNotice::current()) << k.what;
        }
    }
}

TEST_F(VKNoticeEngineTest, HoverHoldsTheCard) {
    showUp(card("Hover"));
    // The clock the engine gave to the hosted card view. Pausing it is how a hovering pointer
    // holds the card.
    auto clock = display->hosted.back().clock;
    d->advance(seconds(2));
    clock->pause();
    d->advance(seconds(30));
    EXPECT_EQ(currentTitle(), "Hover");
    clock->resume();
    // Running time is now 0.2 + 2 + 4.2 = 6.4 s, just short of the dwell; the 30 s under the
    // pointer do not count. The next 0.4 s take it to 6.8 s.
    d->advance(seconds(4.2));
    EXPECT_EQ(currentTitle(), "Hover");
    d->advance(seconds(0.4));
    EXPECT_FALSE(VKNotice::current());
}

TEST_F(VKNoticeEngineTest, FadeOutThenTheNextWaitingCard) {
    showUp(card("First"));
    VKNotice::show(card("Second"));
    VKNotice::show(card("Third"));
    EXPECT_EQ(titles(VKNotice::waiting()), (Strings{"Second", "Third"}));
    VKNotice::dismiss();
    // dismiss() clears the current card at once, but the panel stays visible until its fade ends,
    // and only then does the next card come up.
    EXPECT_FALSE(VKNotice::current());
    EXPECT_TRUE(VKNotice::panel()->isVisible()) << "still fading";
    d->advance(seconds(0.3));
    EXPECT_EQ(currentTitle(), "Second");
    EXPECT_EQ(titles(VKNotice::waiting()), Strings{"Third"});
}

TEST_F(VKNoticeEngineTest, APostDuringTheFadeOutIsPresentedAtOnce) {
    showUp(card("First"));
    VKNotice::show(card("Waiting"));
    VKNotice::dismiss();
    // Stops part way through the fade-out, when no card is current but the panel is still on
    // screen.
    d->advance(seconds(0.1));
    VKNotice::show(card("Late"));
    EXPECT_EQ(currentTitle(), "Late");
    // Runs past the moment when the interrupted fade would have ended. Acting on that old
    // completion would hide the panel or bring up the waiting card over the new one.
    d->advance(seconds(0.5));
    EXPECT_EQ(currentTitle(), "Late") << "the stale fade completion changed nothing";
    EXPECT_TRUE(VKNotice::panel()->isVisible());
    EXPECT_DOUBLE_EQ(VKNotice::panel()->alpha(), 1);
    EXPECT_EQ(titles(VKNotice::waiting()), Strings{"Waiting"});
    // Together with the 0.5 s above this makes 7.5 s: enough for the late card's 6.5 s and its
    // fade, but too short for the waiting card to time out as well.
    d->advance(seconds(7));
    EXPECT_EQ(currentTitle(), "Waiting") << "the waiting card follows the late one";
}

TEST_F(VKNoticeEngineTest, HitTest) {
    // Frames are measured from the card's top left. The open button spans x 230 to 328 and y 96 to
    // 122, so x = 328 is already outside it while x = 230 is inside.
    VKNoticeButtonFrames frames{{"open", {230, 96, 98, 26}}, {"dismiss", {150, 96, 74, 26}}};
    struct Case {
        VKNoticePoint p;
        std::optional<std::string> id;
    } cases[] = {
        {{260, 108}, "open"}, {{170, 108}, "dismiss"}, {{60, 30}, std::nullopt},
        {{230, 96}, "open"},           // minimum edges inclusive
        {{328, 108}, std::nullopt},    // maximum edge exclusive
        {{229.5, 100}, std::nullopt},
    };
    for (const Case& k : cases) EXPECT_EQ(VKNotice::hit(k.p, frames), k.id) << k.p.x << "," << k.p.y;
    EXPECT_FALSE(VKNotice::hit({260, 108}, {}));
    // The point (20, 20) lies in both frames. The answer follows the order of the ids, not the
    // order in which the frames are listed.
    VKNoticeButtonFrames overlap{{"b", {0, 0, 50, 50}}, {"a", {10, 10, 50, 50}}};
    EXPECT_EQ(VKNotice::hit({20, 20}, overlap), "a") << "ascending ids decide";
}

TEST_F(VKNoticeEngineTest, ClicksOnThePanelReachTheHost) {
    std::vector<std::string> events;
    VKNotice::onAction = [&](const VKNoticeContent& c, const std::string& id) { events.push_back(c.title + ":" + id); };
    VKNotice::onClick = [&](const VKNoticeContent& c) { events.push_back(c.title + ":click"); };
    // The card's height matters because the engine has to turn a panel position counted from the
    // bottom into one counted from the top.
    display->cardSize = {344, 150};
    display->framesToReport = {{"open", {230, 96, 98, 26}}, {"dismiss", {150, 96, 74, 26}}};
    VKNoticeContent c = card("Share ready");
    c.actions = {VKNoticeAction("dismiss", "Dismiss"), VKNoticeAction("open", "Open", true)};
    showUp(c);
    VKNoticePanel& panel = *VKNotice::panel();
    VKRect f = panel.frame();
    using Type = VKNoticeMouseEvent::Type;
    // (260, 42) from the panel's bottom-left is (260, 108) on a 150-high card.
    panel.sendEvent({Type::leftDown, {f.x + 260, f.y + 42}});
    // The press counts when the button is released: 150 - 42 = 108 lies within the open button's y
    // range of 96 to 122.
    panel.sendEvent({Type::leftUp, {f.x + 260, f.y + 42}});
    EXPECT_EQ(events, Strings{"Share ready:open"});
    EXPECT_FALSE(VKNotice::current());

    // Lets the fade-out finish, so the same card starts afresh in the panel that the reference
    // still names.
    d->advance(seconds(0.5));
    showUp(c);
    panel.sendEvent({Type::leftDown, {f.x + 60, f.y + 120}});
    // This is 150 - 120 = 30 from the top, above both buttons, so it is reported as a click on the
    // card and not as an action.
    panel.sendEvent({Type::leftUp, {f.x + 60, f.y + 120}});
    EXPECT_EQ(events.back(), "Share ready:click");

    // A card without buttons: a click only takes it away when no handler is set.
    VKNotice::onClick = nullptr;
    d->advance(seconds(0.5));
    showUp(card("Plain"));
    panel.sendEvent({Type::leftDown, {f.x + 60, f.y + 20}});
    panel.sendEvent({Type::leftUp, {f.x + 60, f.y + 20}});
    EXPECT_FALSE(VKNotice::current());
    // Still the two events from before: with onClick empty, the last click removed the card
    // without telling anyone.
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(VKNoticeEngineTest, TheCardViewsHandlersDismissToo) {
    std::string chosen;
    VKNotice::onAction = [&](const VKNoticeContent&, const std::string& id) { chosen = id; };
    VKNoticeContent c = card("Buttons", "same");
    c.actions = {VKNoticeAction("open", "Open")};
    display->framesToReport = {{"open", {230, 96, 98, 26}}};
    showUp(c);
    EXPECT_EQ(VKNotice::buttonFrames(), display->framesToReport);
    // Calls the handler the engine gave to the card view, with no mouse event or hit test
    // involved. It has to report the choice and dismiss the card just as a click on the panel
    // does.
    display->hosted.back().onAction("open");
    EXPECT_EQ(chosen, "open");
    EXPECT_FALSE(VKNotice::current());

    // A replaced card reporting late does not overwrite the new card's frames.
    d->advance(seconds(0.5));
    showUp(c);
    // Copied before the replacement is shown, because back() then refers to the new card's entry.
    auto stale = display->hosted.back().onFrames;
    showUp(card("No buttons", "same"));
    EXPECT_EQ(currentTitle(), "No buttons");
    stale({{"open", {0, 0, 1, 1}}});
    // Accepting the late report would leave an invisible button on a card that has none, and
    // clicks there would trigger it.
    EXPECT_TRUE(VKNotice::buttonFrames().empty());
}

TEST_F(VKNoticeEngineTest, DraggingACardSettlesIt) {
    showUp(card("Drag me", "drag"));
    VKNoticePanel& panel = *VKNotice::panel();
    using Type = VKNoticeMouseEvent::Type;
    panel.sendEvent({Type::leftDown, {1200, 850}});
    // The pointer moves by (-900, -750), which takes the panel from (1112, 823) to (212, 73), the
    // frame checked at the end.
    panel.sendEvent({Type::leftDragged, {300, 100}});
    // A new card while the pointer still drags stays under the pointer.
    VKRect during = panel.frame();
    VKNotice::show(card("Replacement", "drag"));
    EXPECT_EQ(currentTitle(), "Replacement");
    // Presenting a card normally places the panel; during a drag that has to wait, or the card
    // would jump away from the pointer.
    EXPECT_EQ(panel.frame(), during);
    panel.sendEvent({Type::leftUp, {300, 100}});
    d->advance(seconds(0.3));
    // On release the panel moves to the bottom-left corner, 8 from each edge, and the spot is
    // stored by name.
    EXPECT_EQ(panel.frame(), (VKRect{8, 8, 344, 86}));
    EXPECT_EQ((*store->get("VKNotice.placement"))["spot"], "bottomLeft");
    EXPECT_EQ(during, (VKRect{212, 73, 344, 86}));
}

TEST_F(VKNoticeEngineTest, HeadlessRunsKeepBookkeepingOnly) {
    // An option counts by its form, not by containing a word: "doc-shot.pdf" has no leading
    // dashes, and a path with "--selftest" in the middle does not start with it. Both leave the
    // engine showing cards.
    struct Case {
        std::vector<std::string> args;
        bool headless;
    } cases[] = {
        {{"quillmar"}, false},
        {{"quillmar", "--selftest-notice"}, true},
        {{"quillmar", "--render-cards"}, true},
        {{"quillmar", "--notice-shot", "/tmp/x"}, true},
        {{"quillmar", "--welcome-shot=/tmp/a.png"}, true},
        {{"quillmar", "--shots"}, true},
        {{"quillmar", "--open", "doc-shot.pdf"}, false},
        {{"/opt/--selftest/quillmar"}, false},
        {{"--selftest-bin"}, true}, // the program path counts too
    };
    for (const Case& k : cases) {
        VKNotice::setArguments(k.args);
        EXPECT_EQ(VKNotice::isHeadless(), k.headless) << k.args.back();
    }

    VKNotice::setArguments({"quillmar", "--selftest-notice"});
    VKNotice::setWaiting({card("W")});
    // A headless show() records the card as last shown, but makes no panel and leaves the waiting
    // list as it was.
    VKNotice::show(card("Quiet"));
    EXPECT_EQ(VKNotice::lastShown()->title, "Quiet");
    EXPECT_FALSE(VKNotice::panel());
    EXPECT_EQ(display->panelsMade, 0);
    EXPECT_EQ(titles(VKNotice::waiting()), Strings{"W"});

    // Without an application object the same holds.
    VKNotice::setArguments({"quillmar"});
    VKNotice::setDisplay(nullptr);
    VKNotice::show(card("No app"));
    EXPECT_EQ(VKNotice::lastShown()->title, "No app");
    EXPECT_FALSE(VKNotice::panel());
    // The queue rules need neither a panel nor a display, so enqueue() still makes the card
    // current.
    EXPECT_TRUE(VKNotice::enqueue(card("Bookkept"), false));
    EXPECT_EQ(currentTitle(), "Bookkept");
}

TEST_F(VKNoticeEngineTest, PostsFromOtherThreadsArriveInOrderOnTheMainQueue) {
    std::thread worker([] {
        VKNotice::post(card("one"));
        VKNotice::post(card("two"));
    });
    // Both posts have returned by now, so the empty record below shows that they were only queued
    // and not run on the worker.
    worker.join();
    EXPECT_FALSE(VKNotice::lastShown()) << "nothing runs off the main queue";
    d->runUntilIdle();
    // lastShown() names the latest card handed to the engine, not the one on screen. The cards
    // have no ids, so the second waits behind the first instead of replacing it.
    EXPECT_EQ(VKNotice::lastShown()->title, "two");
    EXPECT_EQ(currentTitle(), "one");
    EXPECT_EQ(titles(VKNotice::waiting()), Strings{"two"});
}
