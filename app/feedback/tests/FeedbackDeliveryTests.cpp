// Reports end to end against the loopback feedback host: the host's answers
// and what they come to, the payload and its diagnostics as they arrive, the
// headers, the outbox copy, and the keys that must go nowhere else.
#include "FeedbackHostTestUtil.h"

#include "app/feedback/FeedbackScreenshot.h"
#include "platform/image/ImageCodec.h"

#include <algorithm>
#include <cmath>
#include <regex>

using Feedback::SendOutcome;
using nlohmann::json;

namespace {

using FeedbackDeliveryTest = FeedbackHostTest;

TEST_F(FeedbackDeliveryTest, TheHostsAnswerDecidesTheOutcomeAndTheOutboxCopy) {
    // Longer than the 300 characters that a refusal text is cut to.
    const std::string longError(400, 'e');
    struct Case {
        qmtest::FakeReply reply;
        SendOutcome outcome;
    };
    // A 200 or 201 counts as sent only if the body is an object whose code is a string, and an
    // empty string will do. A 403 counts as refused only with a non-empty refusal and some text to
    // show: message is trimmed first, and error steps in when message is blank. What fits neither
    // has failed, including a 500 that carries a code.
    const Case cases[] = {
        {qmtest::FakeReply::json(200, R"({"code":"QF-1"})"), SendOutcome::sent("QF-1")},
        {qmtest::FakeReply::json(201, R"({"code":"QF-2","extra":1})"), SendOutcome::sent("QF-2")},
        {qmtest::FakeReply::json(200, R"({"code":""})"), SendOutcome::sent("")},
        {qmtest::FakeReply::text(200, "thanks!"), SendOutcome::failed()},
        {qmtest::FakeReply::json(200, R"({"id":"QF-3"})"), SendOutcome::failed()},
        {qmtest::FakeReply::json(200, R"({"code":7})"), SendOutcome::failed()},
        {qmtest::FakeReply::json(200, R"(["code"])"), SendOutcome::failed()},
        {qmtest::FakeReply::json(403, R"({"refusal":"spam","message":"  \n","error":")" +
                                          longError + R"("})"),
         SendOutcome::refused(std::string(300, 'e'))},
        {qmtest::FakeReply::json(403, R"({"refusal":"x","message":" Too many reports \n"})"),
         SendOutcome::refused("Too many reports")},
        {qmtest::FakeReply::json(403, R"({"refusal":"x","message":" ","error":""})"),
         SendOutcome::failed()},
        {qmtest::FakeReply::json(403, R"({"refusal":"","message":"No"})"), SendOutcome::failed()},
        {qmtest::FakeReply::json(403, R"({"message":"No"})"), SendOutcome::failed()},
        {qmtest::FakeReply::json(500, R"({"code":"QF-5"})"), SendOutcome::failed()},
        {qmtest::FakeReply::redirect("/elsewhere", 307), SendOutcome::failed()},
    };
    for (const Case &c : cases) {
        // Status and the start of the body name the failing row, since the rows share the same
        // expectations.
        SCOPED_TRACE(c.reply.status);
        SCOPED_TRACE(c.reply.body.substr(0, 60));
        // A copy kept by an earlier row would be sent along with the next successful report and
        // upset the counts below.
        std::filesystem::remove_all(outbox);
        submissions = 0;
        host.answerNextWith("/report", c.reply);
        SendOutcome got = sendNow();
        EXPECT_EQ(got, c.outcome) << got.code().value_or("") << got.refusal().value_or("");
        bool sent = c.outcome.kind() == SendOutcome::Kind::sent;
        // Only a sent report gives up its outbox copy. A refused one keeps it just as a failed one
        // does, and neither counts as a submission.
        EXPECT_EQ(outboxFiles().size(), sent ? 0u : 1u);
        EXPECT_EQ(submissions, sent ? 1 : 0);
    }
    EXPECT_TRUE(host.requestsTo("/elsewhere").empty()) << "a redirect is never followed";
}

TEST_F(FeedbackDeliveryTest, AConnectionThatBreaksFailsAndKeepsTheCopy) {
    auto reply = qmtest::FakeReply::json(200, R"({"code":"QF-1"})");
    // The same reply delivered whole would mean sent. Breaking it off shows that a 200 isn't
    // enough without the complete body.
    reply.cutOff = true;
    host.answerNextWith("/report", reply);
    EXPECT_EQ(sendNow(), SendOutcome::failed());
    EXPECT_EQ(outboxFiles().size(), 1u);
}

