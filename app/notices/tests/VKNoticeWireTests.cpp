// The listener's gate, rate limit and marker, and the generic reading of a
// post, over a fake bus and virtual time.
#include "app/notices/QuillmarNotice.h"
#include "app/notices/VKNotice.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <unistd.h>

using platform::seconds;
using Map = VKNotice::WireMap;

namespace {

// Keeps one channel and one handler, so a second subscribe replaces the first, and deliver() hands
// a post to whatever handler is set at that moment. The two counters let a test work out how many
// subscriptions are still open.
class FakeBus : public NoticeWireBus {
public:
    // When false, subscribe() fails before it changes a counter, the channel or the handler.
    bool reachable = true;
    int subscribes = 0, unsubscribes = 0;
    std::string channel;
    std::function<void(const NoticeWirePost&)> handler;

    bool subscribe(const std::string& ch, std::function<void(const NoticeWirePost&)> onPost) override {
        if (!reachable) return false;
        ++subscribes;
        channel = ch;
        handler = std::move(onPost);
        return true;
    }
    void unsubscribe() override {
        ++unsubscribes;
        handler = nullptr;
    }
    // The sender's user id travels beside the fields rather than among them, and nullopt stands
    // for a sender that could not be identified. After unsubscribe() the handler is empty and the
    // post is silently lost.
    void deliver(Map fields, std::optional<uid_t> uid) {
        if (handler) handler(NoticeWirePost{std::move(fields), uid});
    }
};

class VKNoticeWireTest : public ::testing::Test {
protected:
    // VKNotice is reached through static calls, so each test starts and ends with a reset. The
    // dispatcher is set by a member initialiser and is therefore installed before this runs.
    void SetUp() override {
        VKNotice::resetForTesting();
        VKNotice::setArguments({"quillmar"}); // no display: cards are only recorded
        bus = std::make_shared<FakeBus>();
        VKNotice::setWireBus(bus);
    }
    void TearDown() override { VKNotice::resetForTesting(); }

    static std::optional<VKNoticeContent> compose(const Map& m) { return QuillmarNotice::compose(m); }
    static Map openFailed(std::string body = "x") { return {{"kind", "open-failed"}, {"body", std::move(body)}}; }

    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    std::shared_ptr<FakeBus> bus;
};

} // namespace

TEST_F(VKNoticeWireTest, SixPostsInTenSecondsThenTheWindowSlides) {
    int shown = 0;
    // receive() answers whether a card was shown, and each true adds one. All seven posts arrive
    // at the same virtual instant with bodies "0" to "6", so the sixth and last accepted one has
    // body "5".
    for (int i = 0; i < 7; ++i) shown += VKNotice::receive(openFailed(std::to_string(i)), compose);
    EXPECT_EQ(shown, 6);
    EXPECT_EQ(VKNotice::lastShown()->body, "5") << "the seventh was dropped, not queued";
    d->advance(seconds(9.9));
    EXPECT_FALSE(VKNotice::receive(openFailed(), compose)) << "still inside the window";
    // 9.9 s plus 0.1 s makes exactly 10 s since the first six, so posts at the window's far edge
    // must no longer count against the limit.
    d->advance(seconds(0.1));
    EXPECT_TRUE(VKNotice::receive(openFailed("late"), compose)) << "10 s after the first";
    EXPECT_EQ(VKNotice::lastShown()->body, "late");
}

TEST_F(VKNoticeWireTest, RefusedPostsDoNotUseUpTheLimit) {
    // Ten refusals are more than the limit of six, so if they were counted the good post after
    // them would be dropped.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(VKNotice::receive({{"kind", "unknown"}}, compose));
    EXPECT_FALSE(VKNotice::lastShown());
    EXPECT_TRUE(VKNotice::receive(openFailed(), compose));
    // A card with an empty title is refused too.
    EXPECT_FALSE(VKNotice::receive({}, [](const Map&) { return std::optional(VKNoticeContent{}); }));
    EXPECT_EQ(VKNotice::recent().size(), 1u);
}

TEST_F(VKNoticeWireTest, OnlyTheUsersOwnProcessesPutACardUp) {
    QuillmarNotice::listen();
    // The test must stop here if this fails: deliver() does nothing without a handler, and the
    // checks for no card would then pass for the wrong reason.
    ASSERT_TRUE(bus->handler);
    EXPECT_EQ(bus->channel, "com.lumevaro.quillmar.notice");

    bus->deliver(openFailed("from someone else"), getuid() + 1);
    bus->deliver(openFailed("from nobody known"), std::nullopt);
    EXPECT_FALSE(VKNotice::lastShown());
    EXPECT_TRUE(VKNotice::recent().empty()) << "dropped posts never reach the rate limit";

    bus->deliver(openFailed("from us"), getuid());
    ASSERT_TRUE(VKNotice::lastShown());
    EXPECT_EQ(VKNotice::lastShown()->body, "from us");
    // The post carries only a kind and a body, so this title was supplied by compose().
    EXPECT_EQ(VKNotice::lastShown()->title, "Quillmar could not open this");
}

