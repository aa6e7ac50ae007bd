/*
 * Drives the loopback head server through real TCP sockets and checks what a client sees: the
 * answer bytes, the close, and which heads are handed on. The log's handler runs on the server's
 * I/O thread while the test body blocks in client reads or waits, so the recorded heads and kept
 * connections are shared under the log's mutex. The handler holds a plain pointer to the log, so a
 * log is declared before its server and destroyed after the server has joined its thread. The
 * server may finish closing just after the client sees the end, so open counts are mostly polled
 * rather than read once.
 */
#include "platform/net/LoopbackHeadServer.h"

#include "platform/SystemLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace platform::net;
using namespace std::chrono_literals;

namespace {

// A raw loopback client. Reads give up after five seconds, so a server that
// neither answers nor closes fails the test instead of hanging it.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Succeeds as soon as the kernel has queued the connection on the listener, which can be
        // before the server accepts it. A true result therefore says nothing about the server's
        // open count.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return connected_; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a connection the server has already closed into a
            // false return; without it SIGPIPE would end the whole test process. The loop is
            // needed because one call may take only part of the bytes.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Ends only the sending direction: the server reads end of stream, while this side can still
    // receive whatever the server does next.
    void finishSending() { ::shutdown(fd_, SHUT_WR); }

    // Everything until the server closes. `closed` is false when the read
    // timed out with the connection still open.
    struct Received {
        std::string bytes;
        bool closed = false;
    };
    Received readToEnd() {
        Received out;
        char chunk[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                out.bytes.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            // A reset counts as closed too, because the kernel sends one when the server closes
            // with unread bytes still queued, as it can after an oversized head. A timeout leaves
            // a different errno, so `closed` stays false. When `n` is 0, errno is not consulted.
            out.closed = n == 0 || errno == ECONNRESET || errno == EPIPE;
            return out;
        }
    }

    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Records every head and answers it with "answer:" and the head's length, or
// keeps the connection for the test when `keep` is set.
struct HeadLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> heads;
    std::vector<std::shared_ptr<HeadConnection>> kept;
    bool keep = false;

    LoopbackHeadServer::OnHead handler() {
        return [this](std::string head, std::shared_ptr<HeadConnection> connection) {
            // Held from recording the head to responding, with the head recorded first. A client
            // that has read its answer therefore finds the head already counted and needs no wait.
            // Responding under the lock cannot deadlock, since it only queues the write for the
            // I/O thread and does not call back into this handler.
            std::lock_guard lock(mutex);
            heads.push_back(head);
            if (keep)
                kept.push_back(std::move(connection));
            else
                connection->respond("answer:" + std::to_string(head.size()));
            changed.notify_all();
        };
    }

    std::size_t count() {
        std::lock_guard lock(mutex);
        return heads.size();
    }

    bool waitForHeads(std::size_t n) {
        std::unique_lock lock(mutex);
        // The predicate looks at the total so far, so heads that came in before the call count and
        // a notification sent earlier is not missed.
        return changed.wait_for(lock, 5s, [&] { return heads.size() >= n; });
    }
};

// Polls a condition the server reaches on its own thread (closing is
// asynchronous); false if it is not reached within five seconds.
template <typename Condition> bool eventually(Condition condition) {
    for (auto until = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms))
        if (condition())
            return true;
    // One last look after the deadline, so a condition reached during the final sleep still
    // passes.
    return condition();
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (dirent *entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
    }
    return count - 1; // the listing's own descriptor
}

// Has no closing blank line; tests append it. It is 47 bytes long (30 for the request line, 2 for
// CR LF, 15 for the host line), so its answer is "answer:47".
const std::string kSmallHead = "GET /status?token=abc HTTP/1.1\r\nHost: 127.0.0.1";

} // namespace

struct DeliveredCase {
    const char *name;
    std::vector<std::string> pieces; // sent in order, with a pause between them
    std::string expectedHead;
};

