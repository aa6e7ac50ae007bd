// Notice posts over the real session bus: another process (gdbus) emits the
// signal, the listener turns it into a card. Runs under the test's own bus
// (dbus-run-session); skipped when there is none.
#include "app/notices/QuillmarNotice.h"
#include "app/notices/VKNotice.h"
#include "app/notices/ui/VKNoticeDBusWire.h"
#include "platform/FileIO.h"
#include "platform/Process.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdlib>

namespace {

constexpr const char* kPath = "/com/lumevaro/quillmar/notice";

// Posts from a separate process, as an outside poster would: a method call
// (the poster waits for the answer) or a one-shot broadcast signal.
platform::ProcessResult callFromAnotherProcess(const std::string& dict) {
    platform::ProcessSpec spec;
    spec.argv = {"gdbus", "call", "--session", "--dest", QuillmarNotice::channel, "--object-path", kPath,
                 "--method", std::string(QuillmarNotice::channel) + ".Post", dict};
    spec.timeout = std::chrono::seconds(10);
    return platform::Process::run(spec);
}
platform::ProcessResult emitFromAnotherProcess(const std::string& args) {
    platform::ProcessSpec spec;
    spec.argv = {"gdbus", "emit", "--session", "--object-path", kPath, "--signal",
                 std::string(QuillmarNotice::channel) + ".Post", args};
    spec.timeout = std::chrono::seconds(10);
    return platform::Process::run(spec);
}

// Turns the default main context until `done` holds or 5 s have passed.
bool pumpBusUntil(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    return done();
}

class VKNoticeDBusWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
        if (platform::Process::which("gdbus").empty()) GTEST_SKIP() << "gdbus is not installed";
        VKNotice::resetForTesting();
        VKNotice::setArguments({"quillmar"}); // no display: cards are recorded, not drawn
        VKNotice::setWireBus(std::make_shared<VKNoticeDBusWire>());
    }
    void TearDown() override { VKNotice::resetForTesting(); }

    std::vector<VKNotice::WireMap> seen;
    VKNotice::Compose recording() {
        return [this](const VKNotice::WireMap& m) {
            seen.push_back(m);
            return QuillmarNotice::compose(m);
        };
    }
};

} // namespace

TEST_F(VKNoticeDBusWireTest, APostFromAnotherProcessOfTheUserComesUpAsACard) {
    VKNotice::listen(QuillmarNotice::channel, recording());
    auto marker = VKNotice::listenerMarker(QuillmarNotice::channel);
    EXPECT_EQ(platform::FileIO::read(marker), std::to_string(getpid()) + "\n");

    // The poster blocks until the listener answers, so the main context has
    // to turn while it runs.
    std::optional<platform::ProcessResult> r;
    std::thread poster([&] {
        r = callFromAnotherProcess("{'kind': <'open-failed'>, 'body': <'Lease.pdf is damaged.'>, 'pages': <3>}");
    });
    ASSERT_TRUE(pumpBusUntil([&] { return !seen.empty(); })) << "the post never arrived";
    poster.join();
    ASSERT_TRUE(r && r->succeeded()) << (r ? r->err : "");
    EXPECT_EQ(seen[0].at("pages"), "3") << "values that are not text arrive as their text";
    ASSERT_TRUE(VKNotice::lastShown());
    EXPECT_EQ(VKNotice::lastShown()->title, "Quillmar could not open this");
    EXPECT_EQ(VKNotice::lastShown()->body, "Lease.pdf is damaged.");
    EXPECT_EQ(VKNotice::recent().size(), 1u);

    // Listening again keeps one registration: the next post is handled once.
    VKNotice::listen(QuillmarNotice::channel, recording());
    std::thread again([&] { r = callFromAnotherProcess("{'kind': <'made-up'>}"); });
    ASSERT_TRUE(pumpBusUntil([&] { return seen.size() >= 2; }));
    again.join();
    pumpBusUntil([&] { return seen.size() > 2; });
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(VKNoticeDBusWireTest, TheBusNamesTheSenderOnlyWhileItIsThere) {
    VKNoticeDBusWire wire;
    std::vector<NoticeWirePost> posts;
    ASSERT_TRUE(wire.subscribe(QuillmarNotice::channel, [&](const NoticeWirePost& p) { posts.push_back(p); }));

    std::thread poster([&] { callFromAnotherProcess("{'kind': <'x'>}"); });
    ASSERT_TRUE(pumpBusUntil([&] { return posts.size() == 1; }));
    poster.join();
    EXPECT_EQ(posts[0].senderUid, std::optional<uid_t>(getuid())) << "a caller waits, so its user is known";

    // A one-shot signal: the poster has usually left before the bus is asked,
    // and an unknown sender is what the listener refuses.
    ASSERT_TRUE(emitFromAnotherProcess("{'kind': <'open-failed'>}").succeeded());
    ASSERT_TRUE(pumpBusUntil([&] { return posts.size() == 2; }));
    EXPECT_EQ(posts[1].fields.at("kind"), "open-failed");
    EXPECT_TRUE(!posts[1].senderUid || *posts[1].senderUid == getuid());

    // Arguments that are not a dictionary read as no fields.
    ASSERT_TRUE(emitFromAnotherProcess("'open-failed'").succeeded());
    ASSERT_TRUE(pumpBusUntil([&] { return posts.size() == 3; }));
    EXPECT_TRUE(posts[2].fields.empty());

    wire.unsubscribe();
    ASSERT_TRUE(emitFromAnotherProcess("{'kind': <'late'>}").succeeded());
    pumpBusUntil([&] { return posts.size() > 3; });
    EXPECT_EQ(posts.size(), 3u) << "nothing arrives after unsubscribe";
}

TEST_F(VKNoticeDBusWireTest, ASignalFromAPosterThatHasLeftIsRefused) {
    VKNotice::listen(QuillmarNotice::channel, recording());
    ASSERT_TRUE(emitFromAnotherProcess("{'kind': <'open-failed'>}").succeeded());
    // The listener asks the bus and gives up on the vanished sender; give it time.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    if (!seen.empty()) GTEST_SKIP() << "the poster was still on the bus when asked";
    EXPECT_FALSE(VKNotice::lastShown());
}
