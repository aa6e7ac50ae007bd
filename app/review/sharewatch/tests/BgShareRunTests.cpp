/*
 * Tests a background share run from its creation to its single outcome. The fixture writes a small
 * PDF and collects whatever the completion callback delivers. The tests then act as the hidden
 * page by posting messages, navigating, answering evaluations or ending its process, and they move
 * the test clock by hand to reach the time limit. What they check is the outcomes, the run's own
 * notes, the log, the watch list and the requests passed to the share client. The address
 * rewriting and the one-line summary are tested as plain functions, without a run.
 */
#include "ShareWatchTestKit.h"
#include "app/review/core/PDFSchemeHandler.h"

namespace fs = std::filesystem;
using nlohmann::json;
namespace SW = QmrShareWatch;

namespace {

class BgShareRunTest : public ShareWatchTest {
protected:
    // A vector and not a single value, so that a run that completed twice would show up as a
    // second element.
    std::vector<QmrBgShareRun::Outcome> outcomes;
    std::string pdf;

    void SetUp() override {
        ShareWatchTest::SetUp();
        pdf = writeFile("shared.pdf", "%PDF-1.7 shared");
    }
    // start() can finish the run before it returns, so `outcomes` may already hold an entry when
    // the caller gets the run.
    std::shared_ptr<QmrBgShareRun> startRun() {
        auto run = QmrBgShareRun::create(
            pdf, [this](const QmrBgShareRun::Outcome &outcome) { outcomes.push_back(outcome); });
        run->start();
        return run;
    }
    // Gives false once the run has ended, since its message handler is then gone from the page.
    bool post(const json &body, bool mainFrame = true) {
        return hiddenPage().postMessage("quillmar", body, mainFrame);
    }
    // Null when the run did not end as Done. The pointer leads into the outcome itself, so it is
    // good only until `outcomes` is cleared or grows.
    static const json *resultOf(const QmrBgShareRun::Outcome &outcome) {
        auto done = std::get_if<QmrBgShareRun::Done>(&outcome);
        return done ? &done->result : nullptr;
    }
};

TEST_F(BgShareRunTest, TheHiddenReaderIsBuiltForItsOneDocument) {
    // Set before the run is created, because the seed goes in as one of the page's start scripts.
    SW::setProbeSeedJS("window.__seed=1;");
    auto run = startRun();
    ASSERT_EQ(hidden->made.size(), 1u);
    auto &web = hiddenPage();
    EXPECT_TRUE(run->live());
    EXPECT_TRUE(web.hasMessageHandler("quillmar"));
    EXPECT_EQ(web.width(), 900);
    EXPECT_EQ(web.height(), 1100);

    // The reader's own scripts first, then the flags, the error trap and the seed.
    auto scripts = web.userScripts();
    // An assertion that stops the test, because the lines below index back to size() - 4 and an
    // unsigned size would wrap around with fewer scripts.
    ASSERT_GE(scripts.size(), 4u);
    const std::vector<std::string> last = {scripts[scripts.size() - 3].source,
                                           scripts[scripts.size() - 2].source,
                                           scripts.back().source};
    EXPECT_EQ(last, (std::vector<std::string>{QmrBgShareRun::flagsJS, QmrBgShareRun::errorTrapJS,
                                              "window.__seed=1;"}));
    for (const auto &s : scripts) {
        EXPECT_EQ(s.time, platform::UserScriptTime::documentStart);
        EXPECT_TRUE(s.mainFrameOnly);
    }
    // Fourth from the end, so directly before the run's own flags. All the scripts load at
    // document start, which leaves their order in the list to decide which assignment holds.
    EXPECT_EQ(scripts[scripts.size() - 4].source,
              "window.__qmrIdentityAsk=true;"); // overridden after

    // The address: the file, library sync off.
    ASSERT_EQ(web.loads.size(), 1u);
    auto items = queryItemsOf(web.loads[0]);
    ASSERT_TRUE(items);
    // Collects every value under a name, not just the first, so a repeated parameter fails the
    // comparison: nosync=0 left beside nosync=1 would give two elements where one is expected.
    auto value = [&](const std::string &name) {
        std::vector<std::string> found;
        for (const auto &i : *items)
            if (i.name == name)
                found.push_back(i.value.value_or(""));
        return found;
    };
    EXPECT_EQ(value("pdf"), std::vector<std::string>{pdf});
    EXPECT_EQ(value("orig"), std::vector<std::string>{pdf});
    EXPECT_EQ(value("nosync"), std::vector<std::string>{"1"});

    // The document scheme serves this file and no other.
    auto handler = std::dynamic_pointer_cast<PDFSchemeHandler>(
        web.config().handlerFor(PDFSchemeHandler::scheme));
    ASSERT_TRUE(handler);
    // The second file really exists on disk, so the failed resolve below means it was refused and
    // not that it was missing.
    const std::string other = writeFile("other.pdf", "%PDF-1.7 other");
    EXPECT_TRUE(handler->documents()->resolve(pdf));
    EXPECT_FALSE(handler->documents()->resolve(other));
}

TEST_F(BgShareRunTest, TheAddressDropsPairAndAsksForNoSync) {
    const std::string address =
        "file:///opt/e/reader.html?pdf=%2Fa.pdf&pair=SECRET&theme=light&nosync=0&pair=x&page=2";
    auto out = QmrBgShareRun::backgroundAddress(address);
    ASSERT_TRUE(out);
    // Both pair items go, the first and the repeated one. The incoming nosync=0 goes too, and
    // nosync=1 is added at the end, so the caller's value cannot win. The other items keep their
    // order, and %2F comes back as a plain slash.
    EXPECT_EQ(*out, "file:///opt/e/reader.html?pdf=/a.pdf&theme=light&page=2&nosync=1");
    EXPECT_EQ(QmrBgShareRun::backgroundAddress("file:///opt/e/reader.html"),
              "file:///opt/e/reader.html?nosync=1");
    EXPECT_FALSE(QmrBgShareRun::backgroundAddress("not a url"));
}

TEST_F(BgShareRunTest, ARunThatCannotStartEndsTimedOutAtOnce) {
    appReady = false;
    auto run = startRun();
    EXPECT_TRUE(hidden->made.empty());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<QmrBgShareRun::TimedOut>(outcomes[0]));

