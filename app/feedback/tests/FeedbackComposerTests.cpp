// The composer's form over the loopback feedback host: the texts each intent
// brings, the send steps and what the person sees of each outcome, the
// closing sentence of the thank-you, the copy flag and the accent parser.
#include "FeedbackHostTestUtil.h"

#include "app/feedback/FeedbackComposer.h"
#include "app/feedback/FeedbackContact.h"
#include "app/feedback/FeedbackHexColor.h"

using nlohmann::json;

namespace {

// Each test fills in a composer, sends, lets the dispatcher run until idle, and compares what the
// form shows with what the loopback host received. Contact address, product name and snapshot
// default are process-wide, so SetUp and TearDown set them around each test.
class FeedbackComposerTest : public FeedbackHostTest {
protected:
    void SetUp() override {
        FeedbackHostTest::SetUp();
        qmtest::resetTestHome();
        // An accepted report stores the contact, and tests here expect to start without one.
        platform::Defaults::standard().remove(std::string(Feedback::rememberedContactKey));
        Feedback::setContactEmail("");
        Feedback::setProductName("Quillmar");
        // Off, so that a screenshot goes out only where a test attaches it itself; TearDown sets
        // it to true again.
        Feedback::snapshotAttachedByDefault = false;
    }
    void TearDown() override {
        Feedback::setContactEmail("");
        Feedback::snapshotAttachedByDefault = true;
        FeedbackHostTest::TearDown();
    }

    // The change callback captures the fixture and counts notifications, so the composer must not
    // outlive the test.
    std::shared_ptr<FeedbackComposer> composer(FeedbackIntent intent = FeedbackIntent::bug,
                                               std::optional<std::string> shot = std::nullopt) {
        auto c = FeedbackComposer::make(intent, std::move(shot));
        c->setOnChange([this] { ++changes; });
        return c;
    }
    // send() returns before any answer is in; running the dispatcher until idle takes the form to
    // its final state.
    void sendAndWait(FeedbackComposer &c) {
        c.send();
        dispatcher->runUntilIdle();
    }
    // Gives a null value when no report arrived. A body that is not valid JSON yields a discarded
    // value instead of an exception, so the comparison in the test fails rather than the parser.
    json lastReport() const {
        auto reports = host.requestsTo("/report");
        return reports.empty() ? json() : json::parse(reports.back().body, nullptr, false);
    }

    int changes = 0;
};

TEST_F(FeedbackComposerTest, EachIntentBringsItsOwnTexts) {
    struct Case {
        FeedbackIntent intent;
        const char *contactPlaceholder;
        bool rewardLine;
        const char *hint;
        const char *thankYou;
    };
    const Case cases[] = {
        {FeedbackIntent::idea, "Email (for a reply, and your reward)", true,
         "Add a line about your idea, then Send.", "Your idea is in."},
        {FeedbackIntent::bug, "Email (for a reply, and your reward)", true,
         "Add a line about what went wrong, then Send.", "Your report is in."},
        {FeedbackIntent::praise, "Email (optional, if you'd like a reply)", false,
         "Add a line, then Send.", "Your feedback is in."},
    };
    // One composer goes through all three intents, so a text fixed at construction would show up
    // as soon as the intent changes.
    auto c = composer(FeedbackIntent::idea);
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(rawValue(k.intent)));
        // Switching follows at once, whichever card was selected before.
        c->setIntent(k.intent);
        EXPECT_EQ(FeedbackComposer::texts(c->intent()).contactPlaceholder, k.contactPlaceholder);
        // Praise earns no reward, so its row hides the reward line and its placeholder promises a
        // reply at most.
        EXPECT_EQ(c->rewardLineShown(), k.rewardLine);
        EXPECT_EQ(FeedbackComposer::texts(c->intent()).sendHint, k.hint);
        EXPECT_EQ(c->hintAccessibleLabel(), std::string("Send is unavailable. ") + k.hint);
        EXPECT_EQ(c->thankYouLine(), k.thankYou);
    }
    EXPECT_EQ(c->title(), "Make Quillmar better");
}

// Two different ideas of empty: any character, even a blank, hides the placeholder, while Send
// needs something other than blanks.
TEST_F(FeedbackComposerTest, BlanksHideThePlaceholderButDoNotEnableSend) {
    auto c = composer();
    EXPECT_TRUE(c->placeholderShown());
    EXPECT_FALSE(c->sendEnabled());
    c->setMessage(" \n\t ");
    EXPECT_FALSE(c->placeholderShown());
    EXPECT_FALSE(c->hasMessage());
    EXPECT_FALSE(c->sendEnabled());
    EXPECT_TRUE(c->hintShown());
    // Calls send() directly, past the disabled button, because the method has to refuse a blank
    // message by itself.
    c->send();
    dispatcher->runUntilIdle();
    EXPECT_TRUE(host.requestsTo("/report").empty()) << "nothing goes without a message";
    c->setMessage(" x ");
    EXPECT_TRUE(c->sendEnabled());
    EXPECT_FALSE(c->hintShown());
}

