// The score card in a real reader page of a delegate wired as the application
// wires it: five uploads of shared links (the page's "share.uploaded" counts)
// bring the card; a score, a note and Send reach the loopback feedback host as
// a praise report; Escape dismisses it; the page keeps the keyboard focus.
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackContact.h"
#include "app/feedback/FeedbackDelivery.h"
#include "app/feedback/FeedbackOutbox.h"
#include "app/review/core/QmrScoreAsk.h"
#include "app/shell/tests/ReviewVerbsWebTest.h"
#include "app/support/Stats.h"
#include "platform/Defaults.h"
#include "platform/testing/FakeHttpService.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

using nlohmann::json;

namespace {

constexpr const char *kCard = "#qmrScoreAsk";

long long statCount(const std::string &id) {
    for (const auto &row : Stats::snapshot())
        if (row.id == id)
            return row.count;
    return 0;
}

} // namespace

class ScoreAskCard : public ReviewVerbsWeb {
protected:
    void SetUp() override {
        ReviewVerbsWeb::SetUp();
        if (IsSkipped())
            return;
        wired = true;
        fakeApp.active = true;
        auto &store = platform::Defaults::standard();
        for (const char *key : {QmrScoreAsk::winsKey, QmrScoreAsk::askedAtKey,
                                QmrScoreAsk::timesKey, QmrScoreAsk::answeredKey})
            store.remove(key);
        // The feedback host on loopback, answering every report.
        FeedbackOutbox::setDirectory(qmtest::makeScratchDir("score-ask") / "FeedbackOutbox");
        ASSERT_TRUE(Feedback::setHostBaseForTests(host.origin()));
        host.route("POST", "/report", [](const qmtest::FakeRequest &) {
            return qmtest::FakeReply::json(200, R"({"code":"QF-2001"})");
        });
        Feedback::appKey = std::string("quillmar");
        Feedback::ingestKey = std::string("0123456789abcdef0123456789abcdef01234567");
        Feedback::setContactEmail("reader@example.test");
    }
    void TearDown() override {
        if (wired) {
            QmrScoreAsk::resetForTests();
            host.stop();
            Feedback::setHostBaseForTests("");
            FeedbackOutbox::setDirectory({});
            Feedback::appKey = std::string();
            Feedback::ingestKey = std::string();
            Feedback::setContactEmail("");
        }
        ReviewVerbsWeb::TearDown();
    }

    // A reader of a one-page document, settled, with the keyboard focus in
    // its page; the element that has it is remembered as window.__focusBefore.
    void openReaderWithFocus() {
        const auto file = qmtest::PdfFixture::pages(1).write(qmtest::makeScratchDir("doc") / "Terms.pdf");
        ASSERT_TRUE(openDoc(file)) << "the reader did not show the document";
        awaitReaderRequests();
        ASSERT_TRUE(clickOn("#viewerContainer"));
        // On a busy machine the click's focus reaches the page a moment
        // later: the element is remembered once it has held for half a second.
        ASSERT_TRUE(qmtest::gtk::pumpUntil(
            [&] {
                evaluate("window.__focusBefore = document.activeElement, true");
                qmtest::gtk::pumpUntil([] { return false; }, 0.5);
                return focusUnmoved();
            },
            10))
            << "the page's focus did not settle after the click";
    }
    // The page counts `n` uploads of shared links, as its share flow does.
    void uploads(int n) {
        evaluate("for (let i = 0; i < " + std::to_string(n) +
                 "; i++) window.webkit.messageHandlers.quillmar.postMessage("
                 "{action: 'stat', id: 'share.uploaded'}); true");
    }
    bool cardShown() {
        return qmtest::gtk::pumpUntil(
            [&] { return evaluate(std::string("!!document.querySelector('") + kCard + "')") == true; }, 10);
    }
    bool focusUnmoved() {
        return evaluate("document.activeElement === window.__focusBefore") == true;
    }

    qmtest::FakeHttpService host;
    bool wired = false;
};