TEST(LoopbackHeadServer, AnswersOnceTheBlankLineArrivesAndHandsOnOnlyTheHead) {
    // The text before the filler is 20 bytes, so the filler is 65,512 and the head 65,532. With
    // the 4 bytes of the blank line that makes 65,536, the largest total the default limit
    // accepts.
    std::string atLimit = "GET /x HTTP/1.1\r\nX: " + std::string(65536 - 4 - 20, 'a');
    ASSERT_EQ(atLimit.size() + 4, 65536u);
    // The split case ends one piece in CR LF CR and sends the last LF alone, so the server finds
    // the blank line only by searching again from 3 bytes before the new data. The body case holds
    // a second blank line, which must not move the end of the head.
    const std::vector<DeliveredCase> cases = {
        {"whole head in one piece", {kSmallHead + "\r\n\r\n"}, kSmallHead},
        {"small pieces, the blank line split",
         {"GE", "T /status", "?token=abc HTTP/1.1\r", "\nHost: 127.0.0.1\r\n\r", "\n"},
         kSmallHead},
        {"a body after the blank line",
         {kSmallHead + "\r\n\r\n{\"body\":1}\r\n\r\nmore"},
         kSmallHead},
        {"head of exactly 65,536 bytes", {atLimit + "\r\n\r\n"}, atLimit},
        {"a blank line inside non-UTF-8 bytes",
         {"GET /\xff\xfe HTTP/1.1\r\n\r\n"},
         "GET /\xff\xfe HTTP/1.1"},
    };
    HeadLog log;
    LoopbackHeadServer server(log.handler());
    ASSERT_TRUE(server.start());
    ASSERT_NE(server.port(), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t before = log.count();
        RawClient client(server.port());
        ASSERT_TRUE(client.connected());
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(20ms);
            // Checked ahead of every piece, the last included, so a head handed on early is
            // caught. The pause before it gives the server time to read the earlier piece
            // separately.
            EXPECT_EQ(log.count(), before) << "handed on before the blank line";
            ASSERT_TRUE(client.send(c.pieces[i]));
        }
        auto received = client.readToEnd();
        EXPECT_TRUE(received.closed);
        EXPECT_EQ(received.bytes, "answer:" + std::to_string(c.expectedHead.size()));
        ASSERT_EQ(log.count(), before + 1);
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.heads.back(), c.expectedHead);
    }
}

struct RefusedCase {
    const char *name;
    std::string bytes;
    bool finish; // the client ends its side after sending
};

TEST(LoopbackHeadServer, ClosesUnansweredWhatIsNoHeadAndKeepsServing) {
    // The server buffers at most 65,537 bytes, one past the limit, which is enough to tell that a
    // head is too long. A blank line starting at offset 65,533 ends at 65,537 and is refused
    // although it is in the buffer; the one after 70,000 bytes is not reached at all.
    const std::string over(65537, 'a');
    const std::vector<RefusedCase> cases = {
        {"65,537 bytes without a blank line", over, false},
        {"blank line ending at byte 65,537", std::string(65533, 'a') + "\r\n\r\n", false},
        {"blank line far past the limit", std::string(70000, 'a') + "\r\n\r\n", false},
        {"client finishes before the blank line", kSmallHead, true},
        {"client finishes with nothing sent", "", true},
    };
    HeadLog log;
    LoopbackHeadServer server(log.handler());
    ASSERT_TRUE(server.start());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(server.port());
        ASSERT_TRUE(client.connected());
        client.send(c.bytes); // the server may close while a long head is still going out
        if (c.finish)
            client.finishSending();
        auto received = client.readToEnd();
        EXPECT_TRUE(received.closed);
        EXPECT_EQ(received.bytes, "");
        EXPECT_EQ(log.count(), 0u);

        // A second client on the same server shows that the refusal cost only the one connection.
        RawClient next(server.port());
        ASSERT_TRUE(next.send(kSmallHead + "\r\n\r\n"));
        EXPECT_EQ(next.readToEnd().bytes, "answer:" + std::to_string(kSmallHead.size()));
        std::lock_guard lock(log.mutex);
        // Removes the head `next` just delivered, so the zero count expected in the following case
        // holds again.
        log.heads.clear();
    }
    // The server closes the socket first and lowers its count afterwards, so a client can see the
    // end while the count is still 1.
    EXPECT_TRUE(eventually([&] { return server.openConnections() == 0; }));
}