    appReady = true;
    // Replaces the whole host with one that has only appReady, and that says yes. The reason for
    // the first ending is thus gone, and the missing web view maker is what ends this run.
    setShareWatchHost([&] {
        ShareWatchHost host;
        host.appReady = [] { return true; };
        return host;
    }()); // no hidden reader can be made
    outcomes.clear();
    auto second = startRun();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<QmrBgShareRun::TimedOut>(outcomes[0]));
}

TEST_F(BgShareRunTest, AnUnreadableResultIsAnEmptyOne) {
    // The result is expected as text holding a JSON object. The four cases are text that does not
    // parse, text that holds an array, a real object in place of text, and no result at all. Each
    // still ends the run as Done with an empty object, not as timed out.
    for (const json &bad : {json{{"action", "bgSyncDone"}, {"result", "not json"}},
                            json{{"action", "bgSyncDone"}, {"result", "[1]"}},
                            json{{"action", "bgSyncDone"}, {"result", {{"ok", true}}}},
                            json{{"action", "bgSyncDone"}}}) {
        outcomes.clear();
        auto run = startRun();
        post(bad);
        ASSERT_EQ(outcomes.size(), 1u) << bad;
        const json *result = resultOf(outcomes[0]);
        ASSERT_TRUE(result) << bad;
        EXPECT_EQ(*result, json::object()) << bad;
        EXPECT_EQ(QmrBgShareRun::summary(*result), "not updated (status ?)");
        EXPECT_FALSE(run->live());
        EXPECT_FALSE(hiddenPage().hasMessageHandler("quillmar"));
        EXPECT_GE(hiddenPage().stops, 1);
    }
}