TEST_F(ScoreAskCard, FiveUploadsBringTheCardAndAScoreWithANoteGoesOutAsPraise) {
    openReaderWithFocus();
    const long long shownBefore = statCount("score_ask.shown");
    uploads(4);
    qmtest::gtk::pumpUntil([] { return false; }, 1);
    EXPECT_EQ(evaluate(std::string("!!document.querySelector('") + kCard + "')"), false)
        << "four uploads are not enough";
    uploads(1);
    ASSERT_TRUE(cardShown()) << "the fifth upload brought no card";
    EXPECT_EQ(statCount("score_ask.shown"), shownBefore + 1);
    EXPECT_EQ(evaluate(std::string("document.querySelector('") + kCard + "').getAttribute('role')"),
              "dialog");
    EXPECT_EQ(evaluate(std::string("document.querySelector('") + kCard + "').getAttribute('aria-label')"),
              "Quillmar feedback");
    EXPECT_TRUE(focusUnmoved()) << "the card took the keyboard focus";
    // The reader's default-application offer stays uncovered, so its buttons
    // can still be clicked.
    EXPECT_EQ(evaluate("(function(){var o=document.getElementById('defaultOffer'),"
                       "c=document.querySelector('#qmrScoreAsk');if(!o||o.hidden)return 'no offer';"
                       "var a=o.getBoundingClientRect(),b=c.getBoundingClientRect();"
                       "return a.left<b.right&&a.right>b.left&&a.top<b.bottom&&a.bottom>b.top?"
                       "'covered':'clear'})()"),
              "clear");
    EXPECT_NE(qmtest::readerLogText().find("score ask: shown after share win 5"), std::string::npos);
    snapshotBothThemes("score-ask-card");

    // A click on 9 marks it alone and opens the note; the page keeps the keyboard.
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#qmrScoreAsk button[data-n='9']",
                                   "document.querySelector(\"#qmrScoreAsk button[data-n='9']\")"
                                   ".getAttribute('aria-pressed')",
                                   "true"));
    EXPECT_EQ(evaluate("[...document.querySelectorAll('#qmrScoreAsk [aria-pressed=true]')].length"), 1);
    EXPECT_TRUE(focusUnmoved()) << "a score button took the keyboard focus";
    EXPECT_EQ(evaluate("document.querySelector('#qmrScoreAsk input').placeholder"),
              "What do you like most? (optional)");
    EXPECT_EQ(evaluate("document.querySelector('#qmrScoreAsk .idea').hidden"), true)
        << "Share an Idea is for scores up to 6";

    ASSERT_TRUE(qmtest::typeIntoField(*wc, "#qmrScoreAsk input", "Fast search"));
    snapshotBothThemes("score-ask-card-note");
    ASSERT_TRUE(clickOn("#qmrScoreAsk .qsa-text .qsa-main"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return !host.requestsTo("/report").empty(); }, 15))
        << "no report reached the feedback host";
    auto reports = host.requestsTo("/report");
    ASSERT_EQ(reports.size(), 1u);
    json report = json::parse(reports[0].body, nullptr, false);
    EXPECT_EQ(report["intent"], "praise");
    EXPECT_EQ(report["message"], "Recommendation score: 9 of 10. Fast search");
    EXPECT_EQ(report["contact"], "reader@example.test");
    EXPECT_TRUE(platform::Defaults::standard().boolValue(QmrScoreAsk::answeredKey));
    EXPECT_EQ(evaluate("document.querySelector('#qmrScoreAsk .qsa-q').textContent"),
              "Thank you. We read every one.");
    snapshotBothThemes("score-ask-card-thanks");
    // Without a review page the thanks fade on their own, and nothing invites.
    EXPECT_TRUE(qmtest::gtk::pumpUntil(
        [&] { return evaluate(std::string("!!document.querySelector('") + kCard + "')") == false; }, 8));
    EXPECT_EQ(qmtest::readerLogText().find("Fast search"), std::string::npos) << "the note was logged";
}

TEST_F(ScoreAskCard, EscapeInTheCardDismissesIt) {
    openReaderWithFocus();
    platform::Defaults::standard().set(QmrScoreAsk::winsKey, 4);
    const long long dismissedBefore = statCount("score_ask.dismissed");
    uploads(1);
    ASSERT_TRUE(cardShown());
    EXPECT_TRUE(focusUnmoved());
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#qmrScoreAsk button[data-n='3']",
                                   "document.querySelector(\"#qmrScoreAsk button[data-n='3']\")"
                                   ".getAttribute('aria-pressed')",
                                   "true"));
    EXPECT_EQ(evaluate("document.querySelector('#qmrScoreAsk input').placeholder"),
              "What would make it a 10? (optional)");
    EXPECT_EQ(evaluate("document.querySelector('#qmrScoreAsk .idea').hidden"), false);
    // The person steps into the note, then thinks better of it.
    ASSERT_TRUE(clickOn("#qmrScoreAsk input"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [&] { return evaluate("document.activeElement === document.querySelector('#qmrScoreAsk input')") == true; },
        5));
    ASSERT_TRUE(qmtest::gtk::pressKey(XK_Escape));
    EXPECT_TRUE(qmtest::gtk::pumpUntil(
        [&] { return evaluate(std::string("!!document.querySelector('") + kCard + "')") == false; }, 5))
        << "Escape left the card up";
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return statCount("score_ask.dismissed") == dismissedBefore + 1; }, 5));
    EXPECT_FALSE(platform::Defaults::standard().get(QmrScoreAsk::answeredKey));
    EXPECT_TRUE(host.requestsTo("/report").empty());
}