TEST(LoopbackHeadServer, ClosesAHeadThatMissesItsDeadlineButNotAnAnswerThatTakesLonger) {
    HeadLog log;
    log.keep = true;
    HeadServerLimits limits;
    // Far below the client's five-second read timeout, so a close seen by the client comes from
    // the server's deadline and not from the client giving up.
    limits.headDeadline = 200ms;
    LoopbackHeadServer server(log.handler(), limits);
    ASSERT_TRUE(server.start());

    RawClient slow(server.port());
    ASSERT_TRUE(slow.send("GET /status HTTP/1.1\r\n"));
    auto received = slow.readToEnd();
    EXPECT_TRUE(received.closed) << "still open after five seconds";
    EXPECT_EQ(received.bytes, "");
    EXPECT_EQ(log.count(), 0u);

    // A complete head is past the deadline's reach: the answer may come later.
    RawClient waiting(server.port());
    ASSERT_TRUE(waiting.send(kSmallHead + "\r\n\r\n"));
    ASSERT_TRUE(log.waitForHeads(1));
    // Waits 400 ms, twice the deadline. Taking the head cancels the timer, so the connection must
    // still be open for the late answer.
    std::this_thread::sleep_for(limits.headDeadline * 2);
    {
        std::lock_guard lock(log.mutex);
        log.kept.front()->respond("late answer");
    }
    received = waiting.readToEnd();
    EXPECT_TRUE(received.closed);
    EXPECT_EQ(received.bytes, "late answer");
}

TEST(LoopbackHeadServer, PastTheCapANewcomerReplacesTheLongestWaitingHead) {
    HeadLog log;
    HeadServerLimits limits;
    limits.maxConnections = 3;
    LoopbackHeadServer server(log.handler(), limits);
    ASSERT_TRUE(server.start());

    // Three that never finish their heads, the first the oldest.
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<RawClient>(server.port()));
        // Waiting for each accept before the next connect fixes the ages: the server numbers
        // connections as it accepts them and evicts the lowest number still waiting, so `idle[0]`
        // goes first.
        ASSERT_TRUE(eventually([&] { return server.openConnections() == std::size_t(i + 1); }));
    }

    // Each newcomer at the cap is served, in place of the oldest idle one,
    // which is closed unanswered; the cap holds throughout.
    for (int i = 0; i < 2; ++i) {
        // The first newcomer replaced `idle[0]` and then ended, leaving two open. Another idle
        // client fills the cap again, so the second newcomer has to evict `idle[1]`.
        if (i > 0) {
            idle.push_back(std::make_unique<RawClient>(server.port()));
            ASSERT_TRUE(eventually([&] { return server.openConnections() == 3; }));
        }
        RawClient newcomer(server.port());
        ASSERT_TRUE(newcomer.send(kSmallHead + "\r\n\r\n"));
        EXPECT_EQ(newcomer.readToEnd().bytes, "answer:" + std::to_string(kSmallHead.size()));
        auto evicted = idle[i]->readToEnd();
        EXPECT_TRUE(evicted.closed) << i;
        EXPECT_EQ(evicted.bytes, "") << i;
        EXPECT_LE(server.openConnections(), 3u);
    }
    // Older than the last idle client but not evicted, so it can still finish its head and be
    // answered.
    EXPECT_TRUE(idle[2]->send(kSmallHead + "\r\n\r\n"));
    EXPECT_EQ(idle[2]->readToEnd().bytes, "answer:" + std::to_string(kSmallHead.size()));
}

