// The host mode's line protocol on a manual clock: lines split over reads or
// joined in one, the configuration and its "ready", snapshot requests and
// their answers, the 3 s limit and the owner rule.
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackExternalHost.h"
#include "app/feedback/FeedbackReporter.h"
#include "platform/crypto/Base64.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

using nlohmann::json;
using platform::seconds;

namespace {

// Records each composer opening in place of a real window. isOpen answers false throughout, so an
// earlier opening cannot block the next compose command. An empty entry in presented means the
// composer was opened without a picture; the intent is dropped.
struct HostComposer : FeedbackComposerPresenter {
    std::vector<std::optional<std::string>> presented;
    bool isOpen() const override { return false; }
    void present(FeedbackIntent, std::optional<std::string> screenshot) override {
        presented.push_back(std::move(screenshot));
    }
};

class ExternalHostTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the manual dispatcher is installed before
    // the fixture body and SetUp use anything that takes its time from it.
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    std::shared_ptr<HostComposer> composer = std::make_shared<HostComposer>();
    // Each line the host mode sends, already parsed. json::parse throws on text that is not JSON,
    // so a malformed line fails the test as well.
    std::vector<json> out;
    const long parent = static_cast<long>(::getppid());

    void SetUp() override {
        // The rewards refresh of each configuration goes to a closed loopback port.
        ASSERT_TRUE(Feedback::setHostBaseForTests("http://127.0.0.1:9"));
        // The reporter is one object for the whole process, so it is reset before the presenters
        // are set; an offer from an earlier test would otherwise carry over.
        FeedbackReporter::shared().resetForTesting();
        FeedbackReporter::shared().setPresenters(nullptr, composer);
        FeedbackExternalHost::begin(
            parent, [this](const std::string &line) { out.push_back(json::parse(line)); });
    }
    void TearDown() override {
        // The sink given to begin captures the fixture, so the host mode ends here, before the
        // fixture is destroyed. The shared reporter outlives it too and must drop the composer and
        // the owner id.
        FeedbackExternalHost::end();
        FeedbackReporter::shared().setPresenters(nullptr, nullptr);
        FeedbackReporter::shared().watcher().ownerPID.reset();
        Feedback::appKey = std::string();
        Feedback::ingestKey = std::string();
        Feedback::setHostBaseForTests("");
    }
};

TEST_F(ExternalHostTest, SplitAndJoinedLinesAndAConfigThatAnswersReady) {
    EXPECT_TRUE(FeedbackExternalHost::isHosting());
    EXPECT_EQ(FeedbackExternalHost::ownerPID(), parent);
    // The chunk stops inside the string value, after "pdf-". The next one brings the rest of that
    // line and a second whole line, so one call to input yields two "ready" answers. The second
    // configuration names only ingestKey, and appKey keeps "pdf-tool": members left out are not
    // cleared.
    EXPECT_TRUE(FeedbackExternalHost::input(R"({"config":{"appKey":"pdf-)"));
    EXPECT_TRUE(out.empty()) << "no line feed yet";
    EXPECT_TRUE(FeedbackExternalHost::input("tool\"}}\n{\"config\":{\"ingestKey\":\"k1\"}}\n"));
    EXPECT_EQ(out, (std::vector<json>{{{"event", "ready"}}, {{"event", "ready"}}}));
    EXPECT_EQ(Feedback::appKey.get(), "pdf-tool");
    EXPECT_EQ(Feedback::ingestKey.get(), "k1");
    EXPECT_EQ(FeedbackExternalHost::ownerPID(), parent) << "the parent stays the owner";
    EXPECT_EQ(FeedbackReporter::shared().watcher().ownerPID, parent);
    // input answers true for a chunk with data even when no line is complete yet; only the empty
    // chunk gives false here.
    EXPECT_FALSE(FeedbackExternalHost::input("")) << "end of input";
}

TEST_F(ExternalHostTest, InvalidLinesGetNoAnswer) {
    // Covers an empty line, JSON that is not an object, text that is not JSON, members of the
    // wrong type and an unknown command. The dispatcher is drained before the checks, so an answer
    // that was merely queued would be seen too.
    for (const char *line : {"\n", "[1,2]\n", "hello\n", "{\"config\":[]}\n",
                             "{\"cmd\":\"open\"}\n", "{\"cmd\":1}\n", "\"config\"\n"})
        FeedbackExternalHost::input(line);
    d->runUntilIdle();
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(composer->presented.empty());
}

TEST_F(ExternalHostTest, ComposeAsksTheOwnerForASnapshotFirst) {
    // The first bytes are not valid UTF-8, which a JSON string cannot hold, so the picture has to
    // travel as Base64 and must come out byte for byte.
    const std::string image = "\xff\xd8\xff\xe0 jpeg";
    FeedbackExternalHost::input(R"({"cmd":"compose"})"
                                "\n");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (json{{"want", "snapshot"}, {"id", 1}}));
    // 2.5 s is inside the limit, so the answer still counts and the composer opens within the
    // input call, with no run of the dispatcher.
    d->advance(seconds(2.5));
    FeedbackExternalHost::input(
        json{{"id", 1}, {"snapshot", platform::crypto::base64Encode(image)}}.dump() + "\n");
    ASSERT_EQ(composer->presented.size(), 1u);
    EXPECT_EQ(composer->presented[0], image);

    // Unanswered: the composer opens without one after 3 s, and the late
    // answer finds nothing waiting.
    FeedbackExternalHost::input("{\"cmd\":\"compose\"}\n");
    EXPECT_EQ(out.back(), (json{{"want", "snapshot"}, {"id", 2}}));
    // Also passes the first request's limit, 3 s after it was made and 0.5 s into this wait. The
    // count staying at 1 shows that an answered request's timer opens nothing.
    d->advance(seconds(2.9));
    EXPECT_EQ(composer->presented.size(), 1u);
    // 2.9 s and 0.2 s make 3.1 s since request 2, just over the limit.
    d->advance(seconds(0.2));
    ASSERT_EQ(composer->presented.size(), 2u);
    EXPECT_FALSE(composer->presented[1]);
    // "AAAA" is valid Base64, so these two are ignored because of their ids: 2 has timed out and 9
    // was never given out.
    FeedbackExternalHost::input(json{{"id", 2}, {"snapshot", "AAAA"}}.dump() + "\n");
    FeedbackExternalHost::input(json{{"id", 9}, {"snapshot", "AAAA"}}.dump() + "\n");
    EXPECT_EQ(composer->presented.size(), 2u);

    // Not Base64: no snapshot.
    FeedbackExternalHost::input("{\"cmd\":\"compose\"}\n");
    // A bad picture still settles request 3: the composer opens at once, without waiting out the 3
    // s.
    FeedbackExternalHost::input(json{{"id", 3}, {"snapshot", "not base64!"}}.dump() + "\n");
    ASSERT_EQ(composer->presented.size(), 3u);
    EXPECT_FALSE(composer->presented[2]);
}