TEST_F(VKNoticeWireTest, ListeningTwiceKeepsOneSubscriptionAndWritesTheMarker) {
    QuillmarNotice::listen();
    QuillmarNotice::listen();
    // The difference is compared, not the counts, so that both replacing the old subscription (2 -
    // 1) and keeping it (1 - 0) are accepted.
    EXPECT_EQ(bus->subscribes - bus->unsubscribes, 1);
    auto marker = VKNotice::listenerMarker("com.lumevaro.quillmar.notice");
    EXPECT_EQ(marker, platform::Paths::cacheHome() / "com.lumevaro.quillmar.notice.listener");
    EXPECT_EQ(platform::FileIO::read(marker), std::to_string(getpid()) + "\n");

    int composed = 0;
    VKNotice::listen("com.example.other", [&](const Map&) {
        ++composed;
        return std::optional<VKNoticeContent>();
    });
    // The fake does not check channels, so this reaches only the handler that subscribed last.
    bus->deliver({{"kind", "x"}}, getuid());
    EXPECT_EQ(composed, 1) << "the post is handled once, by the newest listener";
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the old marker stays where it was";
}

TEST_F(VKNoticeWireTest, NoBusMeansNoMarker) {
    // The marker is a real file and may be left from an earlier test, which would make the checks
    // below fail.
    std::filesystem::remove(VKNotice::listenerMarker(QuillmarNotice::channel));
    bus->reachable = false;
    QuillmarNotice::listen();
    EXPECT_FALSE(std::filesystem::exists(VKNotice::listenerMarker(QuillmarNotice::channel)));
    // The second case has no bus object at all, rather than one that refuses the subscription.
    VKNotice::setWireBus(nullptr);
    QuillmarNotice::listen();
    EXPECT_FALSE(std::filesystem::exists(VKNotice::listenerMarker(QuillmarNotice::channel)));
}

TEST(VKNoticeFromQuery, ReadsEveryFieldWithBounds) {
    VKNoticeContent c = VKNotice::fromQuery({{"title", "T"}, {"body", "B"}, {"tone", "negative"},
                                             {"keys", "\xE2\x8C\x98Space|go"}, {"note", "n"}, {"dwell", "99"},
                                             {"id", "op"}, {"unknown", "ignored"}});
    EXPECT_EQ(c.title, "T");
    EXPECT_EQ(c.body, "B");
    EXPECT_EQ(c.tone, VKNoticeTone::negative);
    EXPECT_EQ(c.keys, (std::vector<std::string>{"\xE2\x8C\x98Space", "go"}));
    EXPECT_EQ(c.keysNote, "n");
    // 99 is cut to the ceiling of 30; the table below shows the floor, where 1 becomes 2.
    EXPECT_EQ(c.dwell, 30);
    EXPECT_EQ(c.id, "op");
    EXPECT_FALSE(c.sticky);
    EXPECT_TRUE(c.isSticky()) << "the tone decides";

    // Each row is one post, a predicate over the content read from it, and a label that names the
    // row when it fails. In the last row 79 letters and the flag make 80 characters, so the flag
    // stays whole though it takes several bytes, and the z is cut.
    struct Case {
        Map post;
        std::function<bool(const VKNoticeContent&)> holds;
        const char* what;
    } cases[] = {
        {{{"tone", "purple"}}, [](auto& c) { return c.tone == VKNoticeTone::neutral; }, "unknown tone"},
        {{{"tone", "Negative"}}, [](auto& c) { return c.tone == VKNoticeTone::neutral; }, "tone is exact"},
        {{{"body", std::string(5000, 'x')}}, [](auto& c) { return c.body == std::string(240, 'x'); }, "body 240"},
        {{{"title", std::string(81, 't') + "  "}}, [](auto& c) { return c.title == std::string(80, 't'); }, "title 80"},
        {{{"body", "  x  "}}, [](auto& c) { return c.body == "  x  "; }, "no trimming"},
        {{{"keys", "a|b|c|d"}}, [](auto& c) { return c.keys == std::vector<std::string>{"a", "b", "c"}; }, "three keys"},
        {{{"keys", "a||b"}}, [](auto& c) { return c.keys == std::vector<std::string>{"a", "b"}; }, "empty pieces"},
        {{{"keys", "|x|"}}, [](auto& c) { return c.keys == std::vector<std::string>{"x"}; }, "edge bars"},
        {{{"keys", std::string(30, 'k')}}, [](auto& c) { return c.keys == std::vector<std::string>{std::string(24, 'k')}; }, "keycap 24"},
        {{{"note", std::string(70, 'n')}}, [](auto& c) { return c.keysNote.size() == 60; }, "note 60"},
        {{{"dwell", "1"}}, [](auto& c) { return c.dwell == 2; }, "dwell floor"},
        {{{"dwell", "6.5"}}, [](auto& c) { return c.dwell == 6.5; }, "dwell kept"},
        {{{"dwell", "soon"}}, [](auto& c) { return !c.dwell; }, "a word is no dwell"},
        {{{"dwell", "nan"}}, [](auto& c) { return !c.dwell; }, "nan is no dwell"},
        {{{"id", std::string(70, 'i')}}, [](auto& c) { return c.id == std::string(64, 'i'); }, "id 64"},
        {{}, [](auto& c) { return !c.id && !c.dwell && c.title.empty(); }, "nothing given"},
        // Cut by user-perceived characters: a flag emoji is one character.
        {{{"title", std::string(79, 't') + "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" + "z"}},
         [](auto& c) { return c.title == std::string(79, 't') + "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"; },
         "never splits a character"},
    };
    for (const Case& k : cases) EXPECT_TRUE(k.holds(VKNotice::fromQuery(k.post))) << k.what;
}