TEST(LoopbackHeadServer, PastTheCapOfHandedOnHeadsNewcomersAreClosedAndLoggedOncePerBurst) {
    HeadLog log;
    log.keep = true; // heads taken and not answered yet
    HeadServerLimits limits;
    limits.maxConnections = 3;
    LoopbackHeadServer server(log.handler(), limits);
    ASSERT_TRUE(server.start());

    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(waiting.back()->send(kSmallHead + "\r\n\r\n"));
    }
    // All three heads must be handed on before the burst; a connection still waiting for its head
    // would be evicted and the newcomer served instead of refused.
    ASSERT_TRUE(log.waitForHeads(3));

    platform::SystemLog::setEcho(true);
    ::testing::internal::CaptureStderr();
    // Two refusals are needed to show that the second logs nothing. They also settle the timing:
    // the server logs after closing the refused socket, but on one thread, so the first line is
    // written before the second client is closed.
    for (int i = 0; i < 2; ++i) {
        RawClient refused(server.port());
        refused.send(kSmallHead + "\r\n\r\n");
        auto received = refused.readToEnd();
        EXPECT_TRUE(received.closed);
        EXPECT_EQ(received.bytes, "");
    }
    std::string logged = ::testing::internal::GetCapturedStderr();
    platform::SystemLog::setEcho(false);
    EXPECT_EQ(log.count(), 3u);
    EXPECT_NE(logged.find("3 connections open"), std::string::npos) << logged;
    // The first newline being the last character means exactly one line was captured.
    EXPECT_EQ(logged.find('\n'), logged.size() - 1) << "one line per burst:\n" << logged;
    EXPECT_EQ(server.openConnections(), 3u);

    {
        // `keep` is read by the handler on the I/O thread, so it changes under the lock. From here
        // on new heads are answered at once.
        std::lock_guard lock(log.mutex);
        log.keep = false;
        for (auto &connection : log.kept)
            connection->respond("late");
        log.kept.clear();
    }
    for (auto &client : waiting)
        EXPECT_EQ(client->readToEnd().bytes, "late");
    ASSERT_TRUE(eventually([&] { return server.openConnections() == 0; }));
    RawClient served(server.port());
    ASSERT_TRUE(served.send(kSmallHead + "\r\n\r\n"));
    EXPECT_EQ(served.readToEnd().bytes, "answer:" + std::to_string(kSmallHead.size()));
}