TEST_F(ExternalHostTest, TheOwnerIsOurParentOrAProcessOfOurUser) {
    // 1LL << 40 does not fit a 32-bit process id and would become 0 if cut down to one, so the
    // range has to be checked before any narrowing. A refused id leaves the previous owner in
    // place.
    for (long long pid : {1LL, 0LL, -5LL, 1LL << 40}) {
        FeedbackExternalHost::input(json{{"config", {{"ownerPID", pid}}}}.dump() + "\n");
        EXPECT_EQ(FeedbackExternalHost::ownerPID(), parent) << pid;
    }
    // Process 1 is refused even when it is the parent, which is what a process commonly sees once
    // its real parent has exited.
    EXPECT_FALSE(FeedbackExternalHost::acceptableOwner(1, 1));
    EXPECT_TRUE(FeedbackExternalHost::acceptableOwner(parent, parent));
    const long self = static_cast<long>(::getpid());
    EXPECT_TRUE(FeedbackExternalHost::acceptableOwner(self, parent)) << "our own user";
    FeedbackExternalHost::input(json{{"config", {{"ownerPID", self}}}}.dump() + "\n");
    EXPECT_EQ(FeedbackExternalHost::ownerPID(), self);
    EXPECT_EQ(FeedbackReporter::shared().watcher().ownerPID, self);
    // The number fits a 32-bit process id, so it is refused for want of such a process and not for
    // its range.
    EXPECT_FALSE(FeedbackExternalHost::acceptableOwner(999'999'999, parent)) << "no such process";
}

TEST_F(ExternalHostTest, TheKitsLogLinesAndTheOwnerLeavingTheFront) {
    FeedbackExternalHost::input("{\"config\":{\"appKey\":\"\"}}\n");
    Feedback::log("hello");
    d->runUntilIdle();
    EXPECT_EQ(out.back(), (json{{"log", "hello"}}));

    FeedbackReporter &reporter = FeedbackReporter::shared();
    // An explicit false wins over the QA mute switch, so the offer below does not depend on the
    // environment the tests run in.
    Feedback::suppressPrompts = std::optional<bool>(false);
    reporter.offer(FeedbackReporter::Trigger::screenshot);
    ASSERT_TRUE(reporter.offering());
    // Called directly in place of a real change of the front application. The offer ends within
    // the call; the log line is checked after the dispatcher has run.
    reporter.watcher().onOwnerResigned();
    EXPECT_FALSE(reporter.offering());
    d->runUntilIdle();
    EXPECT_EQ(out.back(),
              (json{{"log", "feedback: banner dismissed (owner went to the background)"}}));
    // TearDown does not touch this setting, so the test puts it back itself.
    Feedback::suppressPrompts.reset();
}

} // namespace