TEST_F(BgShareRunTest, ToastsAndNewLinksArriveBeforeTheCompletion) {
    auto reader = readerTab("/docs/front.pdf");
    windows = {reader};
    shown = {reader.get()};
    bool sawLink = false;
    // The callback looks at the list at the moment of completion. Checking only after the run
    // would not show that the new link was recorded before the outcome was delivered.
    auto run = QmrBgShareRun::create(pdf, [&](const QmrBgShareRun::Outcome &outcome) {
        sawLink = SW::entry(pdf) && SW::entry(pdf)->ids == std::vector<std::string>{"newid1"};
        outcomes.push_back(outcome);
    });
    run->start();
    post({{"action", "bgToast"}, {"msg", "Link updated to this version."}});
    post({{"action", "bgToast"}, {"msg", ""}});
    post({{"action", "bgToast"}, {"msg", 5}});
    post({{"action", "shareWatch"}, {"id", "newid1"}});
    // A numeric id adds nothing: the callback expects newid1 to be the only id on the entry.
    post({{"action", "shareWatch"}, {"id", 7}});
    EXPECT_TRUE(outcomes.empty());
    post({{"action", "bgSyncDone"}, {"result", R"({"ok":true,"rev":4,"extra":"x"})"}});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(sawLink);
    EXPECT_EQ(*resultOf(outcomes[0]), (json{{"ok", true}, {"rev", 4}, {"extra", "x"}}));
    EXPECT_TRUE(page(*reader).evaluatedContaining("now shows the latest version."));
    // Messages are noted by their action whether or not their content is usable, so the empty
    // toast, the numeric toast and the numeric id are listed as well.
    EXPECT_EQ(run->said(), (std::vector<std::string>{"bgToast", "bgToast", "bgToast", "shareWatch",
                                                     "shareWatch", "bgSyncDone"}));

    // After the end nothing reaches the run.
    EXPECT_FALSE(post({{"action", "shareUnwatch"}, {"id", "newid1"}}));
    EXPECT_TRUE(SW::entry(pdf));
}

TEST_F(BgShareRunTest, OnlyTheMainFrameSpeaksAndShareRequestsGoToTheNativeClient) {
    // Puts a link on the list first, so that an unwatch wrongly taken from a subframe would be
    // seen as a missing entry.
    SW::watch(pdf, "gone1");
    auto run = startRun();
    post({{"action", "bgSyncDone"}, {"result", "{}"}}, false);
    post({{"action", "shareUnwatch"}, {"id", "gone1"}}, false);
    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(SW::entry(pdf));
    EXPECT_TRUE(run->said().empty());

    post({{"action", "shareRevise"}, {"req", "r1"}, {"id", "abcde"}});
    post({{"action", "shareCreate"}, {"req", "r2"}, {"title", "T"}});
    post({{"action", "shareRevoke"}, {"req", "r3"}, {"id", "abcde"}});
    post({{"action", "shareRevise"}, {"req", "r4"}, {"id", "abcde"}}, false);
    // Three and not four, because r4 was posted from a subframe.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].action, "shareRevise");
    EXPECT_EQ(requests[0].body["req"], "r1");
    EXPECT_EQ(requests[0].documentPath, pdf);
    EXPECT_EQ(requests[1].action, "shareCreate");
    EXPECT_EQ(requests[2].action, "shareRevoke");

    post({{"action", "shareUnwatch"}, {"id", "gone1"}});
    EXPECT_FALSE(SW::entry(pdf));
    // An unknown action, an object without an action and a message that is not an object are all
    // passed over, and the run stays open.
    post({{"action", "nosuch"}});
    post({{"kind", "bgSyncDone"}});
    post(json::array({"bgSyncDone"}));
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(BgShareRunTest, TheLimitLogsWhatThePageWasDoingAndEndsOnce) {
    auto run = startRun();
    post({{"action", "stat"}, {"id", "share.bgsync_run"}});
    // Only the scheme and host of a refused address reach the notes; the path and query are absent
    // from the log line expected below.
    hiddenPage().navigate("https://evil.example/x?y");
    // Stops one second short of the limit to show that nothing is asked early; the next second
    // brings the question.
    d->advance(platform::seconds(QmrBgShareRun::limitSeconds - 1));
    EXPECT_TRUE(hiddenPage().evaluations.empty());
    d->advance(platform::seconds(1));
    ASSERT_EQ(hiddenPage().evaluations.size(), 1u);
    EXPECT_EQ(hiddenPage().evaluations[0].script, QmrBgShareRun::diagJS);
    // Reaching the limit does not end the run by itself. It first asks the page what it was doing,
    // and the outcome follows the answer.
    EXPECT_TRUE(outcomes.empty());
    hiddenPage().answerEvaluation(0, platform::ScriptResult::success(R"({"ready":"complete"})"));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<QmrBgShareRun::TimedOut>(outcomes[0]));
    EXPECT_TRUE(logHas(
        "share-watch: hidden reader stalled on shared.pdf: said stat,nav:https://evil.example; "
        "page {\"ready\":\"complete\"}"));

    // A failed evaluation is described.
    outcomes.clear();
    auto second = startRun();
    d->advance(platform::seconds(QmrBgShareRun::limitSeconds));
    // Index 0 again, since the second run has a page of its own. Its notes start empty as well,
    // which is why nothing follows "said" in the log line.
    hiddenPage().answerEvaluation(0, platform::ScriptResult::failure("boom"));
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(
        logHas("share-watch: hidden reader stalled on shared.pdf: said ; page no answer (boom)"));
}