TEST_F(FeedbackComposerTest, ASentReportShowsItsCodeAndRemembersTheTrimmedContact) {
    auto c = composer(FeedbackIntent::bug);
    c->setMessage("  The sidebar hides my notes \n");
    c->setContact("  reader@example.test \n");
    // Sent without running the dispatcher, so the state in between can be seen: Send is disabled
    // while the report is under way, but the hint stays hidden because a message is there.
    c->send();
    EXPECT_TRUE(c->sending());
    EXPECT_FALSE(c->sendEnabled());
    EXPECT_FALSE(c->hintShown());
    dispatcher->runUntilIdle();
    EXPECT_FALSE(c->sending());
    EXPECT_EQ(c->code(), "QF-1234");
    EXPECT_EQ(c->errorText(), std::nullopt);
    EXPECT_EQ(c->screenshotNote(), std::nullopt);
    json report = lastReport();
    // Message and contact are trimmed before they leave. The contact is also remembered in its
    // trimmed form, not as it was typed.
    EXPECT_EQ(report["message"], "The sidebar hides my notes");
    EXPECT_EQ(report["contact"], "reader@example.test");
    EXPECT_EQ(report["intent"], "bug");
    EXPECT_EQ(platform::Defaults::standard().stringValue(std::string(Feedback::rememberedContactKey)),
              "reader@example.test");
    // Setting the fields may notify as well, so the check asks for more than one change and leaves
    // the exact number open.
    EXPECT_GT(changes, 1);
}

TEST_F(FeedbackComposerTest, RefusedAndFailedShowTheirLineAndASecondSendClearsIt) {
    struct Case {
        qmtest::FakeReply reply;
        std::string errorText;
    };
    // A refusal shows the service's own message unchanged, with its markup as plain characters. A
    // server error shows the form's fixed line, and nothing from the answer's body.
    const Case cases[] = {
        {qmtest::FakeReply::json(403, R"({"refusal":"x","message":"<b>Too many</b> reports"})"),
         "<b>Too many</b> reports"},
        {qmtest::FakeReply::json(500, R"({"error":"down"})"),
         "Couldn't send. Check your connection and try again. Your report is kept on this "
         "computer and goes out once the feedback service answers."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.errorText);
        // The row before ended with an accepted report, which remembered the contact; without this
        // the check for an empty value would fail.
        platform::Defaults::standard().remove(std::string(Feedback::rememberedContactKey));
        auto c = composer(FeedbackIntent::idea);
        c->setMessage("Dark mode for the library");
        c->setContact("reader@example.test");
        // The scripted answer is used up by the first report, so the second send gets the host's
        // usual acceptance.
        host.answerNextWith("/report", k.reply);
        sendAndWait(*c);
        EXPECT_EQ(c->errorText(), k.errorText);
        EXPECT_EQ(c->code(), std::nullopt);
        EXPECT_TRUE(c->sendEnabled()) << "the inputs stay for a second try";
        EXPECT_EQ(c->message(), "Dark mode for the library");
        EXPECT_EQ(platform::Defaults::standard().stringValue(
                      std::string(Feedback::rememberedContactKey)),
                  "")
            << "only an accepted report remembers the contact";
        // The next Send clears the line at once and then succeeds.
        c->send();
        // Checked before the dispatcher runs: the old line has to go with the click, not with the
        // next answer.
        EXPECT_EQ(c->errorText(), std::nullopt);
        dispatcher->runUntilIdle();
        EXPECT_EQ(c->code(), "QF-1234");
        EXPECT_EQ(lastReport()["message"], "Dark mode for the library");
        EXPECT_TRUE(outboxFiles().empty()) << "the first try's copy went with the second";
    }
}

