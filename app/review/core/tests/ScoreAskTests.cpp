// The score ask: the rule, wins and showings over the defaults store, the
// card's messages (what is stored, counted, sent and opened) with the report
// arriving at the loopback feedback host, and the self-test's own checks on
// altered cards.
#include "app/review/core/QmrScoreAsk.h"
#include "app/feedback/FeedbackContact.h"
#include "app/feedback/tests/FeedbackHostTestUtil.h"
#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeWebView.h"

#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Days = std::chrono::duration<double, std::ratio<86400>>;

// Casts fractional days to the wall clock's own tick, so 30 becomes 2,592,000 seconds. The cast
// truncates, which is why the cases at the exact 90-day boundary subtract whole seconds instead of
// calling this.
platform::WallTime daysBefore(platform::WallTime t, double days) {
    return t - std::chrono::duration_cast<platform::WallTime::duration>(Days(days));
}

// Gives QmrScoreAsk a host built from fakes. A test records wins or hands over a card message, the
// dispatcher runs the queued work, and the results are read back from the store, the page's
// scripts, the stats list, the reader log and the loopback host.
class ScoreAskTest : public FeedbackHostTest {
protected:
    void SetUp() override {
        FeedbackHostTest::SetUp();
        // The standard defaults store outlives a single test, so wins, dates or flags left by an
        // earlier one would change when the card is due.
        for (const char *key : {QmrScoreAsk::winsKey, QmrScoreAsk::askedAtKey,
                                QmrScoreAsk::timesKey, QmrScoreAsk::answeredKey})
            store().remove(key);
        Feedback::setContactEmail("reader@example.test");
        app.active = true;
        QmrScoreAsk::Host h;
        h.application = [this] { return &app; };
        // Reads the member at call time, so a test can take the front reader away or put it back
        // by assigning page, without setting the host again.
        h.frontPage = [this] { return page; };
        // The opening goes into the same list as the statistics so that one comparison also checks
        // the order between them.
        h.openIdeaWindow = [this] { stats.push_back("(the idea window opened)"); };
        h.recordStat = [this](const std::string &id) { stats.push_back(id); };
        QmrScoreAsk::setHost(std::move(h));
        std::error_code ec;
        // The error_code form does not throw, and a file that is not there is fine. Starting
        // without a log lets tests compare its whole contents.
        fs::remove(logFile(), ec);
    }
    void TearDown() override {
        QmrScoreAsk::resetForTests();
        // The host's lambdas hold a raw this, so they must be replaced before the fixture is
        // destroyed.
        QmrScoreAsk::setHost({});
        Feedback::setContactEmail("");
        FeedbackHostTest::TearDown();
    }

    static platform::Defaults &store() { return platform::Defaults::standard(); }
    static fs::path logFile() { return platform::Paths::logsDir() / "reader.log"; }

    // The reader log's messages, without their time stamps.
    static std::vector<std::string> logMessages() {
        std::vector<std::string> lines;
        auto text = platform::FileIO::read(logFile());
        // An unreadable or absent log reads as empty text and gives an empty list, which is what
        // the tests for silence compare against.
        std::istringstream in(text.value_or(""));
        // The first 20 characters of a line are dropped as the stamp. A line of 20 or fewer
        // becomes an empty string instead of being skipped, so it still upsets an exact
        // comparison.
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.size() > 20 ? line.substr(20) : "");
        return lines;
    }

    // The dispatcher is drained once, after the loop, so win(3) records three wins back to back.
    // The word "share" comes back in the log line, as in "shown after share win 5".
    void win(int times = 1) {
        for (int i = 0; i < times; ++i)
            QmrScoreAsk::recordWin("share");
        dispatcher->runUntilIdle();
    }
    // Counts evaluated scripts that contain the guarded call with false. The text must match
    // exactly, so a change to how the card is called has to be made here too.
    int cardsShown() const {
        int n = 0;
        for (const auto &script : page->evaluatedScripts())
            n += script.find(";window.__qmrScoreAsk&&__qmrScoreAsk(false)") != std::string::npos;
        return n;
    }
    size_t reportsArrived() const { return host.requestsTo("/report").size(); }
    // The messages of the reports that reached the host.
    std::vector<json> reports() const {
        // Parsing is told not to throw: a body that is not JSON still takes a place in the list as
        // a discarded value, so the size stays equal to the number of requests.
        std::vector<json> out;
        for (const auto &r : host.requestsTo("/report"))
            out.push_back(json::parse(r.body, nullptr, false));
        return out;
    }
    // Drains the dispatcher after the message, so that the store, the statistics and an arriving
    // report can be checked straight away.
    void handle(const json &body) {
        QmrScoreAsk::handle(body);
        dispatcher->runUntilIdle();
    }

    qmtest::FakeApplication app;
    std::shared_ptr<qmtest::FakeWebView> page = std::make_shared<qmtest::FakeWebView>();
    // The statistics counted and the idea window's openings, in order.
    std::vector<std::string> stats;
};