TEST_F(BgShareRunTest, TheProcessEndingAfterTheLimitBeganStillEndsOnce) {
    auto run = startRun();
    d->advance(platform::seconds(QmrBgShareRun::limitSeconds));
    ASSERT_EQ(hiddenPage().evaluations.size(), 1u);
    // The process ends while the question put to the page is still open. That ends the run, so the
    // late answer below must neither deliver a second outcome nor write the stalled line.
    hiddenPage().terminateWebProcess();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<QmrBgShareRun::TimedOut>(outcomes[0]));
    hiddenPage().answerEvaluation(0, platform::ScriptResult::success("late"));
    d->runUntilIdle();
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(logHas("hidden reader stalled"));

    // The process ending before the limit: the limit never fires.
    outcomes.clear();
    auto second = startRun();
    hiddenPage().terminateWebProcess();
    // Goes past the limit to show that an ended run puts no question to its page.
    d->advance(platform::seconds(QmrBgShareRun::limitSeconds + 1));
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(hiddenPage().evaluations.empty());
}

TEST_F(BgShareRunTest, OnlyLocalPagesLoadAndRefusalsAreNotedUpToForty) {
    auto run = startRun();
    auto &web = hiddenPage();
    using platform::NavigationPolicy;
    EXPECT_EQ(web.navigate("file:///opt/e/reader.html?pdf=x"), NavigationPolicy::allow);
    EXPECT_EQ(web.navigate("xqengine://pdfjs/page/reader.html?pdf=x"), NavigationPolicy::allow);
    EXPECT_EQ(web.navigate("xqengine://elsewhere/page/reader.html"), NavigationPolicy::cancel);
    EXPECT_EQ(web.navigate("https://share.example/s/abcde"), NavigationPolicy::cancel);
    EXPECT_EQ(web.navigate("about:blank"), NavigationPolicy::cancel);
    EXPECT_EQ(web.navigate(""), NavigationPolicy::cancel);
    EXPECT_EQ(web.url(), "xqengine://pdfjs/page/reader.html?pdf=x");
    // Allowed navigations leave no note, and neither does the empty address, although it is
    // refused. An address without a host, such as about:blank, is noted as its scheme and "://".
    EXPECT_EQ(run->said(), (std::vector<std::string>{"nav:xqengine://elsewhere",
                                                     "nav:https://share.example", "nav:about://"}));

    for (int i = 0; i < 30; ++i)
        post({{"action", "stat"}, {"id", "x"}});
    for (int i = 0; i < 10; ++i)
        web.navigate("http://h" + std::to_string(i) + ".example/");
    // Three notes stand from above and the 30 messages make 33, so only seven of the ten refusals
    // fit before 40: h0 to h6. Later ones are dropped, and the oldest are kept.
    ASSERT_EQ(run->said().size(), QmrBgShareRun::maxNotes);
    EXPECT_EQ(run->said().back(), "nav:http://h6.example");
}

TEST(BgShareRunSummary, OneLinePerResult) {
    // The rows also fix which field wins. A true ok beats skipped, and a skipped text beats
    // unchanged, but a skipped value that is not text (the 3) is ignored and unchanged decides.
    // With none of these the status is shown, or "?" without one.
    const std::vector<std::pair<json, std::string>> rows = {
        {{{"ok", true}, {"rev", 12}}, "link updated (rev 12)"},
        {{{"ok", true}}, "link updated (rev ?)"},
        {{{"ok", true}, {"skipped", "x"}}, "link updated (rev ?)"},
        {{{"ok", false}, {"skipped", "no records"}, {"unchanged", true}},
         "nothing sent (no records)"},
        {{{"skipped", 3}, {"unchanged", true}}, "already current"},
        {{{"baselined", true}}, "fingerprint recorded, nothing sent"},
        {{{"ok", false}, {"status", 503}}, "not updated (status 503)"},
        {{{"timedOut", true}}, "not updated (status ?)"},
        {json::object(), "not updated (status ?)"},
    };
    for (const auto &[result, text] : rows)
        EXPECT_EQ(QmrBgShareRun::summary(result), text) << result;
}

} // namespace