TEST(LoopbackHeadServer, AnswersFromAnyThreadOnceAndClosesADroppedConnectionUnanswered) {
    HeadLog log;
    log.keep = true;
    LoopbackHeadServer server(log.handler());
    ASSERT_TRUE(server.start());

    RawClient answered(server.port());
    RawClient dropped(server.port());
    ASSERT_TRUE(answered.send("GET /a HTTP/1.1\r\n\r\n"));
    // Waiting for the first head before sending the second makes `kept[0]` belong to /a and
    // `kept[1]` to /b.
    ASSERT_TRUE(log.waitForHeads(1));
    ASSERT_TRUE(dropped.send("GET /b HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(log.waitForHeads(2));

    std::shared_ptr<HeadConnection> first, second;
    {
        std::lock_guard lock(log.mutex);
        first = std::move(log.kept[0]);
        second = std::move(log.kept[1]);
        log.kept.clear();
    }
    std::string big(300000, 'z'); // more than one socket buffer: written in full
    std::thread worker([first, &big] {
        first->respond(big);
        first->respond("second answer");
    });
    worker.join();
    // Dropping an answer side that has responded does not close the connection. The pending write
    // holds the socket itself, so all 300,000 bytes still arrive although the client has not begun
    // reading.
    first.reset();
    auto received = answered.readToEnd();
    EXPECT_TRUE(received.closed);
    EXPECT_EQ(received.bytes, big);

    // The moved pointer is the last reference, so the answer side is destroyed on this thread and
    // hands the close over to the I/O thread.
    std::thread([moved = std::move(second)]() mutable { moved.reset(); }).join();
    received = dropped.readToEnd();
    EXPECT_TRUE(received.closed);
    EXPECT_EQ(received.bytes, "");
    EXPECT_TRUE(eventually([&] { return server.openConnections() == 0; }));
}

TEST(LoopbackHeadServer, StopClosesEveryConnectionAndLaterAnswersGoNowhere) {
    HeadLog log;
    log.keep = true;
    auto server = std::make_unique<LoopbackHeadServer>(log.handler());
    ASSERT_TRUE(server->start());
    std::uint16_t port = server->port();

    RawClient idle(port);
    RawClient handedOn(port);
    ASSERT_TRUE(handedOn.send(kSmallHead + "\r\n\r\n"));
    ASSERT_TRUE(log.waitForHeads(1));
    ASSERT_TRUE(eventually([&] { return server->openConnections() == 2; }));

    server->stop();
    server->stop();
    // Read once without polling: stop has joined the I/O thread, and the closing of every
    // connection ran there before the thread ended.
    EXPECT_EQ(server->openConnections(), 0u);
    for (RawClient *client : {&idle, &handedOn}) {
        auto received = client->readToEnd();
        EXPECT_TRUE(received.closed);
        EXPECT_EQ(received.bytes, "");
    }
    RawClient late(port);
    EXPECT_FALSE(late.connected());

    server.reset();
    std::lock_guard lock(log.mutex);
    // The kept answer side holds the connection and, through it, the server's shared state, so
    // both outlive the server object. With the I/O thread joined, the job runs right here and
    // returns because the socket is already closed.
    log.kept.front()->respond("after the server is gone");
    log.kept.clear();
}

TEST(LoopbackHeadServer, NamesItsThreadAndReturnsEveryDescriptorAfterABurst) {
    HeadLog log;
    LoopbackHeadServer server(log.handler(), {}, "qmr.agent.bridge");
    ASSERT_TRUE(server.start());

    bool named = false;
    if (DIR *tasks = ::opendir("/proc/self/task")) {
        while (dirent *entry = ::readdir(tasks)) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            // The name given is 16 characters, one more than the system keeps, so the final "e" is
            // cut.
            if (std::getline(comm, name) && name == "qmr.agent.bridg")
                named = true;
        }
        ::closedir(tasks);
    }
    EXPECT_TRUE(named);

    // Taken with the server running, so its listener and event descriptors are in both counts and
    // only connections can make a difference.
    std::size_t before = openDescriptors();
    for (int round = 0; round < 50; ++round) {
        RawClient good(server.port());
        RawClient early(server.port());
        RawClient oversized(server.port());
        // Sends nothing and is closed by its destructor at the end of the round. Each round thus
        // ends connections in four ways: answered, finished early, over the limit and abandoned.
        RawClient idle(server.port());
        good.send(kSmallHead + "\r\n\r\n");
        early.send("GET /");
        early.finishSending();
        oversized.send(std::string(70000, 'x'));
        EXPECT_EQ(good.readToEnd().bytes, "answer:" + std::to_string(kSmallHead.size()));
        early.readToEnd();
        oversized.readToEnd();
    }
    EXPECT_TRUE(eventually([&] { return server.openConnections() == 0; }));
    EXPECT_TRUE(eventually([&] { return openDescriptors() == before; }))
        << before << " before, " << openDescriptors() << " after";
}

TEST(LoopbackHeadServer, StopBeforeStartAndTwiceIsHarmless) {
    HeadLog log;
    LoopbackHeadServer server(log.handler());
    EXPECT_EQ(server.port(), 0);
    server.stop();
    // A stop is final even if nothing had been started: it sets `stopping`, and start then returns
    // false without opening a socket. The destructor makes the second stop call.
    EXPECT_FALSE(server.start());
    EXPECT_EQ(server.openConnections(), 0u);
}