TEST_F(FeedbackComposerTest, WithoutAServiceTheReportWaitsOnceAndTheLineSaysWhy) {
    Feedback::ingestKey = std::string();
    auto c = composer(FeedbackIntent::bug);
    c->setMessage("The sidebar hides my notes");
    sendAndWait(*c);
    const std::string notSetUp =
        "Not sent: this copy of Quillmar has no feedback service set up. Your report is kept on "
        "this computer and goes out when a copy with the service starts.";
    EXPECT_EQ(c->errorText(), notSetUp);
    EXPECT_TRUE(c->sendEnabled());
    // The same composer sends the same report again. The copy that is already waiting must stand
    // for both tries, or the service would later receive the report twice.
    sendAndWait(*c);
    EXPECT_EQ(c->errorText(), notSetUp);
    ASSERT_EQ(outboxFiles().size(), 1u) << "one report, one waiting copy, however often tried";
    EXPECT_EQ(json::parse(*platform::FileIO::read(outboxFiles().front()))["message"],
              "The sidebar hides my notes");
    // Without a service the attempt ends before any request, not just before the report.
    EXPECT_TRUE(host.requests().empty());

    // Gone with its window, the report still goes once a service answers.
    c.reset();
    Feedback::ingestKey = std::string(kIngestKey);
    auto next = composer(FeedbackIntent::idea);
    next->setMessage("Dark mode for the library");
    sendAndWait(*next);
    dispatcher->runUntilIdle();
    EXPECT_EQ(next->code(), "QF-1234");
    std::vector<std::string> messages;
    for (const auto &post : host.requestsTo("/report"))
        messages.push_back(json::parse(post.body)["message"]);
    // The order is part of the check: the new report is posted first, and the one that was waiting
    // follows after it.
    EXPECT_EQ(messages,
              (std::vector<std::string>{"Dark mode for the library", "The sidebar hides my notes"}));
    EXPECT_TRUE(outboxFiles().empty());
}

TEST_F(FeedbackComposerTest, TheSnapshotGoesOnlyWhenAttachedAndItsLossIsNoted) {
    // The picture is handled as plain bytes, so any text will do, and it can be compared with the
    // request's body as it is.
    const std::string shot = "not-really-a-picture";
    {
        auto none = composer(FeedbackIntent::bug);
        none->setMessage("No snapshot here");
        sendAndWait(*none);
        // Here a screenshot exists but is not attached; the result must match the case without
        // one: no upload, and an empty address in the report.
        auto off = composer(FeedbackIntent::bug, shot);
        EXPECT_FALSE(off->attachScreenshot()) << "follows snapshotAttachedByDefault";
        off->setMessage("Snapshot switched off");
        sendAndWait(*off);
        EXPECT_EQ(off->code(), "QF-1234");
        EXPECT_TRUE(host.requestsTo("/screenshot").empty());
        EXPECT_EQ(lastReport()["screenshot_url"], "");
    }
    {
        auto on = composer(FeedbackIntent::bug, shot);
        on->setAttachScreenshot(true);
        on->setMessage("With the snapshot");
        sendAndWait(*on);
        ASSERT_EQ(host.requestsTo("/screenshot").size(), 1u);
        EXPECT_EQ(host.requestsTo("/screenshot")[0].body, shot);
        // The report carries the address that the host gave for the upload, so the screenshot has
        // to be sent before the report.
        EXPECT_NE(lastReport()["screenshot_url"].get<std::string>().find("shot-1"), std::string::npos);
        EXPECT_EQ(on->screenshotNote(), std::nullopt);
    }
    {
        auto lost = composer(FeedbackIntent::bug, shot);
        lost->setAttachScreenshot(true);
        lost->setMessage("The upload will fail");
        // A failed upload must not hold back the report: it goes out with an empty address, still
        // gets its code, and the loss is told in a note instead of an error.
        host.answerNextWith("/screenshot", qmtest::FakeReply::json(400, "{}"));
        sendAndWait(*lost);
        EXPECT_EQ(lost->code(), "QF-1234");
        EXPECT_EQ(lost->screenshotNote(), "Screenshot didn't upload; your words were sent.");
        EXPECT_EQ(lastReport()["screenshot_url"], "");
    }
}