TEST(ScoreAskRule, AsksAfterFiveWinsAtMostTwiceNinetyDaysApartAndNeverOnceAnswered) {
    const platform::WallTime now{std::chrono::seconds(1'800'000'000)};
    // Each refusal is isolated by making the other conditions pass: the answered row has 12 wins
    // and no showing, and the asked-twice row is 200 days old. The gap is inclusive, as 90 ×
    // 86,400 = 7,776,000 seconds is enough and 7,775,999 is not. A last showing in the future also
    // refuses.
    struct {
        const char *what;
        long long wins;
        std::optional<platform::WallTime> last;
        long long times;
        bool answered;
        bool want;
    } cases[] = {
        {"4 wins, never asked", 4, std::nullopt, 0, false, false},
        {"5 wins, never asked", 5, std::nullopt, 0, false, true},
        {"answered", 12, std::nullopt, 0, true, false},
        {"asked 30 days ago", 12, daysBefore(now, 30), 1, false, false},
        {"asked 91 days ago", 12, daysBefore(now, 91), 1, false, true},
        {"exactly 90 days ago", 12, now - std::chrono::seconds(7776000), 1, false, true},
        {"a second short of 90 days", 12, now - std::chrono::seconds(7775999), 1, false, false},
        {"asked twice already, 200 days ago", 12, daysBefore(now, 200), 2, false, false},
        {"last shown in the future", 12, now + std::chrono::hours(1), 1, false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QmrScoreAsk::shouldAsk(c.wins, c.last, c.times, c.answered, now), c.want)
            << c.what;
}

TEST_F(ScoreAskTest, TheFifthWinShowsTheCardInTheFrontReaderOnce) {
    win(4);
    EXPECT_EQ(cardsShown(), 0);
    EXPECT_FALSE(store().get(QmrScoreAsk::askedAtKey));
    win();
    EXPECT_EQ(cardsShown(), 1);
    EXPECT_EQ(store().intValue(QmrScoreAsk::winsKey), 5);
    EXPECT_EQ(store().intValue(QmrScoreAsk::timesKey), 1);
    EXPECT_DOUBLE_EQ(store().doubleValue(QmrScoreAsk::askedAtKey),
                     platform::secondsSince1970(dispatcher->manualClock().wallNow()));
    EXPECT_EQ(stats, std::vector<std::string>{"score_ask.shown"});
    EXPECT_EQ(logMessages(), std::vector<std::string>{"score ask: shown after share win 5"});
    // The card's own script runs before the call.
    ASSERT_FALSE(page->evaluatedScripts().empty());
    // rfind with position 0 can match only at the very start, so this is a starts-with test: the
    // card's source and the call that shows it travel in one script.
    EXPECT_EQ(page->evaluatedScripts().back().rfind(QmrScoreAsk::cardJS(), 0), 0u);

    // The cool-down: no second card the next day, one after 91 days, then never.
    win();
    EXPECT_EQ(cardsShown(), 1);
    // Moves the manual clock 91 days on, past the 90-day gap, so the next win may show the second
    // card.
    dispatcher->manualClock().setWall(dispatcher->manualClock().wallNow() + std::chrono::hours(24 * 91));
    win();
    EXPECT_EQ(cardsShown(), 2);
    // After 400 more days the gap no longer holds anything back; only the count of two showings
    // does.
    dispatcher->manualClock().setWall(dispatcher->manualClock().wallNow() + std::chrono::hours(24 * 400));
    win();
    EXPECT_EQ(cardsShown(), 2);
    EXPECT_EQ(store().intValue(QmrScoreAsk::timesKey), 2);
}

TEST_F(ScoreAskTest, AWinWithNoReviewWindowStoresTheWinOnly) {
    // Six wins are enough for the card, so the missing page is the one thing in the way. Neither
    // the date nor the count may be written then, or a card nobody saw would use up a showing and
    // start the cool-down.
    auto kept = page;
    page = nullptr;
    win(6);
    EXPECT_EQ(store().intValue(QmrScoreAsk::winsKey), 6);
    EXPECT_FALSE(store().get(QmrScoreAsk::askedAtKey));
    EXPECT_FALSE(store().get(QmrScoreAsk::timesKey));
    EXPECT_TRUE(stats.empty());
    EXPECT_TRUE(logMessages().empty());
    // The next win, with a reader in front, tries again.
    page = kept;
    win();
    EXPECT_EQ(cardsShown(), 1);
    EXPECT_EQ(logMessages(), std::vector<std::string>{"score ask: shown after share win 7"});
}

TEST_F(ScoreAskTest, AStoredDateThatIsNoDateCountsAsNeverShown) {
    // The stored 4 plus one win reaches 5, and a count of 1 leaves one showing. Only the date
    // could block the card, and text in its place must not.
    store().set(QmrScoreAsk::winsKey, 4);
    store().set(QmrScoreAsk::askedAtKey, "yesterday");
    store().set(QmrScoreAsk::timesKey, 1);
    win();
    EXPECT_EQ(cardsShown(), 1);
}

TEST_F(ScoreAskTest, WinsInTheBackgroundShowTheCardOnceOnActivation) {
    app.active = false;
    store().set(QmrScoreAsk::winsKey, 4);
    win(3);
    EXPECT_EQ(cardsShown(), 0);
    // Wins 5, 6 and 7 are all due while the app is inactive, yet they share one observer. One
    // observer per win could bring up several cards on activation.
    EXPECT_EQ(app.observerCount(platform::AppEvent::appBecameActive), 1u);
    EXPECT_FALSE(store().get(QmrScoreAsk::timesKey));

    // The flag is set before the event is posted, so code run by the event finds the app active.
    app.active = true;
    app.post(platform::AppEvent::appBecameActive);
    dispatcher->runUntilIdle();
    EXPECT_EQ(cardsShown(), 1);
    EXPECT_EQ(app.observerCount(platform::AppEvent::appBecameActive), 0u);
    // The log gives the total at the time of showing, 7, not the fifth win that first made the
    // card due.
    EXPECT_EQ(logMessages(), std::vector<std::string>{"score ask: shown after share win 7"});
    app.post(platform::AppEvent::appBecameActive);
    dispatcher->runUntilIdle();
    EXPECT_EQ(cardsShown(), 1);
}

TEST_F(ScoreAskTest, TheCardsMessagesStoreCountSendAndOpen) {
    const std::string note2500(2500, 'n');
    const std::string cutNote(2000, 'n');
    // A score counts if it is a whole number from 0 to 10, as a number or as text, with a plus
    // sign allowed. A refused score changes nothing: no flag, statistic, report or log line. A
    // note that is not text is dropped while its score is still sent. Unknown, missing or non-text
    // ops count as a dismissal, which does not set the answered flag.
    struct {
        const char *what;
        json body;
        bool answered;
        std::vector<std::string> stats;
        std::optional<std::string> report; // the report's message, or none sent
    } cases[] = {
        {"a score as text", {{"op", "answer"}, {"score", "7"}, {"note", ""}}, true,
         {"score_ask.answered"}, "Recommendation score: 7 of 10."},
        {"a score and a note, trimmed",
         {{"op", "answer"}, {"score", 9}, {"note", "  Fast search.\n"}}, true,
         {"score_ask.answered"}, "Recommendation score: 9 of 10. Fast search."},
        {"a note of blanks only", {{"op", "answer"}, {"score", 0}, {"note", " \n\t "}}, true,
         {"score_ask.answered"}, "Recommendation score: 0 of 10."},
        {"a signed score and a note cut to 2000",
         {{"op", "answer"}, {"score", "+10"}, {"note", note2500}}, true,
         {"score_ask.answered"}, "Recommendation score: 10 of 10. " + cutNote},
        {"a note that is no text", {{"op", "answer"}, {"score", 3}, {"note", 5}}, true,
         {"score_ask.answered"}, "Recommendation score: 3 of 10."},
        {"11", {{"op", "answer"}, {"score", 11}, {"note", "x"}}, false, {}, std::nullopt},
        {"-1", {{"op", "answer"}, {"score", "-1"}}, false, {}, std::nullopt},
        {"a word", {{"op", "answer"}, {"score", "seven"}}, false, {}, std::nullopt},
        {"a fraction", {{"op", "answer"}, {"score", "7.5"}}, false, {}, std::nullopt},
        {"no score", {{"op", "answer"}, {"note", "x"}}, false, {}, std::nullopt},
        {"an idea sends, then opens the window",
         {{"op", "idea"}, {"score", 4}, {"note", "Batch rename"}}, true,
         {"score_ask.answered", "score_ask.idea", "(the idea window opened)"},
         "Recommendation score: 4 of 10. Batch rename"},
        {"invited", {{"op", "invited"}}, false, {"score_ask.review_invited"}, std::nullopt},
        {"review without a review page", {{"op", "review"}}, false, {}, std::nullopt},
        {"dismiss", {{"op", "dismiss"}}, false, {"score_ask.dismissed"}, std::nullopt},
        {"an unknown op", {{"op", "launch"}}, false, {"score_ask.dismissed"}, std::nullopt},
        {"an op that is no text", {{"op", 3}}, false, {"score_ask.dismissed"}, std::nullopt},
        {"no op", {{"score", 8}}, false, {"score_ask.dismissed"}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Rows share one fixture, so the flag, list and log are cleared for each. The host's
        // requests pile up instead, hence the count taken before the message.
        store().remove(QmrScoreAsk::answeredKey);
        stats.clear();
        const size_t before = reportsArrived();
        std::error_code ec;
        fs::remove(logFile(), ec);

        handle(c.body);
        EXPECT_EQ(store().boolValue(QmrScoreAsk::answeredKey), c.answered);
        EXPECT_EQ(stats, c.stats);
        auto all = reports();
        if (c.report) {
            // This has to be an ASSERT, because back() on an empty list is undefined.
            ASSERT_EQ(all.size(), before + 1);
            EXPECT_EQ(all.back()["message"], *c.report);
            EXPECT_EQ(all.back()["intent"], "praise");
            EXPECT_EQ(all.back()["contact"], "reader@example.test");
            // Builds the score as the log prints it: "+10" goes through stoi and becomes "10",
            // while the number 9 dumps as "9". The row is const, so looking up an absent key would
            // be undefined; the rows that expect a report all carry a score.
            const std::string score = c.body["score"].is_string()
                                          ? std::to_string(std::stoi(c.body["score"].get<std::string>()))
                                          : c.body["score"].dump();
            EXPECT_EQ(logMessages(), std::vector<std::string>{"score ask: answered " + score + " of 10"});
        } else {
            EXPECT_EQ(all.size(), before);
            EXPECT_TRUE(logMessages().empty());
        }
    }
}

TEST_F(ScoreAskTest, TheNoteNeverReachesTheReaderLog) {
    handle({{"op", "answer"}, {"score", 8}, {"note", "my private remark"}});
    // Shows that the note was really handled and sent, so its absence from the log means
    // something.
    ASSERT_EQ(reports().size(), 1u);
    // Searches the raw file rather than the stripped messages, so the note would be found anywhere
    // in a line.
    auto text = platform::FileIO::read(logFile()).value_or("");
    EXPECT_NE(text.find("score ask: answered 8 of 10"), std::string::npos);
    EXPECT_EQ(text.find("private remark"), std::string::npos);
}

TEST_F(ScoreAskTest, ANoteIsCutOnACharacterNotInsideOne) {
    std::string note;
    for (int i = 0; i < 2100; ++i)
        note += "\xC3\xA9"; // é, two bytes each
    handle({{"op", "answer"}, {"score", 6}, {"note", note}});
    auto all = reports();
    ASSERT_EQ(all.size(), 1u);
    ASSERT_TRUE(all.back()["message"].is_string());
    // The limit counts characters, not bytes: 2,100 characters take 4,200 bytes, and the 2,000
    // kept take 4,000. A 2,000-byte limit would keep only 1,000 of them.
    EXPECT_EQ(all.back()["message"], "Recommendation score: 6 of 10. " + note.substr(0, 4000));
}

TEST(ScoreAskReviewPage, OnlyAnHttpsAddressWithAHostTurnsTheInvitationOn) {
    struct {
        std::string page;
        bool on;
    } cases[] = {
        {"https://reviews.example.com/quillmar", true},
        {"https://reviews.example.com", true},
        {"", false},
        {"http://reviews.example.com/quillmar", false},
        {"quillmar", false},
        {"https://", false},
        {"https:///path", false},
        {"https://user@:443/", false},
        {"HTTPS://reviews.example.com/", false},
        {"https://reviews example.com/", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QmrScoreAsk::reviewURL(c.page).has_value(), c.on) << c.page;
    // The built-in page yields no address, which is why the "review" message in the table above
    // has no effect.
    EXPECT_FALSE(QmrScoreAsk::reviewURL(QmrScoreAsk::reviewPage));
}

TEST(ScoreAskScripts, TheInvitationBlockAndTheScoreDetector) {
    // The block is the text strictly between the two marks, spaces included. A missing end mark,
    // or one that comes before the opening mark, gives an empty block.
    EXPECT_EQ(QmrScoreAsk::inviteJS("a /*invite*/ b() /*end invite*/ c"), " b() ");
    EXPECT_EQ(QmrScoreAsk::inviteJS("a /*invite*/ b()"), "");
    EXPECT_EQ(QmrScoreAsk::inviteJS("/*end invite*/ a /*invite*/ b()"), "");
    // Only score as a whole name counts as a read. A property after a dot, quoted text, a longer
    // name such as scores, and $score do not, since $ is part of a JavaScript name.
    struct {
        const char *text;
        bool reads;
    } uses[] = {
        {"if (score >= 9) invite();", true},
        {"score", true},
        {"post({n: score})", true},
        {"c.querySelector('.inv')", false},
        {"state.score", false},
        {"'score'", false},
        {"scores.length", false},
        {"$score", false},
        {"__qmrScoreAsk(true)", false},
    };
    for (const auto &u : uses)
        EXPECT_EQ(QmrScoreAsk::readsScore(u.text), u.reads) << u.text;
}

TEST(ScoreAskSelftest, TheShippedCardPasses) {
    const std::string card = QmrScoreAsk::cardJS();
    // Stops here if the resource did not load, so the message names the cause instead of a list of
    // self-test failures.
    ASSERT_FALSE(card.empty()) << "engine/reader-scoreask.js is not in the resources";
    EXPECT_EQ(QmrScoreAsk::selftestFailures(card), std::vector<std::string>{});
}

TEST(ScoreAskSelftest, AlteredCardsFailWithTheirLines) {
    const std::string card = QmrScoreAsk::cardJS();
    ASSERT_FALSE(card.empty());
    // Inserts the line just before the end mark, so it lands inside the invitation block. If the
    // mark were absent, insert would throw out_of_range.
    auto with = [&](const std::string &addition) {
        std::string altered = card;
        const std::string end = "/*end invite*/";
        altered.insert(altered.find(end), addition + "\n");
        return QmrScoreAsk::selftestFailures(altered);
    };
    // Replaces each occurrence and resumes after the new text, so a replacement is not scanned
    // again. If the searched text is no longer in the card, nothing changes and the expected
    // failure line does not appear, which fails the test.
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string altered = card;
        for (size_t at = altered.find(from); at != std::string::npos; at = altered.find(from, at + to.size()))
            altered.replace(at, from.size(), to);
        return QmrScoreAsk::selftestFailures(altered);
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(with("setTimeout(leave, 30000);"), Lines{"FAIL invite: the invitation has a timer again"});
    // The line is added inside the invitation, yet the failure is labelled card: the ban on moving
    // focus covers the whole script.
    EXPECT_EQ(with("write.focus();"), Lines{"FAIL card: it moves focus, so it would interrupt typing"});
    EXPECT_EQ(with("if (picked < 9) return;"), Lines{}) << "a name other than score is no use of it";
    EXPECT_EQ(with("const n = score;"),
              Lines{"FAIL invite: it reads the score, so it could treat people differently"});
    EXPECT_EQ(with("c.querySelector('[aria-pressed=true]');"),
              Lines{"FAIL invite: it looks at aria-pressed, another way to tell what was answered"});
    // The phrase is matched without regard to case: "Free Month" in the card is reported as "free
    // month".
    EXPECT_EQ(with("invText.title = 'Get a Free Month';"), Lines{"FAIL invite: it says \"free month\""});
    // Without its end mark the block reads as empty, so one edit also reports each piece required
    // inside it, in this order. The extra parentheses keep the macro from splitting the list at
    // its commas.
    EXPECT_EQ(replaced("/*end invite*/", ""),
              (Lines{"FAIL invite: the invitation block is missing from the card",
                     "FAIL invite: missing the invited count", "FAIL invite: missing the review message",
                     "FAIL invite: missing the words honest review",
                     "FAIL invite: missing one press opens one review page"}));
    EXPECT_EQ(replaced("25000", "20000"), Lines{"FAIL card: missing the 25-second self-dismiss"});
    EXPECT_EQ(replaced("prefers-reduced-motion", "prefers-color-scheme"), Lines{"FAIL card: missing reduced motion"});
    // Swapping finish() for leave() on the idea path alone is enough to fail, since both buttons
    // are held to the same ending.
    EXPECT_EQ(replaced("finish('Thank you for sharing an idea.')", "leave()"),
              Lines{"FAIL invite: Send and Share an Idea must both end in finish()"});
}

} // namespace