TEST_F(FeedbackDeliveryTest, WithoutAnAppKeyOrIngestKeyNothingIsPostedButTheReportWaits) {
    // Each round lacks exactly one of the two keys, so either one missing is shown to be enough to
    // stop the post.
    for (bool noAppKey : {true, false}) {
        Feedback::appKey = std::string(noAppKey ? "" : "quillmar");
        Feedback::ingestKey = std::string(noAppKey ? kIngestKey : "");
        EXPECT_FALSE(Feedback::canSend());
        EXPECT_EQ(sendNow(noAppKey ? "first words" : "second words"), SendOutcome::failed());
    }
    EXPECT_TRUE(host.requests().empty());
    // Both reports wait, each as it would have been posted.
    std::vector<std::string> messages;
    for (const auto &file : outboxFiles())
        messages.push_back(json::parse(*platform::FileIO::read(file))["message"]);
    // The order of the files isn't what is tested, so the messages are sorted before comparing.
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"first words", "second words"}));
    // The first round had the real ingest key set while sending failed, so a log line about it
    // could have carried the key.
    for (const auto &line : logs())
        EXPECT_EQ(line.find(kIngestKey), std::string::npos);
}

TEST_F(FeedbackDeliveryTest, ASentReportTakesTheWaitingOnesAlong) {
    // Without an ingest key the report goes only to the outbox, which gives the later send
    // something to take along.
    Feedback::ingestKey = std::string();
    sendNow("written while no service was set up");
    ASSERT_EQ(outboxFiles().size(), 1u);
    Feedback::ingestKey = std::string(kIngestKey);
    EXPECT_EQ(sendNow("written later"), SendOutcome::sent("QF-1234"));
    // The waiting report goes out after the new one has its answer, so the dispatcher has to run
    // on before the posts are counted.
    dispatcher->runUntilIdle();
    auto posts = host.requestsTo("/report");
    ASSERT_EQ(posts.size(), 2u);
    // The new report is posted first and the older one follows it.
    EXPECT_EQ(json::parse(posts[1].body)["message"], "written while no service was set up");
    EXPECT_TRUE(outboxFiles().empty());
    EXPECT_EQ(submissions, 1) << "a flushed report is not a new submission";
}