TEST_F(FeedbackComposerTest, TheClosingSentenceFollowsIntentAndContact) {
    // The test's own wording, so the table does not depend on the live rewards text.
    Feedback::Rewards::Copy copy;
    copy.confirm_bug = "If it's confirmed, credit lands at";
    copy.confirm_idea = "If we build it, credit lands at";
    struct Case {
        FeedbackIntent intent;
        const char *contact;
        const char *sentence;
    };
    // With a contact, bug and idea join the reward sentence, a blank, the trimmed address and a
    // full stop. A contact made of blanks counts as none. Praise has one sentence whatever the
    // contact is.
    const Case cases[] = {
        {FeedbackIntent::bug, "", "We triage every report. Hang onto the code above; it's your reference."},
        {FeedbackIntent::bug, " \n ", "We triage every report. Hang onto the code above; it's your reference."},
        {FeedbackIntent::bug, " me@example.test ", "If it's confirmed, credit lands at me@example.test."},
        {FeedbackIntent::idea, "", "We read every idea. Hang onto the code above; it's your reference."},
        {FeedbackIntent::idea, "me@example.test", "If we build it, credit lands at me@example.test."},
        {FeedbackIntent::praise, "", "It goes straight to the people who build Quillmar."},
        {FeedbackIntent::praise, "me@example.test", "It goes straight to the people who build Quillmar."},
    };
    for (const Case &k : cases)
        EXPECT_EQ(FeedbackComposer::whatHappensNext(k.intent, k.contact, copy, "Quillmar"), k.sentence)
            << rawValue(k.intent) << " [" << k.contact << "]";
    // The instance reads the live rewards copy and product name.
    auto c = composer(FeedbackIntent::bug);
    c->setContact("me@example.test");
    EXPECT_EQ(c->whatHappensNext(), Feedback::rewards().copy.confirm_bug + " me@example.test.");
}

TEST_F(FeedbackComposerTest, TheCopyCheckMarkEnds1Point8SecondsAfterTheFirstClick) {
    auto c = composer();
    c->codeCopied();
    EXPECT_TRUE(c->copiedCode());
    // The second click comes at 1.0 seconds and must not restart the wait: the mark is still there
    // at 1.79 and gone at 1.81. A restart would have kept it until 2.8.
    dispatcher->advance(platform::seconds(1.0));
    c->codeCopied();
    dispatcher->advance(platform::seconds(0.79));
    EXPECT_TRUE(c->copiedCode());
    dispatcher->advance(platform::seconds(0.02));
    EXPECT_FALSE(c->copiedCode());
    // Moves past 2.8 seconds as well, where a timer left over from the second click would act; the
    // mark must not come back.
    dispatcher->advance(platform::seconds(2));
    EXPECT_FALSE(c->copiedCode());
}

TEST_F(FeedbackComposerTest, TheHowItWorksAddressComesOnlyFromAnHttpsDeploymentSetting) {
    auto dir = qmtest::makeScratchDir("deployment");
    struct Case {
        std::optional<std::string> file;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {R"({"feedback_host":"feedback.example.test"})", std::nullopt},
        {R"({"feedback_rewards_page":"https://example.test/rewards"})", "https://example.test/rewards"},
        {R"({"feedback_rewards_page":"http://example.test/rewards"})", std::nullopt},
        {R"({"feedback_rewards_page":"https:///rewards"})", std::nullopt},
        {R"j({"feedback_rewards_page":"javascript:alert(1)"})j", std::nullopt},
        {R"({"feedback_rewards_page":7})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.file.value_or("(no file)"));
        // Removes the previous row's file, so the row without a file really has none.
        std::filesystem::remove(dir / "deployment.json");
        if (k.file) {
            ASSERT_TRUE(platform::FileIO::writeAtomic(dir / "deployment.json", *k.file).ok);
        }
        EXPECT_EQ(FeedbackComposer::howItWorksAddress(dir / "deployment.json"), k.address);
    }
}

TEST(FeedbackHexColorTest, ReadsTheBrandAccentAsATextScannerWould) {
    struct Case {
        const char *text;
        std::optional<VKColor> color;
    };
    // One leading # is dropped and exactly six characters must remain. They are then scanned as a
    // hexadecimal number that may start with blanks or 0x and stops at the first other character.
    // So "12zzzz" reads 0x12 and gives blue 18, and " 1A2B3" reads 0x01A2B3, which is 1, 162, 179.
    // With no digit at all there is no color.
    const Case cases[] = {
        {"#1A2B3C", VKColor::rgba(26, 43, 60, 1)},
        {"1A2B3C", VKColor::rgba(26, 43, 60, 1)},
        {"#1a2b3c", VKColor::rgba(26, 43, 60, 1)},
        {"#FFF", std::nullopt},
        {"#1A2B3C4D", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"##1A2B3C", std::nullopt},
        {"zzzzzz", std::nullopt},
        {"12zzzz", VKColor::rgba(0, 0, 18, 1)},
        {" 1A2B3", VKColor::rgba(1, 162, 179, 1)},
        {"0x1A2B", VKColor::rgba(0, 26, 43, 1)},
        {"#ÿÿÿÿÿÿ", std::nullopt},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        auto got = Feedback::colorFromHex(k.text);
        // Stops the test on a mismatch, so inside the branch below both optionals hold a color.
        ASSERT_EQ(got.has_value(), k.color.has_value());
        if (got) {
            EXPECT_EQ(*got, *k.color);
        }
    }
}

} // namespace