TEST_F(FeedbackDeliveryTest, AReportArrivesWithItsMembersAndHeaders) {
    // The spaces and the line break around the token must be gone from the header, which is
    // expected as "Bearer tok-abc".
    signIn("  tok-abc \n");
    Feedback::setProductName("Quillmar");
    ASSERT_EQ(sendNow("Tabs vanish ✂", ""), SendOutcome::sent("QF-1234"));

    auto posts = host.requestsTo("/report");
    ASSERT_EQ(posts.size(), 1u);
    const auto &r = posts[0];
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("x-fb-key"), kIngestKey);
    EXPECT_EQ(r.header("authorization"), "Bearer tok-abc");

    json p = json::parse(r.body);
    // nlohmann::json keeps object keys sorted, so the expected list is alphabetical whatever order
    // they were added in. Comparing the whole list also catches a member too many.
    std::vector<std::string> members;
    for (auto it = p.begin(); it != p.end(); ++it)
        members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"app_key", "bundle", "client_report_id", "contact",
                                                 "intent", "message", "platform", "product",
                                                 "screenshot_url", "version"}));
    EXPECT_EQ(p["app_key"], "quillmar");
    EXPECT_EQ(p["version"], Feedback::version());
    EXPECT_EQ(p["platform"], "linux");
    EXPECT_EQ(p["product"], "Quillmar");
    EXPECT_EQ(p["intent"], "bug");
    EXPECT_EQ(p["message"], "Tabs vanish ✂");
    EXPECT_EQ(p["contact"], "");
    EXPECT_EQ(p["screenshot_url"], "");
    // The id is a version 4 UUID in capitals: the third group has to begin with 4.
    EXPECT_TRUE(std::regex_match(p["client_report_id"].get<std::string>(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[0-9A-F]{4}-"
                                            "[0-9A-F]{12}")));

    // These five members are the whole bundle when no hook is set and no upload failed. A new
    // standing member changes this count and the one in the hooks test.
    const json &b = p["bundle"];
    EXPECT_EQ(b.size(), 5u) << b.dump();
    EXPECT_EQ(b["app_version"], Feedback::versionAndBuild());
    // The time is in UTC, to whole seconds, with a closing Z.
    EXPECT_TRUE(std::regex_match(b["ts"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(b["os"], Feedback::operatingSystem());
    EXPECT_NE(b["os"].get<std::string>().find("; Linux "), std::string::npos);
    EXPECT_EQ(b["thermal"], 0);
    EXPECT_EQ(b["channel"], "unknown");
}

TEST_F(FeedbackDeliveryTest, NoAuthorizationHeaderWithoutAToken) {
    // A token that is absent and one that is only white space are treated alike: the header is
    // left out altogether, not sent with an empty token, and the ingest key still goes along.
    for (std::optional<std::string> token :
         {std::optional<std::string>(), std::optional<std::string>(" \n\t")}) {
        if (token)
            signIn(*token);
        else
            Feedback::accountToken.reset();
        ASSERT_EQ(sendNow().kind(), SendOutcome::Kind::sent);
    }
    auto posts = host.requestsTo("/report");
    ASSERT_EQ(posts.size(), 2u);
    for (const auto &r : posts) {
        EXPECT_EQ(r.headers.count("authorization"), 0u);
        EXPECT_EQ(r.header("x-fb-key"), kIngestKey);
    }
}

TEST_F(FeedbackDeliveryTest, EachPayloadHasItsOwnReportId) {
    sendNow();
    sendNow();
    auto posts = host.requestsTo("/report");
    ASSERT_EQ(posts.size(), 2u);
    // Both sends use the same defaults, so the id has to come from the single payload and not from
    // its content.
    EXPECT_NE(json::parse(posts[0].body)["client_report_id"],
              json::parse(posts[1].body)["client_report_id"]);
}

TEST_F(FeedbackDeliveryTest, TheBundleTakesHooksButNeverLetsThemOverwrite) {
    auto bundleWith = [](std::optional<std::string> error) {
        return Feedback::bundle(error, std::chrono::system_clock::now());
    };
    // The member exists only when an upload error is passed in, and its text then follows "failed:
    // ".
    EXPECT_FALSE(bundleWith(std::nullopt).contains("screenshot_upload"));
    EXPECT_EQ(bundleWith("HTTP 413")["screenshot_upload"], "failed: HTTP 413");

    Feedback::diagnosticsAttachment = [] { return std::optional<std::string>("log tail"); };
    Feedback::composerDiagCode = std::optional<std::string>("DG-7");
    // One extra per rule: os clashes with a member of the bundle's own, screen shows that nested
    // objects pass, NaN has no form in JSON, and the bytes FF FE aren't valid UTF-8, which
    // nlohmann::json by default throws on when writing. The last two are dropped singly, and flag
    // beside them survives.
    Feedback::bundleExtras = [] {
        return json{{"os", "pretend"},
                    {"screen", {{"w", 1600}, {"h", 1000}}},
                    {"bad_number", std::nan("")},
                    {"bad_text", "\xff\xfe"},
                    {"flag", true}};
    };
    json b = bundleWith(std::nullopt);
    EXPECT_EQ(b["os"], Feedback::operatingSystem()) << "an extra never overwrites";
    EXPECT_EQ(b["diagnostics"], "log tail");
    EXPECT_EQ(b["screen"]["w"], 1600);
    EXPECT_EQ(b["flag"], true);
    EXPECT_FALSE(b.contains("bad_number"));
    EXPECT_FALSE(b.contains("bad_text"));
    // The composer's code brings its reason with it, as a pair.
    EXPECT_EQ(b["diag_code"], "DG-7");
    EXPECT_EQ(b["diag_reason"], "user-report");

    // The composer's code is still DG-7 here, but a diag_code among the extras takes precedence.
    // The reason is then left out as well, since it belongs to the composer's code.
    Feedback::bundleExtras = [] { return json{{"diag_code", "FROM-HOST"}}; };
    b = bundleWith(std::nullopt);
    EXPECT_EQ(b["diag_code"], "FROM-HOST");
    EXPECT_FALSE(b.contains("diag_reason"));

    // Extras that aren't an object, an empty code and an attachment hook that returns nothing each
    // add nothing, so the bundle is back to its five members.
    Feedback::bundleExtras = [] { return json::array({1, 2}); };
    Feedback::composerDiagCode = std::optional<std::string>("");
    Feedback::diagnosticsAttachment = [] { return std::optional<std::string>(); };
    b = bundleWith(std::nullopt);
    EXPECT_FALSE(b.contains("diag_code"));
    EXPECT_FALSE(b.contains("diagnostics"));
    EXPECT_EQ(b.size(), 5u) << b.dump();
}

TEST_F(FeedbackDeliveryTest, TheKeysAreNeverLoggedOrKeptAndTheCopyIsWhatWasPosted) {
    signIn("tok-secret-991");
    // One refusal and one broken connection both keep their copy, which leaves two files to hold
    // against the two posts.
    host.answerNextWith("/report", qmtest::FakeReply::json(403, R"({"refusal":"x","error":"no"})"));
    ASSERT_EQ(sendNow(), SendOutcome::refused("no"));
    auto cutOff = qmtest::FakeReply::json(200, "{}");
    cutOff.cutOff = true;
    host.answerNextWith("/report", cutOff);
    ASSERT_EQ(sendNow(), SendOutcome::failed());

    auto posts = host.requestsTo("/report");
    ASSERT_EQ(posts.size(), 2u);
    auto files = FeedbackOutbox::pending(std::chrono::system_clock::now());
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::string> kept, posted;
    for (const auto &f : files)
        kept.push_back(platform::FileIO::read(f).value_or(""));
    for (const auto &r : posts)
        posted.push_back(r.body);
    // Files and posts needn't come in the same order, so both are sorted. The comparison is then
    // byte for byte, not by parsed content.
    std::sort(kept.begin(), kept.end());
    std::sort(posted.begin(), posted.end());
    EXPECT_EQ(kept, posted);
    // Key and token travel in the headers, so the kept body must contain neither.
    for (const std::string &text : kept) {
        EXPECT_EQ(text.find(kIngestKey), std::string::npos);
        EXPECT_EQ(text.find("tok-secret-991"), std::string::npos);
    }
    // With no lines at all the loop below would pass without checking anything.
    ASSERT_FALSE(logs().empty()) << "the sends were logged";
    for (const std::string &line : logs()) {
        EXPECT_EQ(line.find(kIngestKey), std::string::npos) << line;
        EXPECT_EQ(line.find("tok-secret-991"), std::string::npos) << line;
    }
}

// Adds delivery with an optional screenshot to the host fixture. The outcome and the note reach
// the test together, because the rules below concern which notes go with which outcomes.
class FeedbackDeliverTest : public FeedbackHostTest {
protected:
    struct Delivered {
        SendOutcome outcome = SendOutcome::failed();
        std::optional<std::string> note;
    };
    // Runs the dispatcher and moves its clock on by a second, up to 20 times, until the callback
    // has answered. Running alone would not get past work that is scheduled for later.
    Delivered deliverNow(std::optional<std::string> screenshot) {
        std::optional<Delivered> got;
        Feedback::deliverOutcome(FeedbackIntent::idea, "Dark paper please", "me@example.test",
                                 std::move(screenshot),
                                 [&](SendOutcome o, std::optional<std::string> note) {
                                     got = Delivered{o, note};
                                 });
        for (int i = 0; i < 20 && !got; ++i) {
            dispatcher->runUntilIdle();
            dispatcher->advance(platform::seconds(1));
        }
        EXPECT_TRUE(got.has_value()) << "no outcome";
        // Without an answer the default is returned, a failure with no note, so the test goes on
        // to report its mismatches instead of reading an empty optional.
        return got.value_or(Delivered{});
    }
    // A real JPEG of 8 by 8 pixels, from 8 * 8 * 4 = 256 bytes of RGBA. If encoding fails the
    // result is an empty string.
    static std::string smallJpeg() {
        platform::image::Bitmap b;
        b.width = b.height = 8;
        b.rgba.assign(8 * 8 * 4, 200);
        return platform::image::encodeJPEG(b, 80).value_or("");
    }
    // Gives a null value when nothing was posted, so the caller's comparisons fail without
    // touching the end of an empty list.
    json lastReport() {
        auto posts = host.requestsTo("/report");
        return posts.empty() ? json() : json::parse(posts.back().body);
    }
};

TEST_F(FeedbackDeliverTest, AFailedScreenshotUploadStillSendsTheWordsWithTheReason) {
    // A route answers each upload to this path, unlike answerNextWith, which is used up by one
    // request. The upload thus fails however often it is tried.
    host.route("POST", "/screenshot", [](const qmtest::FakeRequest &) {
        return qmtest::FakeReply::json(413, R"({"error":"too large"})");
    });
    Delivered d = deliverNow(smallJpeg());
    EXPECT_EQ(d.outcome, SendOutcome::sent("QF-1234"));
    EXPECT_EQ(d.note, "Screenshot didn't upload; your words were sent.");
    EXPECT_FALSE(host.requestsTo("/screenshot").empty());
    json p = lastReport();
    EXPECT_EQ(p["screenshot_url"], "");
    // The reason reaches the host inside the bundle, while screenshot_url stays empty.
    EXPECT_EQ(p["bundle"]["screenshot_upload"], "failed: HTTP 413");
    EXPECT_EQ(p["message"], "Dark paper please");

    host.answerNextWith("/screenshot", qmtest::FakeReply::json(413, "{}"));
    host.answerNextWith("/screenshot", qmtest::FakeReply::json(413, "{}"));
    // This time the report fails as well. The upload error is the same as before, so only the
    // outcome can account for the missing note.
    host.answerNextWith("/report", qmtest::FakeReply::json(500, "{}"));
    d = deliverNow(smallJpeg());
    EXPECT_EQ(d.outcome, SendOutcome::failed());
    EXPECT_EQ(d.note, std::nullopt) << "the note goes only with a sent report";
}

TEST_F(FeedbackDeliverTest, AnUploadedScreenshotTravelsAsItsAddress) {
    Delivered d = deliverNow(smallJpeg());
    EXPECT_EQ(d.outcome, SendOutcome::sent("QF-1234"));
    EXPECT_EQ(d.note, std::nullopt);
    json p = lastReport();
    // The address comes from the host's answer to the upload and is passed on in the report, which
    // does not hold the picture itself.
    EXPECT_EQ(p["screenshot_url"], Feedback::endpoint(Feedback::kScreenshotPath) + "/shot-1");
    EXPECT_FALSE(p["bundle"].contains("screenshot_upload"));

    d = deliverNow(std::nullopt);
    EXPECT_EQ(d.outcome, SendOutcome::sent("QF-1234"));
    // The one upload is from the first delivery; the second went straight to the report.
    EXPECT_EQ(host.requestsTo("/screenshot").size(), 1u) << "no screenshot, no upload";
}

TEST_F(FeedbackDeliverTest, TheCodeOnlyFormsAnswerTheCodeOrNothing) {
    // The outer optional says whether the callback ran, the inner one is its answer. That keeps
    // "answered without a code" apart from "never answered".
    std::optional<std::optional<std::string>> code;
    Feedback::send(FeedbackIntent::praise, "9", "", "", std::nullopt,
                   [&](std::optional<std::string> c) { code = c; });
    dispatcher->runUntilIdle();
    EXPECT_EQ(code, std::optional<std::optional<std::string>>("QF-1234"));

    host.answerNextWith("/report", qmtest::FakeReply::json(403, R"({"refusal":"x","error":"no"})"));
    std::optional<std::optional<std::string>> postCode;
    // post sends the bytes it is given unchanged, even if they aren't a report of the kit's own
    // making. This form has no way to express a refusal, so a 403 with a reason arrives as no
    // code.
    Feedback::post(R"({"any":"bytes"})", std::nullopt,
                   [&](std::optional<std::string> c) { postCode = c; });
    dispatcher->runUntilIdle();
    ASSERT_TRUE(postCode) << "no answer";
    EXPECT_EQ(*postCode, std::nullopt);
    EXPECT_EQ(host.requestsTo("/report").back().body, R"({"any":"bytes"})");

    // From here each upload fails, so deliver has both a code and a note to hand over.
    host.route("POST", "/screenshot",
               [](const qmtest::FakeRequest &) { return qmtest::FakeReply::json(400, "{}"); });
    std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> both;
    Feedback::deliver(FeedbackIntent::bug, "x", "", smallJpeg(),
                      [&](std::optional<std::string> c, std::optional<std::string> n) {
                          both = std::pair(c, n);
                      });
    // The clock has to move here for the same reason as in deliverNow, which can't be used because
    // it calls deliverOutcome.
    for (int i = 0; i < 20 && !both; ++i) {
        dispatcher->runUntilIdle();
        dispatcher->advance(platform::seconds(1));
    }
    ASSERT_TRUE(both);
    EXPECT_EQ(both->first, "QF-1234");
    EXPECT_EQ(both->second, Feedback::screenshotNotAttachedNote);
}

} // namespace
